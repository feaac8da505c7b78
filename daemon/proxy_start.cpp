/*
 * Fills one proxy state from the engine's settings, sites and hooks, stores it in the engine, and
 * hands it to the HTTP, HTTPS and share listeners. The first two arrive already bound, while the
 * share listener is bound here on any free port. The TLS settings are made first, so a failure
 * there leaves the engine's proxy state untouched.
 */
#include "daemon/proxy_start.hpp"

#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/ca/tls_settings.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/proxy/connections/listeners.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/proxy/monitoring/request_records.hpp"
#include "core/site_processes/proxy_hooks.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/sites_of.hpp"
#include "daemon/proxy_listener.hpp"

#include <charconv>
#include <cstring>

namespace wyvel::daemon {
namespace {

constexpr std::string_view target = "wyveld";

// Tests shorten the listeners' stall and first-head limits and lower their cap.
proxy::ListenerLimits site_limits() {
    auto limits = proxy::site_listener_limits();
    auto number = [](const char* name) -> std::optional<std::uint32_t> {
        const char* text = std::getenv(name);
        std::uint32_t n = 0;
        // Unset, non-numeric, too large and zero values all give nothing, so the built-in limit
        // stays. Parsing stops at the first non-digit: "250ms" reads as 250.
        if (!text || std::from_chars(text, text + std::strlen(text), n).ec != std::errc{} || n == 0) return std::nullopt;
        return n;
    };
    if (auto ms = number("WYVEL_PROXY_STALL_MS")) limits.write = std::chrono::milliseconds(*ms);
    if (auto ms = number("WYVEL_PROXY_HEAD_MS")) limits.first_head = std::chrono::milliseconds(*ms);
    if (auto cap = number("WYVEL_PROXY_MAX_CONNECTIONS")) limits.max_connections = *cap;
    return limits;
}

} // namespace

Result<std::uint16_t> start_proxy(TaskGroup& group, asio::any_io_executor executor, std::shared_ptr<engine::Engine> engine,
                                  asio::ip::tcp::acceptor http, asio::ip::tcp::acceptor https, ProxyPorts ports) {
    const auto started = std::chrono::steady_clock::now();
    auto tls = ca::tls_server_settings(ca_of(*engine));
    if (!tls) return fail(std::move(tls.error()).context("internal error"));

    const auto settings = engine::config_snapshot(*engine);
    auto state = proxy::new_proxy_state(settings.tld);
    state->recorder->enabled = settings.record_requests;
    // Replaced only when the engine has a traffic record; otherwise the recorder keeps what the
    // new state gave it.
    if (traffic_of(*engine)) state->recorder->traffic = traffic_of(*engine);
    state->sites = sites_of(*engine)->reader();
    state->hooks = site_processes::proxy_hooks(engine);
    state->https_port = ports.https;
    // Until the start publishes the ports, the one it was given.
    state->dns_port = [weak = std::weak_ptr<engine::Engine>(engine), first = ports.dns] {
        // The engine holds this state, so a strong pointer in the callback would make a cycle that
        // keeps both alive. Once the engine is gone, the port counts as zero and `first` is
        // returned.
        const auto live = weak.lock();
        const auto now = live ? engine::listening_snapshot(*live).dns : std::uint16_t{0};
        return now ? now : first;
    };
    proxy_of(*engine) = state;

    proxy::serve_http(group, std::move(http), state, site_limits());
    proxy::serve_https(group, std::move(https), state, std::move(*tls), site_limits());
    auto share = bind_loopback(executor, 0);
    // By now the HTTP and HTTPS loops are already in `group`, so an error from here on doesn't
    // mean that nothing was started. `run_daemon` registers the group before it checks this
    // result, which lets its clean-up stop them.
    if (!share) return fail(std::move(share.error()));
    boost::system::error_code ec;
    // Read before the acceptor is moved into `serve_share`.
    const auto share_port = share->local_endpoint(ec).port();
    if (ec) return fail(system_error("couldn't read the share listener's address", ec));
    proxy::serve_share(group, std::move(*share), state);
    log::info(target, "share listener ready",
              {{"share_port", share_port},
               {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()}});
    return share_port;
}

} // namespace wyvel::daemon
