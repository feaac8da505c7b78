#include "core/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace wyvel::platform {
namespace {

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

ChildExit reap(int pidfd) {
    for (int i = 0; i < 500; ++i) {
        auto r = try_reap(pidfd);
        if (r && *r) return **r;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "child did not end";
    return {};
}

bool gone_within(Pid pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_exists(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !process_exists(pid);
}

TEST(ChildProcess, RunsWithOwnGroupNullStdinAndAddedEnvironment) {
    SpawnRequest request{"sh",
                         {"-c", "echo \"$WYVEL_T\"; ps -o pgid= -p $$ | tr -d ' '; echo $$; cat; pwd; echo err >&2; exit 7"},
                         {{"WYVEL_T", "one"}, {"WYVEL_T", "two"}},
                         "/tmp"};
    auto child = spawn_child(request);
    ASSERT_TRUE(child) << child.error().message();
    auto out = read_all(child->out.get());
    auto err = read_all(child->err.get());
    auto exit = reap(child->pidfd.get());
    auto pid = std::to_string(child->pid);
    EXPECT_EQ(out, "two\n" + pid + "\n" + pid + "\n/tmp\n");
    EXPECT_EQ(err, "err\n");
    ASSERT_TRUE(exit.code);
    EXPECT_EQ(*exit.code, 7u);
}

TEST(ChildProcess, MissingProgramIsAnError) {
    auto child = spawn_child({"/nonexistent/program", {}, {}, {}});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().message(), "No such file or directory");
    EXPECT_FALSE(spawn_child({"wyvel-no-such-program", {}, {}, {}}));
}

TEST(ChildProcess, TextWithANulIsRefusedBeforeAnythingRuns) {
    using namespace std::string_literals;
    const SpawnRequest requests[] = {
        {"sh\0x"s, {"-c", "true"}, {}, {}},
        {"sh", {"-c", "touch /tmp/x\0y"s}, {}, {}},
        {"sh", {"-c", "true"}, {{"WYVEL_T", "a\0b"s}}, {}},
        {"sh", {"-c", "true"}, {}, "/tmp\0x"s},
    };
    for (const auto& request : requests) {
        auto child = spawn_child(request);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error().code(), std::errc::invalid_argument);
        EXPECT_NE(child.error().message().find("NUL"), std::string::npos) << child.error().message();
    }
}

// Run by the test below in a process of its own: it starts a long child, names it and waits to
// be killed.
TEST(ChildProcess, StandInParent) {
    if (!std::getenv("WYVEL_TEST_STAND_IN_PARENT")) GTEST_SKIP() << "run by ChildrenEndWithTheirParent";
    auto child = spawn_child({"sleep", {"60"}, {}, std::nullopt});
    ASSERT_TRUE(child);
    std::printf("child %u\n", child->pid);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(ChildProcess, ChildrenEndWithTheirParent) {
    auto parent = spawn_child({"/proc/self/exe",
                               {"--gtest_filter=ChildProcess.StandInParent"},
                               {{"WYVEL_TEST_STAND_IN_PARENT", "1"}},
                               std::nullopt});
    ASSERT_TRUE(parent);
    std::string out;
    char buf[256];
    while (out.find("child ") == std::string::npos || out.find('\n', out.find("child ")) == std::string::npos) {
        pollfd p{parent->out.get(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 20000), 0) << "the stand-in parent named no child: " << out;
        auto n = ::read(parent->out.get(), buf, sizeof buf);
        ASSERT_GT(n, 0) << out;
        out.append(buf, static_cast<std::size_t>(n));
    }
    const auto child = static_cast<Pid>(std::stoul(out.substr(out.find("child ") + 6)));
    ASSERT_TRUE(process_exists(child));
    // A killed parent runs no clean-up of its own.
    ::kill(static_cast<pid_t>(parent->pid), SIGKILL);
    reap(parent->pidfd.get());
    EXPECT_TRUE(gone_within(child, std::chrono::seconds(10))) << "the child outlived its parent";
}

// A child is there from the moment its spawn returns, though its exec may still be loading the
// program (its command line then reads empty); once reaped it is gone.
TEST(ChildProcess, AChildExistsFromItsSpawnOnUntilReaped) {
    constexpr int children = 200;
    int missing = 0;
    for (int i = 0; i < children; ++i) {
        auto child = spawn_child({"sleep", {"60"}, {}, std::nullopt});
        ASSERT_TRUE(child);
        if (!process_exists(child->pid)) ++missing;
        ::kill(static_cast<pid_t>(child->pid), SIGKILL);
        // A zombie has ended, though its id is still taken.
        EXPECT_TRUE(gone_within(child->pid, std::chrono::seconds(5)));
        reap(child->pidfd.get());
    }
    EXPECT_EQ(missing, 0) << "of " << children;
}

TEST(ChildProcess, ExitTexts) {
    struct Case {
        ChildExit exit;
        std::string text;
    } cases[] = {
        {{3u, 0}, "exit code: 3"},
        {{0xC0000135u, 0}, "exit code: 0xc0000135"},
        {{std::nullopt, 9}, "signal: 9 (SIGKILL)"},
        {{std::nullopt, 15}, "signal: 15 (SIGTERM)"},
    };
    for (const auto& c : cases) EXPECT_EQ(exit_text(c.exit), c.text);
}

TEST(ChildProcess, TreeKillEndsGrandchildrenThatLeftTheGroup) {
    // One grandchild stays in the group, one moves to a session of its own: both must go.
    auto child = spawn_child({"sh", {"-c", "sleep 60 & setsid sleep 61 & echo ready; wait"}, {}, {}});
    ASSERT_TRUE(child);
    char buf[16];
    ASSERT_GT(::read(child->out.get(), buf, sizeof buf), 0);
    std::vector<Pid> tree;
    for (int i = 0; i < 200 && tree.size() < 2; ++i) {
        tree = process_descendants(child->pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(tree.size(), 2u);
    kill_process_tree(child->pid, std::chrono::milliseconds(500));
    auto exit = reap(child->pidfd.get());
    EXPECT_FALSE(exit.code);
    for (Pid p : tree) EXPECT_TRUE(gone_within(p, std::chrono::seconds(2))) << p;
}

TEST(ChildProcess, GraceLetsATermHandlerFinish) {
    auto child = spawn_child({"sh", {"-c", "trap 'echo bye; exit 0' TERM; echo up; while :; do sleep 0.05; done"}, {}, {}});
    ASSERT_TRUE(child);
    char buf[8];
    ASSERT_GT(::read(child->out.get(), buf, 3), 0);
    kill_process_tree(child->pid, std::chrono::seconds(3));
    auto exit = reap(child->pidfd.get());
    ASSERT_TRUE(exit.code);
    EXPECT_EQ(*exit.code, 0u);
}

} // namespace
} // namespace wyvel::platform
