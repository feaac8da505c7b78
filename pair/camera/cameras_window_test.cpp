// The cameras window on an X display of the test's own: it opens for the partners' cameras, asks
// for their size, and stays closed after the user closes it until the cameras change.

#include "pair/camera/camera_pictures.hpp"
#include "pair/camera/cameras_window.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::pair_helper {
namespace {

void set_tiles(const std::vector<std::uint8_t>& keys) {
    auto& store = camera_tiles();
    std::lock_guard hold(store.lock);
    store.tiles.clear();
    store.layout = api::pair::CameraLayout::row;
    store.hide_own = false;
    for (auto key : keys) store.tiles[key] = CameraTile{"Peer " + std::to_string(key), new_i420(640, 480), key, {}};
}

std::vector<std::pair<std::uint8_t, std::uint32_t>> wanted_widths() {
    auto& store = camera_tiles();
    std::lock_guard hold(store.lock);
    return store.wanted_widths;
}

void close_by_user(CamerasWindow& cameras) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    event.window.windowID = SDL_GetWindowID(cameras.window);
    EXPECT_TRUE(cameras_window_event(cameras, event, nullptr));
}

TEST(CamerasWindow, ClosedByTheUserItStaysClosedUntilTheCamerasChange) {
    e2e::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.problem();
    ::setenv("DISPLAY", display.name().c_str(), 1);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    CamerasWindow cameras;

    set_tiles({1, own_camera_key});
    refresh_cameras_window(cameras, nullptr);
    ASSERT_TRUE(cameras.window);
    int width = 0, height = 0;
    SDL_GetWindowSize(cameras.window, &width, &height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(338, 132));
    // The partner's tile asks for its width; this side's own camera asks for nothing.
    ASSERT_EQ(wanted_widths().size(), 1u);
    EXPECT_EQ(wanted_widths()[0].first, 1);

    close_by_user(cameras);
    EXPECT_FALSE(cameras.window);
    EXPECT_EQ(wanted_widths(), (std::vector<std::pair<std::uint8_t, std::uint32_t>>{{1, 0}}));
    refresh_cameras_window(cameras, nullptr);
    EXPECT_FALSE(cameras.window);

    set_tiles({1, 2, own_camera_key});
    refresh_cameras_window(cameras, nullptr);
    ASSERT_TRUE(cameras.window);
    EXPECT_EQ(cameras.zoom, 1.0);
    SDL_GetWindowSize(cameras.window, &width, &height);
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(504, 132));

    set_tiles({});
    refresh_cameras_window(cameras, nullptr);
    EXPECT_FALSE(cameras.window);
    close_cameras_window(cameras);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
} // namespace wyvel::pair_helper
