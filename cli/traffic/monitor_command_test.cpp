#include "cli/traffic/monitor_command.hpp"

#include "cli/testing/pseudo_terminal.hpp"
#include "cli/testing/stand_in_daemon.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace wyvel::cli {
namespace {

using namespace testing;

// A saved line whose values hold what a site's code or a visitor could put there; a value with a
// space, "=" or a quote is written as a JSON string, the rest as they are.
constexpr const char* hostile_lines =
    R"([{"at":1,"site":"shop","app.clip":"\u001b]52;c;eA\u0007\u001b[2J","app.line":"a\nforged","app.tab":"x\ty","app.said":"a b\u001b"}])";

// What `wyvel monitor tail` prints, with its standard output on a terminal or not; none when no
// pseudo-terminal could be had.
std::optional<std::string> tail_output(bool terminal) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/monitor/canonical?q=&limit=50", hostile_lines);
    CapturedConsole console;
    CommandResult result;
    {
        // gtest writes to standard output too: nothing is checked while it is the terminal.
        std::optional<OnATerminal> on;
        if (terminal && !on.emplace(STDOUT_FILENO).made()) return std::nullopt;
        result = run_handler(run_monitor_command, parsed({"monitor", "tail"}), daemon, console);
    }
    EXPECT_EQ(result, 0);
    return console.out;
}

TEST(MonitorTail, AtATerminalALineStaysOneLineWithItsControlsWrittenOut) {
    EXPECT_EQ(tail_output(false),
              "at=1 site=shop app.clip=\x1b]52;c;eA\x07\x1b[2J app.line=a\nforged app.said=\"a b\\u001b\" app.tab=x\ty\n");

    const auto shown = tail_output(true);
    if (!shown) GTEST_SKIP() << "no pseudo-terminal could be opened";
    EXPECT_EQ(*shown, "at=1 site=shop app.clip=\\u{001B}]52;c;eA\\u{0007}\\u{001B}[2J app.line=a\\u{000A}forged "
                      "app.said=\"a b\\u001b\" app.tab=x\\u{0009}y\n");
}

} // namespace
} // namespace wyvel::cli
