#include "core/terminals/terminal_output.hpp"
#include "core/terminals/terminal_registry.hpp"
#include "core/terminals/terminal_saving.hpp"
#include "core/terminals/terminal_shell.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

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

} // namespace
} // namespace wyvel::terminals
