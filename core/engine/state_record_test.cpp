#include "core/engine/state_record.hpp"

#include "core/api/state.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/testing/test_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace wyvel::engine {
namespace {

TEST(StateRecordTest, SnapshotReadsTheSettings) {
    auto owner = testing::test_engine("/data");
    auto& engine = *owner;
    config_of(engine)->parked = {"/code"};
    config_of(engine)->php_version = "8.2";
    config_of(engine)->features->pair = false;
    notifications_of(engine)->list.raise(NotificationInput{}, config::Level::app, 1);
    auto json = nlohmann::ordered_json::parse(api::write_daemon_state(state_snapshot(engine, {})));
    EXPECT_EQ(json["parkedPaths"], nlohmann::ordered_json::array({"/code"}));
    EXPECT_EQ(json["phpDefault"], "8.2");
    EXPECT_EQ(json["phpConfDir"], "/data/php/conf.d");
    EXPECT_EQ(json["notificationsUnread"], 1);
    EXPECT_EQ(json["features"]["pair"], false);
    EXPECT_EQ(json["webhookKeepDays"], 14);
}

TEST(StateRecordTest, SubsystemsWriteTheirMembersLast) {
    auto owner = testing::test_engine("/data");
    auto& engine = *owner;
    config_of(engine)->tld = "local";
    StateMembers members{
        [](const Engine&, const config::Config& config, api::WyvelState& s) {
            s.core.push_back({.id = "dns", .label = config.tld, .detail = {}, .state = "running", .problem = {}});
        },
        [](const Engine&, const config::Config&, api::WyvelState& s) { s.setup_needed = !s.core.empty(); },
    };
    auto json = nlohmann::ordered_json::parse(api::write_daemon_state(state_snapshot(engine, members)));
    EXPECT_EQ(json["core"][0]["label"], "local");
    EXPECT_EQ(json["setupNeeded"], true);
}

TEST(SharedBuildsTest, EveryCallSeesABuildBegunAfterItAndCallsTogetherShareBuilds) {
    SharedBuilds builds;
    std::atomic<std::uint64_t> world{0};
    std::atomic<int> built{0};
    const auto build = [&] {
        const auto seen = world.load();
        ++built;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::to_string(seen);
    };
    constexpr int threads = 16, calls = 20;
    std::atomic<int> stale{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < calls; ++i) {
                const auto changed = ++world;
                if (std::stoull(builds.text(build)) < changed) ++stale;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(stale, 0);
    EXPECT_LT(built, threads * calls);
}

TEST(SharedBuildsTest, AFailedBuildFailsItsCallsAndTheNextCallBuildsAgain) {
    SharedBuilds builds;
    EXPECT_THROW(builds.text([]() -> std::string { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(builds.text([] { return std::string("fine"); }), "fine");
}

} // namespace
} // namespace wyvel::engine
