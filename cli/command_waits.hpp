#pragma once
// The waits of a command that watches the daemon: the pause between two polls, and Ctrl-C.

#include "cli/command_context.hpp"
#include "core/base/runtime.hpp"
#include "core/client/exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace wyvel::cli {

inline asio::awaitable<void> pause_for(std::chrono::milliseconds period) {
    asio::steady_timer timer(co_await asio::this_coro::executor, period);
    co_await timer.async_wait(asio::use_awaitable);
}

// Once the watched signal comes, asks the daemon to stop the job through `cancel_route`; a
// cancelled wait asks nothing.
inline asio::awaitable<void> cancel_on_interrupt(std::shared_ptr<asio::signal_set> interrupt, std::filesystem::path endpoint,
                                                 std::string cancel_route, Console console) {
    auto [failed, signal] = co_await interrupt->async_wait(asio::as_tuple(asio::use_awaitable));
    (void)signal;
    if (failed) co_return;
    console.err("Stopping\u2026\n");
    (void)co_await client::post_value(std::move(endpoint), std::move(cancel_route), nlohmann::json::object());
}

} // namespace wyvel::cli
