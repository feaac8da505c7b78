#include "app/keeping/daemon_keeper.hpp"
#include "app/tests/stand_in.hpp"
#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace wyvel;
using namespace wyvel::app;

namespace {

KeeperOptions options_in(const wyvel::testing::TempFolder& folder, std::optional<std::filesystem::path> program) {
    return KeeperOptions{.endpoint = folder / "run" / "wyveld.sock", .data_dir = folder.path(), .program = program,
                         .version = "0.20.0", .stop_checks = 5, .start_checks = 20,
                         .check_every = std::chrono::milliseconds(10)};
}

} // namespace

TEST(DaemonKeeper, KeepsADaemonOfItsOwnVersionOrWithoutOne) {
    for (const char* health : {R"({"ok":true,"version":"0.20.0"})", R"({"ok":true})", R"({"version":7})"}) {
        wyvel::testing::TempFolder folder;
        app::testing::StandIn daemon(folder / "run" / "wyveld.sock");
        daemon.answer("GET /v1/health", 200, health);
        auto kept = wyvel::testing::run(ensure_daemon(options_in(folder, std::nullopt)));
        EXPECT_TRUE(kept) << health;
        EXPECT_EQ(daemon.sent(), std::vector<std::string>{"GET /v1/health"}) << health;
    }
}

TEST(DaemonKeeper, ReplacesAnOldOneAndSaysWhenWyveldIsMissing) {
    wyvel::testing::TempFolder folder;
    {
        app::testing::StandIn daemon(folder / "run" / "wyveld.sock");
        daemon.answer("GET /v1/health", 200, R"({"ok":true,"version":"0.19.0"})");
        auto kept = wyvel::testing::run(ensure_daemon(options_in(folder, std::nullopt)));
        ASSERT_FALSE(kept);
        EXPECT_EQ(kept.error(), "Couldn't find wyveld next to the app");
        auto sent = daemon.sent();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[1], "POST /v1/shutdown");
        EXPECT_EQ(daemon.bodies()[1], "{}");
        EXPECT_EQ(sent.size(), 2u + 5u) << "the old one kept answering: all stop checks, then on";
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "logs" / "wyveld.log"));
}

TEST(DaemonKeeper, AProgramThatNeverAnswersIsStartedAgainIntoOneLog) {
    wyvel::testing::TempFolder folder;
    const auto program = folder / "fake-wyveld";
    {
        std::ofstream out(program);
        out << "#!/bin/sh\necho attempt\nexit 3\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(folder / "logs");
    {
        std::ofstream(folder / "logs" / "wyveld.log") << "from an earlier call\n";
    }
    auto kept = wyvel::testing::run(ensure_daemon(options_in(folder, program)));
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error(), "wyveld didn't start. Its log is in Quenlo's logs folder.");
    std::ifstream in(folder / "logs" / "wyveld.log");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("earlier"), std::string::npos);
    EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 2) << log;
    for (auto name : {"ca", "certs", "runtimes", "bin", "services", "generated"}) EXPECT_TRUE(std::filesystem::exists(folder / name));
}
