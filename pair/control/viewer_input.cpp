#include "pair/control/viewer_input.hpp"

#include "pair/control/shortcut_block.hpp"

#include "core/base/utf8.hpp"

#include <SDL2/SDL_keyboard.h>

#include <algorithm>

namespace wyvel::pair_helper {

namespace {

Mods mods_of(std::uint16_t mod) {
    return Mods{.meta = (mod & KMOD_GUI) != 0, .ctrl = (mod & KMOD_CTRL) != 0, .alt = (mod & KMOD_ALT) != 0, .shift = (mod & KMOD_SHIFT) != 0};
}

std::optional<Fraction> map_point(const ViewerPlace& place, double x, double y, bool clamp) {
    if (!place.present) return std::nullopt;
    const double u = (x - place.x0) / (place.w == 0 ? 1 : place.w);
    const double v = (y - place.y0) / (place.h == 0 ? 1 : place.h);
    if (clamp) return Fraction{std::clamp(u, 0.0, 1.0), std::clamp(v, 0.0, 1.0)};
    if (u < 0 || u > 1 || v < 0 || v > 1) return std::nullopt;
    return Fraction{u, v};
}

std::optional<Key> named_key(SDL_Keycode sym) {
    switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return plain_key(KeyKind::enter);
    case SDLK_TAB: return plain_key(KeyKind::tab);
    case SDLK_DOWN: return nav_key(Nav::down);
    case SDLK_LEFT: return nav_key(Nav::left);
    case SDLK_RIGHT: return nav_key(Nav::right);
    case SDLK_UP: return nav_key(Nav::up);
    case SDLK_END: return nav_key(Nav::end);
    case SDLK_HOME: return nav_key(Nav::home);
    case SDLK_PAGEDOWN: return nav_key(Nav::page_down);
    case SDLK_PAGEUP: return nav_key(Nav::page_up);
    case SDLK_BACKSPACE: return plain_key(KeyKind::backspace);
    case SDLK_DELETE: return plain_key(KeyKind::del);
    case SDLK_ESCAPE: return plain_key(KeyKind::escape);
    default: break;
    }
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return function_key(static_cast<unsigned>(sym - SDLK_F1 + 1));
    return std::nullopt;
}

void report_input(const WindowReport& report, Input input) { report(window_event::ViewerInput{std::move(input)}); }

} // namespace

std::optional<Fraction> viewer_point_inside(const ViewerPlace& place, double x, double y) { return map_point(place, x, y, false); }
std::optional<Fraction> viewer_point_clamped(const ViewerPlace& place, double x, double y) { return map_point(place, x, y, true); }

std::optional<Input> viewer_key_to_input(const SDL_KeyboardEvent& key) {
    if (key.state != SDL_PRESSED) return std::nullopt;
    const auto mods = mods_of(key.keysym.mod);
    const auto sym = key.keysym.sym;
    // This desktop's chords are made with Ctrl, as a Windows guest's are.
    auto press = [&](Key k) -> Input { return input::Press{Chord{mods, std::move(k)}, Platform::windows}; };
    if (auto named = named_key(sym)) return press(std::move(*named));
    if (!mods.ctrl && !mods.meta) return std::nullopt;
    if (sym == SDLK_SPACE) return press(plain_key(KeyKind::space));
    // A character key names its character; the rest (SDLK_SCANCODE_MASK) stand for no character.
    if ((sym & SDLK_SCANCODE_MASK) || sym < 0x20 || sym == 0x7F) return std::nullopt;
    char32_t c = static_cast<char32_t>(sym);
    if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    return press(char_key(c));
}

std::optional<Input> viewer_text_to_input(const char* text, std::uint16_t mods) {
    if (mods & (KMOD_CTRL | KMOD_GUI)) return std::nullopt;
    const std::string_view typed(text);
    if (typed.empty()) return std::nullopt;
    for (std::size_t at = 0; at < typed.size();) {
        const char32_t c = next_scalar(typed, at);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return std::nullopt;
    }
    return input::Text{std::string(typed)};
}

void send_pending_move(ViewerInputState& state, const WindowReport& report) {
    auto move = std::exchange(state.pending, std::nullopt);
    if (!move) return;
    if (state.last_sent && state.last_sent->at.u == move->at.u && state.last_sent->at.v == move->at.v && state.last_sent->mods == move->mods)
        return;
    state.last_sent = move;
    report_input(report, *move);
}

void end_stroke(ViewerInputState& state, const WindowReport& report) {
    if (!std::exchange(state.stroke, false)) return;
    report(window_event::Drawing{{}, state.strokes, true});
}

void handle_viewer_event(ViewerInputState& state, const ViewerPlace& place, const SDL_Event& event, const WindowReport& report) {
    const auto mods = mods_of(static_cast<std::uint16_t>(SDL_GetModState()));
    switch (event.type) {
    case SDL_KEYDOWN:
        if (!state.control) return;
        send_pending_move(state, report);
        if (auto input = viewer_key_to_input(event.key)) report_input(report, std::move(*input));
        return;
    case SDL_TEXTINPUT:
        if (!state.control) return;
        send_pending_move(state, report);
        if (auto input = viewer_text_to_input(event.text.text, static_cast<std::uint16_t>(SDL_GetModState())))
            report_input(report, std::move(*input));
        return;
    case SDL_MOUSEMOTION: {
        state.x = event.motion.x;
        state.y = event.motion.y;
        if (state.drawing) {
            if (!state.stroke) return;
            if (auto at = viewer_point_inside(place, state.x, state.y)) report(window_event::Drawing{{*at}, state.strokes, false});
            return;
        }
        const bool holding = std::ranges::any_of(state.held, [](bool held) { return held; });
        auto at = holding ? viewer_point_clamped(place, state.x, state.y) : viewer_point_inside(place, state.x, state.y);
        if (state.control && at) state.pending = input::Move{*at, mods};
        return;
    }
    case SDL_MOUSEWHEEL: {
        if (!state.control || state.drawing) return;
        send_pending_move(state, report);
        // SDL counts up and right as positive; the controlled screen counts down and right.
        const double dx = 40.0 * event.wheel.x, dy = -40.0 * event.wheel.y;
        if (dx != 0 || dy != 0) report_input(report, input::Scroll{dx, dy});
        return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        state.x = event.button.x;
        state.y = event.button.y;
        if (state.drawing && event.button.button == SDL_BUTTON_LEFT) {
            if (down) {
                if (auto at = viewer_point_inside(place, state.x, state.y)) {
                    state.strokes += 1;
                    state.stroke = true;
                    report(window_event::Drawing{{*at}, state.strokes, false});
                }
            } else {
                end_stroke(state, report);
            }
            return;
        }
        if (!state.control || state.drawing) return;
        std::size_t index;
        MouseButton button;
        switch (event.button.button) {
        case SDL_BUTTON_LEFT: index = 0, button = MouseButton::left; break;
        case SDL_BUTTON_RIGHT: index = 1, button = MouseButton::right; break;
        case SDL_BUTTON_MIDDLE: index = 2, button = MouseButton::middle; break;
        default: return;
        }
        send_pending_move(state, report);
        if (!down && !state.held[index]) return;
        auto at = down ? viewer_point_inside(place, state.x, state.y) : viewer_point_clamped(place, state.x, state.y);
        if (!at) return;
        state.held[index] = down;
        report_input(report, input::Button{button, down, *at, mods});
        return;
    }
    default: return;
    }
}

} // namespace wyvel::pair_helper
