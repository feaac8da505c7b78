/*
 * Starts four real shells, each with a sleeping child, and checks that the cleanup ends only those
 * with a record of this boot. One group is whole, one has lost its leader, one has no record and
 * one has a record that names another boot. Processes come and go in their own time, so the checks
 * for a change poll through eventually.
 */
#include "core/supervisor/child_records.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace wyvel::supervisor {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One more look, so that a condition met during the last sleep still counts.
    return done();
}

platform::SpawnedChild start(std::string script) {
    auto child = platform::spawn_child({"sh", {"-c", std::move(script)}, {}, std::nullopt});
    EXPECT_TRUE(child);
    return std::move(*child);
}

TEST(ChildRecords, AStartedGroupIsEndedEvenWithoutItsLeaderAndNothingElseIs) {
    wyvel::testing::TempFolder dir;
    const auto folder = dir / "children";
    // The background job and the wait keep the shell alive beside its sleep; with a single plain
    // command a shell may replace itself by it.
    auto whole = start("sleep 61 & wait");
    auto headless = start("sleep 62 & wait");
    auto stranger = start("sleep 63 & wait");
    auto other_boot = start("sleep 64 & wait");
    for (auto* c : {&whole, &headless, &stranger, &other_boot})
        ASSERT_TRUE(eventually([&] { return platform::process_descendants(c->pid).size() == 1; }));
    const auto whole_sleep = platform::process_descendants(whole.pid)[0];
    // Read while the leader lives, since its orphan gets another parent and is no longer found
    // below it.
    const auto orphan = platform::process_descendants(headless.pid)[0];
    record_child(folder, whole.pid);
    record_child(folder, headless.pid);
    record_child(folder, other_boot.pid);
    {
        std::ifstream in(folder / std::to_string(other_boot.pid));
        std::string boot, start_time;
        in >> boot >> start_time;
        // The start time stays true, so only the boot comparison can save this shell.
        std::ofstream(folder / std::to_string(other_boot.pid)) << "another-boot " << start_time << "\n";
    }
    // A leader killed alone leaves its group member behind, as a PHP master's worker.
    ::kill(static_cast<pid_t>(headless.pid), SIGKILL);
    ASSERT_TRUE(eventually([&] {
        // Until it is reaped, the dead leader still has an entry in /proc. Afterwards its sleep
        // can be found only through the group number.
        auto reaped = platform::try_reap(headless.pidfd.get());
        return reaped && *reaped;
    }));

    const auto ended = wyvel::testing::run(end_recorded_leftovers(folder, 2s));
    EXPECT_EQ(ended, 3u);  // the whole group (sh and sleep) and the orphan
    EXPECT_TRUE(eventually([&] { return !platform::process_exists(whole.pid); }));
    EXPECT_TRUE(eventually([&] { return !platform::process_exists(whole_sleep); }));
    EXPECT_TRUE(eventually([&] { return !platform::process_exists(orphan); }));
    EXPECT_TRUE(platform::process_exists(stranger.pid));
    EXPECT_TRUE(platform::process_exists(other_boot.pid));
    // The other boot's record is gone as well, though its processes were left alone.
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    forget_child(folder, stranger.pid);  // nothing recorded: nothing to remove, no failure
    for (auto* c : {&stranger, &other_boot}) platform::kill_process_tree(c->pid);
}

} // namespace
} // namespace wyvel::supervisor
