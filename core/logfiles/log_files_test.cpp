#include "core/logfiles/log_files.hpp"

#include "core/base/hash.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::logfiles {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::TempFolder;
using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

const std::string path = "storage/logs/laravel.log";

void append(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::app | std::ios::binary) << text; }

std::vector<std::string> texts(const LogFilePage& page) {
    std::vector<std::string> out;
    for (const auto& line : page.lines) out.push_back(line.text);
    return out;
}

TEST(SiteLogFiles, TheTwentyNewestEqualTimesByPath) {
    TempFolder site;
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 25; ++i) {
        const auto name = fmt::format("storage/logs/{:02}.log", i);
        write_file(site / name, "x");
        // Two by two the same time, the pairs older as the numbers grow.
        fs::last_write_time(site / name, base - std::chrono::minutes(i / 2));
    }
    write_file(site / "web" / "app" / "debug.log", "newest");
    const auto files = list_site_log_files("shop", site.path());
    ASSERT_EQ(files.size(), 20u);
    EXPECT_EQ(files[0].path, "web/app/debug.log");
    EXPECT_EQ(files[0].source, "file:shop:web/app/debug.log");
    EXPECT_EQ(files[0].size, 6u);
    EXPECT_EQ(files[1].path, "storage/logs/00.log");
    EXPECT_EQ(files[2].path, "storage/logs/01.log");
    EXPECT_EQ(files[19].path, "storage/logs/18.log");
    EXPECT_TRUE(list_site_log_files("shop", site / "nothing").empty());
}

TEST(LogFilePath, OnlyFilesDirectlyInTheLogFoldersCount) {
    for (std::string_view yes : {"storage/logs/laravel.log", "logs/x.log", "log/a.log", "var/log/x.log",
                                 "wp-content/debug.log", "web/app/debug.log"}) {
        EXPECT_TRUE(is_log_file_path(yes)) << yes;
    }
    for (std::string_view no : {"../secrets.log", "storage/logs/a:b.log", "storage\\logs\\a.log", "public/index.php",
                                "storage/logs/.log", "storage/logs/old/a.log", "storage/logs/app.LOG",
                                "wp-content/other.log", "/storage/logs/a.log", "storage//logs/a.log",
                                "storage/logs/../logs/a.log", "laravel.log", ""}) {
        EXPECT_FALSE(is_log_file_path(no)) << no;
    }
}

TEST(LogFileSource, SiteAndPathMustBothBeThere) {
    EXPECT_EQ(parse_file_source("file:shop:storage/logs/a:b.log"),
              (std::pair<std::string, std::string>{"shop", "storage/logs/a:b.log"}));
    for (std::string_view bad : {"file:shop", "file::storage/logs/a.log", "file:shop:", "File:shop:x.log", "proc:shop:q"}) {
        EXPECT_FALSE(parse_file_source(bad)) << bad;
    }
}

TEST(LogLines, CompleteLinesOnlyWithTheirOffsetsAndCappedText) {
    const std::string source = "file:shop:logs/a.log";
    auto split = split_log_lines("one\r\ntwo\r\r\nthree", 10, source, std::nullopt);
    ASSERT_EQ(split.lines.size(), 2u);
    EXPECT_EQ(split.lines[0].text, "one");
    EXPECT_EQ(split.lines[0].seq, 11u);
    EXPECT_EQ(split.lines[1].text, "two\r");
    EXPECT_EQ(split.lines[1].seq, 16u);
    EXPECT_EQ(split.end, 21u) << "the unfinished line waits for its newline";
    EXPECT_FALSE(split.more);

    auto limited = split_log_lines("a\nb\n", 0, source, 1);
    EXPECT_EQ(limited.lines.size(), 1u);
    EXPECT_TRUE(limited.more);
    EXPECT_EQ(limited.end, 2u);

    // A two-byte character straddles the cap: the cut keeps whole characters.
    std::string bytes(8191, 'x');
    bytes.append("\xC3\xA9").append(2000, 'y').append("\n");
    auto long_line = split_log_lines(bytes, 0, source, std::nullopt);
    std::string cut(8191, 'x');
    cut.append("\u2026");
    EXPECT_EQ(long_line.lines[0].text, cut);
    EXPECT_EQ(split_log_lines("bad \xFF\n", 0, source, std::nullopt).lines[0].text, "bad \uFFFD");
}

class LogFiles : public TempFolderTest {
protected:
    fs::path file() const { return dir / path; }
};

TEST_F(LogFiles, TailReadsTheLastWindowAndDropsTheLineItCuts) {
    write_file(file(), "");
    auto empty = read_log_tail("shop", dir, path, 10);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->lines.empty());
    EXPECT_EQ(empty->cursor.offset, 0u);
    EXPECT_EQ(empty->cursor.head, to_hex(sha256("")));

    // 300 lines of 1 KiB: the window starts inside line 45 (offset 307200 - 262144 = 45056 = 44 * 1024).
    std::string big;
    for (int i = 0; i < 300; ++i) big += std::string(1020, 'a' + i % 26) + std::to_string(1000 + i).substr(1) + "\n";
    write_file(file(), big);
    auto tail = read_log_tail("shop", dir, path, 1000);
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->lines.size(), 256u) << "the line beginning at the window's start is kept";
    EXPECT_EQ(tail->lines.front().seq, 44u * 1024 + 1);
    EXPECT_EQ(tail->lines.front().source, "file:shop:" + path);
    EXPECT_EQ(tail->cursor.offset, big.size());
    auto none = read_log_tail("shop", dir, path, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->lines.empty());
    EXPECT_EQ(none->cursor.offset, big.size());
}

TEST_F(LogFiles, FollowingReadsNewLinesRestartsOnRotationAndSkipsTooMuch) {
    write_file(file(), "first\npartial");
    auto tail = read_log_tail("shop", dir, path, 10);
    ASSERT_TRUE(tail);
    EXPECT_EQ(texts(*tail), std::vector<std::string>{"first"});

    append(file(), " done\nnext\n");
    auto since = read_log_since("shop", dir, path, tail->cursor, 10);
    ASSERT_TRUE(since);
    EXPECT_EQ(texts(*since), (std::vector<std::string>{"partial done", "next"}));
    EXPECT_FALSE(since->reset);

    write_file(file(), "rotated\n");
    auto rotated = read_log_since("shop", dir, path, since->cursor, 0);
    ASSERT_TRUE(rotated);
    EXPECT_TRUE(rotated->reset);
    EXPECT_EQ(texts(*rotated),
              (std::vector<std::string>{"The file was cleared or replaced, so it starts again from the top.", "rotated"}));
    EXPECT_EQ(rotated->lines[0].stream, api::Stream::system);

    std::string flood(1024 * 1024, 'x');
    flood.append("\na\nb\n");
    append(file(), flood);
    auto skipped = read_log_since("shop", dir, path, rotated->cursor, 1);
    ASSERT_TRUE(skipped);
    ASSERT_EQ(skipped->lines.size(), 2u);
    EXPECT_EQ(skipped->lines[0].text, "Skipped 1025 KB of new lines");
    EXPECT_EQ(skipped->lines[1].text, "a");
    EXPECT_TRUE(skipped->more);
}

TEST_F(LogFiles, LinksAndFoldersOnTheWayAreNotLogFiles) {
    TempFolder outside;
    write_file(outside.path() / "logs" / "laravel.log", "secret\n");
    write_file(dir / "shop" / "storage" / "x", "");
    fs::create_directory_symlink(outside.path() / "logs", dir / "shop" / "storage" / "logs");
    write_file(dir / "blog" / "storage" / "logs" / "real.log", "secret\n");
    fs::create_symlink(dir / "blog" / "storage" / "logs" / "real.log", dir / "blog" / path);
    fs::create_directories(dir / "docs" / path);

    for (const auto* site : {"shop", "blog", "docs"}) {
        auto read = read_log_tail(site, dir / site, path, 10);
        ASSERT_FALSE(read) << site;
        EXPECT_TRUE(std::holds_alternative<NotLogFile>(read.error())) << site;
    }
    auto missing = read_log_tail("blog", dir / "blog", "logs/none.log", 10);
    ASSERT_FALSE(missing);
    ASSERT_TRUE(std::holds_alternative<ReadFailure>(missing.error()));
    EXPECT_TRUE(std::get<ReadFailure>(missing.error()).missing);
}

} // namespace
} // namespace wyvel::logfiles
