#include "core/tasks/task_ops.hpp"
#include "core/tasks/task_state.hpp"
#include "core/tasks/tasks_of.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/engine/testing/test_engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace wyvel::tasks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TaskSweep : public wyvel::testing::TempFolderTest {
protected:
    // Whether any list file still holds `title`, deleted or not.
    bool on_disk(const std::string& title) const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir / "home" / "tasks", ec))
            if (wyvel::testing::read_file(entry.path()).find(title) != std::string::npos) return true;
        return false;
    }
};

// Without the database the sweep is all that purges the list files; a pass that throws must not end it.
TEST_F(TaskSweep, APassThatThrowsLeavesTheSweepRunning) {
    Runtime rt(2);
    auto engine = engine::testing::test_engine(dir / "home", rt.executor());
    auto& state = *tasks_of(*engine);
    state.sweep_pause = 20ms;
    state.purge_delay = 1h;  // only the sweep may purge here
    state.clock = [] { return std::int64_t{1000}; };
    NewTask task;
    task.title = "Purge me";
    auto made = rt.block_on([&]() -> asio::awaitable<Status> {
        auto added = co_await add_task(engine, "@general", task);
        if (!added) co_return fail(added.error().text());
        auto deleted = co_await delete_task(engine, "@general", added->id);
        if (!deleted) co_return fail(deleted.error().text());
        co_return Status{};
    });
    ASSERT_TRUE(made) << made.error().message();
    ASSERT_TRUE(on_disk("Purge me"));

    auto calls = std::make_shared<std::atomic<int>>(0);
    state.clock = [calls]() -> std::int64_t {
        if (calls->fetch_add(1) == 0) throw std::runtime_error("the clock broke");
        return 100000;
    };
    asio::co_spawn(rt.executor(), run_task_sweep(engine), asio::detached);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (on_disk("Purge me") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(on_disk("Purge me"));
    EXPECT_GE(calls->load(), 2);
    engine.reset();
}

} // namespace
} // namespace wyvel::tasks
