#include "daemon/proxy_listener.hpp"

#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/ports/loopback_listener.hpp"

#include <algorithm>

namespace wyvel::daemon {
namespace {

using asio::ip::tcp;

Result<tcp::acceptor> plain_bind(asio::any_io_executor executor, std::uint16_t port, boost::system::error_code& ec) {
    auto acceptor = ports::listen_on_loopback(std::move(executor), port, ec);
    if (!acceptor) return fail(system_error("bind", ec));
    return std::move(*acceptor);
}

} // namespace

Result<tcp::acceptor> bind_loopback(asio::any_io_executor executor, std::uint16_t port) {
    boost::system::error_code ec;
    auto bound = plain_bind(executor, port, ec);
    if (bound) return bound;
    std::string address = "127.0.0.1:" + std::to_string(port);
    std::string message = port > 1023
                              ? "Couldn't open " + address + ". Another app may be using it."
                              : "Couldn't open " + address + ". Ports below 1024 need Quenlo's setup (or another app is using it).";
    return fail(Error(std::move(message), ec).caused_by(ec.message()));
}

Result<BoundListener> bind_listener(asio::any_io_executor executor, std::uint16_t requested, std::uint16_t base) {
    boost::system::error_code ec;
    if (auto direct = plain_bind(executor, requested, ec)) return BoundListener{std::move(*direct), false};

    if (ec == boost::system::errc::permission_denied && requested < 1024) {
        // Computed in 32 bits because a base near the top would wrap in 16. `end` is exclusive:
        // base 8080 tries 8080 to 8129, and base 65535 tries nothing.
        const std::uint32_t end = std::min<std::uint32_t>(std::uint32_t{base} + 50, 65535);
        for (std::uint32_t port = base; port < end; ++port) {
            boost::system::error_code ignored;
            if (auto bound = plain_bind(executor, static_cast<std::uint16_t>(port), ignored)) {
                log::warn("wyveld", "port needs Quenlo's setup; using a fallback until then",
                          {{"port", requested}, {"using", port}});
                return BoundListener{std::move(*bound), true};
            }
        }
        auto any = bind_loopback(executor, 0);
        if (!any) return fail(std::move(any.error()));
        return BoundListener{std::move(*any), true};
    }
    // A second attempt through `bind_loopback`, whose error names the address. Should the port
    // have come free meanwhile, this succeeds and doesn't count as a fallback.
    auto again = bind_loopback(executor, requested);
    if (!again) return fail(std::move(again.error()));
    return BoundListener{std::move(*again), false};
}

} // namespace wyvel::daemon
