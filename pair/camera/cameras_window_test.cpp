// The cameras window on an X display of the test's own: it opens for the partners' cameras, asks
// for their size, and stays closed after the user closes it until the cameras change.

#include "pair/camera/camera_pictures.hpp"
#include "pair/camera/cameras_window.hpp"
#include "pair/windows/window_thread.hpp"
#include "tests/support/virtual_display.hpp"

#include <SDL2/SDL_syswm.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <X11/Xlib.h>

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

// Whoever finds the window by its title as it opens (the window manager, a test, a screen
// reader) must still hold it after the first paint: the window is never made again.
TEST(CamerasWindow, TheWindowThatOpensIsTheOnePainted) {
    e2e::VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.problem();
    ::setenv("DISPLAY", display.name().c_str(), 1);
    set_window_kit_hints();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    Display* watcher = XOpenDisplay(display.name().c_str());
    ASSERT_NE(watcher, nullptr);
    XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
    XSync(watcher, False);

    CamerasWindow cameras;
    set_tiles({1});
    refresh_cameras_window(cameras, nullptr);
    ASSERT_TRUE(cameras.window);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(cameras.window, &info));
    const auto painted = static_cast<unsigned long>(info.info.x11.window);
    XSync(watcher, False);
    // Ids of one client share their high bits; the window manager's frames are left out.
    const unsigned long client_bits = ~0x1FFFFFUL;
    std::set<unsigned long> made;
    while (XPending(watcher) > 0) {
        XEvent event;
        XNextEvent(watcher, &event);
        if (event.type == CreateNotify && (event.xcreatewindow.window & client_bits) == (painted & client_bits))
            made.insert(event.xcreatewindow.window);
    }
    EXPECT_EQ(made, std::set<unsigned long>{painted});

    XCloseDisplay(watcher);
    close_cameras_window(cameras);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
} // namespace wyvel::pair_helper
