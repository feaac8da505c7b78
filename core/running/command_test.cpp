#include "core/running/command.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/platform/processes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace wyvel::running {
namespace {

using namespace std::chrono_literals;

platform::SpawnRequest sh(std::string script) { return {"sh", {"-c", std::move(script)}, {}, {}}; }

TEST(OneOffCommand, ReturnsStatusAndBothStreams) {
    auto out = run_command_with_timeout(sh("printf out; printf err >&2; exit 2"), 5s);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->status, 2u);
    EXPECT_EQ(out->stdout_bytes, "out");
    EXPECT_EQ(out->stderr_bytes, "err");
}

TEST(OneOffCommand, InputLargerThanAPipeIsWrittenWhileTheOutputIsRead) {
    const std::string input(1 << 20, 'q');
    auto out = run_command_with_input(sh("cat; printf done >&2"), input, 20s, 4 << 20);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stdout_bytes, input);
    EXPECT_EQ(out->stderr_bytes, "done");

    auto refused = run_command_with_input(sh("exec 0<&-; sleep 5"), input, 20s, 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), input_code) << refused.error().message();

    auto chatty = run_command_with_input(sh("head -c 5000 /dev/zero"), "", 20s, 1024);
    ASSERT_FALSE(chatty);
    EXPECT_EQ(chatty.error().code(), too_large_code);
}

TEST(OneOffCommand, SpawnFailureIsTheSystemError) {
    auto out = run_command_with_timeout({"/nonexistent/tool", {}, {}, {}}, 1s);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "No such file or directory");
}

TEST(OneOffCommand, SecondsText) {
    EXPECT_EQ(seconds_text(5s), "5");
    EXPECT_EQ(seconds_text(1500ms), "1.5");
    EXPECT_EQ(seconds_text(0ms), "0");
}

// The grandchild holds the pipes open: only a group kill lets the call return promptly, and it
// must leave no process behind.
TEST(OneOffCommand, TimeLimitEndsTheWholeTree) {
    wyvel::testing::TempFolder dir;
    std::string pidfile = (dir / "pids").string();
    auto started = std::chrono::steady_clock::now();
    auto out = run_command_with_timeout(sh("sleep 30 & echo $! > " + pidfile + "; echo $$ >> " + pidfile + "; wait"),
                                        300ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "didn't finish within 0.3 s");
    EXPECT_EQ(out.error().code(), timed_out_code);
    EXPECT_LT(took, 2s);
    std::ifstream in(pidfile);
    std::vector<platform::Pid> pids;
    for (platform::Pid p; in >> p;) pids.push_back(p);
    ASSERT_EQ(pids.size(), 2u);
    std::this_thread::sleep_for(100ms);
    for (auto p : pids) EXPECT_FALSE(platform::process_exists(p)) << p;
}

TEST(OneOffCommand, OutputCaps) {
    auto big = run_command_with_timeout(sh("head -c 5000 /dev/zero; sleep 30"), 10s, 1000);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "printed more than 1000 bytes");
    EXPECT_EQ(big.error().code(), too_large_code);

    // Keeping the head ends the child at once instead of waiting out its sleep.
    auto head = run_command_keeping_head(sh("head -c 5000 /dev/zero; sleep 30"), 20s, 1000);
    ASSERT_TRUE(head) << head.error().message();
    EXPECT_TRUE(head->stdout_cut);
    EXPECT_EQ(head->stdout_bytes.size(), 1000u);
    auto whole = run_command_keeping_head(sh("printf abc"), 20s, 1000);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_FALSE(whole->stdout_cut);
    EXPECT_EQ(whole->stdout_bytes, "abc");

    auto err = run_command_with_timeout(sh("head -c 5000 /dev/zero >&2; echo ok"), 10s, 1000);
    ASSERT_TRUE(err) << err.error().message();
    EXPECT_EQ(err->stderr_bytes.size(), 1000u);
    EXPECT_EQ(err->stdout_bytes, "ok\n");
}

TEST(OneOffCommand, CancellableKeepsTheTailAndWatchesLines) {
    std::vector<std::string> lines;
    auto out = run_command_with_cancel(
        sh("head -c 100000 /dev/zero | tr '\\0' a; printf 'x  \\n'; sleep 0.2; printf 'fatal: \\377 no\\n' >&2; "
           "sleep 0.2; printf 'later\\n' >&2; printf 'last' >&2"),
        10s, 65536, [&](std::string_view line) {
            lines.emplace_back(line);
            return line.starts_with("fatal");
        });
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stdout_bytes.size(), 65536u);
    EXPECT_TRUE(out->stdout_bytes.ends_with("ax  \n"));
    EXPECT_TRUE(out->line_seen);
    EXPECT_EQ(lines, std::vector<std::string>{"fatal: \xEF\xBF\xBD no"});
}

TEST(OneOffCommand, WatcherGetsAnUnterminatedLastLine) {
    std::vector<std::string> lines;
    auto out = run_command_with_cancel(sh("printf 'a\\nb \\t' >&2"), 5s, 65536, [&](std::string_view line) {
        lines.emplace_back(line);
        return false;
    });
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->line_seen);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

TEST(OneOffCommand, CancelEndsTheCommand) {
    std::stop_source source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
    });
    auto out = run_command_with_cancel(sh("sleep 30"), 10s, 65536, {}, source.get_token());
    canceller.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "was canceled");
}

} // namespace
} // namespace wyvel::running
