// Pasting into a real terminal on the test's own X display.
#include "voice/desktop/pasting.hpp"
#include "voice/testing/desktop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace wyvel::voice {
namespace {

using namespace std::chrono_literals;

// A focused xterm whose typed input lands in `out` as it arrives.
struct Terminal {
    std::unique_ptr<e2e::Child> xterm;
    std::filesystem::path out;
    std::string failure;

    Terminal(const std::string& display, const std::filesystem::path& folder) : out(folder / "typed.txt") {
        xterm = std::make_unique<e2e::Child>(testing::tool(
            {"xterm", "-title", "paste-target", "-e", "sh", "-c", "stty -icanon -echo; exec cat > '" + out.string() + "'"},
            {{"DISPLAY", display}},
            folder));
        for (int i = 0; i < 200; ++i) {
            auto id = testing::command_output({"xdotool", "search", "--name", "paste-target"}, {{"DISPLAY", display}});
            if (id && !id->empty() && std::filesystem::exists(out)) {
                auto window = id->substr(0, id->find('\n'));
                if (testing::command_output({"xdotool", "windowactivate", "--sync", window}, {{"DISPLAY", display}}))
                    return;
            }
            std::this_thread::sleep_for(50ms);
        }
        failure = "xterm didn't come up: " + xterm->err();
    }

    // What the terminal received once it holds `expected`, or what it had when the wait ran out.
    std::string typed(const std::string& expected) const {
        std::string text;
        for (int i = 0; i < 100; ++i) {
            text = wyvel::testing::read_file(out);
            if (text.find(expected) != std::string::npos) break;
            std::this_thread::sleep_for(50ms);
        }
        return text;
    }
};

TEST(Pasting, SendsNoKeysWhenTheClipboardRefusesTheText) {
    testing::XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << x.failure();
    wyvel::testing::TempFolder dir;
    Terminal terminal(x.display(), dir.path());
    ASSERT_EQ(terminal.failure, "");
    setenv("DISPLAY", x.display().c_str(), 1);

    put_on_clipboard("an old secret", false);
    // Too big for the clipboard: the keys would paste "an old secret".
    EXPECT_FALSE(paste_text(std::string(2 << 20, 'x')));
    EXPECT_TRUE(paste_text("fresh words"));
    EXPECT_EQ(terminal.typed("fresh words"), "fresh words");
    auto clipboard = testing::command_output({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", x.display()}});
    EXPECT_EQ(clipboard, "fresh words");
    // The clipboard that was there comes back once the paste has been taken.
    std::optional<std::string> restored;
    for (int i = 0; i < 60 && restored != "an old secret"; ++i) {
        std::this_thread::sleep_for(50ms);
        restored = testing::command_output({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", x.display()}});
    }
    EXPECT_EQ(restored, "an old secret");
}

} // namespace
} // namespace wyvel::voice
