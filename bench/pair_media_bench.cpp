// Frames per second and glass-to-glass latency of a 1920x1080 test picture from a host helper to
// a guest helper's viewer, over real WebRTC on this machine, and the CPU each helper spends on it.
//
// Latency: the test picture's stripes move 8 pixels a frame, 30 frames a second, so where they stand
// in the viewer tells which frame it shows; the host's log says when frame 0 was made.
//   build/bin/pair_media_bench [seconds]

#include "bench/process_cpu.hpp"
#include "tests/fakes/pair_daemon/fake_pair_daemon.hpp"
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/virtual_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include <regex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using wyvel::e2e::Child;
using wyvel::e2e::ChildOptions;
using wyvel::bench::process_cpu_seconds;

namespace {

// The last "flowing" figure the log holds for `name`, or -1.
long long last_figure(const std::string& log, const std::string& name) {
    static const std::regex flowing("flowing peer=\\d+[^\\n]*");
    long long value = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), flowing); it != std::sregex_iterator(); ++it) {
        const auto line = it->str();
        std::smatch m;
        if (std::regex_search(line, m, std::regex(" " + name + "=(\\d+)"))) value = std::stoll(m[1]);
    }
    return value;
}

// When the host made frame 0: the time stamp of its "sharing the screen" line.
std::optional<std::chrono::system_clock::time_point> first_frame_time(const std::string& log) {
    std::smatch m;
    if (!std::regex_search(log, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{6})Z +INFO wyvel_pair::screen: sharing the screen)")))
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::microseconds(std::stoll(m[7]));
}

// The frame number (modulo 30) that a row of the viewer shows, from where its first stripe starts.
std::optional<int> shown_frame(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    const int width = attributes.width, row = attributes.height / 2;
    XImage* image = XGetImage(display, window, 0, row, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    // The picture is fitted to the window; at 16:9 it fills it.
    const double scale = static_cast<double>(width) / 1920.0;
    std::optional<int> frame;
    bool was_light = (XGetPixel(image, 0, 0) & 0xFF) > 120;
    for (int x = 1; x < width && !frame; ++x) {
        const bool light = (XGetPixel(image, x, 0) & 0xFF) > 120;
        if (light && !was_light) {
            // Light starts where (x + 8n) mod 240 == 120.
            const double edge = x / scale;
            const double shift = std::fmod(120.0 - edge + 2400.0, 240.0);
            frame = static_cast<int>(std::lround(shift / 8.0)) % 30;
        }
        was_light = light;
    }
    XDestroyImage(image);
    return frame;
}

Window find_window(Display* display, Window root, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, root, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match) return root;
    }
    Window parent, top, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, root, &top, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_window(display, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    wyvel::e2e::VirtualDisplay host_display, guest_display;
    if (!host_display.ready() || !guest_display.ready()) {
        fmt::print(stderr, "can't run: {}{}\n", host_display.problem(), guest_display.problem());
        return 1;
    }
    wyvel::testing::TempFolder temp;
    wyvel::fakes::FakePairDaemon daemon;
    const auto host_socket = daemon.add_side(
        "host", temp.path(), R"({"t":"start","role":"host","you":0,"peers":[[1,"Bo"]],"iceServers":[],"hostSharing":true})");
    const auto guest_socket = daemon.add_side(
        "guest", temp.path(), R"({"t":"start","role":"guest","you":1,"peers":[[0,"Ada"]],"iceServers":[],"hostSharing":true})");
    daemon.relay("host", "guest");
    Child host({{WYVEL_PAIR_PATH},
                {{"WYVEL_SOCKET", host_socket.string()}, {"DISPLAY", host_display.name()}, {"WYVEL_PAIR_TEST_PATTERN", ""}},
                {}});
    Child guest({{WYVEL_PAIR_PATH}, {{"WYVEL_SOCKET", guest_socket.string()}, {"DISPLAY", guest_display.name()}}, {}});
    // The first report after media flows starts the measurement, the last one ends it.
    if (!wyvel::e2e::eventually([&] { return last_figure(guest.err(), "video_in") > 0; }, 60s)) {
        fmt::print(stderr, "no media arrived:\n{}\n{}\n", host.err(), guest.err());
        return 1;
    }
    // Latency, sampled early: the host's frame clock drifts from the wall clock as the call goes on.
    std::vector<double> latencies;
    const auto first = first_frame_time(host.err());
    Display* display = XOpenDisplay(guest_display.name().c_str());
    const Window viewer = display ? find_window(display, DefaultRootWindow(display), "Ada's screen") : 0;
    for (int sample = 0; first && viewer && sample < 40; ++sample) {
        const auto at = std::chrono::system_clock::now();
        auto frame = shown_frame(display, viewer);
        if (frame) {
            const double made = std::chrono::duration<double, std::milli>(at - *first).count() / 33.333;
            const double behind = std::fmod(made - *frame + 3000.0, 30.0);
            latencies.push_back(behind * 33.333);
        }
        std::this_thread::sleep_for(97ms);
    }
    if (display) XCloseDisplay(display);
    std::ranges::sort(latencies);

    const auto start_in = last_figure(guest.err(), "video_in");
    const auto start_out = last_figure(host.err(), "video_out");
    const double host_cpu = process_cpu_seconds(host.pid()), guest_cpu = process_cpu_seconds(guest.pid());
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Reports come every 10 s: wait for one that lies past the measured span.
    wyvel::e2e::eventually([&] { return last_figure(guest.err(), "video_in") > start_in; }, 15s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const auto frames_in = last_figure(guest.err(), "video_in") - start_in;
    const auto frames_out = last_figure(host.err(), "video_out") - start_out;
    fmt::print("1920x1080 test picture, host to guest over WebRTC on 127.0.0.1, {:.0f} s\n", wall);
    fmt::print("  frames sent per second:     {:.1f}\n", static_cast<double>(frames_out) / wall);
    fmt::print("  frames shown per second:    {:.1f}\n", static_cast<double>(frames_in) / wall);
    if (!latencies.empty())
        fmt::print("  glass-to-glass latency:     {:.0f} ms median, {:.0f} ms at the 90th percentile ({} samples)\n",
                   latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10], latencies.size());
    else
        fmt::print("  glass-to-glass latency:     not measured (no viewer window or no first frame in the log)\n");
    fmt::print("  host helper CPU:            {:.0f} %\n", 100 * (process_cpu_seconds(host.pid()) - host_cpu) / wall);
    fmt::print("  guest helper CPU:           {:.0f} %\n", 100 * (process_cpu_seconds(guest.pid()) - guest_cpu) / wall);
    daemon.send("host", R"({"t":"end"})");
    daemon.send("guest", R"({"t":"end"})");
    host.wait(20s);
    guest.wait(20s);
    return 0;
}
