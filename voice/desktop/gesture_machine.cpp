#include "voice/desktop/gesture_machine.hpp"

namespace wyvel::voice {
namespace {

Since elapsed(Since later, Since earlier) {
    return later > earlier ? later - earlier : Since::zero();
}

} // namespace

void GestureMachine::reset(GestureMode new_mode) {
    state = GestureState::at_rest;
    tap_limit = std::chrono::milliseconds(250);
    gap_limit = std::chrono::milliseconds(350);
    latch_guard = std::chrono::milliseconds(150);
    hold_delay = std::chrono::milliseconds(200);
    mode = new_mode;
}

std::optional<GestureAction> GestureMachine::on_event(ShortcutEventKind kind, Since time) {
    using S = GestureState;
    if (kind == ShortcutEventKind::escape) {
        bool running = state == S::latched || state == S::latched_press || state == S::holding;
        state = state < S::hold_pending ? S::at_rest : S::spoiled;
        return running ? std::optional(GestureAction::cancel) : std::nullopt;
    }
    if (kind == ShortcutEventKind::space) {
        if (state == S::latched || state == S::latched_press) {
            state = S::at_rest;
            return GestureAction::stop;
        }
        bool was_holding = state == S::holding;
        state = S::latched;
        t1 = time;
        return was_holding ? std::nullopt : std::optional(GestureAction::start);
    }
    if (mode == GestureMode::hold) {
        switch (state) {
        case S::at_rest:
            if (kind == ShortcutEventKind::pressed) {
                state = S::hold_pending;
                t1 = time;
            }
            return std::nullopt;
        case S::hold_pending:
            if (kind == ShortcutEventKind::released) state = S::at_rest;
            else if (kind == ShortcutEventKind::other_key) state = S::spoiled;
            return std::nullopt;
        case S::holding:
            if (kind == ShortcutEventKind::released) {
                state = S::at_rest;
                return GestureAction::stop;
            }
            if (kind == ShortcutEventKind::other_key) {
                state = S::spoiled;
                return GestureAction::cancel;
            }
            return std::nullopt;
        case S::spoiled:
            if (kind == ShortcutEventKind::released) state = S::at_rest;
            return std::nullopt;
        default: return std::nullopt;
        }
    }
    switch (state) {
    case S::at_rest:
        if (kind == ShortcutEventKind::pressed) {
            state = S::first_press;
            t1 = time;
            spoiled = false;
        }
        return std::nullopt;
    case S::first_press:
        if (kind == ShortcutEventKind::other_key) spoiled = true;
        else if (kind == ShortcutEventKind::released) {
            if (spoiled || elapsed(time, t1) > tap_limit) state = S::at_rest;
            else {
                state = S::first_tap;
                t1 = time;
            }
        }
        return std::nullopt;
    case S::first_tap:
        if (kind == ShortcutEventKind::pressed) {
            if (elapsed(time, t1) <= gap_limit) {
                state = S::second_press;
                t2 = time;
            } else {
                state = S::first_press;
                t1 = time;
            }
            spoiled = false;
        } else if (kind == ShortcutEventKind::other_key) {
            state = S::at_rest;
        }
        return std::nullopt;
    case S::second_press:
        if (kind == ShortcutEventKind::other_key) spoiled = true;
        else if (kind == ShortcutEventKind::released) {
            if (spoiled) {
                state = S::at_rest;
            } else if (elapsed(time, t2) <= tap_limit && elapsed(time, t1) <= gap_limit) {
                state = S::latched;
                t1 = time;
                spoiled = false;
                return GestureAction::start;
            } else if (elapsed(time, t2) > tap_limit) {
                state = S::at_rest;
            } else {
                state = S::first_tap;
                t1 = time;
            }
        }
        return std::nullopt;
    case S::latched:
        if (kind == ShortcutEventKind::pressed) {
            state = S::latched_press;
            t2 = time;
            spoiled = false;
        }
        return std::nullopt;
    case S::latched_press:
        if (kind == ShortcutEventKind::other_key) spoiled = true;
        else if (kind == ShortcutEventKind::released) {
            if (elapsed(t2, t1) < latch_guard || spoiled || elapsed(time, t2) > tap_limit) {
                state = S::latched;
            } else {
                state = S::at_rest;
                return GestureAction::stop;
            }
        }
        return std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<GestureAction> GestureMachine::on_timer(Since now) {
    if (state == GestureState::hold_pending && elapsed(now, t1) >= hold_delay) {
        state = GestureState::holding;
        return GestureAction::start;
    }
    if (state == GestureState::first_tap && elapsed(now, t1) > gap_limit) state = GestureState::at_rest;
    return std::nullopt;
}

} // namespace wyvel::voice
