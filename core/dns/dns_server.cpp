#include "core/dns/dns_server.hpp"

#include "core/api/event.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/dns/dns_of.hpp"
#include "core/dns/dns_serving.hpp"
#include "core/dns/dns_status.hpp"
#include "core/engine/engine_access.hpp"
#include "core/ports/leftovers.hpp"
#include "core/ports/port_owner.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <optional>
#include <algorithm>

namespace wyvel::dns {
namespace {

constexpr std::string_view target = "wyveld::dns";
constexpr std::string_view label = "DNS";
constexpr std::string_view daemon_name = "wyveld";

// What clearing one protocol's holder gave: a cleared leftover's sentence, or the holder that
// stays (none when nothing was identified).
struct Clearing {
    std::optional<std::string> cleared;
    std::optional<ports::PortHolder> holder;
};

asio::awaitable<Clearing> clear_port(std::uint16_t port, ports::Protocol protocol, std::filesystem::path data_dir) {
    // Another daemon (another data folder) counts as "this system's program", but it is never a
    // leftover of ours: an earlier daemon of this folder was dealt with at start-up. It is reported,
    // not ended.
    auto identify = [port, protocol, data_dir] { return ports::port_holder_info(port, protocol, data_dir); };
    auto first = co_await run_blocking(std::move(identify));
    if (first && *first && (*first)->wyvel && (*first)->name == daemon_name) {
        Clearing other;
        other.holder = std::move(**first);
        other.holder->wyvel = false;
        co_return other;
    }
    auto outcome = co_await ports::clear_leftover_on_port(port, protocol, std::move(data_dir));
    Clearing out;
    switch (outcome.kind) {
    case ports::ClearKind::cleared:
        out.cleared = std::move(outcome.message);
        break;
    case ports::ClearKind::held:
        out.holder = std::move(outcome.holder);
        break;
    case ports::ClearKind::no_holder:
        break;
    }
    co_return out;
}

void log_and_publish(engine::Engine& engine, std::string text) {
    log::info(target, text);
    events_of(engine)->send(api::NoticeEvent{std::move(text)});
}

std::uint32_t whole_seconds(std::chrono::steady_clock::duration d) {
    const auto secs = std::chrono::ceil<std::chrono::seconds>(d).count();
    return static_cast<std::uint32_t>(std::max<decltype(secs)>(secs, 1));
}

std::string setup_message(std::uint16_t port) {
    return fmt::format("{} On Linux that is `sudo setcap cap_net_bind_service=+ep` on wyveld, or a DNS port above "
                       "1023 that systemd-resolved forwards the local domain to.",
                       ports::port_needs_setup_message(port, label));
}

} // namespace

asio::awaitable<void> run_dns_server(DnsServerSettings settings, std::shared_ptr<engine::Engine> engine) {
    auto executor = co_await asio::this_coro::executor;
    const asio::ip::udp::endpoint address(asio::ip::address_v4::loopback(), settings.port);
    const Tld tld = std::make_shared<const std::string>(settings.tld);

    while (true) {
        auto check = dns_port_check(address);
        if (check == PortCheck::free) {
            set_dns_problem(*engine, std::nullopt);
            auto sockets = bind_dns_sockets(executor, address, dns_udp_sockets());
            if (sockets) {
                log::info(target, "dns listening",
                          {{"addr", fmt::format("{}:{}", address.address().to_string(), address.port())},
                           {"tld", *tld}});
                co_await dns_serve(std::move(*sockets), tld);
                co_return;
            }
            log::error(target, "DNS server stopped", {{"error", sockets.error().message()}});
            if (sockets.error().code() == std::errc::permission_denied) check = PortCheck::needs_setup;
        }

        const auto ticket = dns_of(*engine)->retry.ticket();
        if (check == PortCheck::needs_setup) {
            set_dns_setup_needed(*engine, setup_message(settings.port));
        } else {
            auto clearing = co_await clear_port(settings.port, ports::Protocol::udp, settings.data_dir);
            if (!clearing.cleared && !clearing.holder) {
                clearing = co_await clear_port(settings.port, ports::Protocol::tcp, settings.data_dir);
            }
            if (clearing.cleared) {
                log_and_publish(*engine, *clearing.cleared + " DNS is answering again.");
                continue;
            }
            ports::PortProblem problem;
            problem.port = settings.port;
            problem.message = ports::port_held_message(settings.port, label, clearing.holder);
            problem.holder = std::move(clearing.holder);
            problem.retry_in_secs = whole_seconds(settings.retry_interval);
            set_dns_problem(*engine, std::move(problem));
        }
        co_await dns_of(*engine)->retry.wait(ticket, settings.retry_interval);
    }
}

} // namespace wyvel::dns
