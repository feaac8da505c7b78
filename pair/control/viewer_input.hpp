#pragma once
// What the viewer window turns into input for the screen this side drives, and into marks while
// drawing: fractions of the shown picture, key chords and typed text.

#include "pair/call_events.hpp"

#include <SDL2/SDL_events.h>

#include <array>
#include <functional>
#include <optional>

namespace wyvel::pair_helper {

// Where the picture sits in the viewer's client area.
struct ViewerPlace {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    bool present = false;
};

std::optional<Fraction> viewer_point_inside(const ViewerPlace& place, double x, double y);
std::optional<Fraction> viewer_point_clamped(const ViewerPlace& place, double x, double y);

// What the viewer tracks of its own keys, buttons, pointer and strokes.
struct ViewerInputState {
    bool control = false;
    bool drawing = false;
    bool stroke = false;
    std::uint32_t strokes = 0;
    std::array<bool, 3> held{};  // left, right, middle
    double x = 0, y = 0;
    std::optional<input::Move> pending;
    std::optional<input::Move> last_sent;
};

using WindowReport = std::function<void(WindowEvent)>;

// A key press as the controlled screen should get it; none for keys that type nothing or that
// come as text.
std::optional<Input> viewer_key_to_input(const SDL_KeyboardEvent& key);
std::optional<Input> viewer_text_to_input(const char* text, std::uint16_t mods);

// One of the viewer's events; `place` is where the picture was last painted.
void handle_viewer_event(ViewerInputState& state, const ViewerPlace& place, const SDL_Event& event, const WindowReport& report);
// The newest pointer position, when it differs from the one passed on last.
void send_pending_move(ViewerInputState& state, const WindowReport& report);
// Drawing mode off ends the stroke in progress.
void end_stroke(ViewerInputState& state, const WindowReport& report);

} // namespace wyvel::pair_helper
