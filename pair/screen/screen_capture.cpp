#include "pair/screen/screen_capture.hpp"

#include "core/base/log.hpp"
#include "pair/windows/ui_font.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <vector>

namespace wyvel::pair_helper {

namespace {

constexpr std::string_view log_target = "wyvel_pair::screen";
constexpr auto step = std::chrono::nanoseconds(33'333'000);

void answer(const CaptureStart& start, bool running) { start.report(call_event::CaptureAnswer{start.generation, running}); }

FrameState frame_state(const CaptureStart& start) {
    FrameState state;
    state.hiding = start.hiding;
    state.status = start.status;
    state.running = [start] { answer(start, true); };
    state.locate = [](int w, int h, std::optional<Hint> hint) {
        return pick_monitor(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), hint);
    };
    state.font = load_ui_font();
    return state;
}

// The window's frame on the desktop, its decorations included; none once it is gone.
std::optional<SharedArea> window_frame(Display* display, Window window) {
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return std::nullopt;
    return SharedArea{static_cast<double>(x), static_cast<double>(y), static_cast<double>(attributes.width),
                      static_cast<double>(attributes.height)};
}

// One window, read from the display as it stands; hidden windows are never blanked in it.
void run_window_capture(const CaptureStart& start, const std::atomic<bool>& stop) {
    Display* display = XOpenDisplay(nullptr);
    const auto window = static_cast<Window>(start.source->id);
    if (!display || !window_frame(display, window)) {
        if (display) XCloseDisplay(display);
        log::warn(log_target, "the picked screen or window is gone");
        return;
    }
    auto state = frame_state(start);
    state.single_window = true;
    state.locate = [display, window](int, int, std::optional<Hint>) { return window_frame(display, window); };
    bool shown = false;
    while (!stop.load()) {
        const auto began = std::chrono::steady_clock::now();
        auto frame = window_frame(display, window);
        XImage* image = frame ? XGetImage(display, window, 0, 0, static_cast<unsigned>(frame->width),
                                          static_cast<unsigned>(frame->height), AllPlanes, ZPixmap)
                              : nullptr;
        if (image && image->bits_per_pixel == 32) {
            CapturedPicture picture{reinterpret_cast<const std::uint8_t*>(image->data), image->width, image->height,
                                    image->bytes_per_line, PixelLayout::bgrx,
                                    Hint{static_cast<long>(frame->x), static_cast<long>(frame->y)}};
            if (GstSample* sample = handle_frame(state, picture)) {
                start.feed->push(sample);
                gst_sample_unref(sample);
            }
            shown = true;
        } else if (!frame && shown) {
            log::warn(log_target, "screen capture failed", {{"error", "the shared window is gone"}});
            if (image) XDestroyImage(image);
            break;
        }
        if (image) XDestroyImage(image);
        std::this_thread::sleep_until(began + step);
    }
    XCloseDisplay(display);
}

void run_test_picture(const CaptureStart& start, const std::atomic<bool>& stop) {
    constexpr int width = 1920, height = 1080;
    {
        std::lock_guard hold(start.status->lock);
        start.status->area = pick_monitor(width, height, std::nullopt);
        // No display at all: the picture is the whole of a screen of its own size.
        if (!start.status->area) start.status->area = SharedArea{0, 0, width, height};
    }
    auto state = frame_state(start);
    auto area = start.status->area;
    state.locate = [area](int, int, std::optional<Hint>) { return area; };
    std::vector<std::uint8_t> planes(width * height * 3 / 2);
    for (std::uint64_t n = 0; !stop.load(); ++n) {
        const auto began = std::chrono::steady_clock::now();
        test_picture(planes.data(), planes.data() + width * height, planes.data() + width * height * 5 / 4, width, height, n);
        if (GstSample* sample = handle_frame(state, {planes.data(), width, height, width, PixelLayout::i420, std::nullopt})) {
            start.feed->push(sample);
            gst_sample_unref(sample);
        }
        std::this_thread::sleep_until(began + step);
    }
}

// The whole root window through shared memory, or the picked screen's part of it.
void run_display_capture(const CaptureStart& start, const std::atomic<bool>& stop) {
    Display* display = XOpenDisplay(nullptr);
    if (!display || !XShmQueryExtension(display)) {
        if (display) XCloseDisplay(display);
        log::error(log_target, "couldn't start the screen capturer");
        return;
    }
    auto monitors = list_monitors();
    std::optional<MonitorInfo> monitor;
    if (start.source) {
        const auto index = start.source->id;
        if (index == 0 || index > monitors.size()) {
            log::warn(log_target, "the picked screen or window is gone");
            XCloseDisplay(display);
            return;
        }
        monitor = monitors[index - 1];
    } else if (!monitors.empty()) {
        monitor = monitors.front();
    }
    const int screen = DefaultScreen(display);
    const int x = monitor ? static_cast<int>(monitor->x) : 0;
    const int y = monitor ? static_cast<int>(monitor->y) : 0;
    const int width = monitor ? static_cast<int>(monitor->pixel_width) : DisplayWidth(display, screen);
    const int height = monitor ? static_cast<int>(monitor->pixel_height) : DisplayHeight(display, screen);
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                    ZPixmap, nullptr, &shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image || image->bits_per_pixel != 32) {
        if (image) XDestroyImage(image);
        XCloseDisplay(display);
        log::error(log_target, "couldn't start the screen capturer");
        return;
    }
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height), IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(display, &shm);
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    auto state = frame_state(start);
    state.scale = screen_scale(display);
    while (!stop.load()) {
        const auto began = std::chrono::steady_clock::now();
        if (XShmGetImage(display, DefaultRootWindow(display), image, x, y, AllPlanes)) {
            CapturedPicture picture{reinterpret_cast<const std::uint8_t*>(image->data), width, height, image->bytes_per_line,
                                    PixelLayout::bgrx, Hint{x, y}};
            if (GstSample* sample = handle_frame(state, picture)) {
                start.feed->push(sample);
                gst_sample_unref(sample);
            }
        }
        std::this_thread::sleep_until(began + step);
    }
    XShmDetach(display, &shm);
    shmdt(shm.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    XCloseDisplay(display);
}

} // namespace

void test_picture(std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int width, int height, std::uint64_t n) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        row[static_cast<std::size_t>(x)] = ((static_cast<std::uint64_t>(x) + 8 * n) / 120) % 2 ? 210 : 30;
    for (int r = 0; r < height; ++r) std::memcpy(y + static_cast<std::size_t>(r) * static_cast<std::size_t>(width), row.data(), row.size());
    const int cw = width / 2;
    for (int r = 0; r < height / 2; ++r) {
        std::memset(u + static_cast<std::size_t>(r) * static_cast<std::size_t>(cw), (r % 64) + 90, static_cast<std::size_t>(cw));
        std::memset(v + static_cast<std::size_t>(r) * static_cast<std::size_t>(cw), 160, static_cast<std::size_t>(cw));
    }
}

StopHandle start_capture_thread(CaptureStart start) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread([start = std::move(start), stop] {
        pthread_setname_np(pthread_self(), "pair-screen");
        if (start.source && start.source->kind == api::pair::SourceKind::window) run_window_capture(start, *stop);
        else if (std::getenv("WYVEL_PAIR_TEST_PATTERN")) run_test_picture(start, *stop);
        else run_display_capture(start, *stop);
        answer(start, false);
    }).detach();
    return stop;
}

} // namespace wyvel::pair_helper
