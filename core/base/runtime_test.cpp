#include "core/base/runtime.hpp"
#include "core/base/async/io_pool.hpp"
#include "core/base/processors.hpp"
#include "core/base/testing/coroutines.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace wyvel {
namespace {

using namespace wyvel::testing;

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<Status> outcomes_body() {
    Result<int> value = co_await run_blocking([] { return 7; });
    EXPECT_EQ(value.value_or(0), 7);

    Status done = co_await run_blocking([] {});
    EXPECT_TRUE(done);

    Result<std::string> refused =
        co_await run_blocking([]() -> Result<std::string> { return fail(Error("disk full").context("couldn't save")); });
    EXPECT_EQ(refused ? "" : refused.error().detailed(), "couldn't save\n\nCaused by:\n    disk full");

    Result<int> thrown = co_await run_blocking([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(thrown ? "" : thrown.error().detailed(), "background task failed\n\nCaused by:\n    boom");

    Status odd = co_await run_blocking([] { throw 5; });
    EXPECT_EQ(odd ? "" : odd.error().detailed(), "background task failed");
    co_return Status{};
}

TEST(Runtime, RunBlockingPassesValuesAndFailures) {
    Runtime rt(4);
    EXPECT_TRUE(rt.block_on([] { return outcomes_body(); }));
}

asio::awaitable<Status> threads_body(Runtime* rt, Strand strand) {
    for (int i = 0; i < 20; ++i) {
        auto on_io_thread = co_await run_blocking([rt] { return rt->executor().running_in_this_thread(); });
        EXPECT_EQ(on_io_thread.value_or(true), false) << "blocking work must stay off the io threads";
        EXPECT_TRUE(strand.running_in_this_thread()) << "resumes on the caller's strand";
    }
    co_return Status{};
}

TEST(Runtime, RunBlockingRunsOnThePoolAndResumesOnTheCallersExecutor) {
    Runtime rt(4);
    auto strand = asio::make_strand(rt.io());
    EXPECT_TRUE(rt.block_on([&] { return asio::co_spawn(strand, threads_body(&rt, strand), asio::use_awaitable); }));
}

// A pool thread that hands back a result must be done with the loop before the loop goes:
// tearing the runtime down right after its last result once left that thread waiting on a lock
// of the destroyed loop, and the process hung at exit.
TEST(Runtime, ARuntimeTornDownRightAfterABlockingResultLeavesThePoolFree) {
    for (int i = 0; i < 200; ++i) {
        Runtime rt(1);
        auto main = []() -> asio::awaitable<Status> { co_return co_await run_blocking([] {}); };
        ASSERT_TRUE(rt.block_on(main));
    }
    std::promise<void> pool_free;
    asio::post(blocking_pool(), [&pool_free] { pool_free.set_value(); });
    EXPECT_EQ(pool_free.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, AResultThatOutlivesItsRuntimeIsDroppedNotDelivered) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> job_gone;
    auto gone = job_gone.get_future();
    std::atomic<bool> resumed = false;
    {
        Runtime rt(1);
        std::promise<void> started;
        auto has_started = started.get_future();
        // The job's last trace is its sentinel: the pool drops the job only after the delivery.
        auto sentinel = std::shared_ptr<void>(nullptr, [&job_gone](void*) { job_gone.set_value(); });
        auto work = [released, sentinel, &started] {
            started.set_value();
            released.wait();
        };
        sentinel.reset();
        auto waiter = [](decltype(work) job, std::atomic<bool>* flag) -> asio::awaitable<void> {
            co_await run_blocking(std::move(job));
            flag->store(true);
        };
        asio::co_spawn(rt.executor(), waiter(std::move(work), &resumed), asio::detached);
        ASSERT_EQ(has_started.wait_for(5s), std::future_status::ready);
    }
    release.set_value();
    ASSERT_EQ(gone.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(resumed.load());
}

// Racing operations cancel the loser from whichever thread completes the winner; off a strand
// that corrupts memory within a few hundred rounds.
asio::awaitable<Status> racing_main() {
    auto ex = co_await asio::this_coro::executor;
    EXPECT_NE(ex.target<Strand>(), nullptr) << "main runs on a strand";
    for (int i = 0; i < 300; ++i) co_await (sleep_for(15us) || sleep_for(15us));
    co_return Status{};
}

TEST(Runtime, BlockOnRunsMainOnAStrand) {
    Runtime rt(4);
    EXPECT_TRUE(rt.block_on([] { return racing_main(); }));
}

// Waits (a thread, not a coroutine) until both of two have arrived: both only get there when they
// run at the same time.
asio::awaitable<bool> meet(std::shared_ptr<std::atomic<int>> arrived) {
    ++*arrived;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (*arrived < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    co_return *arrived == 2;
}

// Whether two coroutines on two strands made from `where` run at the same time.
bool strands_run_in_parallel(asio::any_io_executor where) {
    auto arrived = std::make_shared<std::atomic<int>>(0);
    std::promise<bool> first, second;
    auto first_met = first.get_future(), second_met = second.get_future();
    for (auto* met : {&first, &second}) {
        asio::co_spawn(asio::make_strand(where), meet(arrived),
                       [met](std::exception_ptr, bool value) { met->set_value(value); });
    }
    const bool first_value = first_met.get();
    return second_met.get() && first_value;
}

asio::awaitable<Status> main_executor(asio::any_io_executor* out) {
    *out = co_await asio::this_coro::executor;
    co_return Status{};
}

TEST(Runtime, StrandsMadeBeneathTheMainStrandRunInParallel) {
    Runtime rt(4);
    asio::any_io_executor main;
    ASSERT_TRUE(rt.block_on([&] { return main_executor(&main); }));
    EXPECT_FALSE(strands_run_in_parallel(main)) << "strands of the main strand run one at a time";
    EXPECT_TRUE(strands_run_in_parallel(unstranded(main)));
}

// Each thread takes one turn, so work only a thread can do for itself reaches all of them, asked
// for from the main strand too.
TEST(Runtime, WorkRunsOnceOnEachWorkerThread) {
    Runtime rt(4);
    std::mutex mutex;
    std::vector<std::thread::id> ran;
    std::promise<void> all;
    asio::any_io_executor main;
    ASSERT_TRUE(rt.block_on([&] { return main_executor(&main); }));
    run_on_each_worker(main, [&] {
        std::lock_guard lock(mutex);
        ran.push_back(std::this_thread::get_id());
        if (ran.size() == 4) all.set_value();
    }, std::chrono::seconds(30));
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::lock_guard lock(mutex);
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(std::unique(ran.begin(), ran.end()), ran.end()) << "a thread took two turns";
}

// Under `taskset` or a cpuset the runtime and the loops start a thread per processor they may use,
// not per processor the machine has.
TEST(Runtime, ThreadsFollowTheProcessorsTheProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
    // On a thread of its own, so the test's other threads keep every processor.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(usable_processors(), 1u);
        Runtime rt;
        EXPECT_EQ(rt.threads(), 1u);
        IoPool pool;
        EXPECT_EQ(pool.size(), 1u);
    }).join();
}

TEST(IoPool, ConnectionsFillHalfTheLoopsFirstAndAClosedOneGivesItsSeatBack) {
    IoPool pool(4);
    const unsigned per = IoPool::seats_per_loop;
    std::vector<std::optional<IoPool::Seat>> seats;
    std::vector<unsigned> chosen;
    for (unsigned i = 0; i < 8 * per + 4; ++i) {
        chosen.push_back(pool.choose());
        seats.emplace_back(pool.seat(chosen.back()));
    }
    // A few at a time on the first two loops, then as many again on each, before the others.
    const std::vector<unsigned> first_two = {0, 1, 0, 1};
    for (unsigned i = 0; i < 4 * per; ++i) EXPECT_EQ(chosen[i], first_two[i / per]) << i;
    // Then the emptiest, so the other loops catch up before any gets more.
    for (unsigned i = 4 * per; i < 8 * per; ++i) EXPECT_GE(chosen[i], 2u) << i;
    for (unsigned i = 8 * per; i < 8 * per + 4; ++i) EXPECT_EQ(std::count(chosen.begin() + 8 * per, chosen.end(), chosen[i]), 1) << i;

    // A seat given up (its connection closed) on the first loops is taken again first.
    seats[0].reset();
    seats[per].reset();
    EXPECT_EQ(pool.choose(), 0u);
    seats[0].emplace(pool.seat(0));
    EXPECT_EQ(pool.choose(), 1u);
    // A moved seat is given up once, by the one it moved to.
    { auto moved = std::move(*seats[0]); }
    EXPECT_EQ(pool.choose(), 0u);
    seats[0].reset();
    EXPECT_EQ(pool.choose(), 0u);
    seats[per].emplace(pool.seat(1));
    EXPECT_EQ(pool.choose(), 0u);
}

TEST(IoPool, OneLoopTakesEveryConnection) {
    IoPool pool(1);
    std::vector<IoPool::Seat> seats;
    for (unsigned i = 0; i < 3 * IoPool::seats_per_loop; ++i) {
        ASSERT_EQ(pool.choose(), 0u);
        seats.push_back(pool.seat(0));
    }
}

} // namespace
} // namespace wyvel
