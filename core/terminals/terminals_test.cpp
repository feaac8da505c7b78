#include "core/terminals/terminal_output.hpp"
#include "core/terminals/terminal_registry.hpp"
#include "core/terminals/terminal_saving.hpp"
#include "core/terminals/terminal_shell.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace wyvel::terminals {
namespace {

TEST(AppendCapped, KeepsTheLastBytesAndStartsAtALine) {
    std::string buffer;
    append_capped(buffer, std::string(2 * output_cap, 'a'));
    EXPECT_EQ(buffer.size(), output_cap);

    buffer = std::string(100, 'x');
    std::string more = std::string(output_cap - 50, 'b');
    more[10] = '\n';
    append_capped(buffer, more);
    // 50 bytes over: the cut moves past the line feed 60 bytes after it.
    EXPECT_EQ(buffer.size(), output_cap - 50 - 11);
    EXPECT_EQ(buffer.front(), 'b');

    buffer = std::string(output_cap, 'c');
    append_capped(buffer, "dd");
    EXPECT_EQ(buffer.size(), output_cap);
    EXPECT_EQ(buffer.substr(buffer.size() - 2), "dd");

    EXPECT_EQ(restart_banner.size(), 85u);
    EXPECT_EQ(reset_prefix.size(), 58u);
}

TEST(ScanOutput, FindsBellsAndNotifications) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Attention last;
    };
    const Case cases[] = {
        {"plain text", {"hello\r\n"}, std::nullopt},
        {"bell", {"\a"}, std::string()},
        {"osc 9 split over chunks", {"\x1b]9;Build fini", "shed\a"}, "Build finished"},
        {"progress report", {"\x1b]9;4;3;50\a"}, std::nullopt},
        {"osc 777 with st", {"\x1b]777;notify;Tests;12 passed\x1b\\"}, "Tests: 12 passed"},
        {"777 title only", {"\x1b]777;notify; Done \a"}, "Done"},
        {"text wins over a later bell", {"\x1b]9;hi\a\a"}, "hi"},
        {"text wins over an earlier bell", {"\a\x1b]9;hi\a"}, "hi"},
        {"window title is no notification", {"\x1b]0;vim\a"}, std::nullopt},
        {"device control string hides a bell", {"\x1bPq\a\x1b\\"}, std::nullopt},
        {"overlong osc", {"\x1b]9;" + std::string(5000, 'x') + "\a"}, std::nullopt},
    };
    for (const auto& c : cases) {
        OscScanner scanner;
        Attention got;
        for (const auto& chunk : c.chunks) got = scan_output(scanner, chunk);
        EXPECT_EQ(got, c.last) << c.name;
        EXPECT_EQ(scanner.state, OscScanner::State::ground) << c.name;
    }
}

TEST(TerminalOrder, ReadsTheNumberAfterThePrefix) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"t-7", 7}, {"t-12", 12}, {"x", 0}, {"t-+5", 5}, {"t-", 0}, {"t--3", 0}, {"t-5a", 0},
        {"t-123456789012345678901", 0},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(terminal_order(id), want) << id;
    EXPECT_EQ(shell_name("/usr/bin/zsh"), "zsh");
    EXPECT_EQ(shell_name("-bash"), "bash");
    EXPECT_EQ(shell_name("C:\\pwsh.exe"), "pwsh");
}

TEST(LoadTerminals, BringsBackEndedTerminalsWithTheirOutput) {
    wyvel::testing::TempFolder temp;
    const auto folder = temp.path() / "terminals";
    std::filesystem::create_directories(folder);
    {
        std::ofstream(folder / "terminals.json") << R"([
  {"id": "t-7", "site": "blog", "title": "bash", "cwd": "/", "running": true, "exitCode": 3, "attention": false, "startedMs": 5, "cols": 80, "rows": 24},
  {"id": "t-12", "site": "blog", "title": "zsh", "cwd": "/", "running": false, "attention": false, "startedMs": 5, "cols": 80, "rows": 24},
  {"id": "x", "site": "shop", "title": "sh", "cwd": "/", "running": false, "attention": false, "startedMs": 5, "cols": 80, "rows": 24}
])";
        std::ofstream(folder / "t-7.out", std::ios::binary) << "$ ls\r\n";
    }
    auto registry = load_terminals(folder, std::nullopt);
    EXPECT_EQ(registry->next_id.load(), 13u);
    auto list = list_terminals(*registry);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "x");
    EXPECT_EQ(list[1].id, "t-7");
    EXPECT_FALSE(list[1].running);
    EXPECT_TRUE(list[1].stopped_by_restart);
    EXPECT_EQ(list[1].exit_code, 3u);
    EXPECT_FALSE(list[2].stopped_by_restart);
    EXPECT_EQ(terminal_output(*registry, "t-7")->first, std::string("$ ls\r\n") + std::string(reset_prefix));
    EXPECT_EQ(terminal_output(*registry, "t-12")->first, "");

    const auto entry = write_terminal_json_entry(list[1]);
    EXPECT_EQ(entry.dump(),
              R"({"id":"t-7","site":"blog","title":"bash","cwd":"/","running":false,"exitCode":3,"stoppedByRestart":true,"attention":false,"startedMs":5,"cols":80,"rows":24})");
}

TEST(ZshFiles, AreWrittenOnlyWhenChanged) {
    wyvel::testing::TempFolder temp;
    const auto folder = temp.path() / "generated" / "zsh";
    ASSERT_TRUE(write_zsh_files(folder));
    for (const char* name : {".zshenv", ".zprofile", ".zshrc", ".zlogin"}) EXPECT_TRUE(std::filesystem::exists(folder / name));
    const auto before = std::filesystem::last_write_time(folder / ".zlogin");
    std::filesystem::last_write_time(folder / ".zlogin", before - std::chrono::hours(1));
    ASSERT_TRUE(write_zsh_files(folder));
    EXPECT_EQ(std::filesystem::last_write_time(folder / ".zlogin"), before - std::chrono::hours(1));
}

// A registry of a temporary folder with its announcements collected.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        registry = load_terminals(temp.path() / "terminals", std::nullopt);
        registry->hang_up_grace = std::chrono::milliseconds(200);
        registry->announce = [this](Notice n) {
            std::lock_guard lock(mutex);
            notices.push_back(std::move(n));
        };
    }
    void TearDown() override {
        for (const auto& t : list_terminals(*registry)) (void)close_terminal(*registry, t.id);
    }

    static SpawnOptions sh(std::string script) { return {"/bin/sh", {"-c", std::move(script)}, "/", {}}; }

    template <class F>
    static bool eventually(F done) {
        for (int i = 0; i < 200; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }
    std::string output(const std::string& id) { return terminal_output(*registry, id)->first; }
    std::size_t attention_notices() {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(notices.begin(), notices.end(),
                                                      [](const Notice& n) { return std::holds_alternative<AttentionNotice>(n); }));
    }

    wyvel::testing::TempFolder temp;
    std::shared_ptr<TerminalRegistry> registry;
    std::mutex mutex;
    std::vector<Notice> notices;
};

TEST_F(Registry, ShellThatEndsKeepsItsOutputAndExitCode) {
    auto opened = open_terminal(registry, "blog", sh("printf 'last words'; exit 3"), 80, 24, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->id, "t-1");
    EXPECT_EQ(opened->title, "sh");
    ASSERT_TRUE(eventually([&] { return !get_terminal(*registry, "t-1")->running; }));
    EXPECT_EQ(get_terminal(*registry, "t-1")->exit_code, 3u);
    // Output still on its way when the shell ended is kept all the same.
    EXPECT_TRUE(eventually([&] { return output("t-1") == "last words"; })) << output("t-1");
    auto typed = write_terminal_input(*registry, "t-1", "ls\n");
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().text(), "sh has ended. Restart it to type in it again.");

    // A second untitled shell of the site gets a number; another site's doesn't.
    EXPECT_EQ(open_terminal(registry, "blog", sh("sleep 30"), 80, 24, "   ")->title, "sh 2");
    EXPECT_EQ(open_terminal(registry, "shop", sh("sleep 30"), 80, 24, std::nullopt)->title, "sh");
    EXPECT_EQ(list_terminals(*registry, "blog").size(), 2u);
    EXPECT_TRUE(list_terminals(*registry, "Blog").empty());
}

TEST_F(Registry, SizesAndProgramsThatCantBeHad) {
    for (auto [cols, rows] : {std::pair<int, int>{0, 24}, {1001, 24}, {80, 0}, {80, 501}}) {
        auto refused = open_terminal(registry, "blog", sh("true"), cols, rows, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), fmt::format("A terminal needs 1 to 1000 columns and 1 to 500 rows, not {} by {}.", cols, rows));
    }
    auto missing = open_terminal(registry, "blog", {"/nowhere/shell", {}, "/", {}}, 80, 24, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Couldn't start the shell: No such file or directory");
    EXPECT_TRUE(list_terminals(*registry).empty());
    auto big = open_terminal(registry, "blog", sh("stty size; sleep 30"), 1000, 500, std::nullopt);
    ASSERT_TRUE(big);
    EXPECT_TRUE(eventually([&] { return output(big->id).find("500 1000") != std::string::npos; })) << output(big->id);
    EXPECT_EQ(resize_terminal(*registry, big->id, 1001, 500).error().text(),
              "A terminal needs 1 to 1000 columns and 1 to 500 rows, not 1001 by 500.");
    EXPECT_EQ(rename_terminal(*registry, big->id, std::string(61, 'a'))->title, std::string(60, 'a'));
    const std::string wide = "\xF0\x9F\x98\x80";
    std::string sixty;
    for (int i = 0; i < 60; ++i) sixty += wide;
    EXPECT_EQ(rename_terminal(*registry, big->id, sixty)->title, sixty);
}

TEST_F(Registry, BellAsksForAttentionOnceUntilSeen) {
    auto opened = open_terminal(registry, "blog", sh("printf 'ding\\a'; sleep 30"), 80, 24, std::nullopt);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(eventually([&] { return get_terminal(*registry, opened->id)->attention; }));
    EXPECT_EQ(attention_notices(), 1u);
    EXPECT_FALSE(mark_terminal_seen(*registry, opened->id)->attention);
    const auto before = notices.size();
    EXPECT_TRUE(mark_terminal_seen(*registry, opened->id));
    EXPECT_EQ(notices.size(), before);
}

TEST_F(Registry, RestartReplacesTheShellAndIgnoresTheOldOnesEnd) {
    // One write with no line end, so a loaded machine can't hand the output over in two pieces.
    auto opened = open_terminal(registry, "blog", sh("printf first; sleep 30"), 80, 24, std::nullopt);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(eventually([&] { return output("t-1").find("first") != std::string::npos; }));
    const auto seq = terminal_output(*registry, "t-1")->second;
    // The new shell speaks only once told, so nothing of its own can come before the count is read.
    auto restarted = restart_terminal(registry, "t-1", sh("read go; echo second; sleep 30"));
    ASSERT_TRUE(restarted) << restarted.error().text();
    EXPECT_TRUE(restarted->running);
    EXPECT_EQ(terminal_output(*registry, "t-1")->second, seq + 1);
    ASSERT_TRUE(write_terminal_input(*registry, "t-1", "\n"));
    ASSERT_TRUE(eventually([&] { return output("t-1").find("second") != std::string::npos; }));
    const auto kept = output("t-1");
    EXPECT_LT(kept.find("first"), kept.find("-- New shell --"));
    EXPECT_LT(kept.find("-- New shell --"), kept.find("second"));
    // The killed first shell's end came in by now and changed nothing.
    on_terminal_exit(*registry, "t-1", 0, 1);
    EXPECT_TRUE(get_terminal(*registry, "t-1")->running);

    auto failed = restart_terminal(registry, "t-1", {"/nowhere/shell", {}, "/", {}});
    ASSERT_FALSE(failed);
    EXPECT_FALSE(get_terminal(*registry, "t-1")->running);
}

TEST_F(Registry, SavesRecordsAndOutputWithoutAStore) {
    auto opened = open_terminal(registry, "blog", sh("echo saved; sleep 30"), 80, 24, "api");
    ASSERT_TRUE(opened);
    ASSERT_TRUE(eventually([&] { return output("t-1").find("saved") != std::string::npos; }));
    save_terminal_output(*registry, false);
    const auto out = temp.path() / "terminals" / "t-1.out";
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(temp.path() / "terminals" / "terminals.json");
    const auto saved = nlohmann::json::parse(in);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["title"], "api");
    EXPECT_EQ(saved[0]["running"], true);

    ASSERT_TRUE(close_terminal(*registry, "t-1"));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(close_terminal(*registry, "t-1").error().text(), "There's no terminal t-1. It may have been closed.");
    std::ifstream again(temp.path() / "terminals" / "terminals.json");
    EXPECT_TRUE(nlohmann::json::parse(again).empty());
}

} // namespace
} // namespace wyvel::terminals
