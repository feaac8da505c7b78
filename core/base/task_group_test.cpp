#include "core/base/task_group.hpp"
#include "core/base/testing/coroutines.hpp"

#include "core/base/notify.hpp"
#include "core/base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace wyvel {
namespace {

using namespace std::chrono_literals;

// Waits until aborted; counts how many ended.
asio::awaitable<void> wait_forever(std::shared_ptr<Notify> never, std::shared_ptr<std::atomic<int>> ended) {
    struct Count {
        std::shared_ptr<std::atomic<int>> ended;
        ~Count() { ++*ended; }
    } count{ended};
    co_await never->wait();
}

// Swallows every cancellation and keeps going: stopping it can only time out.
asio::awaitable<void> stubborn(std::shared_ptr<std::atomic<bool>> release) {
    while (!*release) {
        try {
            co_await sleep_for(5ms);
        } catch (...) {
        }
    }
}

asio::awaitable<void> quick() { co_return; }

asio::awaitable<Status> stop_after_start(TaskGroup* group) {
    co_await sleep_for(20ms);
    EXPECT_EQ(group->running(), 3u);
    const bool ended = co_await group->stop(5000ms);
    EXPECT_TRUE(ended);
    co_return Status{};
}

asio::awaitable<Status> join_late(TaskHandle<void>* late) { co_return co_await late->join(); }

asio::awaitable<Status> stop_in_time(TaskGroup* group) {
    const bool ended = co_await group->stop(100ms);
    EXPECT_FALSE(ended);
    co_return Status{};
}

TEST(TaskGroup, StopAbortsEveryMemberAndWaitsForThem) {
    Runtime rt(2);
    TaskGroup group;
    auto never = std::make_shared<Notify>();
    auto ended = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 3; ++i) group.spawn(rt.executor(), wait_forever(never, ended));
    auto status = rt.block_on([&group] { return stop_after_start(&group); });
    ASSERT_TRUE(status);
    EXPECT_EQ(*ended, 3);
    EXPECT_EQ(group.running(), 0u);

    // A stopped group aborts what comes later at once.
    auto late = group.spawn(rt.executor(), wait_forever(never, ended));
    EXPECT_EQ(group.running(), 0u);
    auto joined = rt.block_on([&late]() { return join_late(&late); });
    EXPECT_FALSE(joined);
    EXPECT_EQ(*ended, 4);
}

TEST(TaskGroup, AMemberThatIgnoresTheAbortCostsOnlyTheTimeLimit) {
    Runtime rt(2);
    TaskGroup group;
    auto release = std::make_shared<std::atomic<bool>>(false);
    group.spawn(rt.executor(), stubborn(release));
    group.spawn(rt.executor(), quick());
    const auto began = std::chrono::steady_clock::now();
    auto status = rt.block_on([&group] { return stop_in_time(&group); });
    ASSERT_TRUE(status);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    *release = true;
}

} // namespace
} // namespace wyvel
