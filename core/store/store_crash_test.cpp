// A store killed while background saves are running opens again, sound.
//
// The writer is this same test binary started again with WYVEL_STORE_CRASH_DIR set: it then
// writes until it is killed and never reaches the tests.

#include "core/base/testing/temp_folder.hpp"
#include "core/store/background_save.hpp"
#include "core/store/open_store.hpp"
#include "core/store/testing/raw_connection.hpp"
#include "core/store/records/traffic.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;

using namespace store::testing;

[[noreturn]] void write_until_killed(const char* data_dir) {
    auto opened = open_store(data_dir);
    if (!opened) {
        std::fprintf(stderr, "couldn't open: %s\n", opened.error().text().c_str());
        std::_Exit(2);
    }
    for (std::uint64_t minute = 0;; ++minute) {
        std::vector<TrafficMinute> rows;
        for (int site = 0; site < 20; ++site)
            rows.push_back({fmt::format("site{}", site), minute * 60'000, minute, 0, 1.5, 1.0, 0});
        save_in_background(opened->handle, "the traffic counts",
                           [rows](Connection& c) { return save_traffic_minutes(c, rows); });
        if (minute % 50 == 49) {
            // Keeps the queue short and tells the test how far the writes got.
            (void)store_call_blocking(opened->handle, [](Connection&) -> StoreStatus { return {}; });
            std::printf("saved %llu\n", static_cast<unsigned long long>(minute + 1));
            std::fflush(stdout);
        }
    }
}

// Runs before the tests when this process is the writer.
[[maybe_unused]] const bool writer = [] {
    if (const char* d = std::getenv("WYVEL_STORE_CRASH_DIR")) write_until_killed(d);
    return false;
}();

using StoreCrash = TempFolderTest;

TEST_F(StoreCrash, AStoreKilledWhileSavingOpensAgainSound) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string env_var = "WYVEL_STORE_CRASH_DIR=" + dir.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(env_var.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);

    // Kill it in the middle of its writes, well after the first ones landed.
    FILE* lines = ::fdopen(out[0], "r");
    char line[64];
    unsigned long long saved = 0;
    while (saved < 300 && std::fgets(line, sizeof line, lines)) std::sscanf(line, "saved %llu", &saved);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(lines);
    ASSERT_GE(saved, 300u) << "the writer stopped early";
    ASSERT_TRUE(WIFSIGNALED(status));

    auto opened = open_store(dir);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_TRUE(opened->notices.empty()) << opened->notices[0];  // no recovery was needed
    auto check = store_call_blocking(opened->handle, [](Connection& c) {
        return from_sql(c.query_value<std::string>("PRAGMA quick_check"));
    });
    EXPECT_EQ(check.value_or(""), "ok");
    auto rows = store_call_blocking(opened->handle, [](Connection& c) {
        return from_sql(c.query_value<std::int64_t>("SELECT count(*) FROM traffic_minutes"));
    });
    EXPECT_GE(rows.value_or(0), static_cast<std::int64_t>(saved * 20));
}

} // namespace
} // namespace wyvel::store
