#pragma once
// The "Cameras" window: the other people's camera pictures as tiles, opened while there are any,
// scaled with the window, and kept closed after the user closes it until the cameras change.

#include "core/api/bodies/pair_bodies.hpp"
#include "pair/windows/ui_font.hpp"

#include <SDL2/SDL.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::pair_helper {

struct CamerasWindow {
    SDL_Window* window = nullptr;
    std::uint32_t tiles = 0;     // what its size was set for
    std::uint8_t layout = 255;   // 255: no window
    double zoom = 1.0;
    std::optional<std::string> closed_for;  // the tiles the user closed it on
    struct Cached {
        std::uint64_t number = 0;
        std::uint32_t width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
    };
    std::map<std::uint8_t, Cached> cache;
};

// The shared tiles changed: open, resize or close the window, then paint it.
void refresh_cameras_window(CamerasWindow& cameras, UiFont* font);
// True when the event was the cameras window's.
bool cameras_window_event(CamerasWindow& cameras, const SDL_Event& event, UiFont* font);
void paint_camera_tiles(CamerasWindow& cameras, UiFont* font);
void close_cameras_window(CamerasWindow& cameras);

// The zoom a window `physical_width` pixels wide shows its tiles at.
double cameras_zoom(double physical_width, double scale, std::uint32_t count, api::pair::CameraLayout layout);

} // namespace wyvel::pair_helper
