#include "core/base/async/broadcast.hpp"

#include "core/base/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace wyvel {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// What a receiver saw, in a form that compares: a value, or a lag as -missed, or "closed" as
// nullopt.
std::optional<long> seen(const Received<int>& r) {
    switch (r.kind) {
    case RecvKind::value: return *r.value;
    case RecvKind::lagged: return -static_cast<long>(r.missed);
    case RecvKind::closed: return std::nullopt;
    case RecvKind::empty: return 999999;
    }
    return 999999;
}

std::vector<std::optional<long>> drain(Broadcast<int>::Receiver& r) {
    std::vector<std::optional<long>> out;
    while (true) {
        auto got = r.try_recv();
        if (got.kind == RecvKind::empty) break;
        out.push_back(seen(got));
        if (got.kind == RecvKind::closed) break;
    }
    return out;
}

using Seen = std::vector<std::optional<long>>;

TEST(Broadcast, ReceiversGetWhatWasSentAfterTheySubscribed) {
    Broadcast<int> tx(8);
    EXPECT_EQ(tx.send(0), 0u) << "nobody listens";
    auto r1 = tx.subscribe();
    EXPECT_EQ(tx.send(1), 1u);
    auto r2 = tx.subscribe();
    EXPECT_EQ(tx.send(2), 2u);
    {
        auto r3 = tx.subscribe();
        EXPECT_EQ(tx.receiver_count(), 3u);
    }
    EXPECT_EQ(tx.send(3), 2u);
    EXPECT_EQ(drain(r1), (Seen{1, 2, 3}));
    EXPECT_EQ(drain(r2), (Seen{2, 3}));
}

TEST(Broadcast, SlowReceiverIsToldHowManyItMissed) {
    Broadcast<int> tx(4);
    auto slow = tx.subscribe();
    auto fast = tx.subscribe();
    for (int i = 0; i < 3; ++i) tx.send(i);
    EXPECT_EQ(drain(fast), (Seen{0, 1, 2}));
    for (int i = 3; i < 10; ++i) tx.send(i);
    EXPECT_EQ(drain(slow), (Seen{-6, 6, 7, 8, 9}));
    EXPECT_EQ(drain(fast), (Seen{-3, 6, 7, 8, 9})) << "each receiver's lag is its own";
    tx.send(10);
    EXPECT_EQ(drain(slow), (Seen{10}));
}

// A value whose last owner is the channel is freed outside the channel's lock: its destructor
// may use the channel (here: ask it how many listen), as a record's owner may.
TEST(Broadcast, AnOverwrittenValueIsFreedOutsideTheLock) {
    struct Owned {
        Owned(Broadcast<std::shared_ptr<Owned>>& channel, std::size_t& seen) : channel(channel), seen(seen) {}
        ~Owned() { seen = channel.receiver_count() + 1; }
        Broadcast<std::shared_ptr<Owned>>& channel;
        std::size_t& seen;
    };
    Broadcast<std::shared_ptr<Owned>> tx(1);
    auto r = tx.subscribe();
    std::size_t seen = 0;
    tx.send(std::make_shared<Owned>(tx, seen));
    EXPECT_EQ(seen, 0u);
    tx.send(std::make_shared<Owned>(tx, seen));
    EXPECT_EQ(seen, 2u);
}

// At rest the channel lets go of what everyone read; a receiver behind still finds its own.
TEST(Broadcast, ForgettingTheReadKeepsWhatALaggingReceiverNeeds) {
    Broadcast<std::shared_ptr<int>> tx(8);
    auto fast = tx.subscribe();
    auto slow = tx.subscribe();
    std::vector<std::weak_ptr<int>> sent;
    for (int i = 0; i < 4; ++i) {
        auto value = std::make_shared<int>(i);
        sent.push_back(value);
        tx.send(std::move(value));
    }
    for (int i = 0; i < 4; ++i) ASSERT_EQ(fast.try_recv().kind, RecvKind::value);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(slow.try_recv().kind, RecvKind::value);
    tx.forget_read();
    EXPECT_TRUE(sent[0].expired());
    EXPECT_TRUE(sent[1].expired());
    EXPECT_FALSE(sent[2].expired());
    auto next = slow.try_recv();
    ASSERT_EQ(next.kind, RecvKind::value);
    EXPECT_EQ(**next.value, 2);
    ASSERT_EQ(slow.try_recv().kind, RecvKind::value);
    tx.forget_read();
    EXPECT_TRUE(sent[3].expired());
    // Sending goes on as before, and a lag still counts from what was sent.
    for (int i = 4; i < 14; ++i) tx.send(std::make_shared<int>(i));
    EXPECT_EQ(slow.try_recv().missed, 2u);
    EXPECT_EQ(**slow.try_recv().value, 6);
}

TEST(Broadcast, ClosesAfterDrainingWhenSendersGoOrOnClose) {
    enum class End { last_sender_dropped, close_called };
    for (auto end : {End::last_sender_dropped, End::close_called}) {
        SCOPED_TRACE(static_cast<int>(end));
        std::optional<Broadcast<int>> tx(std::in_place, 4);
        auto rx = tx->subscribe();
        std::optional<Broadcast<int>> copy = *tx;
        tx->send(1);
        tx->send(2);
        tx.reset();
        EXPECT_EQ(drain(rx), (Seen{1, 2})) << "a copy of the sender keeps the channel open";
        copy->send(3);
        if (end == End::last_sender_dropped) {
            copy.reset();
        } else {
            copy->close();
            EXPECT_EQ(copy->send(4), 0u);
        }
        EXPECT_EQ(drain(rx), (Seen{3, std::nullopt}));
        EXPECT_EQ(drain(rx), (Seen{std::nullopt}));
    }
}

constexpr int total = 5000;

// Checks the stream one receiver sees: values in order, lag counts that exactly cover the gaps,
// then closed.
asio::awaitable<void> follow(Broadcast<int>::Receiver rx, int* reached, int* values) {
    long expect = 0;
    while (true) {
        auto got = co_await rx.recv();
        if (got.kind == RecvKind::closed) break;
        if (got.kind == RecvKind::lagged) {
            EXPECT_GT(got.missed, 0u);
            expect += static_cast<long>(got.missed);
            continue;
        }
        EXPECT_EQ(got.kind, RecvKind::value);
        if (got.kind != RecvKind::value) break;
        EXPECT_EQ(*got.value, expect);
        expect = *got.value + 1;
        ++*values;
    }
    *reached = static_cast<int>(expect);
}

asio::awaitable<void> send_all(Broadcast<int> tx) {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < total; ++i) {
        tx.send(i);
        if (i % 64 == 0) co_await asio::post(ex, asio::use_awaitable);
    }
}

asio::awaitable<Status> threads_body(asio::io_context::executor_type io) {
    constexpr int receivers = 4;
    Broadcast<int> tx(16);
    std::vector<int> reached(receivers, -1), values(receivers, 0);
    std::vector<asio::awaitable<void>> followers;
    for (int i = 0; i < receivers; ++i) followers.push_back(follow(tx.subscribe(), &reached[i], &values[i]));
    // Each follower on its own strand, so they run on different threads than the sender.
    co_await (asio::co_spawn(asio::make_strand(io), std::move(followers[0]), asio::use_awaitable) &&
                         asio::co_spawn(asio::make_strand(io), std::move(followers[1]), asio::use_awaitable) &&
                         asio::co_spawn(asio::make_strand(io), std::move(followers[2]), asio::use_awaitable) &&
                         asio::co_spawn(asio::make_strand(io), std::move(followers[3]), asio::use_awaitable) &&
                         asio::co_spawn(asio::make_strand(io), send_all(std::move(tx)), asio::use_awaitable));
    for (int i = 0; i < receivers; ++i) {
        EXPECT_EQ(reached[i], total) << "receiver " << i;
        EXPECT_GT(values[i], 0) << "receiver " << i;
    }
    co_return Status{};
}

// Only a send that finds a receiver caught up wakes it; one that reads until nothing is left and
// then waits is woken by the next send, round after round, and a lagging one still hears.
asio::awaitable<Status> wake_rounds_body(asio::strand<asio::io_context::executor_type> strand) {
    Broadcast<int> tx(4);
    auto rx = tx.subscribe();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3; ++i) tx.send(round * 10 + i);
        Seen got;
        for (int i = 0; i < 3; ++i) {
            auto one = co_await (rx.recv() || sleep_for(5s));
            EXPECT_EQ(one.index(), 0u);
            if (one.index() == 0) got.push_back(seen(std::get<0>(one)));
        }
        EXPECT_EQ(got, (Seen{round * 10, round * 10 + 1, round * 10 + 2}));
        asio::co_spawn(strand, [&tx, round]() -> asio::awaitable<void> {
            co_await sleep_for(20ms);
            tx.send(round * 10 + 5);
            tx.send(round * 10 + 6);
        }, asio::detached);
        auto woken = co_await (rx.recv() || sleep_for(5s));
        EXPECT_EQ(woken.index(), 0u) << "round " << round;
        if (woken.index() == 0) {
            EXPECT_EQ(seen(std::get<0>(woken)), round * 10 + 5);
        }
        EXPECT_EQ(drain(rx), (Seen{round * 10 + 6}));
    }
    for (int i = 0; i < 6; ++i) tx.send(100 + i);
    auto lag = co_await (rx.recv() || sleep_for(5s));
    EXPECT_EQ(lag.index(), 0u);
    if (lag.index() == 0) {
        EXPECT_EQ(seen(std::get<0>(lag)), -2);
    }
    EXPECT_EQ(drain(rx), (Seen{102, 103, 104, 105}));
    co_return Status{};
}

TEST(Broadcast, OnlyASendFindingAReceiverCaughtUpWakesIt) {
    Runtime rt(4);
    auto strand = asio::make_strand(rt.io());
    EXPECT_TRUE(rt.block_on([&] { return asio::co_spawn(strand, wake_rounds_body(strand), asio::use_awaitable); }));
}

TEST(Broadcast, ReceiversOnOtherThreadsSeeEveryValueOrItsLag) {
    Runtime rt(4);
    auto strand = asio::make_strand(rt.io());
    EXPECT_TRUE(rt.block_on([&] { return asio::co_spawn(strand, threads_body(rt.executor()), asio::use_awaitable); }));
}

} // namespace
} // namespace wyvel
