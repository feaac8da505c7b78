// Pasting into a real terminal on the test's own X display.
#include "voice/desktop/pasting.hpp"
#include "voice/testing/desktop.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <unistd.h>
#include <thread>

namespace wyvel::voice {
namespace {

using namespace std::chrono_literals;

// A focused xterm whose typed input lands in `out` as it arrives.
struct Terminal {
    std::unique_ptr<e2e::Child> xterm;
    std::filesystem::path out;
    std::string failure;

    Terminal(const std::string& display, const std::filesystem::path& folder, const std::string& title = "paste-target")
        : out(folder / (title + ".txt")) {
        xterm = std::make_unique<e2e::Child>(testing::tool(
            {"xterm", "-title", title, "-e", "sh", "-c", "stty -icanon -echo; exec cat > '" + out.string() + "'"},
            {{"DISPLAY", display}},
            folder));
        for (int i = 0; i < 200; ++i) {
            auto id = testing::command_output({"xdotool", "search", "--name", title}, {{"DISPLAY", display}});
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

// The clipboard's text once it is `expected`, or what it was when the wait ran out.
std::optional<std::string> clipboard_once(const std::string& display, const std::string& expected) {
    std::optional<std::string> text;
    for (int i = 0; i < 200 && text != expected; ++i) {
        std::this_thread::sleep_for(50ms);
        text = testing::command_output({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", display}});
    }
    return text;
}

// A terminal in front on a display of the test's own, which the helper's code uses.
class PastingIntoATerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.failure().empty()) GTEST_SKIP() << x.failure();
        terminal.emplace(x.display(), dir.path());
        ASSERT_EQ(terminal->failure, "");
        setenv("DISPLAY", x.display().c_str(), 1);
    }

    testing::XServer x;
    wyvel::testing::TempFolder dir;
    std::optional<Terminal> terminal;
};

TEST_F(PastingIntoATerminal, SendsNoKeysWhenTheClipboardRefusesTheText) {
    put_on_clipboard("an old secret", false);
    // Too big for the clipboard: the keys would paste "an old secret".
    EXPECT_FALSE(paste_text(std::string(2 << 20, 'x')));
    EXPECT_TRUE(paste_text("fresh words"));
    EXPECT_EQ(terminal->typed("fresh words"), "fresh words");
    auto clipboard = testing::command_output({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", x.display()}});
    EXPECT_EQ(clipboard, "fresh words");
    // The clipboard that was there comes back once the paste has been taken.
    EXPECT_EQ(clipboard_once(x.display(), "an old secret"), "an old secret");
}

TEST_F(PastingIntoATerminal, AProgramThatTakesThePasteLateStillGetsTheDictatedText) {
    put_on_clipboard("what was copied before", false);
    // A terminal too busy to read its keys for a while, as on a loaded desktop.
    terminal->xterm->signal(SIGSTOP);
    EXPECT_TRUE(paste_text("dictated late"));
    std::this_thread::sleep_for(1500ms); // past the moment the old clipboard would come back
    terminal->xterm->signal(SIGCONT);
    EXPECT_EQ(terminal->typed("dictated late"), "dictated late");
    EXPECT_EQ(clipboard_once(x.display(), "what was copied before"), "what was copied before");
}

TEST(Pasting, PutsBackAPictureTheClipboardHeld) {
    testing::XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << x.failure();
    wyvel::testing::TempFolder dir;
    Terminal terminal(x.display(), dir.path());
    ASSERT_EQ(terminal.failure, "");
    setenv("DISPLAY", x.display().c_str(), 1);
    std::string picture = "\x89PNG\r\n\x1a\n";
    for (int i = 0; i < 50000; ++i) picture.push_back(static_cast<char>(i * 7));
    wyvel::testing::write_file(dir / "picture.png", picture);
    std::map<std::string, std::optional<std::string>> on_display{{"DISPLAY", x.display()}};
    // xclip stays behind to serve it until someone else takes the clipboard.
    ASSERT_TRUE(testing::command_output(
        {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", (dir / "picture.png").string()}, on_display));
    std::optional<std::string> targets;
    for (int i = 0; i < 100 && !(targets && targets->contains("image/png")); ++i) {
        std::this_thread::sleep_for(50ms);
        targets = testing::command_output({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, on_display);
    }
    ASSERT_TRUE(targets && targets->contains("image/png")) << targets.value_or("no answer");

    EXPECT_TRUE(paste_text("dictated words"));
    EXPECT_EQ(terminal.typed("dictated words"), "dictated words");
    std::optional<std::string> back;
    for (int i = 0; i < 60 && back != picture; ++i) {
        std::this_thread::sleep_for(50ms);
        back = testing::command_output({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, on_display);
    }
    EXPECT_TRUE(back == picture) << (back ? std::to_string(back->size()) + " bytes" : "nothing");
}

TEST(Pasting, ThePasteCommandBringsTheDictationsWindowBack) {
    testing::XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << x.failure();
    wyvel::testing::TempFolder dir;
    Terminal target(x.display(), dir.path(), "dictated-into");
    ASSERT_EQ(target.failure, "");
    // The user went to another window meanwhile, as when pressing paste in Quenlo's own window.
    Terminal other(x.display(), dir.path(), "somewhere-else");
    ASSERT_EQ(other.failure, "");
    setenv("DISPLAY", x.display().c_str(), 1);
    ASSERT_NE(foreground_app()->process, static_cast<std::uint32_t>(target.xterm->pid()));

    paste_into(static_cast<std::uint32_t>(target.xterm->pid()), "said again");
    EXPECT_EQ(target.typed("said again"), "said again");
    EXPECT_EQ(foreground_app()->process, static_cast<std::uint32_t>(target.xterm->pid()));
    EXPECT_EQ(wyvel::testing::read_file(other.out), "");

    // A process without a window of its own can't be brought back: the text is only copied.
    paste_into(static_cast<std::uint32_t>(getpid()), "only copied");
    EXPECT_EQ(testing::command_output({"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", x.display()}}), "only copied");
    EXPECT_EQ(target.typed("only copied"), "said again");
}

} // namespace
} // namespace wyvel::voice
