#pragma once
// The asynchronous runtime: one io_context run by one thread per processor, and a pool for
// blocking work. Coroutines are asio::awaitable<T>; pass their parameters by value.

#include "core/base/async/blocking_pool.hpp"
#include "core/base/result.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace wyvel {

namespace asio = boost::asio;

class Runtime {
public:
    // `threads` 0 means one per usable processor (core/base/processors.hpp).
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

// Runs `work` once on each thread of the runtime that `executor` belongs to, for what only a
// thread can do for itself (give back its allocator's free pages). Each waits, up to `wait`, until
// the others have taken theirs, so no thread takes two; a thread busy longer than that is passed
// over. Returns at once; never call it where the runtime is about to stop.
void run_on_each_worker(const asio::any_io_executor& executor, std::function<void()> work,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(50));

// The pool that blocking work (files, /proc, child waits, fsync) runs on.
BlockingPool& blocking_pool();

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

// Lets another thread hand a result to an event loop only while that loop still exists. The
// loop's owner closes the gate before destroying it.
class ResultGate {
public:
    // Runs `deliver` under the gate unless it is closed; false when it was.
    template <class F>
    bool pass(F&& deliver) {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        deliver();
        return true;
    }
    // Waits for a delivery under way to finish.
    void close();

private:
    std::mutex mutex_;
    bool closed_ = false;
};

// The gate of `context`'s results; closed at the latest when the context shuts down.
std::shared_ptr<ResultGate> result_gate(asio::execution_context& context);
void close_result_gate(asio::execution_context& context);

} // namespace detail

// An awaiting coroutine's completion, held by a thread outside its loop until the answer is ready
// and then posted to the coroutine's own executor. Everything that touches that loop, down to the
// last copy of its executor, happens under the loop's gate: once the loop is gone the answer is
// dropped and the completion left undestroyed, since even destroying an executor of a dead loop
// takes a lock that went with it.
template <class Handler>
class HomeReturn {
public:
    explicit HomeReturn(Handler handler) {
        auto home = asio::get_associated_executor(handler);
        gate_ = detail::result_gate(asio::query(home, asio::execution::context));
        parcel_ = std::make_unique<Parcel>(std::move(handler), std::move(home));
    }
    HomeReturn(HomeReturn&&) = default;
    HomeReturn& operator=(HomeReturn&&) = delete;
    ~HomeReturn() {
        if (parcel_) settle([](Parcel&) {});
    }

    template <class T>
    void answer(T value) {
        settle([&value](Parcel& parcel) {
            asio::post(parcel.second, [handler = std::move(parcel.first), value = std::move(value)]() mutable {
                std::move(handler)(std::move(value));
            });
        });
    }

private:
    using Parcel = std::pair<Handler, asio::associated_executor_t<Handler>>;

    template <class F>
    void settle(F use) {
        const bool passed = gate_->pass([&] {
            auto parcel = std::move(parcel_);
            use(*parcel);
        });
        if (!passed) (void)parcel_.release();
    }

    std::shared_ptr<detail::ResultGate> gate_;
    std::unique_ptr<Parcel> parcel_;
};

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
        asio::post(blocking_pool(), [home = HomeReturn(std::move(handler)), work = std::move(work)]() mutable {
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
            home.answer(std::move(out));
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Out)>(
        initiate, asio::use_awaitable, std::move(f));
}

} // namespace wyvel
