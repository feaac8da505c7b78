#pragma once
// The pause between two polls of a command that watches the daemon.

#include "core/base/runtime.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>

namespace wyvel::cli {

inline asio::awaitable<void> pause_for(std::chrono::milliseconds period) {
    asio::steady_timer timer(co_await asio::this_coro::executor, period);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace wyvel::cli
