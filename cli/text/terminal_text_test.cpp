#include "cli/text/terminal_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::cli {
namespace {

TEST(TerminalText, BothEscapesMarkControlAndHiddenCharactersAndKeepTheRest) {
    struct Case {
        std::string text, revealed, escaped;
    };
    const Case cases[] = {
        {"", "", ""},
        {"a\nb", "a\\u{a}b", "a\\u{000A}b"},
        {std::string(1, '\0'), "\\u{0}", "\\u{0000}"},
        {"\x1b[31m", "\\u{1b}[31m", "\\u{001B}[31m"},
        {"x\u200By", "x\\u{200b}y", "x\\u{200B}y"},
        {"\U000E0041", "\\u{e0041}", "\\u{E0041}"},
        {"\u00AD\uFEFF\u202E", "\\u{ad}\\u{feff}\\u{202e}", "\\u{00AD}\\u{FEFF}\\u{202E}"},
        {"\u0085", "\\u{85}", "\\u{0085}"},
        {"\u00A0\u00E9\U0001F600\u2065", "\u00A0\u00E9\U0001F600\u2065", "\u00A0\u00E9\U0001F600\u2065"},
        {"tab\there", "tab\\u{9}here", "tab\\u{0009}here"},
        {"a\xff", "a\uFFFD", "a\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reveal_hidden_chars(c.text), c.revealed) << c.revealed;
        EXPECT_EQ(escape_control_chars(c.text), c.escaped) << c.escaped;
    }
}

// Git's progress rewrites its line with carriage returns; its columns are tabs.
TEST(TerminalText, GitOutputKeepsTabsDropsCarriageReturnsAndEscapesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Counting 50%\rCounting 100%\r", "Counting 50%Counting 100%"},
        {"M\tsrc/a.php\x1b[31m\r", "M\tsrc/a.php\\u{001B}[31m"},
        {"\t\t", "\t\t"},
        {"a\u202Eb\x07", "a\\u{202E}b\\u{0007}"},
    };
    for (const auto& [line, shown] : cases) EXPECT_EQ(escape_output_line(line), shown) << shown;
}

TEST(TerminalText, YesIsOnlyYOrYesInAnyCase) {
    // White space is Unicode's, as a phone keyboard or a pasted answer brings it; a zero-width space is none.
    for (std::string_view yes : {"Y", " yes ", "YES", "y\n", "Y\u00a0", "\u3000yes\u2003", "\u2003Y\u0085"})
        EXPECT_TRUE(is_yes_answer(yes)) << yes;
    for (std::string_view no : {"ye", "yess", "n", "", "  ", "\n", "no", "\u00a0", "y\u00a0s", "y\u200B"})
        EXPECT_FALSE(is_yes_answer(no)) << no;
}

TEST(TerminalText, ReadYesNoTakesTheEndOfInputAsNoAndAFailedReadAsAnError) {
    using Read = client::ClientResult<std::optional<std::string>>;
    const Read reads[] = {std::optional<std::string>("yes"), std::optional<std::string>(),
                          std::unexpected(client::ClientError::api("unreadable"))};
    client::ClientResult<bool> answers[3] = {false, true, true};
    for (int i = 0; i < 3; ++i) {
        asio::io_context io;
        Console console;
        console.read_line = [&, i](std::function<void()> ask) -> asio::awaitable<Read> {
            ask();
            co_return reads[i];
        };
        asio::co_spawn(io, read_yes_no(console, [] {}), [&, i](std::exception_ptr, client::ClientResult<bool> yes) { answers[i] = yes; });
        io.run();
    }
    EXPECT_EQ(answers[0], true);
    EXPECT_EQ(answers[1], false);
    ASSERT_FALSE(answers[2]);
    EXPECT_EQ(answers[2].error().message, "unreadable");
}

TEST(TerminalText, OnlyATildeAndSlashPrefixIsTheHomeFolder) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(expand_home("~/Sites/shop"), std::filesystem::path(home) / "Sites/shop");
    for (std::string same : {"~", "~\\Sites", "~bob/Sites", "/srv/~/x"}) EXPECT_EQ(expand_home(same), same);
}

TEST(TerminalWording, TheDaemonsScreensBecomeTheCommandsThatDoTheSame) {
    const std::pair<std::string, std::string> cases[] = {
        {"Mail isn't running. Start it on the Services screen.", "Mail isn't running. Start it with `wyvel service start mail`."},
        {"Mail is on but isn't running: port taken. Fix that, then start Mail again on the Services screen.",
         "Mail is on but isn't running: port taken. Fix that, then start it again with `wyvel service start mail`."},
        {"Mail is on but isn't running yet. Try again in a moment, or look at its log on the Services screen.",
         "Mail is on but isn't running yet. Try again in a moment, or look at its log with `wyvel logs service:mail`."},
        {"No such site", "No such site"},
    };
    for (const auto& [daemon, shown] : cases) EXPECT_EQ(terminal_wording(daemon), shown);
}

} // namespace
} // namespace wyvel::cli
