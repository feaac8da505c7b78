#include "core/base/testing/temp_folder.hpp"
#include "core/changes/changes_of.hpp"
#include "core/changes/changes_state.hpp"
#include "core/changes/subsystem.hpp"
#include "core/config/ai_settings.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/testing/test_engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

namespace wyvel::changes {
namespace {

using PullRequestForgetting = wyvel::testing::TempFolderTest;

std::size_t kept(engine::Engine& engine) {
    auto& state = *changes_of(engine);
    std::lock_guard hold(state.pull_lock);
    return state.pull_requests.size();
}

void keep_one(engine::Engine& engine) {
    auto& state = *changes_of(engine);
    std::lock_guard hold(state.pull_lock);
    state.pull_requests["blog"] = {"me/blog main", std::chrono::steady_clock::now(), std::nullopt, "me/blog", "main"};
}

// Turning the chat's pull-request reading off forgets what was read, so turning it on again
// within the cache's minute reads GitHub afresh.
TEST_F(PullRequestForgetting, ReadingsGoWhenTheChatMayNoLongerReadThem) {
    auto engine = engine::testing::test_engine(dir);
    subsystem().make_state(*engine);
    ASSERT_TRUE(engine::change_settings(*engine, [](config::Config& c) { c.ai->chat_pull_requests = true; }));
    asio::io_context io;
    asio::co_spawn(io, forget_pull_requests_on_save(engine), asio::detached);
    io.poll();

    keep_one(*engine);
    io.restart();
    io.poll();
    EXPECT_EQ(kept(*engine), 1u);
    // Off and on again before the follower wakes: the reading still goes.
    ASSERT_TRUE(engine::change_settings(*engine, [](config::Config& c) { c.ai->chat_pull_requests = false; }));
    ASSERT_TRUE(engine::change_settings(*engine, [](config::Config& c) { c.ai->chat_pull_requests = true; }));
    io.restart();
    io.poll();
    EXPECT_EQ(kept(*engine), 0u);
}

} // namespace
} // namespace wyvel::changes
