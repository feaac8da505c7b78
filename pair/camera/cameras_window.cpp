#include "pair/camera/cameras_window.hpp"

#include "core/base/log.hpp"
#include "pair/camera/camera_layout.hpp"
#include "pair/camera/camera_pictures.hpp"

#include <algorithm>
#include <cmath>

namespace wyvel::pair_helper {

namespace {

constexpr std::uint32_t background = 0x141820;
constexpr std::uint32_t name_colour = 0xF1F4F7;

struct Shown {
    std::string keys;  // the tiles' peer indexes, one byte each, in map order
    api::pair::CameraLayout layout = api::pair::CameraLayout::row;
};

Shown shown_tiles() {
    auto& store = camera_tiles();
    std::lock_guard hold(store.lock);
    Shown shown{{}, store.layout};
    for (const auto& [key, tile] : store.tiles)
        if (!(store.hide_own && key == own_camera_key)) shown.keys.push_back(static_cast<char>(key));
    return shown;
}

void publish_widths(std::vector<std::pair<std::uint8_t, std::uint32_t>> widths) {
    auto& store = camera_tiles();
    std::lock_guard hold(store.lock);
    store.wanted_widths = std::move(widths);
}

double window_scale(SDL_Window* window) {
    int logical = 0, physical = 0, ignored = 0;
    SDL_GetWindowSize(window, &logical, &ignored);
    SDL_GetWindowSizeInPixels(window, &physical, &ignored);
    return logical > 0 && physical > 0 ? static_cast<double>(physical) / logical : 1.0;
}

void destroy(CamerasWindow& cameras) {
    if (cameras.window) SDL_DestroyWindow(cameras.window);
    cameras.window = nullptr;
    cameras.layout = 255;
    cameras.tiles = 0;
}

} // namespace

double cameras_zoom(double physical_width, double scale, std::uint32_t count, api::pair::CameraLayout layout) {
    const auto base = static_cast<double>(tile_grid_size(count, layout).first);
    return std::clamp(physical_width / (scale > 0 ? scale : 1.0) / base, 0.1, 6.0);
}

void close_cameras_window(CamerasWindow& cameras) {
    destroy(cameras);
    cameras.cache.clear();
}

void refresh_cameras_window(CamerasWindow& cameras, UiFont* font) {
    const auto shown = shown_tiles();
    if (shown.keys.empty()) {
        destroy(cameras);
        cameras.closed_for.reset();
        return;
    }
    if (cameras.closed_for == shown.keys) return;
    cameras.closed_for.reset();
    if (!cameras.window) {
        cameras.window = SDL_CreateWindow("Cameras", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 172, 132, SDL_WINDOW_RESIZABLE);
        if (!cameras.window) {
            log::warn("wyvel_pair::window", "couldn't open the cameras window", {{"error", SDL_GetError()}});
            return;
        }
        SDL_SetWindowMinimumSize(cameras.window, 80, 60);
        cameras.zoom = 1.0;
        cameras.tiles = 0;
        cameras.layout = 255;
    }
    const auto count = static_cast<std::uint32_t>(shown.keys.size());
    const auto layout = static_cast<std::uint8_t>(shown.layout);
    if (count != cameras.tiles || layout != cameras.layout) {
        cameras.tiles = count;
        cameras.layout = layout;
        const auto [width, height] = tile_grid_size(count, shown.layout);
        SDL_SetWindowSize(cameras.window, static_cast<int>(std::lround(width * cameras.zoom)),
                          static_cast<int>(std::lround(height * cameras.zoom)));
    }
    paint_camera_tiles(cameras, font);
}

bool cameras_window_event(CamerasWindow& cameras, const SDL_Event& event, UiFont* font) {
    if (!cameras.window || event.type != SDL_WINDOWEVENT || event.window.windowID != SDL_GetWindowID(cameras.window)) return false;
    switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE: {
        destroy(cameras);
        const auto shown = shown_tiles();
        cameras.closed_for = shown.keys.empty() ? std::nullopt : std::optional<std::string>(shown.keys);
        std::vector<std::pair<std::uint8_t, std::uint32_t>> widths;
        for (char key : shown.keys)
            if (static_cast<std::uint8_t>(key) != own_camera_key) widths.emplace_back(static_cast<std::uint8_t>(key), 0);
        publish_widths(std::move(widths));
        break;
    }
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        int physical = 0, ignored = 0;
        SDL_GetWindowSizeInPixels(cameras.window, &physical, &ignored);
        cameras.zoom = cameras_zoom(physical, window_scale(cameras.window), cameras.tiles,
                                    static_cast<api::pair::CameraLayout>(cameras.layout == 255 ? 0 : cameras.layout));
        paint_camera_tiles(cameras, font);
        break;
    }
    case SDL_WINDOWEVENT_EXPOSED: paint_camera_tiles(cameras, font); break;
    default: break;
    }
    return true;
}

void paint_camera_tiles(CamerasWindow& cameras, UiFont* font) {
    if (!cameras.window) return;
    SDL_Surface* surface = SDL_GetWindowSurface(cameras.window);
    if (!surface || surface->w == 0 || surface->h == 0 || surface->format->BytesPerPixel != 4) return;
    SDL_FillRect(surface, nullptr, background);
    const double s = window_scale(cameras.window);
    const int m = std::max(static_cast<int>(std::lround(s)), 1);
    const auto gap = static_cast<std::uint32_t>(std::max(0L, std::lround(6 * s)));
    const auto shown = shown_tiles();
    const auto width = static_cast<std::uint32_t>(surface->w), height = static_cast<std::uint32_t>(surface->h);
    const auto rects = layout_tiles(static_cast<std::uint32_t>(shown.keys.size()), shown.layout, width, height, gap);
    std::vector<std::pair<std::uint8_t, std::uint32_t>> widths;
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (static_cast<std::uint8_t>(shown.keys[i]) != own_camera_key) widths.emplace_back(static_cast<std::uint8_t>(shown.keys[i]), rects[i].width);
    publish_widths(std::move(widths));
    std::erase_if(cameras.cache, [&](const auto& entry) { return shown.keys.find(static_cast<char>(entry.first)) == std::string::npos; });

    SDL_LockSurface(surface);
    auto* pixels = static_cast<std::uint32_t*>(surface->pixels);
    const auto pitch = static_cast<std::size_t>(surface->pitch / 4);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const auto key = static_cast<std::uint8_t>(shown.keys[i]);
        const auto& rect = rects[i];
        if (rect.width < 2 || rect.height < 2) continue;
        std::optional<I420Picture> picture;
        std::string name;
        std::uint64_t number = 0;
        {
            auto& store = camera_tiles();
            std::lock_guard hold(store.lock);
            auto found = store.tiles.find(key);
            if (found == store.tiles.end()) continue;
            name = found->second.name;
            number = found->second.number;
            auto cached = cameras.cache.find(key);
            const bool fresh = cached != cameras.cache.end() && cached->second.number == number &&
                               cached->second.width == rect.width && cached->second.height == rect.height;
            if (!fresh) picture = found->second.picture;
        }
        auto& cached = cameras.cache[key];
        if (picture) {
            const auto sized = picture->width == rect.width && picture->height == rect.height ? std::move(*picture)
                                                                                               : scale_i420(*picture, rect.width, rect.height);
            cached = {number, rect.width, rect.height, i420_to_rgb(sized)};
        }
        for (std::uint32_t row = 0; row < rect.height && rect.y + row < height; ++row) {
            const auto visible = std::min(rect.width, width > rect.x ? width - rect.x : 0);
            std::copy_n(cached.pixels.begin() + static_cast<std::ptrdiff_t>(row) * rect.width, visible,
                        pixels + (rect.y + row) * pitch + rect.x);
        }
        if (font)
            draw_text(*font, static_cast<unsigned>(11 * m), pixels, surface->w, surface->h, static_cast<int>(pitch),
                      static_cast<int>(rect.x) + 6 * m, static_cast<int>(rect.y + rect.height) - 6 * m, name, name_colour);
    }
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(cameras.window);
}

} // namespace wyvel::pair_helper
