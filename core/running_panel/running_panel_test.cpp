#include "core/running_panel/running_panel.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/engine/engine_fwd.hpp"
#include "core/engine/testing/test_engine.hpp"

#include <gtest/gtest.h>

namespace wyvel::running_panel {
namespace {

using Keys = std::vector<std::string>;

TEST(StopOrder, SharesAndWebhooksGoFirstAndEachListKeepsItsOrder) {
    struct Case {
        Keys keys;
        Keys first;
        Keys rest;
    };
    const Case cases[] = {
        {{}, {}, {}},
        {{"share:named", "service:mysql", "webhook:abc", "php:8.4"},
         {"share:named", "webhook:abc"},
         {"service:mysql", "php:8.4"}},
        {{"service:a", "share:shop", "proc:shop:q", "webhook:x"}, {"share:shop", "webhook:x"}, {"service:a", "proc:shop:q"}},
        // Only the prefix with its colon counts.
        {{"share", "webhooks:x", "shared:y"}, {}, {"share", "webhooks:x", "shared:y"}},
    };
    for (const auto& c : cases) {
        auto [first, rest] = split_stop_order(c.keys);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(StopRunning, AKeyOfNoKnownKindIsNothingThatRuns) {
    testing::TempFolder home;
    auto engine = engine::testing::test_engine(home.path());
    for (std::string id : {"nope", "thing:1", "proc:shop", ""}) {
        auto stopped = testing::run(stop_running(engine, id));
        ASSERT_FALSE(stopped) << id;
        EXPECT_EQ(stopped.error().kind, engine::EngineErrorKind::invalid);
        EXPECT_EQ(stopped.error().text(), "Nothing called " + id + " is running");
    }
}

TEST(RunningList, WithoutASupervisorNothingRuns) {
    testing::TempFolder home;
    auto engine = engine::testing::test_engine(home.path());
    EXPECT_TRUE(running_list(*engine).empty());
    testing::run([](std::shared_ptr<engine::Engine> e) -> asio::awaitable<int> {
        co_await stop_all_running(e);
        co_return 0;
    }(engine));
}

} // namespace
} // namespace wyvel::running_panel
