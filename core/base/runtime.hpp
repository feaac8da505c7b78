#pragma once
// The asynchronous runtime: one io_context run by one thread per processor, and a pool for
// blocking work. Coroutines are asio::awaitable<T>; pass their parameters by value.

#include "core/base/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

namespace wyvel {

namespace asio = boost::asio;

class Runtime {
public:
    // `threads` 0 means one per processor.
    explicit Runtime(unsigned threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    asio::io_context::executor_type executor() { return io_.get_executor(); }
    unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

    // Runs `main` on the runtime and blocks the calling thread until it ends. An exception that
    // escapes it becomes an error rather than a crash.
    Status block_on(std::function<asio::awaitable<Status>()> main);

    // Stops the workers; pending handlers are dropped.
    void stop();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

// The pool that blocking work (files, /proc, child waits, fsync) runs on.
asio::thread_pool& blocking_pool();

// Runs `f` on the blocking pool and resumes on the caller's executor. `f` returns a value or a
// Result; an exception thrown by it is "background task failed".
template <class F>
auto run_blocking(F f) -> asio::awaitable<
    std::conditional_t<std::is_void_v<std::invoke_result_t<F&>>, Status,
                       std::conditional_t<requires { typename std::invoke_result_t<F&>::error_type; },
                                          std::invoke_result_t<F&>, Result<std::invoke_result_t<F&>>>>> {
    using R = std::invoke_result_t<F&>;
    auto home = co_await asio::this_coro::executor;
    co_await asio::post(blocking_pool().get_executor(), asio::use_awaitable);
    std::conditional_t<std::is_void_v<R>, Status,
                       std::conditional_t<requires { typename R::error_type; }, R, Result<R>>>
        out = fail("background task failed");
    try {
        if constexpr (std::is_void_v<R>) {
            f();
            out = Status{};
        } else {
            out = f();
        }
    } catch (const std::exception& e) {
        out = fail(Error("background task failed").caused_by(e.what()));
    } catch (...) {
    }
    co_await asio::post(home, asio::use_awaitable);
    co_return out;
}

} // namespace wyvel
