// The rules a controlling guest's input meets: chords from a Mac in this desktop's terms, the
// shortcuts that stay on the host's keyboard, wheel notches and the viewer's keys.

#include "pair/control/input_replay.hpp"
#include "pair/control/shortcut_block.hpp"
#include "pair/control/viewer_input.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace wyvel::pair_helper {
namespace {

Mods mods(std::string_view names) {
    return Mods{.meta = names.find("meta") != names.npos,
                .ctrl = names.find("ctrl") != names.npos,
                .alt = names.find("alt") != names.npos,
                .shift = names.find("shift") != names.npos};
}

bool same_chord(const Chord& a, const Chord& b) { return a.mods == b.mods && a.key.k == b.key.k && a.key.c == b.key.c; }

TEST(ChordRules, AMacGuestsChordsBecomeThisDesktops) {
    struct Case {
        Chord mac;
        Chord wanted;
    };
    const Case cases[] = {
        {{mods("meta"), char_key('c')}, {mods("ctrl"), char_key('c')}},
        {{mods("meta shift"), char_key('z')}, {mods("ctrl"), char_key('y')}},
        {{mods("meta shift"), char_key('[')}, {mods("ctrl shift"), plain_key(KeyKind::tab)}},
        {{mods("meta"), char_key('g')}, {mods(""), function_key(3)}},
        {{mods("alt shift"), plain_key(KeyKind::backspace)}, {mods("ctrl shift"), plain_key(KeyKind::backspace)}},
        {{mods("meta"), nav_key(Nav::left)}, {mods(""), nav_key(Nav::home)}},
        {{mods("meta shift"), nav_key(Nav::down)}, {mods("ctrl shift"), nav_key(Nav::end)}},
        // Quit, hide and minimise stay with the Super key; so does Cmd+Tab.
        {{mods("meta"), char_key('q')}, {mods("meta"), char_key('q')}},
        {{mods("meta"), plain_key(KeyKind::tab)}, {mods("meta"), plain_key(KeyKind::tab)}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(same_chord(translate_chord(c.mac, Platform::mac), c.wanted)) << write_input(input::Press{c.mac, Platform::mac});
        EXPECT_TRUE(same_chord(translate_chord(c.mac, Platform::windows), c.mac));
    }
}

TEST(ChordRules, TheDesktopsOwnShortcutsStayOnTheHostsKeyboard) {
    struct Case {
        Chord chord;
        bool blocked;
    };
    const Case cases[] = {
        {{mods("alt"), function_key(4)}, true},
        {{mods("ctrl shift"), plain_key(KeyKind::escape)}, true},
        {{mods("ctrl alt"), plain_key(KeyKind::del)}, true},
        {{mods("alt"), plain_key(KeyKind::tab)}, true},
        {{mods("meta"), plain_key(KeyKind::tab)}, true},
        {{mods("meta"), char_key('l')}, true},
        {{mods("ctrl alt"), function_key(1)}, true},
        {{mods("ctrl alt"), function_key(2)}, true},
        {{mods("ctrl alt"), function_key(12)}, true},
        {{mods("ctrl alt"), plain_key(KeyKind::backspace)}, true},
        {{mods("ctrl alt"), char_key('t')}, true},
        {{mods("alt"), function_key(2)}, true},
        {{mods("ctrl alt"), plain_key(KeyKind::tab)}, false},
        {{mods("ctrl"), plain_key(KeyKind::escape)}, false},
        {{mods("ctrl"), char_key('c')}, false},
        {{mods("meta"), char_key('q')}, false},
        {{mods(""), function_key(2)}, false},
        {{mods("ctrl"), char_key('t')}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(blocked_shortcut(c.chord), c.blocked) << write_input(input::Press{c.chord, Platform::windows});
}

TEST(ChordRules, RefusalsTellTheHostWhoWasStopped) {
    EXPECT_EQ(guest_input_notice(refusal::Shortcut{}, "Ann"), "That shortcut stays on your keyboard; Ann can't use it.");
    EXPECT_EQ(guest_input_notice(refusal::Protected{"keepassxc"}, "Ann"),
              "keepassxc is protected in Settings \u203a Rova, so Ann's input doesn't reach it.");
    EXPECT_EQ(guest_input_notice(refusal::Elevated{}, "Ann"),
              "This window runs as administrator; only you can use it. Ann's input goes nowhere until you switch windows.");
}

TEST(WheelRules, FractionsOfANotchCarryOverBetweenScrolls) {
    double rx = 0, ry = 0;
    std::vector<int> notches;
    for (int i = 0; i < 5; ++i) notches.push_back(wheel_steps(rx, ry, 0, 0.2).vertical);
    EXPECT_EQ(notches, (std::vector<int>{0, 1, 0, 1, 1}));
    // The viewer's one line down is one notch down, however large the remainder was.
    rx = ry = 0;
    EXPECT_EQ(wheel_steps(rx, ry, 0, 40).vertical, 120);
    EXPECT_EQ(wheel_steps(rx, ry, -1, 0).horizontal, -3);
    EXPECT_EQ(wheel_steps(rx, ry, 0, 1e300).vertical, std::numeric_limits<int>::max());
}

SDL_KeyboardEvent key(SDL_Keycode sym, std::uint16_t mod) {
    SDL_KeyboardEvent event{};
    event.type = SDL_KEYDOWN;
    event.state = SDL_PRESSED;
    event.keysym.sym = sym;
    event.keysym.mod = mod;
    return event;
}

TEST(ViewerKeys, KeysBecomeChordsAndTypingBecomesText) {
    struct Case {
        SDL_Keycode sym;
        std::uint16_t mod;
        std::optional<std::string> wanted;
    };
    const std::string none = R"({"meta":false,"ctrl":false,"alt":false,"shift":false})";
    const Case cases[] = {
        {SDLK_F4, KMOD_LALT, R"({"t":"press","chord":{"mods":{"meta":false,"ctrl":false,"alt":true,"shift":false},"key":{"k":"function","c":4}},"from":"windows"})"},
        {SDLK_a, KMOD_LCTRL | KMOD_LSHIFT, R"({"t":"press","chord":{"mods":{"meta":false,"ctrl":true,"alt":false,"shift":true},"key":{"k":"char","c":"a"}},"from":"windows"})"},
        {SDLK_RETURN, 0, R"({"t":"press","chord":{"mods":)" + none + R"(,"key":{"k":"enter"}},"from":"windows"})"},
        {SDLK_PAGEUP, 0, R"({"t":"press","chord":{"mods":)" + none + R"(,"key":{"k":"navigation","c":"pageUp"}},"from":"windows"})"},
        {SDLK_SPACE, KMOD_LCTRL, R"({"t":"press","chord":{"mods":{"meta":false,"ctrl":true,"alt":false,"shift":false},"key":{"k":"space"}},"from":"windows"})"},
        // Plain letters and a plain space come as the text they type.
        {SDLK_a, KMOD_LSHIFT, std::nullopt},
        {SDLK_SPACE, 0, std::nullopt},
        {SDLK_LCTRL, KMOD_LCTRL, std::nullopt},
    };
    for (const auto& c : cases) {
        auto input = viewer_key_to_input(key(c.sym, c.mod));
        EXPECT_EQ(input ? std::optional<std::string>(write_input(*input)) : std::nullopt, c.wanted) << c.sym;
    }
    auto release = key(SDLK_F4, 0);
    release.state = SDL_RELEASED;
    EXPECT_FALSE(viewer_key_to_input(release));

    EXPECT_EQ(write_input(*viewer_text_to_input("A", KMOD_LSHIFT)), R"({"t":"text","text":"A"})");
    EXPECT_FALSE(viewer_text_to_input("a", KMOD_LCTRL));
    EXPECT_FALSE(viewer_text_to_input("a\x7f", 0));
}

TEST(ViewerPointer, PointsMapOntoThePictureNotItsBands) {
    const ViewerPlace place{0, 40, 1280, 720, true};
    EXPECT_FALSE(viewer_point_inside(place, 100, 20));
    auto clamped = viewer_point_clamped(place, 100, 20);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->v, 0.0);
    auto inside = viewer_point_inside(place, 640, 400);
    ASSERT_TRUE(inside);
    EXPECT_DOUBLE_EQ(inside->u, 0.5);
    EXPECT_DOUBLE_EQ(inside->v, 0.5);
    EXPECT_FALSE(viewer_point_inside(ViewerPlace{}, 10, 10));
}

TEST(ViewerPointer, TenMovesInABatchMakeOneAndTheSamePlaceNone) {
    ViewerInputState state;
    state.control = true;
    std::vector<WindowEvent> sent;
    WindowReport report = [&](WindowEvent event) { sent.push_back(std::move(event)); };
    const ViewerPlace place{0, 0, 100, 100, true};
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    for (int x = 10; x < 20; ++x) {
        motion.motion.x = x;
        motion.motion.y = 50;
        handle_viewer_event(state, place, motion, report);
    }
    send_pending_move(state, report);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(std::get<input::Move>(std::get<window_event::ViewerInput>(sent[0]).input).at.u, 0.19);
    handle_viewer_event(state, place, motion, report);
    send_pending_move(state, report);
    EXPECT_EQ(sent.size(), 1u);
    // A press outside the picture is not sent, and neither is its release.
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = SDL_BUTTON_LEFT;
    button.button.x = 150;
    handle_viewer_event(state, place, button, report);
    button.type = SDL_MOUSEBUTTONUP;
    handle_viewer_event(state, place, button, report);
    EXPECT_EQ(sent.size(), 1u);
}

} // namespace
} // namespace wyvel::pair_helper
