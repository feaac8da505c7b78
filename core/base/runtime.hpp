#pragma once
// The asynchronous runtime: one io_context run by one thread per processor, and a pool for
// blocking work. Coroutines are asio::awaitable<T>; pass their parameters by value.

#include "core/base/error.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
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

    // Runs `main` on a strand of the runtime and blocks the calling thread until it ends. An
    // exception that escapes it becomes an error rather than a crash. Any other coroutine that
    // races operations (`||`, parallel groups) needs a strand too: spawn() gives one.
    Status block_on(std::function<asio::awaitable<Status>()> main);

    // Stops the workers; pending handlers are dropped.
    void stop();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

// The executor beneath any strands `executor` runs on. Strands made from a strand's executor
// still run on that strand: listeners started from a coroutine on a strand use this, so their
// connections run in parallel rather than one at a time.
asio::any_io_executor unstranded(const asio::any_io_executor& executor);

// Waits without blocking a thread.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// The pool that blocking work (files, /proc, child waits, fsync) runs on.
asio::thread_pool& blocking_pool();

namespace detail {

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// What an awaited piece of work yields: a Result is kept as it is, void becomes Status and any
// other value is wrapped, so one failure channel serves all three. (A named trait rather than
// a requires-expression in the signature: g++ 12 cannot mangle the latter.)
template <class T>
struct as_result {
    using type = Result<T>;
};
template <>
struct as_result<void> {
    using type = Status;
};
template <class T>
    requires is_result<T>::value
struct as_result<T> {
    using type = T;
};

} // namespace detail

template <class T>
using as_result_t = typename detail::as_result<T>::type;

// Runs `f` on the blocking pool and resumes on the caller's executor. `f` returns a value or a
// Result; an exception thrown by it is "background task failed". Not cancellable: `f` always runs
// to its end.
//
// g++ 12 destroys a capturing lambda (like any braced aggregate) twice when it is written inside
// a co_await expression: name it first, `auto work = [path] {...}; co_await run_blocking(std::move(work));`.
template <class F>
auto run_blocking(F f) -> asio::awaitable<as_result_t<std::invoke_result_t<F&>>> {
    using R = std::invoke_result_t<F&>;
    using Out = as_result_t<R>;
    // A plain `co_await post(pool)` would hop to the pool and straight back: the awaiting
    // coroutine's handler carries its own executor. So the work runs inside the posted function
    // and only the finished result travels home.
    auto initiate = [](auto handler, F work) {
        auto home = asio::get_associated_executor(handler);
        asio::post(blocking_pool(),
                   [handler = std::move(handler), work = std::move(work), home]() mutable {
                       Out out = fail("background task failed");
                       try {
                           if constexpr (std::is_void_v<R>) {
                               work();
                               out = Status{};
                           } else {
                               out = work();
                           }
                       } catch (const std::exception& e) {
                           out = fail(Error("background task failed").caused_by(e.what()));
                       } catch (...) {
                       }
                       asio::post(home, [handler = std::move(handler), out = std::move(out)]() mutable {
                           std::move(handler)(std::move(out));
                       });
                   });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Out)>(
        initiate, asio::use_awaitable, std::move(f));
}

} // namespace wyvel
