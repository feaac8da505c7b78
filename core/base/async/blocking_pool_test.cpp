#include "core/base/async/blocking_pool.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace wyvel {
namespace {

using namespace std::chrono_literals;

// Polls, within a limit, for a state other threads reach.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(BlockingPool, WorkBeyondTheRestingThreadsGetsThreadsOfItsOwnUpToTheLimit) {
    BlockingPool pool(2, std::chrono::minutes(1));
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    for (int i = 0; i < 3; ++i) {
        asio::post(pool, [&, released] {
            ++started;
            released.wait();
            ++finished;
        });
    }
    ASSERT_TRUE(eventually([&] { return started == 2; }));
    EXPECT_EQ(pool.threads(), 2u);
    EXPECT_EQ(started, 2);
    release.set_value();
    ASSERT_TRUE(eventually([&] { return finished == 3; }));
    // The threads that rest take the next jobs rather than new ones starting.
    for (int i = 0; i < 2; ++i) asio::post(pool, [&] { ++finished; });
    ASSERT_TRUE(eventually([&] { return finished == 5; }));
    EXPECT_EQ(pool.threads(), 2u);
}

TEST(BlockingPool, RestedThreadsEndAndLaterWorkStartsOneAgain) {
    BlockingPool pool(4, 20ms);
    std::promise<void> ran;
    asio::post(pool, [&ran] { ran.set_value(); });
    ran.get_future().wait();
    ASSERT_TRUE(eventually([&] { return pool.threads() == 0; }));
    std::promise<void> again;
    asio::post(pool, [&again] { again.set_value(); });
    EXPECT_EQ(again.get_future().wait_for(5s), std::future_status::ready);
}

TEST(BlockingPool, EndingDropsWaitingWorkAndWaitsForWhatRuns) {
    auto pool = std::make_unique<BlockingPool>(1, std::chrono::minutes(1));
    std::promise<void> started;
    std::promise<void> release;
    std::atomic<bool> first_done = false;
    std::atomic<bool> second_ran = false;
    std::promise<void> second_gone;
    asio::post(*pool, [&, released = release.get_future().share()] {
        started.set_value();
        released.wait();
        first_done = true;
    });
    started.get_future().wait();
    auto sentinel = std::shared_ptr<void>(nullptr, [&second_gone](void*) { second_gone.set_value(); });
    asio::post(*pool, [&second_ran, sentinel] { second_ran = true; });
    sentinel.reset();
    std::thread ender([&pool] { pool.reset(); });
    EXPECT_EQ(second_gone.get_future().wait_for(5s), std::future_status::ready);
    release.set_value();
    ender.join();
    EXPECT_TRUE(first_done);
    EXPECT_FALSE(second_ran);
}

} // namespace
} // namespace wyvel
