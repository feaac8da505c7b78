#include "core/platform/process_marks.hpp"

#include "core/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace wyvel::platform {
namespace {

// The pid a marked shell's `setsid` grandchild printed: it leaves its parent's group and session.
Pid escaped_child(const std::string& mark) {
    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $!"};
    request.env = {{std::string(process_mark_variable), mark}};
    auto child = spawn_child(request);
    EXPECT_TRUE(child);
    if (!child) return 0;
    std::string out;
    char buf[64];
    for (ssize_t n; (n = ::read(child->out.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    (void)try_reap(child->pidfd.get());
    return static_cast<Pid>(std::stol(out));
}

bool gone_within(Pid pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_exists(pid) || ::kill(static_cast<pid_t>(pid), 0) != 0) return true;
        // A child of ours stays a zombie until reaped; its parent, the shell, is gone, so init reaps it.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ProcessMarks, EndWhatAMarkedRunStartedAndNothingElse) {
    const auto prefix = process_mark_prefix("/tmp/marks-test-" + std::to_string(::getpid()));
    EXPECT_EQ(prefix, process_mark_prefix("/tmp/marks-test-" + std::to_string(::getpid()) + "/."));
    const Pid first = escaped_child(prefix + "r.1");
    const Pid second = escaped_child(prefix + "r.2");
    const Pid stranger = escaped_child("elsewhere.r.1");
    ASSERT_TRUE(first && second && stranger);
    EXPECT_EQ(end_marked_processes(prefix + "r.1"), 1u);
    EXPECT_TRUE(gone_within(first, std::chrono::seconds(10)));
    EXPECT_TRUE(process_exists(second));
    // The next daemon of the folder ends every mark of it.
    EXPECT_EQ(end_marked_processes(prefix, true), 1u);
    EXPECT_TRUE(gone_within(second, std::chrono::seconds(10)));
    EXPECT_TRUE(process_exists(stranger));
    ::kill(static_cast<pid_t>(stranger), SIGKILL);
}

} // namespace
} // namespace wyvel::platform
