#pragma once
// Awaiting a store call from a coroutine without holding a runtime thread.

#include "core/base/runtime.hpp"
#include "core/store/store_handle.hpp"

#include <type_traits>
#include <utility>

namespace wyvel::store {

namespace detail {

// Holds the awaiting coroutine's completion until the job answers. The answer is posted to the
// coroutine's own executor, never run on the database thread, and only while that executor's loop
// exists: a runtime torn down right after its last answer must not be touched by the database
// thread still finishing the post. Dropped unanswered (the job was never run, ran without a
// connection, or threw) it answers Closed, so no caller hangs.
template <class Handler, class R>
class ReplySlot {
public:
    explicit ReplySlot(Handler handler) : home_(std::move(handler)) {}
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;
    ~ReplySlot() {
        if (!answered_) answer(store_fail(StoreError::closed()));
    }

    void answer(R result) {
        answered_ = true;
        home_.answer(std::move(result));
    }

private:
    HomeReturn<Handler> home_;
    bool answered_ = false;
};

} // namespace detail

// Runs `work(conn)` (answering StoreResult<T>) on the database thread and awaits its answer.
// Abandoning the wait does not stop the job; its answer is then dropped.
//
// As with run_blocking, name a capturing lambda before the co_await:
// `auto work = [id](Connection& c) {...}; co_await call_store(handle, std::move(work));`.
template <class F>
auto call_store(StoreHandle handle, F work) -> asio::awaitable<std::invoke_result_t<F&, Connection&>> {
    using R = std::invoke_result_t<F&, Connection&>;
    auto initiate = [](auto handler, StoreHandle h, F w) {
        using Slot = detail::ReplySlot<decltype(handler), R>;
        auto slot = std::make_unique<Slot>(std::move(handler));
        auto job = [slot = std::move(slot), w = std::move(w)](Connection* conn) mutable {
            if (conn) slot->answer(w(*conn));
        };
        // A failed post drops the job, whose slot then answers Closed.
        (void)post_store_job(h, StoreJob(std::move(job)));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(initiate, asio::use_awaitable,
                                                                                    std::move(handle), std::move(work));
}

} // namespace wyvel::store
