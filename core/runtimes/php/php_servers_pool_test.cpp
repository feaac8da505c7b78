#include "core/runtimes/php/php_servers_pool.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace wyvel::runtimes::php {
namespace {

using namespace std::chrono_literals;
using Taken = Result<std::unique_ptr<ServerSlots::Hold>>;

struct Loop {
    asio::io_context io;

    // Starts a take; its outcome lands in the answer once the loop has run far enough.
    std::shared_ptr<std::optional<Taken>> take(const std::shared_ptr<ServerSlots>& slots, std::chrono::milliseconds limit,
                                               asio::cancellation_slot cancel = {}) {
        auto out = std::make_shared<std::optional<Taken>>();
        asio::co_spawn(io, slots->take(limit), asio::bind_cancellation_slot(cancel, [out](std::exception_ptr e, Taken t) {
                           if (e) *out = fail(Error("threw", wait_cancelled_code));
                           else *out = std::move(t);
                       }));
        return out;
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            io.restart();  // a loop that ran out of work stays stopped otherwise
            io.run_for(5ms);
        }
        return done();
    }
};

TEST(ServerSlots, IdleFirstThenOneBoundedQueueInArrivalOrder) {
    Loop loop;
    auto slots = std::make_shared<ServerSlots>(2, 2);
    auto first = loop.take(slots, 10s);
    auto second = loop.take(slots, 10s);
    ASSERT_TRUE(loop.run_until([&] { return *first && *second; }));
    ASSERT_TRUE(**first && **second);
    EXPECT_EQ((***first)->slot(), 0u);
    EXPECT_EQ((***second)->slot(), 1u);

    // Both busy: two wait, the next is refused at once.
    auto third = loop.take(slots, 10s);
    auto fourth = loop.take(slots, 10s);
    auto refused = loop.take(slots, 10s);
    ASSERT_TRUE(loop.run_until([&] { return refused->has_value() && slots->waiting() == 2; }));
    ASSERT_FALSE(**refused);
    EXPECT_EQ((**refused).error().code(), queue_full_code);

    // A slot let go goes to the first waiter, after what the last request left is cleaned up.
    std::atomic<bool> cleaned = false;
    (***second)->before_next = [&] { cleaned = true; };
    first->reset();  // slot 0 free: no cleaning asked for
    ASSERT_TRUE(loop.run_until([&] { return third->has_value(); }));
    ASSERT_TRUE(**third);
    EXPECT_EQ((***third)->slot(), 0u);
    EXPECT_FALSE(fourth->has_value());
    second->reset();
    ASSERT_TRUE(loop.run_until([&] { return fourth->has_value(); }));
    EXPECT_TRUE(cleaned);
    ASSERT_TRUE(**fourth);
    EXPECT_EQ((***fourth)->slot(), 1u);
    EXPECT_EQ(slots->busy(), 2u);
}

TEST(ServerSlots, AWaitThatRanOutOrWasCancelledLeavesNoSlotBehind) {
    Loop loop;
    auto slots = std::make_shared<ServerSlots>(1, 8);
    auto held = loop.take(slots, 10s);
    ASSERT_TRUE(loop.run_until([&] { return held->has_value(); }));

    auto late = loop.take(slots, 50ms);
    ASSERT_TRUE(loop.run_until([&] { return late->has_value(); }));
    ASSERT_FALSE(**late);
    EXPECT_EQ((**late).error().code(), wait_over_code);

    asio::cancellation_signal cancel;
    auto gone = loop.take(slots, 10s, cancel.slot());
    ASSERT_TRUE(loop.run_until([&] { return slots->waiting() == 1; }));
    cancel.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(loop.run_until([&] { return gone->has_value(); }));
    EXPECT_FALSE(**gone);
    EXPECT_EQ(slots->waiting(), 0u);

    held->reset();
    ASSERT_TRUE(loop.run_until([&] { return slots->busy() == 0; })) << "the slot went to a request that had left";
    auto next = loop.take(slots, 10s);
    ASSERT_TRUE(loop.run_until([&] { return next->has_value(); }));
    EXPECT_TRUE(**next);
}

} // namespace
} // namespace wyvel::runtimes::php

namespace wyvel::runtimes::php {
namespace {

// A slot let go on one loop goes to a waiter on that loop before an older one elsewhere, unless
// the older one has run out of patience.
TEST(ServerSlots, AWaiterOnTheReleasingLoopGoesFirstUntilTheOldestRunsOutOfPatience) {
    for (const bool patient : {true, false}) {
        SCOPED_TRACE(patient ? "patient" : "impatient");
        // Declared first: the loops' unfinished takes leave it as they go.
        auto slots = std::make_shared<ServerSlots>(1, 8, patient ? std::chrono::milliseconds(60s) : 0ms);
        Loop here;
        Loop elsewhere;
        auto held = here.take(slots, 10s);
        ASSERT_TRUE(here.run_until([&] { return held->has_value(); }));

        std::shared_ptr<std::optional<Taken>> older;
        std::thread other([&] {
            older = elsewhere.take(slots, 10s);
            elsewhere.run_until([&] { return slots->waiting() == 1; });
        });
        other.join();
        auto younger = here.take(slots, 10s);
        ASSERT_TRUE(here.run_until([&] { return slots->waiting() == 2; }));

        held->reset();  // let go on `here`
        ASSERT_TRUE(here.run_until([&] { return slots->waiting() == 1; }));
        here.run_until([&] { return younger->has_value(); }, 200ms);
        elsewhere.run_until([&] { return older->has_value(); }, 200ms);
        EXPECT_EQ(younger->has_value(), patient);
        EXPECT_EQ(older->has_value(), !patient);
    }
}

} // namespace
} // namespace wyvel::runtimes::php
