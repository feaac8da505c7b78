#include "core/services/sites/project_apply.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/engine/testing/test_engine.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace wyvel::services {
namespace {

using wyvel::testing::TempFolderTest;
using Lines = std::vector<std::string>;

// The supervisor's executor is never run, so the start jobs never run.
class ApplyProject : public TempFolderTest {
protected:
    void SetUp() override { engine = engine::testing::test_engine(dir, io.get_executor()); }

    project::ApplyReport apply(const std::map<std::string, project::ServiceAsk>& asks) {
        project::ApplyReport report;
        report.problems.push_back("earlier");
        apply_project(engine, asks, report);
        return report;
    }

    asio::io_context io;
    std::shared_ptr<engine::Engine> engine;
};

TEST_F(ApplyProject, AddsStartsAndReportsEachStepInOrder) {
    // Each kind's first service is known before it is configured, and starts; another version is added.
    const std::map<std::string, project::ServiceAsk> asks = {
        {"garnet", {}},
        {"oracle", {"19", {}}},
        {"postgres", {"17", {"pgvector", "postgis"}}},
    };
    auto report = apply(asks);
    ASSERT_EQ(report.services.size(), 4u) << ::testing::PrintToString(report.services);
    EXPECT_EQ(report.services[0], "Valkey stands in for wyvel.toml's garnet: it's this computer's Redis-compatible cache.");
    // Valkey's first version here is the packaged Redis, and the line names it.
    EXPECT_EQ(report.services[1], "Started Redis 7.0 for Valkey");
    EXPECT_TRUE(report.services[2].starts_with("Added PostgreSQL 17")) << report.services[2];
    // pgvector needs nothing; PostGIS is recorded for the service's next start.
    EXPECT_EQ(report.services[3], "PostGIS will be added to " + report.services[2].substr(6));
    ASSERT_EQ(report.problems.size(), 2u) << ::testing::PrintToString(report.problems);
    EXPECT_EQ(report.problems[0], "earlier") << "the report is only appended to";
    EXPECT_TRUE(report.problems[1].starts_with("wyvel.toml asks for oracle, which Quenlo can't run.")) << report.problems[1];
    const auto services = engine::services_snapshot(*engine);
    auto added = std::ranges::find_if(services, [](const auto& entry) {
        return entry.second.version.value_or("").starts_with("17.");
    });
    ASSERT_NE(added, services.end());
    EXPECT_EQ(added->second.extensions, Lines{"postgis"});
    EXPECT_EQ(services.at("valkey").enabled, true);

    // Everything asked for is there now: only the stand-in line and what can't be met remain.
    report = apply({{"garnet", {}}, {"postgres", {"17", {}}}});
    EXPECT_EQ(report.services, Lines{"Valkey stands in for wyvel.toml's garnet: it's this computer's Redis-compatible cache."});
    EXPECT_EQ(report.problems, Lines{"earlier"});
}

} // namespace
} // namespace wyvel::services
