#pragma once
// Turns the shortcut's key events and the passing of time into starting, stopping and cancelling a
// dictation: hold to talk, or a double tap for hands-free.

#include <chrono>
#include <optional>

namespace wyvel::voice {

using Since = std::chrono::nanoseconds; // since the helper's base instant

enum class ShortcutEventKind { pressed, released, other_key, escape, space };

struct ShortcutEvent {
    ShortcutEventKind kind = ShortcutEventKind::pressed;
    std::chrono::steady_clock::time_point time;
};

enum class GestureState { at_rest, first_press, first_tap, second_press, latched, latched_press, hold_pending, holding, spoiled };
enum class GestureMode { hold, double_tap };
enum class GestureAction { start, stop, cancel };

struct GestureMachine {
    GestureState state = GestureState::at_rest;
    bool spoiled = false;
    Since t1{}, t2{};
    std::chrono::milliseconds tap_limit{250}, gap_limit{350}, latch_guard{150}, hold_delay{200};
    GestureMode mode = GestureMode::double_tap;

    void reset(GestureMode new_mode);
    std::optional<GestureAction> on_event(ShortcutEventKind kind, Since time);
    std::optional<GestureAction> on_timer(Since now);
};

} // namespace wyvel::voice
