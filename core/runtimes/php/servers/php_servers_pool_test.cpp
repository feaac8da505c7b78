#include "core/runtimes/php/servers/php_servers_pool.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace wyvel::runtimes::php {
namespace {

using namespace std::chrono_literals;
using Taken = Result<std::unique_ptr<ServerSlots::Hold>>;

struct Loop {
    asio::io_context io;

    // Starts a take; its outcome lands in the answer once the loop has run far enough.
    std::shared_ptr<std::optional<Taken>> take(const std::shared_ptr<ServerSlots>& slots, std::chrono::milliseconds limit,
                                               asio::cancellation_slot cancel = {}, ServerSlots::Ahead ahead = {}) {
        auto out = std::make_shared<std::optional<Taken>>();
        asio::co_spawn(io, slots->take(limit, std::move(ahead)),
                       asio::bind_cancellation_slot(cancel, [out](std::exception_ptr e, Taken t) {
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

// A slot let go on one loop goes to a waiter on that loop before older ones elsewhere, unless the
// oldest has run out of patience or the local one is further back than the reach.
TEST(ServerSlots, AWaiterOnTheReleasingLoopGoesFirstUntilTheOldestRunsOutOfPatience) {
    struct Case {
        const char* name;
        std::chrono::milliseconds patience;
        int older;  // waiters elsewhere before the local one
        bool local_first;
    };
    const Case cases[] = {
        {"patient", 60s, 1, true},
        {"impatient", 0ms, 1, false},
        {"within reach", 60s, 2, true},
        {"out of reach", 60s, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared first: the loops' unfinished takes leave it as they go.
        auto slots = std::make_shared<ServerSlots>(1, 8, c.patience, 0, 100ms, 3);
        Loop here;
        Loop elsewhere;
        auto held = here.take(slots, 10s);
        ASSERT_TRUE(here.run_until([&] { return held->has_value(); }));

        std::vector<std::shared_ptr<std::optional<Taken>>> older;
        std::thread other([&] {
            for (int i = 0; i < c.older; ++i) older.push_back(elsewhere.take(slots, 10s));
            elsewhere.run_until([&] { return slots->waiting() == static_cast<std::size_t>(c.older); });
        });
        other.join();
        auto younger = here.take(slots, 10s);
        ASSERT_TRUE(here.run_until([&] { return slots->waiting() == static_cast<std::size_t>(c.older) + 1; }));

        held->reset();  // let go on `here`
        ASSERT_TRUE(here.run_until([&] { return slots->waiting() == static_cast<std::size_t>(c.older); }));
        here.run_until([&] { return younger->has_value(); }, 200ms);
        elsewhere.run_until([&] { return older.front()->has_value(); }, 200ms);
        EXPECT_EQ(younger->has_value(), c.local_first);
        EXPECT_EQ(older.front()->has_value(), !c.local_first);
    }
}

} // namespace
} // namespace wyvel::runtimes::php

namespace wyvel::runtimes::php {
namespace {

// A slot whose worker is being replaced (its last request answered, the connection kept to it
// found closed, or a worker left busy ended) is passed over while another running server is idle,
// taken when it is the only idle one or the others' servers are still to start, and normal again
// once a request on it is answered or its turnover ran out.
TEST(ServerSlots, ASlotWhoseWorkerIsReplacedIsPassedOverWhileAnotherIsIdle) {
    Loop loop;
    auto take_now = [&](const std::shared_ptr<ServerSlots>& slots) {
        auto taken = loop.take(slots, 10s);
        EXPECT_TRUE(loop.run_until([&] { return taken->has_value(); }));
        EXPECT_TRUE(**taken);
        return std::move(***taken);
    };
    auto answer = [&](const std::shared_ptr<ServerSlots>& slots, bool replaced) {
        auto hold = take_now(slots);
        EXPECT_EQ(hold->slot(), 0u);
        hold->answered(replaced);
    };
    // Both servers started: each slot handed out once.
    auto started = [&](unsigned requests, std::chrono::milliseconds turnover) {
        auto slots = std::make_shared<ServerSlots>(2, 8, 20ms, requests, turnover);
        auto first = take_now(slots);
        auto second = take_now(slots);
        EXPECT_EQ(second->slot(), 1u);
        return slots;
    };

    // Three requests a worker: the third answer starts slot 0's turnover.
    auto slots = started(3, 60s);
    for (int i = 0; i < 3; ++i) answer(slots, false);
    auto passed_over = take_now(slots);
    EXPECT_EQ(passed_over->slot(), 1u);
    auto only_idle = take_now(slots);
    ASSERT_EQ(only_idle->slot(), 0u);
    only_idle->answered(false);
    only_idle.reset();
    passed_over.reset();
    EXPECT_EQ(take_now(slots)->slot(), 0u) << "answered by its new worker, the slot is normal again";

    // A closed kept connection tells a new worker took the request: its count starts there.
    slots = started(3, 60s);
    answer(slots, false);
    answer(slots, true);
    answer(slots, false);
    EXPECT_EQ(take_now(slots)->slot(), 0u);
    answer(slots, false);
    EXPECT_EQ(take_now(slots)->slot(), 1u);

    // A worker ended because its request was abandoned is replaced too.
    slots = started(3, 60s);
    {
        auto abandoned = take_now(slots);
        abandoned->before_next = [] {};
    }
    ASSERT_TRUE(loop.run_until([&] { return slots->busy() == 0; }));
    EXPECT_EQ(take_now(slots)->slot(), 1u);

    // A turnover that ran out, or a line whose workers aren't counted, changes nothing.
    for (auto [requests, turnover] : {std::pair{1u, 0ms}, std::pair{0u, std::chrono::milliseconds(60s)}}) {
        slots = started(requests, turnover);
        answer(slots, false);
        answer(slots, false);
    }

    // Without a turnover (a second worker waits), the slot stays first; only the request after
    // the worker's last is told to leave the kept connection alone.
    slots = started(2, 0ms);
    for (bool spent : {false, false, true, false, true}) {
        auto hold = take_now(slots);
        EXPECT_EQ(hold->slot(), 0u);
        EXPECT_EQ(hold->worker_spent(), spent);
        hold->answered(false);
    }

    // Waiting for a new worker beats starting a server: with slot 1's still to start, slot 0 is
    // taken while it turns over.
    slots = std::make_shared<ServerSlots>(2, 8, 20ms, 1, std::chrono::milliseconds(60s));
    answer(slots, false);
    answer(slots, false);
}

} // namespace
} // namespace wyvel::runtimes::php

namespace wyvel::runtimes::php {
namespace {

// A slot let go goes to the oldest waiter still there, whose request the releasing thread sends
// before the waiter's loop runs; never to a waiter that left, nor to a worker that is ending. A
// waiter that leaves after its request went out has the worker ended before the slot goes on.
TEST(ServerSlots, TheReleasingThreadSendsTheOldestWaitersRequestAndAnAbandonedOneEndsItsWorker) {
    Loop loop;
    auto slots = std::make_shared<ServerSlots>(1, 8, 0ms, 3, 0ms);
    std::mutex seen_lock;
    std::vector<int> sent;
    std::vector<unsigned> ended;
    std::vector<std::thread::id> senders;
    auto ahead = [&](int id, bool takes = true) {
        ServerSlots::Ahead a;
        a.send = [&, id, takes](unsigned, const asio::any_io_executor&, std::function<void(bool)>&, std::function<void()>&) {
            std::lock_guard lock(seen_lock);
            sent.push_back(id);
            senders.push_back(std::this_thread::get_id());
            return takes;
        };
        a.end_worker = [&](unsigned slot) {
            std::lock_guard lock(seen_lock);
            ended.push_back(slot);
        };
        return a;
    };
    auto sent_now = [&] {
        std::lock_guard lock(seen_lock);
        return sent;
    };
    auto held = loop.take(slots, 10s);
    ASSERT_TRUE(loop.run_until([&] { return held->has_value(); }));
    asio::cancellation_signal leaves, leaves_later;
    auto first = loop.take(slots, 10s, {}, ahead(1));
    auto gone = loop.take(slots, 10s, leaves.slot(), ahead(2));
    auto third = loop.take(slots, 10s, {}, ahead(3));
    ASSERT_TRUE(loop.run_until([&] { return slots->waiting() == 3; }));
    leaves.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(loop.run_until([&] { return gone->has_value(); }));

    // Let go here: the first waiter's request went out before its loop ran.
    (***held)->answered(false);
    held->reset();
    EXPECT_EQ(sent_now(), std::vector<int>{1});
    EXPECT_EQ(senders.front(), std::this_thread::get_id());
    ASSERT_TRUE(loop.run_until([&] { return first->has_value(); }));
    ASSERT_TRUE(**first);
    EXPECT_TRUE((***first)->sent_ahead());
    (***first)->answered(false);
    first->reset();
    EXPECT_EQ(sent_now(), (std::vector<int>{1, 3})) << "the waiter that left was sent";
    ASSERT_TRUE(loop.run_until([&] { return third->has_value(); }));

    // The third answer is its worker's last: the next waiter gets the slot with nothing sent.
    auto after_last = loop.take(slots, 10s, {}, ahead(4));
    ASSERT_TRUE(loop.run_until([&] { return slots->waiting() == 1; }));
    (***third)->answered(false);
    third->reset();
    ASSERT_TRUE(loop.run_until([&] { return after_last->has_value(); }));
    EXPECT_FALSE((***after_last)->sent_ahead());
    EXPECT_EQ(sent_now(), (std::vector<int>{1, 3}));

    // Sent, then left before its loop took the answer: the worker goes, then the slot.
    auto abandoned = loop.take(slots, 10s, leaves_later.slot(), ahead(5));
    ASSERT_TRUE(loop.run_until([&] { return slots->waiting() == 1; }));
    (***after_last)->answered(false);
    after_last->reset();
    EXPECT_EQ(sent_now(), (std::vector<int>{1, 3, 5}));
    leaves_later.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(loop.run_until([&] { return abandoned->has_value() && slots->busy() == 0; }));
    EXPECT_FALSE(**abandoned);
    std::lock_guard lock(seen_lock);
    EXPECT_EQ(ended, std::vector<unsigned>{0});
}

} // namespace
} // namespace wyvel::runtimes::php

namespace wyvel::runtimes::php {
namespace {

// A waiter whose request's answer is read ahead by the sender is woken once that is in, not as
// the slot is handed over; past its wait's limit it has the read cut short and still waits for it.
TEST(ServerSlots, AWaiterWhoseAnswerIsReadAheadGoesOnceItIsInAndPastItsLimitCutsTheReadShort) {
    Loop loop;
    auto slots = std::make_shared<ServerSlots>(1, 8, 0ms, 0, 0ms);
    std::function<void(bool whole)> answer_in;
    int stops = 0;
    ServerSlots::Ahead ahead;
    ahead.send = [&](unsigned, const asio::any_io_executor&, std::function<void(bool whole)>& ready, std::function<void()>& stop) {
        answer_in = std::exchange(ready, nullptr);
        stop = [&stops] { ++stops; };
        return true;
    };
    ahead.end_worker = [](unsigned) {};
    for (const bool past_limit : {false, true}) {
        SCOPED_TRACE(past_limit ? "past its limit" : "within its limit");
        auto held = loop.take(slots, 10s);
        ASSERT_TRUE(loop.run_until([&] { return held->has_value(); }));
        auto waiting = loop.take(slots, past_limit ? 50ms : 10s, {}, ahead);
        ASSERT_TRUE(loop.run_until([&] { return slots->waiting() == 1; }));
        (***held)->answered(false);
        held->reset();
        ASSERT_TRUE(answer_in);
        loop.run_until([&] { return waiting->has_value(); }, 300ms);
        EXPECT_FALSE(waiting->has_value());
        EXPECT_EQ(stops, past_limit ? 1 : 0);
        answer_in(false);
        ASSERT_TRUE(loop.run_until([&] { return waiting->has_value(); }));
        ASSERT_TRUE(**waiting);
        EXPECT_TRUE((***waiting)->sent_ahead());
        (***waiting)->answered(false);
        waiting->reset();
        answer_in = nullptr;
        stops = 0;
    }
}

// The whole answer read ahead frees the slot there and then: the next waiter has it before the
// first one wakes, and that one's hold lets nothing go twice. A waiter that left before its whole
// answer came let the slot go itself, so the answer frees nothing.
TEST(ServerSlots, AWholeAnswerReadAheadHandsTheSlotOnOnceBeforeItsWaiterWakes) {
    Loop loop;
    auto slots = std::make_shared<ServerSlots>(1, 8, 0ms, 0, 0ms);
    std::vector<std::function<void(bool whole)>> answers;
    ServerSlots::Ahead ahead;
    ahead.send = [&](unsigned, const asio::any_io_executor&, std::function<void(bool whole)>& ready, std::function<void()>&) {
        answers.push_back(std::exchange(ready, nullptr));
        return true;
    };
    std::vector<unsigned> ended;
    ahead.end_worker = [&ended](unsigned slot) { ended.push_back(slot); };

    auto held = loop.take(slots, 10s);
    ASSERT_TRUE(loop.run_until([&] { return held->has_value(); }));
    auto first = loop.take(slots, 10s, {}, ahead);
    auto second = loop.take(slots, 10s, {}, ahead);
    ASSERT_TRUE(loop.run_until([&] { return slots->waiting() == 2; }));
    (***held)->answered(false);
    held->reset();
    ASSERT_EQ(answers.size(), 1u);
    answers[0](true);
    // The slot went on to the second waiter, whose request went out as it did.
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(slots->waiting(), 0u);
    ASSERT_TRUE(loop.run_until([&] { return first->has_value(); }));
    ASSERT_TRUE(**first);
    EXPECT_FALSE((***first)->sent_ahead());
    (***first)->answered(false);
    first->reset();
    EXPECT_EQ(slots->busy(), 1u);
    auto third = loop.take(slots, 10s, {}, ahead);
    ASSERT_TRUE(loop.run_until([&] { return slots->waiting() == 1; }));

    // The second lets its hold go with its request still running (its client left): the worker
    // is ended and the slot goes on. The fourth leaves while its answer is read; the answer that
    // still comes frees nothing, though another request has the slot by then.
    asio::cancellation_signal leave;
    auto fourth = loop.take(slots, 10s, leave.slot(), ahead);
    ASSERT_TRUE(loop.run_until([&] { return slots->waiting() == 2; }));
    answers[1](false);
    ASSERT_TRUE(loop.run_until([&] { return second->has_value(); }));
    ASSERT_TRUE(**second);
    EXPECT_TRUE((***second)->sent_ahead());
    second->reset();
    ASSERT_TRUE(loop.run_until([&] { return answers.size() == 3; }));
    EXPECT_EQ(ended, std::vector<unsigned>{0});
    answers[2](true);
    ASSERT_TRUE(loop.run_until([&] { return third->has_value() && answers.size() == 4; }));
    leave.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(loop.run_until([&] { return fourth->has_value(); }));
    auto last = loop.take(slots, 10s);
    ASSERT_TRUE(loop.run_until([&] { return last->has_value(); }));
    EXPECT_TRUE(**last);
    EXPECT_EQ(ended, (std::vector<unsigned>{0, 0}));
    answers[3](true);
    auto after = loop.take(slots, 10s);
    loop.run_until([] { return false; }, 50ms);
    EXPECT_FALSE(after->has_value());
    EXPECT_EQ(slots->waiting(), 1u);
    EXPECT_EQ(slots->busy(), 1u);
    last->reset();
    ASSERT_TRUE(loop.run_until([&] { return after->has_value(); }));
}

} // namespace
} // namespace wyvel::runtimes::php
