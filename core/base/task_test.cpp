#include "core/base/task.hpp"
#include "core/base/testing/coroutines.hpp"

#include "core/base/notify.hpp"
#include "core/base/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace wyvel {
namespace {

using namespace wyvel::testing;

using namespace std::chrono_literals;

asio::awaitable<int> answer() {
    co_await sleep_for(1ms);
    co_return 42;
}
asio::awaitable<Result<std::string>> refuse() {
    co_return fail(Error("disk full").context("couldn't save"));
}
asio::awaitable<void> nothing() {
    co_return;
}
asio::awaitable<int> explode() {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
}

asio::awaitable<Status> results_body(asio::any_io_executor ex) {
    auto a = spawn(ex, answer());
    auto b = spawn(ex, refuse());
    auto c = spawn(ex, nothing());
    auto d = spawn(ex, explode());

    Result<int> got_a = co_await a.join();
    EXPECT_TRUE(a.finished());
    EXPECT_EQ(got_a.value_or(0), 42);
    a.abort(); // finished already: harmless
    auto again = co_await a.join();
    EXPECT_EQ(again ? "" : again.error().message(), "task result already taken");

    Result<std::string> got_b = co_await b.join();
    EXPECT_EQ(got_b ? "" : got_b.error().detailed(), "couldn't save\n\nCaused by:\n    disk full");
    Status got_c = co_await c.join();
    EXPECT_TRUE(got_c);
    auto got_d = co_await d.join();
    EXPECT_EQ(got_d ? "" : got_d.error().detailed(), "task failed\n\nCaused by:\n    boom");
    co_return Status{};
}

TEST(Task, JoinGivesTheResultOnce) {
    Runtime rt(4);
    EXPECT_TRUE(on_strand(rt, [&](Strand) { return results_body(rt.executor()); }));
}

// Waits ten minutes unless aborted; `steps` counts how far it got.
asio::awaitable<void> long_job(std::atomic<int>* steps, std::shared_future<void> unblock) {
    ++*steps;
    auto wait_for_release = [unblock] { unblock.wait(); };
    co_await run_blocking(std::move(wait_for_release));
    ++*steps;
    co_await sleep_for(10min);
    ++*steps;
}

asio::awaitable<Status> abort_body(asio::any_io_executor ex) {
    std::atomic<int> steps = 0;
    std::promise<void> release;
    auto task = spawn(ex, long_job(&steps, release.get_future().share()));
    while (steps.load() == 0) co_await sleep_for(1ms);
    // Aborted while inside a step that cannot be cancelled: it ends at the next await.
    task.abort();
    release.set_value();
    auto got = co_await task.join();
    EXPECT_TRUE(task.finished());
    EXPECT_EQ(got ? "" : got.error().message(), "task aborted");
    EXPECT_EQ(got ? std::error_code() : got.error().code(), std::errc::operation_canceled);
    EXPECT_EQ(steps.load(), 2);

    co_return Status{};
}

TEST(Task, AbortEndsTheTaskAtItsNextAwait) {
    Runtime rt(4);
    EXPECT_TRUE(on_strand(rt, [&](Strand) { return abort_body(rt.executor()); }));
}

// Reports through `ended` when its frame goes, whether it finished or was aborted.
struct EndProbe {
    Notify* ended;
    ~EndProbe() { ended->notify_one(); }
};

asio::awaitable<void> waits_for_go(Notify* waiting, Notify* go, Notify* ended, bool* completed) {
    EndProbe probe{ended};
    waiting->notify_one();
    co_await go->wait();
    *completed = true;
}

asio::awaitable<Status> drop_body(asio::any_io_executor ex, OnDrop on_drop) {
    Notify waiting, go, ended;
    bool completed = false;
    spawn(ex, waits_for_go(&waiting, &go, &ended, &completed), on_drop);
    co_await waiting.wait();
    if (on_drop == OnDrop::detach) {
        // Time for a wrong abort to land first.
        co_await sleep_for(20ms);
        go.notify_one();
    }
    co_await ended.wait();
    EXPECT_EQ(completed, on_drop == OnDrop::detach);
    co_return Status{};
}

TEST(Task, DroppingTheHandleDetachesUnlessAskedToAbort) {
    for (auto on_drop : {OnDrop::detach, OnDrop::abort}) {
        SCOPED_TRACE(static_cast<int>(on_drop));
        Runtime rt(4);
        EXPECT_TRUE(on_strand(rt, [&](Strand) { return drop_body(rt.executor(), on_drop); }));
    }
}

} // namespace
} // namespace wyvel
