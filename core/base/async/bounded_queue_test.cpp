#include "core/base/async/bounded_queue.hpp"
#include "core/base/testing/coroutines.hpp"

#include "core/base/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace wyvel {
namespace {

using namespace wyvel::testing;

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<Status> refusals_body(Strand) {
    BoundedQueue<std::string> q(2);
    std::string a = "a", b = "b", c = "c";
    EXPECT_EQ(q.try_send(std::move(a)), TrySend::sent);
    EXPECT_EQ(q.try_send(b), TrySend::sent);
    EXPECT_EQ(q.try_send(std::move(c)), TrySend::full);
    EXPECT_EQ(c, "c") << "a refused value is left to the caller";

    // A receive that gives up takes nothing with it.
    auto first = co_await (q.recv() || sleep_for(5s));
    EXPECT_EQ(first.index(), 0u);
    EXPECT_EQ(std::get<0>(first), std::optional<std::string>("a"));
    EXPECT_EQ(q.try_send(std::move(c)), TrySend::sent);

    q.close();
    std::string d = "d";
    EXPECT_EQ(q.try_send(std::move(d)), TrySend::closed);
    EXPECT_EQ(d, "d");
    EXPECT_EQ(co_await q.recv(), std::optional<std::string>("b")) << "queued values survive close";
    EXPECT_EQ(co_await q.recv(), std::optional<std::string>("c"));
    EXPECT_EQ(co_await q.recv(), std::nullopt);
    EXPECT_EQ(co_await q.recv(), std::nullopt);
    co_return Status{};
}

TEST(BoundedQueue, RefusesWhenFullOrClosedAndDrainsAfterClose) {
    Runtime rt(4);
    EXPECT_TRUE(on_strand(rt, [](Strand s) { return refusals_body(s); }));
}

asio::awaitable<Status> cancelled_recv_body(Strand) {
    BoundedQueue<int> q(4);
    auto r = co_await (q.recv() || sleep_for(10ms));
    EXPECT_EQ(r.index(), 1u);
    EXPECT_EQ(q.try_send(7), TrySend::sent);
    auto again = co_await (q.recv() || sleep_for(5s));
    EXPECT_EQ(again.index(), 0u);
    if (again.index() == 0) {
        EXPECT_EQ(std::get<0>(again), std::optional(7));
    }
    co_return Status{};
}

TEST(BoundedQueue, CancelledReceiveLosesNothing) {
    Runtime rt(4);
    EXPECT_TRUE(on_strand(rt, [](Strand s) { return cancelled_recv_body(s); }));
}

// A value that finds the queue empty wakes the waiting consumer; values sent while it still has
// some to read need no wake of their own. Round after round, nothing waits for its time limit.
asio::awaitable<Status> wake_rounds_body(Strand strand) {
    BoundedQueue<int> q(16);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(q.try_send(round * 10 + i), TrySend::sent);
        for (int i = 0; i < 3; ++i) {
            auto got = co_await (q.recv() || sleep_for(5s));
            EXPECT_EQ(got.index(), 0u);
            if (got.index() == 0) {
                EXPECT_EQ(std::get<0>(got), std::optional(round * 10 + i));
            }
        }
        asio::co_spawn(strand, [&q, round]() -> asio::awaitable<void> {
            co_await sleep_for(20ms);
            q.try_send(round * 10 + 5);
            q.try_send(round * 10 + 6);
        }, asio::detached);
        auto woken = co_await (q.recv() || sleep_for(5s));
        EXPECT_EQ(woken.index(), 0u) << "round " << round;
        if (woken.index() == 0) {
            EXPECT_EQ(std::get<0>(woken), std::optional(round * 10 + 5));
        }
        EXPECT_EQ(q.take_up_to(16), std::vector<int>{round * 10 + 6});
    }
    for (int i = 0; i < 5; ++i) q.try_send(i);
    EXPECT_EQ(q.take_up_to(3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(q.take_up_to(16), (std::vector<int>{3, 4}));
    EXPECT_TRUE(q.take_up_to(16).empty());
    co_return Status{};
}

TEST(BoundedQueue, OnlyAValueFindingItEmptyWakesTheConsumer) {
    Runtime rt(4);
    EXPECT_TRUE(on_strand(rt, [](Strand s) { return wake_rounds_body(s); }));
}

constexpr int producers = 4;
constexpr int per_producer = 2000;

// Retries on a full queue by yielding, so consumers and producers interleave across threads.
asio::awaitable<void> produce(BoundedQueue<std::pair<int, int>>* q, int id) {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < per_producer;) {
        auto sent = q->try_send(std::pair(id, i));
        if (sent == TrySend::sent) {
            ++i;
        } else {
            EXPECT_EQ(sent, TrySend::full);
            co_await asio::post(ex, asio::use_awaitable);
        }
    }
}

asio::awaitable<Status> many_producers_body(asio::io_context::executor_type io) {
    BoundedQueue<std::pair<int, int>> q(8);
    for (int p = 0; p < producers; ++p) asio::co_spawn(io, produce(&q, p), asio::detached);
    std::vector<int> next(producers, 0);
    for (int n = 0; n < producers * per_producer; ++n) {
        auto item = co_await q.recv();
        if (!item) co_return fail("queue ended early");
        auto [id, seq] = *item;
        EXPECT_EQ(seq, next[id]) << "producer " << id;
        next[id] = seq + 1;
    }
    EXPECT_EQ(next, std::vector<int>(producers, per_producer));
    co_return Status{};
}

TEST(BoundedQueue, ManyProducersOnManyThreadsKeepTheirOrder) {
    Runtime rt(4);
    auto result = rt.block_on([&] { return many_producers_body(rt.executor()); });
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
}

} // namespace
} // namespace wyvel
