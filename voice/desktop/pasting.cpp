// The X clipboard is served by a thread of ours for as long as we own it; the paste keys go out
// through XTest. The clipboard that was there before a paste is read as text and put back.
#include "voice/desktop/pasting.hpp"

#include "voice/desktop/password_field.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wyvel::voice {
namespace {

using Clock = std::chrono::steady_clock;

// Served in one piece; dictation is far below this.
constexpr std::size_t clipboard_limit = 1 << 20;
constexpr auto owner_wait = std::chrono::seconds(2);
// What a paste saves of the clipboard to put back: images and rich text as well as plain text.
constexpr std::size_t saved_limit = 16 << 20;
constexpr auto taken_wait = std::chrono::seconds(5);

struct SavedTarget {
    Atom target = None, type = None;
    int format = 8;
    unsigned long count = 0;                // items of `format` bits, as the server counts them
    std::vector<unsigned char> data;        // as Xlib hands them over (32-bit items in longs)
};

struct Clipboard {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool usable = false;
    std::deque<std::function<void(Display*, Window)>> jobs;
    std::string text;
    bool secret = false;
    // A clipboard put back after a paste: served target by target as its owner gave it.
    std::vector<SavedTarget> restored;
    bool owned = false;
    bool taken = false; // a program asked for the text since it was put there
    std::uint64_t sequence = 0;
};

Clipboard& clipboard() {
    static Clipboard c;
    return c;
}

struct Atoms {
    Atom clipboard, targets, utf8, text, plain, hint, incoming;
};

void answer_request(Display* display, const Atoms& atoms, const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    Atom property = request.property == None ? request.target : request.property;
    auto& c = clipboard();
    std::string text;
    bool secret, owned;
    std::vector<SavedTarget> restored;
    {
        std::lock_guard lock(c.mutex);
        text = c.text;
        secret = c.secret;
        owned = c.owned;
        if (request.selection == atoms.clipboard) restored = c.restored;
    }
    auto saved = std::ranges::find(restored, request.target, &SavedTarget::target);
    const bool serving = owned && (request.selection == atoms.clipboard || request.selection == XA_PRIMARY);
    if (serving && !restored.empty()) {
        if (request.target == atoms.targets) {
            std::vector<Atom> offered{atoms.targets};
            for (const auto& t : restored) offered.push_back(t.target);
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
            reply.property = property;
        } else if (saved != restored.end()) {
            XChangeProperty(display, request.requestor, property, saved->type, saved->format, PropModeReplace,
                            saved->data.data(), static_cast<int>(saved->count));
            reply.property = property;
        }
    } else if (serving) {
        if (request.target == atoms.targets) {
            std::vector<Atom> offered{atoms.targets, atoms.utf8, XA_STRING, atoms.text, atoms.plain};
            if (secret) offered.push_back(atoms.hint);
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
            reply.property = property;
        } else if (request.target == atoms.utf8 || request.target == XA_STRING || request.target == atoms.text ||
                   request.target == atoms.plain) {
            XChangeProperty(display, request.requestor, property, request.target == atoms.text ? atoms.utf8 : request.target,
                            8, PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
            reply.property = property;
            std::lock_guard lock(c.mutex);
            c.taken = true;
            c.changed.notify_all();
        } else if (request.target == atoms.hint && secret) {
            static const char value[] = "secret";
            XChangeProperty(display, request.requestor, property, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(value), 6);
            reply.property = property;
        }
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
}

void serve_clipboard() {
    pthread_setname_np(pthread_self(), "clipboard");
    auto& c = clipboard();
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;
    Atoms atoms{};
    if (display) {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        atoms = {XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "TARGETS", False),
                 XInternAtom(display, "UTF8_STRING", False), XInternAtom(display, "TEXT", False),
                 XInternAtom(display, "text/plain;charset=utf-8", False),
                 XInternAtom(display, "x-kde-passwordManagerHint", False),
                 XInternAtom(display, "WYVEL_VOICE_CLIPBOARD", False)};
    }
    {
        std::lock_guard lock(c.mutex);
        c.started = true;
        c.usable = display != nullptr;
        c.changed.notify_all();
    }
    if (!display) return;
    for (;;) {
        std::deque<std::function<void(Display*, Window)>> jobs;
        {
            std::lock_guard lock(c.mutex);
            jobs.swap(c.jobs);
        }
        for (auto& job : jobs) job(display, window);
        while (XPending(display) > 0) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == SelectionRequest) {
                answer_request(display, atoms, ev.xselectionrequest);
            } else if (ev.type == SelectionClear && ev.xselectionclear.selection == atoms.clipboard) {
                std::lock_guard lock(c.mutex);
                c.owned = false;
                c.text.clear();
                c.restored.clear();
                ++c.sequence; // someone else wrote the clipboard
            }
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        if (poll(&fd, 1, 20) < 0 || (fd.revents & (POLLHUP | POLLERR))) break;
    }
    // The display went away; the next use starts over with the display there is then.
    std::lock_guard lock(c.mutex);
    c.started = false;
    c.usable = false;
    c.owned = false;
    c.text.clear();
    c.restored.clear();
}

// Runs `job` on the clipboard thread and waits for it, within a limit.
template <class T>
std::optional<T> on_clipboard_thread(std::function<T(Display*, Window)> job) {
    auto& c = clipboard();
    std::unique_lock lock(c.mutex);
    if (!c.started) {
        std::thread(serve_clipboard).detach();
        c.changed.wait_for(lock, owner_wait, [&] { return c.started; });
    }
    if (!c.usable) return std::nullopt;
    auto result = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<bool>(false);
    c.jobs.push_back([job = std::move(job), result, done](Display* d, Window w) {
        auto value = job(d, w);
        auto& cb = clipboard();
        std::lock_guard inner(cb.mutex);
        *result = std::move(value);
        *done = true;
        cb.changed.notify_all();
    });
    c.changed.wait_for(lock, owner_wait, [&] { return *done; });
    return *result;
}

// One target of the current owner, within the wait; nothing for a refusal or data sent in pieces.
std::optional<SavedTarget> convert_target(Display* display, Window window, Atom selection, Atom target,
                                          std::size_t room) {
    Atom property = XInternAtom(display, "WYVEL_VOICE_CLIPBOARD", False);
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XFlush(display);
    auto deadline = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < deadline) {
        XEvent ev;
        if (!XCheckTypedWindowEvent(display, window, SelectionNotify, &ev)) {
            usleep(5 * 1000);
            continue;
        }
        if (ev.xselection.property == None) return std::nullopt;
        SavedTarget saved;
        saved.target = target;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, window, property, 0, static_cast<long>(room / 4), True, AnyPropertyType, &saved.type,
                           &saved.format, &saved.count, &left, &data);
        std::optional<SavedTarget> out;
        if (data && left == 0 && saved.type != XInternAtom(display, "INCR", False) &&
            (saved.format == 8 || saved.format == 16 || saved.format == 32)) {
            std::size_t item = saved.format == 8 ? 1 : saved.format == 16 ? sizeof(short) : sizeof(long);
            saved.data.assign(data, data + saved.count * item);
            out = std::move(saved);
        }
        if (data) XFree(data);
        return out;
    }
    return std::nullopt;
}

// The current clipboard, every target its owner offers (up to the limit), to put back after a
// paste; nothing when there is no owner or it answers nothing.
std::optional<std::vector<SavedTarget>> save_clipboard() {
    auto read = on_clipboard_thread<std::optional<std::vector<SavedTarget>>>(
        [](Display* display, Window window) -> std::optional<std::vector<SavedTarget>> {
            Atom selection = XInternAtom(display, "CLIPBOARD", False);
            Window owner = XGetSelectionOwner(display, selection);
            if (owner == None) return std::nullopt;
            std::vector<SavedTarget> saved;
            if (owner == window) {
                auto& c = clipboard();
                std::lock_guard lock(c.mutex);
                if (!c.owned) return std::nullopt;
                if (!c.restored.empty()) return c.restored;
                SavedTarget text{XInternAtom(display, "UTF8_STRING", False), XInternAtom(display, "UTF8_STRING", False), 8,
                                 c.text.size(), {c.text.begin(), c.text.end()}};
                return std::vector<SavedTarget>{text};
            }
            auto targets = convert_target(display, window, selection, XInternAtom(display, "TARGETS", False), 4096);
            if (!targets || targets->format != 32) return std::nullopt;
            const Atom skipped[] = {XInternAtom(display, "TARGETS", False), XInternAtom(display, "MULTIPLE", False),
                                    XInternAtom(display, "TIMESTAMP", False), XInternAtom(display, "SAVE_TARGETS", False),
                                    XInternAtom(display, "DELETE", False)};
            std::size_t room = saved_limit;
            const auto* atoms = reinterpret_cast<const long*>(targets->data.data());
            for (unsigned long i = 0; i < targets->count && room > 0; ++i) {
                auto target = static_cast<Atom>(atoms[i]);
                if (std::ranges::find(skipped, target) != std::end(skipped)) continue;
                if (std::ranges::find(saved, target, &SavedTarget::target) != saved.end()) continue;
                if (auto one = convert_target(display, window, selection, target, room)) {
                    room -= std::min(room, one->data.size());
                    saved.push_back(std::move(*one));
                }
            }
            if (saved.empty()) return std::nullopt;
            return saved;
        });
    return read ? *read : std::nullopt;
}

// Puts a saved clipboard back, unless something else wrote the clipboard since `sequence`.
void restore_clipboard(std::vector<SavedTarget> saved, std::uint64_t sequence) {
    on_clipboard_thread<bool>([saved = std::move(saved), sequence](Display* display, Window window) {
        auto& c = clipboard();
        {
            std::lock_guard lock(c.mutex);
            if (c.sequence != sequence || !c.owned) return false;
            // The primary selection, which terminals paste, offers the old clipboard's text.
            Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
            auto text = std::ranges::find(saved, utf8, &SavedTarget::target);
            c.text = text == saved.end() ? std::string() : std::string(text->data.begin(), text->data.end());
            c.secret = false;
            c.restored = saved;
            ++c.sequence;
        }
        XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
        XFlush(display);
        return true;
    });
}

std::optional<std::string> proc_line(std::uint32_t pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) return line.substr(key.size());
    return std::nullopt;
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return exe.string();
}

std::optional<std::uint32_t> foreground_pid(Display* display) {
    Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    Atom wm_pid = XInternAtom(display, "_NET_WM_PID", True);
    Window window = 0;
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    if (active != None && XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type,
                                             &format, &count, &left, &data) == Success && data && count == 1)
        window = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    if (window == 0) {
        int revert;
        XGetInputFocus(display, &window, &revert);
        if (window == PointerRoot || window == None) return std::nullopt;
    }
    data = nullptr;
    std::optional<std::uint32_t> pid;
    if (wm_pid != None && XGetWindowProperty(display, window, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                             &left, &data) == Success && data && count == 1)
        pid = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    if (pid == 0u) return std::nullopt;
    return pid;
}

// The process's first top-level window that is on screen, from the window manager's list.
std::optional<Window> shown_window_of(Display* display, std::uint32_t pid) {
    Atom list = XInternAtom(display, "_NET_CLIENT_LIST", True);
    Atom wm_pid = XInternAtom(display, "_NET_WM_PID", True);
    if (list == None || wm_pid == None) return std::nullopt;
    Atom type;
    int format;
    unsigned long count = 0, left;
    unsigned char* data = nullptr;
    std::vector<Window> windows;
    if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                           &left, &data) == Success && data && format == 32)
        windows.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
    if (data) XFree(data);
    for (Window window : windows) {
        data = nullptr;
        std::optional<std::uint32_t> owner;
        if (XGetWindowProperty(display, window, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left,
                               &data) == Success && data && count == 1)
            owner = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        XWindowAttributes attributes;
        if (owner == pid && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
            return window;
    }
    return std::nullopt;
}

bool in_front(Display* display, std::uint32_t pid) {
    return foreground_pid(display) == pid;
}

// Brings the process's window to the front through the window manager, as a pager would.
bool focus_process(std::uint32_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    struct Closer {
        Display* display;
        ~Closer() { XCloseDisplay(display); }
    } closer{display};
    for (int i = 0; i < 10; ++i) {
        if (in_front(display, pid)) return true;
        usleep(30 * 1000);
    }
    auto window = shown_window_of(display, pid);
    if (!window) return false;
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = *window;
    activate.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2; // asked for by the user's tool, not by the window's own program
    activate.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    XFlush(display);
    auto deadline = Clock::now() + std::chrono::milliseconds(800);
    while (Clock::now() < deadline) {
        if (in_front(display, pid)) {
            usleep(60 * 1000);
            return true;
        }
        usleep(20 * 1000);
    }
    return false;
}

// Root, or another user, in front of a helper that is neither: keys we send would act with
// rights the user didn't give us. Unknown counts as such a window.
bool foreground_elevated(std::optional<std::uint32_t> pid) {
    if (!pid) return true;
    auto uids = proc_line(*pid, "Uid:");
    if (!uids) return true;
    unsigned long effective = 0, real = 0;
    if (std::sscanf(uids->c_str(), "%lu %lu", &real, &effective) != 2) return true;
    return effective != geteuid() && geteuid() != 0;
}

const std::array<std::string_view, 12> terminals = {"xterm", "uxterm", "gnome-terminal-server", "konsole", "kitty",
                                                     "alacritty", "wezterm-gui", "foot", "xfce4-terminal", "tilix",
                                                     "urxvt", "terminator"};

bool is_terminal(const std::optional<std::string>& name) {
    if (!name) return false;
    std::string lower = *name;
    std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return std::ranges::find(terminals, lower) != terminals.end();
}

void wait_for_modifiers_up(Display* display) {
    auto deadline = Clock::now() + std::chrono::milliseconds(500);
    const KeySym modifiers[] = {XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Super_L, XK_Super_R, XK_Alt_L, XK_Alt_R};
    while (Clock::now() < deadline) {
        char keys[32];
        XQueryKeymap(display, keys);
        bool held = std::ranges::any_of(modifiers, [&](KeySym sym) {
            KeyCode code = XKeysymToKeycode(display, sym);
            return code != 0 && (keys[code / 8] & (1 << (code % 8)));
        });
        if (!held) return;
        usleep(10 * 1000);
    }
}

void send_paste_keys() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    wait_for_modifiers_up(display);
    auto app = foreground_app();
    // Terminals take Control+V as a literal character; Shift+Insert pastes there.
    bool terminal = is_terminal(app ? app->name : std::nullopt);
    KeyCode modifier = XKeysymToKeycode(display, terminal ? XK_Shift_L : XK_Control_L);
    KeyCode key = XKeysymToKeycode(display, terminal ? XK_Insert : XK_v);
    XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XTestFakeKeyEvent(display, modifier, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

} // namespace

namespace {

// Terminals paste the primary selection with Shift+Insert, so a paste owns both.
std::uint64_t put_on_selections(const std::string& text, bool secret, bool primary_too) {
    if (text.size() > clipboard_limit) return 0;
    auto put = on_clipboard_thread<std::uint64_t>([text, secret, primary_too](Display* display, Window window) -> std::uint64_t {
        auto& c = clipboard();
        Atom selection = XInternAtom(display, "CLIPBOARD", False);
        {
            std::lock_guard lock(c.mutex);
            c.text = text;
            c.secret = secret;
            c.restored.clear();
            c.owned = true;
            c.taken = false;
        }
        XSetSelectionOwner(display, selection, window, CurrentTime);
        bool owned = XGetSelectionOwner(display, selection) == window;
        if (owned && primary_too) {
            XSetSelectionOwner(display, XA_PRIMARY, window, CurrentTime);
            // The paste keys go out on another connection as soon as this returns: a terminal that
            // reads them first would ask the primary selection's old owner.
            XSync(display, False);
        }
        std::lock_guard lock(c.mutex);
        c.owned = owned;
        if (!owned) return 0;
        return ++c.sequence;
    });
    return put.value_or(0);
}

} // namespace

std::uint64_t put_on_clipboard(const std::string& text, bool secret) {
    return put_on_selections(text, secret, false);
}

void copy_text(const std::string& text) {
    put_on_clipboard(text, false);
}

bool paste_text(const std::string& text) {
    auto saved = save_clipboard();
    auto sequence = put_on_selections(text, true, true);
    // Keys without the text on the clipboard would paste whatever was there before.
    if (sequence == 0) return false;
    send_paste_keys();
    if (saved) {
        std::thread([saved = std::move(*saved), sequence]() mutable {
            // An X program fetches a paste when it gets round to the keys, which on a busy desktop
            // can be seconds later: the old clipboard comes back once the text was taken, and
            // after a few seconds even when no program asked for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(750));
            auto& c = clipboard();
            std::unique_lock lock(c.mutex);
            c.changed.wait_for(lock, taken_wait, [&] { return c.taken || c.sequence != sequence; });
            lock.unlock();
            restore_clipboard(std::move(saved), sequence);
        }).detach();
    }
    return true;
}

std::string app_display_name(const std::string& image_path) {
    std::string stem = std::filesystem::path(image_path).stem().string();
    if (stem.empty()) return stem;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(stem);
    icu::UnicodeString first(u, 0, u.moveIndex32(0, 1));
    icu::UnicodeString rest(u, u.moveIndex32(0, 1));
    std::string out;
    first.toUpper().append(rest).toUTF8String(out);
    return out;
}

std::optional<ForegroundApp> foreground_app() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    auto pid = foreground_pid(display);
    XCloseDisplay(display);
    if (!pid) return std::nullopt;
    ForegroundApp app{*pid, std::nullopt};
    if (auto path = process_image_path(*pid)) app.name = app_display_name(*path);
    return app;
}

Delivery deliver_dictation(const std::string& text, const std::optional<ForegroundApp>& stopped_in) {
    auto now = foreground_app();
    Delivery out{{}, now};
    bool moved = stopped_in ? (!now || now->process != stopped_in->process) : now.has_value();
    bool secret = false;
    if (moved) {
        out.result = {DeliveryKind::focus_moved, ""};
    } else if (is_password_field(now ? std::optional(now->process) : std::nullopt)) {
        // Kept from clipboard histories: it was meant for a password field.
        out.result = {DeliveryKind::copied, "it's a password field"};
        secret = true;
    } else if (foreground_elevated(now ? std::optional(now->process) : std::nullopt)) {
        out.result = {DeliveryKind::copied, "the window in front runs as another user"};
    } else if (paste_text(text)) {
        out.result = {DeliveryKind::pasted, ""};
        return out;
    } else {
        out.result = {DeliveryKind::failed, "Quenlo couldn't put the text on the clipboard. Try again."};
        return out;
    }
    if (put_on_clipboard(text, secret) == 0)
        out.result = {DeliveryKind::failed, "Quenlo couldn't put the text on the clipboard. Try again."};
    return out;
}

void paste_into(std::optional<std::uint32_t> target, const std::string& text) {
    bool focused = target && focus_process(*target);
    auto now = foreground_app();
    if (is_password_field(now ? std::optional(now->process) : std::nullopt)) {
        put_on_clipboard(text, true);
        return;
    }
    if (!focused || foreground_elevated(now ? std::optional(now->process) : std::nullopt)) {
        copy_text(text);
        return;
    }
    if (!paste_text(text)) copy_text(text);
}

} // namespace wyvel::voice
