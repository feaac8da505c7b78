#pragma once
// Spawned coroutines with a handle: abort them, ask whether they finished, await their result.
//
// Dropping a handle leaves the task running (a daemon's long jobs outlive the request that
// started them); spawn with OnDrop::abort to tie a task to its handle instead.

#include "core/base/result.hpp"
#include "core/base/notify.hpp"
#include "core/base/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace wyvel {

enum class OnDrop { detach, abort };

namespace detail {

// The part of a task's state that does not depend on its result type.
struct TaskCore : std::enable_shared_from_this<TaskCore> {
    explicit TaskCore(asio::any_io_executor ex) : strand(asio::make_strand(std::move(ex))) {}

    // Emits the cancellation on the task's strand, where the task itself runs.
    void request_abort();
    // The error for a task that ended with `e`: "task aborted" when it was aborted and ended by
    // the cancellation, otherwise "task failed".
    Error failure(std::exception_ptr e) const;

    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal; // touched on the strand only
    std::atomic<bool> abort_requested = false;
    std::atomic<bool> done = false;
    std::mutex mutex;
    Notify finished;
};

template <class T>
struct TaskState : TaskCore {
    using TaskCore::TaskCore;
    std::optional<as_result_t<T>> result; // under `mutex`; emptied when taken
};

template <class T>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, asio::awaitable<T> work) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(work);
        std::lock_guard lock(state->mutex);
        state->result.emplace();
    } else {
        T value = co_await std::move(work);
        std::lock_guard lock(state->mutex);
        state->result.emplace(std::move(value));
    }
}

} // namespace detail

// The result of a task is as_result_t<T>: a Result as it is, void as Status, any other T wrapped.
template <class T>
class TaskHandle {
public:
    using result_type = as_result_t<T>;

    TaskHandle() = default;
    TaskHandle(TaskHandle&& other) noexcept
        : state_(std::move(other.state_)), on_drop_(other.on_drop_) {}
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            drop();
            state_ = std::move(other.state_);
            on_drop_ = other.on_drop_;
        }
        return *this;
    }
    ~TaskHandle() { drop(); }

    // Asks the task to stop: it ends at its next cancellable await. No effect once finished.
    void abort() {
        if (state_) state_->request_abort();
    }

    bool finished() const { return state_ && state_->done.load(); }

    // Waits for the task's result, which can be taken once. A task that ended by abort gives
    // "task aborted" (code operation_canceled); one that threw gives "task failed". Cancelling
    // the wait leaves the task alone.
    asio::awaitable<result_type> join() {
        auto state = state_;
        if (!state) co_return fail("no task to join");
        while (true) {
            std::unique_lock lock(state->mutex);
            if (state->done) {
                std::optional<result_type> out;
                out.swap(state->result);
                lock.unlock();
                // Another joiner, if any, learns that the result is gone.
                state->finished.notify_one();
                if (!out) co_return fail("task result already taken");
                co_return std::move(*out);
            }
            lock.unlock();
            co_await state->finished.wait();
        }
    }

private:
    template <class U>
    friend TaskHandle<U> spawn(asio::any_io_executor ex, asio::awaitable<U> work, OnDrop on_drop);
    friend class TaskGroup;

    TaskHandle(std::shared_ptr<detail::TaskState<T>> state, OnDrop on_drop)
        : state_(std::move(state)), on_drop_(on_drop) {}

    void drop() {
        if (state_ && on_drop_ == OnDrop::abort) state_->request_abort();
        state_.reset();
    }

    std::shared_ptr<detail::TaskState<T>> state_;
    OnDrop on_drop_ = OnDrop::detach;
};

// Starts `work` on a strand of `ex` and returns its handle.
template <class T>
TaskHandle<T> spawn(asio::any_io_executor ex, asio::awaitable<T> work, OnDrop on_drop = OnDrop::detach) {
    auto state = std::make_shared<detail::TaskState<T>>(std::move(ex));
    auto done = [state](std::exception_ptr e) {
        {
            std::lock_guard lock(state->mutex);
            if (e) state->result.emplace(std::unexpected(state->failure(e)));
            state->done = true;
        }
        state->finished.notify_one();
    };
    asio::co_spawn(state->strand, detail::run_task<T>(state, std::move(work)),
                   asio::bind_cancellation_slot(state->signal.slot(), std::move(done)));
    return TaskHandle<T>(std::move(state), on_drop);
}

} // namespace wyvel
