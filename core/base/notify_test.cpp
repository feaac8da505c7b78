/*
 * Runs Notify through its permit, its wake order, cancellation and destruction, with each body on
 * a strand of a four-thread runtime. The bodies spawn waiters that write their number into a
 * vector once woken, then compare the vector after each wake. Waiters hold plain pointers to the
 * body's locals, so each must have ended before the body returns.
 */
#include "core/base/notify.hpp"
#include "core/base/testing/coroutines.hpp"

#include "core/base/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace wyvel {
namespace {

using namespace wyvel::testing;

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Runs a test body on a strand of a runtime with several threads.
// True when the wait ends before `limit`; a wait that should end uses a long limit, one that
// should not a short one.
asio::awaitable<bool> woken_within(Notify* n, std::chrono::milliseconds limit) {
    // The first side to finish cancels the other, so a wait that runs out of time also leaves the
    // queue. Index 0 is the wait, index 1 the sleep.
    auto r = co_await (n->wait() || sleep_for(limit));
    co_return r.index() == 0;
}

asio::awaitable<void> record_wake(Notify* n, std::vector<int>* woken, int id) {
    co_await n->wait();
    // All of a test's waiters are spawned on one strand, so these writes need no lock.
    woken->push_back(id);
}

asio::awaitable<Status> permit_body(Strand) {
    Notify n;
    n.notify_one();
    n.notify_one();
    // The two calls above left one permit: this wait takes it without suspending, and the next one
    // has to time out.
    EXPECT_TRUE(co_await woken_within(&n, 5s));
    EXPECT_FALSE(co_await woken_within(&n, 20ms)) << "only one permit is kept";
    co_return Status{};
}

TEST(Notify, NotifyOneStoresOnePermit) {
    Runtime rt(4);
    EXPECT_TRUE(on_strand(rt, [](Strand s) { return permit_body(s); }));
}

asio::awaitable<Status> order_body(Strand strand) {
    Notify n;
    std::vector<int> woken;
    for (int i = 0; i < 3; ++i) asio::co_spawn(strand, record_wake(&n, &woken, i), asio::detached);
    // The waiters must be in the queue before the wake, or it would be stored as a permit and the
    // order would go untested.
    co_await settle(strand);

    n.notify_one();
    co_await settle(strand);
    EXPECT_EQ(woken, (std::vector<int>{0}));

    n.notify_waiters();
    co_await settle(strand);
    EXPECT_EQ(woken, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(co_await woken_within(&n, 20ms)) << "notify_waiters stores no permit";
    co_return Status{};
}

TEST(Notify, WakesLongestWaiterFirstAndAllWaiters) {
    Runtime rt(4);
    EXPECT_TRUE(on_strand(rt, [](Strand s) { return order_body(s); }));
}

asio::awaitable<Status> cancel_body(Strand strand) {
    Notify n;
    // Nobody notifies, so the wait is cancelled after 10 ms. Had its entry stayed at the front,
    // the notify_one below would be spent on it and waiter 1 would never be recorded.
    EXPECT_FALSE(co_await woken_within(&n, 10ms));
    // The cancelled waiter is gone: the wake goes to the next one, not to it.
    std::vector<int> woken;
    asio::co_spawn(strand, record_wake(&n, &woken, 1), asio::detached);
    co_await settle(strand);
    n.notify_one();
    co_await settle(strand);
    EXPECT_EQ(woken, (std::vector<int>{1}));

    // Held in an optional so that it can be destroyed while a wait on it is still pending.
    std::optional<Notify> doomed(std::in_place);
    std::optional<boost::system::error_code> ended;
    asio::co_spawn(strand, doomed->wait(), [&](std::exception_ptr e) {
        // Starts as a success code, so a wait that ended normally differs both from one that never
        // ended (no value) and from an aborted one.
        ended.emplace();
        try {
            if (e) std::rethrow_exception(e);
        } catch (const boost::system::system_error& ex) {
            ended = ex.code();
        }
    });
    co_await settle(strand);
    // The destructor resumes the pending waiter with operation_aborted, which reaches the
    // completion handler above as a system_error.
    doomed.reset();
    co_await settle(strand);
    EXPECT_EQ(ended, std::optional(boost::system::error_code(asio::error::operation_aborted)));
    co_return Status{};
}

TEST(Notify, CancelledOrOrphanedWaitersLeaveTheQueue) {
    Runtime rt(4);
    EXPECT_TRUE(on_strand(rt, [](Strand s) { return cancel_body(s); }));
}

} // namespace
} // namespace wyvel
