// The injector's gate on a real X display: what is in front decides what a guest may send.

#include "pair/control/input_replay.hpp"
#include "pair/control/shortcut_block.hpp"
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::pair_helper {
namespace {

using namespace std::chrono_literals;

std::string kind_of(const std::optional<InputRefusal>& refusal) {
    if (!refusal) return "replayed";
    return std::visit(
        [](const auto& r) -> std::string {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, refusal::Elevated>) return "elevated";
            else if constexpr (std::is_same_v<T, refusal::Protected>) return "protected " + r.file_name;
            else return "shortcut";
        },
        *refusal);
}

TEST(InputReplay, TheWindowInFrontDecidesWhatAGuestMaySend) {
    e2e::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.problem();
    const std::string earlier = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::setenv("DISPLAY", display.name().c_str(), 1);
    const SharedArea area{0, 0, 1920, 1080};
    const Input text = input::Text{"x"};
    const Input move = input::Move{{0.5, 0.5}, {}};
    const Input vt_switch = input::Press{{Mods{.meta = false, .ctrl = true, .alt = true, .shift = false}, function_key(2)}, Platform::windows};

    auto open = make_guest_injector({"XTerm.exe"});
    auto plain = make_guest_injector({});
    ASSERT_TRUE(open && plain);
    // Nothing in front: nothing to keep the guest from.
    EXPECT_EQ(kind_of(inject_guest_input(*open, text, area)), "replayed");

    e2e::Child xterm({{"/usr/bin/xterm", "-T", "gate-target"}, {{"DISPLAY", display.name()}}, {}});
    std::string window;
    ASSERT_TRUE(e2e::eventually([&] {
        auto found = e2e::run_child({{"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^gate-target$"}, {{"DISPLAY", display.name()}}, {}}, 10s);
        window = found.out.substr(0, found.out.find('\n'));
        return !window.empty();
    }, 20s));
    e2e::run_child({{"/usr/bin/xdotool", "windowactivate", "--sync", window}, {{"DISPLAY", display.name()}}, {}}, 10s);

    // A protected app is matched by its program's name, whatever the list's case and extension.
    EXPECT_EQ(kind_of(inject_guest_input(*open, text, area)), "protected xterm");
    EXPECT_EQ(kind_of(inject_guest_input(*open, move, area)), "replayed");
    EXPECT_EQ(kind_of(inject_guest_input(*plain, text, area)), "replayed");
    EXPECT_EQ(kind_of(inject_guest_input(*plain, vt_switch, area)), "shortcut");

    // A window whose program can't be told is the host's alone; moves still pass.
    e2e::run_child({{"/usr/bin/xprop", "-id", window, "-remove", "_NET_WM_PID"}, {{"DISPLAY", display.name()}}, {}}, 10s);
    EXPECT_EQ(kind_of(inject_guest_input(*plain, text, area)), "elevated");
    EXPECT_EQ(kind_of(inject_guest_input(*plain, move, area)), "replayed");

    if (earlier.empty()) ::unsetenv("DISPLAY");
    else ::setenv("DISPLAY", earlier.c_str(), 1);
}

} // namespace
} // namespace wyvel::pair_helper
