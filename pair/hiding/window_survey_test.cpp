// The windows the sharing side sees, and which of them the settings hide.

#include "pair/hiding/window_survey.hpp"
#include "core/platform/x11/x_errors.hpp"
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/virtual_display.hpp"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::pair_helper {
namespace {

using namespace std::chrono_literals;

TEST(MatchAppName, OwnProgramsAreNeverListed) {
    struct Case {
        const char* file;
        std::vector<std::string> apps;
        bool own, listed;
    };
    const Case cases[] = {
        {"xterm", {"XTerm"}, false, true},
        {"xterm.exe.exe", {"xterm"}, false, true},
        {"xterm.EXE", {"xterm"}, false, false},
        {"Quenlo_App", {"quenlo_app"}, true, false},
        {"wyvel-pair.exe", {}, true, false},
        {"", {"xterm"}, false, false},
    };
    for (const auto& c : cases) {
        const auto match = match_app_name(c.file, c.apps);
        EXPECT_EQ(match.own, c.own) << c.file;
        EXPECT_EQ(match.listed, c.listed) << c.file;
    }
}

TEST(HiddenWindowsChanged, ReportsOnlyChangesOfTheOpaqueHiddenOnes) {
    auto window = [](std::uint64_t id, bool hide, bool opaque = true) {
        VisibleWindow w;
        w.window = id;
        w.hide = hide;
        w.opaque = opaque;
        return w;
    };
    std::optional<std::vector<std::uint64_t>> last;
    const std::vector<VisibleWindow> first{window(9, true), window(3, true), window(5, false), window(7, true, false), window(3, true)};
    EXPECT_EQ(hidden_windows_changed(first, last), (std::vector<std::uint64_t>{3, 9}));
    EXPECT_EQ(hidden_windows_changed(first, last), std::nullopt);
    EXPECT_EQ(hidden_windows_changed(std::nullopt, last), std::nullopt);
    EXPECT_EQ(last, std::nullopt);
    EXPECT_EQ(hidden_windows_changed(std::vector<VisibleWindow>{}, last), std::vector<std::uint64_t>{});
}

TEST(WindowSurvey, AnAppOnTheHiddenListIsMarked) {
    e2e::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.problem();
    if (!std::filesystem::exists("/usr/bin/xterm")) GTEST_SKIP() << "xterm is not installed";
    e2e::Child xterm({{"/usr/bin/xterm", "-T", "notes", "-geometry", "80x24+100+50"}, {{"DISPLAY", display.name()}}, {}});
    ::setenv("DISPLAY", display.name().c_str(), 1);
    std::vector<Source> windows;
    // xterm may name its window before it says which process owns it: the app is known from then on.
    ASSERT_TRUE(e2e::eventually(
        [&] {
            windows = list_windows({"xterm"});
            return std::ranges::any_of(windows, [](const Source& s) { return s.title == "notes" && !s.app.empty(); });
        },
        20s));
    const auto notes = *std::ranges::find_if(windows, [](const Source& s) { return s.title == "notes" && !s.app.empty(); });
    EXPECT_EQ(notes.kind, api::pair::SourceKind::window);
    EXPECT_EQ(notes.app, "xterm");
    EXPECT_TRUE(notes.hidden);
    // The window is listed as soon as it has a title; it is surveyed once it is on screen.
    std::vector<VisibleWindow> survey;
    auto found = survey.end();
    ASSERT_TRUE(e2e::eventually(
        [&] {
            survey = survey_visible_windows({"xterm"}, true);
            found = std::ranges::find_if(survey, [&](const VisibleWindow& w) { return w.window == notes.id; });
            return found != survey.end();
        },
        20s));
    EXPECT_TRUE(found->hide);
    EXPECT_GT(found->width, 0);
    EXPECT_GE(found->x, 90);
}

TEST(WindowSurvey, OwnWindowsAreHiddenOnlyWhileTheSwitchIsOn) {
    e2e::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.problem();
    if (!std::filesystem::exists("/usr/bin/xterm")) GTEST_SKIP() << "xterm is not installed";
    testing::TempFolder temp;
    const auto own_program = temp.path() / "quenlo_app";
    std::filesystem::copy_file("/usr/bin/xterm", own_program);
    e2e::Child own({{own_program.string(), "-T", "own", "-geometry", "80x24+100+50"}, {{"DISPLAY", display.name()}}, {}});
    ::setenv("DISPLAY", display.name().c_str(), 1);
    const auto own_window = [](const std::vector<VisibleWindow>& survey) {
        return std::ranges::find_if(survey, [](const VisibleWindow& w) { return w.app == "quenlo_app"; });
    };
    std::vector<VisibleWindow> off;
    ASSERT_TRUE(e2e::eventually(
        [&] {
            off = survey_visible_windows({}, false);
            return own_window(off) != off.end();
        },
        20s));
    EXPECT_TRUE(own_window(off)->own);
    EXPECT_FALSE(own_window(off)->hide);
    // The own program is never taken for a listed app, so listing it changes nothing.
    off = survey_visible_windows({"quenlo_app"}, false);
    ASSERT_NE(own_window(off), off.end());
    EXPECT_FALSE(own_window(off)->hide);
    auto on = survey_visible_windows({}, true);
    ASSERT_NE(own_window(on), on.end());
    EXPECT_TRUE(own_window(on)->hide);
}

// Xlib's own handler would end the test binary here, as it would end the helper when a surveyed
// window goes away.
TEST(WindowSurvey, AWindowThatIsGoneLeavesTheProcessRunning) {
    e2e::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.problem();
    platform::keep_running_on_x_errors("wyvel_pair::window", log::Level::debug);
    Display* x = XOpenDisplay(display.name().c_str());
    ASSERT_NE(x, nullptr);
    XWindowAttributes attributes;
    EXPECT_EQ(XGetWindowAttributes(x, 0x3fffffff, &attributes), 0);
    XSync(x, False);
    XCloseDisplay(x);
}

} // namespace
} // namespace wyvel::pair_helper
