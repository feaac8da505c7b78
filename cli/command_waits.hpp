#pragma once
// The waits of a command that watches the daemon: the pause between two polls, and Ctrl-C.

#include "cli/command_context.hpp"
#include "core/base/runtime.hpp"
#include "core/client/exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

// While it lives, Ctrl-C asks the daemon to stop the job through `cancel_route`. It ends the watch
// with the command, so the client's loop has nothing left to wait for.
class InterruptWatch {
public:
    InterruptWatch(const asio::any_io_executor& executor, std::filesystem::path endpoint, std::string cancel_route,
                   Console console)
        : interrupt_(std::make_shared<asio::signal_set>(executor)) {
        boost::system::error_code unwatched;
        interrupt_->add(SIGINT, unwatched);
        if (!unwatched)
            asio::co_spawn(executor, cancel_on_interrupt(interrupt_, std::move(endpoint), std::move(cancel_route), std::move(console)),
                           asio::detached);
    }
    ~InterruptWatch() {
        boost::system::error_code ignored;
        interrupt_->cancel(ignored);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    std::shared_ptr<asio::signal_set> interrupt_;
};

} // namespace wyvel::cli
