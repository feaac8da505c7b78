#pragma once
// Awaiting a store call from a coroutine without holding a runtime thread.

#include "core/base/runtime.hpp"
#include "core/store/store_handle.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace wyvel::store {

namespace detail {

// Holds the awaiting coroutine's completion until the job answers. The answer is posted to the
// coroutine's own executor, never run on the database thread. Dropped unanswered (the job was
// never run, ran without a connection, or threw) it answers Closed, so no caller hangs.
template <class Handler, class R>
class ReplySlot {
public:
    explicit ReplySlot(Handler handler)
        : executor_(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)),
          handler_(std::move(handler)) {}
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;
    ~ReplySlot() {
        if (handler_) answer(store_fail(StoreError::closed()));
    }

    void answer(R result) {
        asio::post(executor_, [handler = std::move(*handler_), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        });
        handler_.reset();
    }

private:
    decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                          asio::execution::outstanding_work.tracked)) executor_;
    std::optional<Handler> handler_;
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
