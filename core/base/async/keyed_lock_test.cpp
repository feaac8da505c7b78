#include "core/base/async/keyed_lock.hpp"
#include "core/base/testing/coroutines.hpp"

#include "core/base/notify.hpp"
#include "core/base/runtime.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace wyvel {
namespace {

using namespace wyvel::testing;

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Counts finished coroutines on one strand.
struct Finished {
    int count = 0;
    Notify changed;

    void add() {
        ++count;
        changed.notify_one();
    }
    asio::awaitable<void> reach(int n) {
        while (count < n) co_await changed.wait();
    }
};

asio::awaitable<void> take_in_turn(KeyedLock* locks, std::string key, std::vector<std::string>* order,
                                   std::string name, Finished* finished) {
    auto guard = co_await locks->lock(key);
    order->push_back(name);
    guard.release();
    finished->add();
}

asio::awaitable<Status> order_body(Strand strand) {
    KeyedLock locks;
    std::vector<std::string> order;
    Finished finished;
    auto a = co_await locks.lock("a");
    auto b = co_await (locks.lock("b") || sleep_for(5s));
    EXPECT_EQ(b.index(), 0u) << "another key's holder does not block";

    for (auto name : {"w1", "w2", "w3"}) {
        asio::co_spawn(strand, take_in_turn(&locks, "a", &order, name, &finished), asio::detached);
    }
    co_await settle(strand);
    EXPECT_TRUE(order.empty());
    a.release();
    co_await finished.reach(3);
    EXPECT_EQ(order, (std::vector<std::string>{"w1", "w2", "w3"}));
    b = {};
    EXPECT_EQ(locks.size(), 0u);
    co_return Status{};
}

TEST(KeyedLock, KeysAreIndependentAndWaitersServedInOrder) {
    Runtime rt(4);
    EXPECT_TRUE(on_strand(rt, [](Strand s) { return order_body(s); }));
}

// A waiter that is cancelled before it gets the lock.
asio::awaitable<void> give_up(KeyedLock* locks, bool* got_lock, Finished* finished) {
    try {
        auto guard = co_await locks->lock("a");
        *got_lock = true;
    } catch (const boost::system::system_error&) {
    }
    finished->add();
}

asio::awaitable<void> give_up_after(KeyedLock* locks, std::chrono::milliseconds d, bool* got_lock, Finished* finished) {
    auto r = co_await (locks->lock("a") || sleep_for(d));
    if (r.index() == 0) *got_lock = true;
    finished->add();
}

enum class Cancel { by_timer, by_signal, by_signal_with_release };

asio::awaitable<Status> cancel_body(Strand strand, Cancel how) {
    KeyedLock locks;
    std::vector<std::string> order;
    Finished quitter, follower;
    bool quitter_got_lock = false;
    asio::cancellation_signal signal;

    auto held = co_await locks.lock("a");
    if (how == Cancel::by_timer) {
        asio::co_spawn(strand, give_up_after(&locks, 10ms, &quitter_got_lock, &quitter), asio::detached);
    } else {
        asio::co_spawn(strand, give_up(&locks, &quitter_got_lock, &quitter),
                       asio::bind_cancellation_slot(signal.slot(), asio::detached));
    }
    asio::co_spawn(strand, take_in_turn(&locks, "a", &order, "follower", &follower), asio::detached);
    co_await settle(strand);

    switch (how) {
    case Cancel::by_timer:
        co_await quitter.reach(1);
        held.release();
        break;
    case Cancel::by_signal:
        signal.emit(asio::cancellation_type::terminal);
        co_await quitter.reach(1);
        held.release();
        break;
    case Cancel::by_signal_with_release:
        // The key is handed to the quitter after its wait was cancelled but before it resumed:
        // it must pass the key on.
        signal.emit(asio::cancellation_type::terminal);
        held.release();
        co_await quitter.reach(1);
        break;
    }
    auto reached = co_await (follower.reach(1) || sleep_for(5s));
    EXPECT_EQ(reached.index(), 0u) << "the key never reached the next waiter";
    EXPECT_FALSE(quitter_got_lock);
    EXPECT_EQ(order, (std::vector<std::string>{"follower"}));
    EXPECT_EQ(locks.size(), 0u);
    co_return Status{};
}

TEST(KeyedLock, CancelledWaiterNeverHoldsNorBlocksTheNext) {
    for (auto how : {Cancel::by_timer, Cancel::by_signal, Cancel::by_signal_with_release}) {
        SCOPED_TRACE(static_cast<int>(how));
        Runtime rt(4);
        EXPECT_TRUE(on_strand(rt, [how](Strand s) { return cancel_body(s, how); }));
    }
}

asio::awaitable<void> hammer(KeyedLock* locks, std::string key, std::atomic<bool>* inside, long* counter, int rounds) {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < rounds; ++i) {
        auto guard = co_await locks->lock(key);
        EXPECT_FALSE(inside->exchange(true)) << "two holders of " << key;
        long seen = *counter;
        co_await asio::post(ex, asio::use_awaitable);
        *counter = seen + 1;
        inside->store(false);
    }
}

asio::awaitable<Status> exclusion_body(asio::io_context::executor_type io, KeyedLock* locks) {
    constexpr int rounds = 300;
    std::atomic<bool> inside_a = false, inside_b = false;
    long a = 0, b = 0;
    // Plain io executor, no strand: the holders really run on different threads.
    co_await (asio::co_spawn(io, hammer(locks, "a", &inside_a, &a, rounds), asio::use_awaitable) &&
              asio::co_spawn(io, hammer(locks, "a", &inside_a, &a, rounds), asio::use_awaitable) &&
              asio::co_spawn(io, hammer(locks, "a", &inside_a, &a, rounds), asio::use_awaitable) &&
              asio::co_spawn(io, hammer(locks, "b", &inside_b, &b, rounds), asio::use_awaitable) &&
              asio::co_spawn(io, hammer(locks, "b", &inside_b, &b, rounds), asio::use_awaitable));
    EXPECT_EQ(a, 3 * rounds);
    EXPECT_EQ(b, 2 * rounds);
    co_return Status{};
}

TEST(KeyedLock, ExcludesHoldersOfOneKeyAcrossThreadsAndForgetsFreeKeys) {
    Runtime rt(4);
    KeyedLock locks;
    auto strand = asio::make_strand(rt.io());
    EXPECT_TRUE(rt.block_on(
        [&] { return asio::co_spawn(strand, exclusion_body(rt.executor(), &locks), asio::use_awaitable); }));
    EXPECT_EQ(locks.size(), 0u);
}

} // namespace
} // namespace wyvel
