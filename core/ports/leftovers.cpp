#include "core/ports/leftovers.hpp"

#include "core/base/log.hpp"
#include "core/platform/processes.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace wyvel::ports {
namespace {

constexpr std::string_view target = "wyveld";

asio::awaitable<std::optional<PortHolder>> read_holder(std::uint16_t port, Protocol protocol,
                                                       std::filesystem::path data_dir) {
    auto work = [port, protocol, data_dir] { return port_holder_info(port, protocol, data_dir); };
    auto holder = co_await run_blocking(std::move(work));
    co_return holder ? std::move(*holder) : std::nullopt;
}

asio::awaitable<bool> port_owned(std::uint16_t port, Protocol protocol) {
    auto work = [port, protocol] { return port_owner_pid(port, protocol).has_value(); };
    auto owned = co_await run_blocking(std::move(work));
    co_return owned && *owned;
}

} // namespace

asio::awaitable<PortClearOutcome> clear_leftover_on_port(std::uint16_t port, Protocol protocol,
                                                         std::filesystem::path data_dir, ClearTimes times) {
    auto holder = co_await read_holder(port, protocol, data_dir);
    if (!holder) co_return PortClearOutcome{};
    if (!holder->wyvel) co_return PortClearOutcome{.kind = ClearKind::held, .message = {}, .holder = std::move(holder)};

    log::info(target, "stopping a leftover from an earlier run",
              {{"pid", holder->pid}, {"name", holder->name}, {"port", port}});
    // Asked again once the process is pinned, so a recycled id is never signalled.
    auto still_ours = [pid = holder->pid, dir = data_dir.native()] {
        return platform::process_matches_command(pid, dir);
    };
    co_await platform::stop_leftover_by_pid(holder->pid, still_ours);

    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < times.port_checks; ++i) {
        if (!co_await port_owned(port, protocol)) {
            co_return PortClearOutcome{
                .kind = ClearKind::cleared,
                .message = fmt::format("Stopped a leftover {} (PID {}) from an earlier run.", holder->name, holder->pid),
                .holder = std::nullopt};
        }
        timer.expires_after(times.interval);
        co_await timer.async_wait(asio::use_awaitable);
    }
    auto last = co_await read_holder(port, protocol, data_dir);
    if (!last) co_return PortClearOutcome{};
    co_return PortClearOutcome{.kind = ClearKind::held, .message = {}, .holder = std::move(last)};
}

} // namespace wyvel::ports
