#include "cli/work/notes_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"
#include "cli/text/clock_text.hpp"
#include "cli/text/terminal_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace wyvel::cli {
namespace {

// The builder leaves out only absent values; the command leaves out blank ones before it.
TEST(NotesTexts, TheListQueryLeavesOutAbsentValuesAndEncodesTheRest) {
    EXPECT_EQ(notes_list_query(std::nullopt, std::nullopt, std::nullopt), "");
    EXPECT_EQ(notes_list_query("", std::nullopt, std::nullopt), "?q=");
    EXPECT_EQ(notes_list_query(std::nullopt, "ops", std::nullopt), "?tag=ops");
    EXPECT_EQ(notes_list_query(" \u00a0deploy\u3000", std::nullopt, std::nullopt), "?q=%20%C2%A0deploy%E3%80%80");
    EXPECT_EQ(notes_list_query("deploy steps", "ops/db", "relevance"), "?q=deploy%20steps&tag=ops%2Fdb&sort=relevance");
}

// Any time the daemon can write, past the years std::chrono holds: the whole date, cut to 16
// characters for the lists.
TEST(NotesTexts, TimesOfEveryYear) {
    const struct {
        std::uint64_t ms;
        const char* full;
        const char* listed;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z", "1970-01-01 00:00"},
        {1'741'356'309'999, "2025-03-07T14:05:09Z", "2025-03-07 14:05"},
        {253'402'300'799'999, "9999-12-31T23:59:59Z", "9999-12-31 23:59"},
        {253'402'300'800'000, "10000-01-01T00:00:00Z", "10000-01-01 00:0"},
        {1'000'000'000'000'000, "33658-09-27T01:46:40Z", "33658-09-27 01:4"},
        {UINT64_MAX, "584556019-04-03T14:25:51Z", "584556019-04-03 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_utc_time(c.ms), c.full) << c.ms;
        api::notes::ListItem item;
        item.id = "n1";
        item.title = "T";
        item.updated_ms = c.ms;
        EXPECT_EQ(print_note_line(item), fmt::format("n1  {} UTC  T", c.listed)) << c.ms;
    }
}

TEST(NotesTexts, AListLineAndTheFooter) {
    api::notes::ListItem item;
    item.id = "n7";
    item.title = "Deploy";
    item.updated_ms = 1'700'000'000'000;  // 22:13:20 UTC on 14 November 2023
    EXPECT_EQ(print_note_line(item), "n7  2023-11-14 22:13 UTC  Deploy");
    item.site = "shop";
    item.tags = {"deploy", "ops"};
    item.pinned = true;
    EXPECT_EQ(print_note_line(item), "n7  2023-11-14 22:13 UTC  Deploy  shop.test  #deploy  #ops  pinned");

    api::notes::Note note;
    note.by = "you";
    EXPECT_EQ(print_note_footer(note), "Written by you.");
    note.changed_by = "you";
    EXPECT_EQ(print_note_footer(note), "Written by you.");
    note.changed_by = "Claude Code";
    EXPECT_EQ(print_note_footer(note), "Written by you. Changed by Claude Code.");
}

TEST(NotesTexts, ANoteOnATerminalKeepsItsLinesButNoOtherControlCharacter) {
    EXPECT_EQ(escape_terminal_controls("# Steps\n\n\tmake\x1b]0;owned\x07\r\nC1 \xc2\x9b, bad \xff"),
              "# Steps\n\n\tmake\\u{001B}]0;owned\\u{0007}\\u{000D}\nC1 \\u{009B}, bad \xef\xbf\xbd");
    EXPECT_EQ(escape_terminal_controls(""), "");
    EXPECT_EQ(escape_terminal_controls("\n"), "\n");
}

// The count is any whole number the daemon writes, past the signed 64-bit range too.
TEST(NotesEdit, TheLinksLineCountsAnyWholeNumber) {
    const struct {
        const char* links;
        const char* line;
    } cases[] = {
        {"1", "Links to it in 1 other note now use its new title\n"},
        {"2", "Links to it in 2 other notes now use its new title\n"},
        {"18446744073709551615", "Links to it in 18446744073709551615 other notes now use its new title\n"},
        {"0", ""}, {"-1", ""}, {"2.0", ""}, {"\"3\"", ""}, {"null", ""},
    };
    for (const auto& c : cases) {
        testing::StandInDaemon daemon;
        daemon.answer("POST /v1/notes/n1", fmt::format(R"({{"id":"n1","linksUpdated":{}}})", c.links));
        testing::CapturedConsole console;
        ASSERT_EQ(testing::run_handler(run_notes_command, testing::parsed({"notes", "edit", "n1", "--title", "New"}),
                                       daemon, console),
                  0)
            << c.links;
        EXPECT_EQ(console.err, std::string("Saved n1\n") + c.line) << c.links;
    }
}

} // namespace
} // namespace wyvel::cli
