#include "pair/control/local_input_watch.hpp"

#include "core/base/log.hpp"
#include "core/platform/x11/input_devices.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

namespace wyvel::pair_helper {

namespace {

constexpr std::string_view log_target = "wyvel_pair::input";
// An echo not seen by then never comes (the server merged or dropped it).
constexpr auto echo_life = std::chrono::seconds(2);
// A guest types and moves far slower than this fills.
constexpr std::size_t ledger_bound = 4096;

// How often the pointer's place is looked at, for moves no raw event reports.
constexpr auto pointer_poll = std::chrono::milliseconds(50);

const auto process_start = std::chrono::steady_clock::now();
std::atomic<std::int64_t> last_local{0};
std::atomic<bool> display_gone{false};

struct Echo {
    EchoKind kind;
    unsigned detail;
    std::chrono::steady_clock::time_point at;
};

struct Ledger {
    std::mutex lock;
    std::deque<Echo> echoes;
};

Ledger& ledger() {
    static Ledger one;
    return one;
}

bool take_echo(EchoKind kind, unsigned detail, std::chrono::steady_clock::time_point at) {
    auto& book = ledger();
    std::lock_guard hold(book.lock);
    while (!book.echoes.empty() && at - book.echoes.front().at > echo_life) book.echoes.pop_front();
    for (auto it = book.echoes.begin(); it != book.echoes.end(); ++it)
        if (it->kind == kind && it->detail == detail) {
            book.echoes.erase(it);
            return true;
        }
    return false;
}

void watch(Display* display, int opcode) {
    const auto synthetic_sources = platform::xtest_devices(display);

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XFlush(display);
    std::optional<std::pair<int, int>> seen;
    while (!display_gone.load()) {
        while (XPending(display) > 0 && !display_gone.load()) {
            XEvent event;
            XNextEvent(display, &event);
            auto& cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != opcode || !XGetEventData(display, &cookie)) continue;
            const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
            const bool synthetic = synthetic_sources.contains(raw->sourceid);
            const auto now = std::chrono::steady_clock::now();
            if (cookie.evtype == XI_RawKeyPress) note_raw_event(EchoKind::key, static_cast<unsigned>(raw->detail), synthetic, now);
            else if (cookie.evtype == XI_RawButtonPress) note_raw_event(EchoKind::button, static_cast<unsigned>(raw->detail), synthetic, now);
            // XTest moves bring no raw motion; the pointer's place below covers them.
            else if (cookie.evtype == XI_RawMotion && !synthetic) note_raw_event(EchoKind::motion, 0, false, now);
            XFreeEventData(display, &cookie);
        }
        pollfd wait{ConnectionNumber(display), POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(pointer_poll.count()));
        if (display_gone.load()) break;
        Window root, child;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask)) continue;
        const auto at = std::make_pair(x, y);
        if (seen && *seen != at) note_raw_event(EchoKind::motion, pointer_detail(x, y), true, std::chrono::steady_clock::now());
        seen = at;
    }
}

} // namespace

unsigned pointer_detail(int x, int y) {
    return (static_cast<unsigned>(x) & 0xFFFFu) << 16 | (static_cast<unsigned>(y) & 0xFFFFu);
}

std::int64_t ms_since_start(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at - process_start).count();
}

std::int64_t last_local_input_ms() { return last_local.load(std::memory_order_relaxed); }

void expect_echo(EchoKind kind, unsigned detail) {
    auto& book = ledger();
    std::lock_guard hold(book.lock);
    if (book.echoes.size() >= ledger_bound) book.echoes.pop_front();
    book.echoes.push_back({kind, detail, std::chrono::steady_clock::now()});
}

void note_raw_event(EchoKind kind, unsigned detail, bool synthetic, std::chrono::steady_clock::time_point at) {
    if (synthetic && take_echo(kind, detail, at)) return;
    last_local.store(std::max<std::int64_t>(ms_since_start(at), 1), std::memory_order_relaxed);
}

void start_local_input_watch() {
    static std::once_flag once;
    std::call_once(once, [] {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(display, &major, &minor) != Success) {
            log::warn(log_target, "no XInput2, so the host's own input goes unseen");
            XCloseDisplay(display);
            return;
        }
        // A display that goes away ends the watch, not the process: the default handler would
        // exit, so the process-wide one only reports, and each display's exit handler decides.
        XSetIOErrorHandler([](Display*) { return 0; });
        XSetIOErrorExitHandler(display, [](Display*, void*) { display_gone.store(true); }, nullptr);
        std::thread([display, opcode] {
            pthread_setname_np(pthread_self(), "pair-hooks");
            watch(display, opcode);
        }).detach();
    });
}

} // namespace wyvel::pair_helper
