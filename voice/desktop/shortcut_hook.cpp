// The shortcut watcher: XInput2 raw key events from the root window (they arrive whatever window
// has the focus), matched against the chord. The chord's main key is grabbed so the focused
// program doesn't receive it; while the grab is active the server sends that key's release only as
// a core event to us, so the grabbed key is followed through core events alone. Keys that
// programs send are left out (key_sources.hpp).
#include "voice/desktop/shortcut_hook.hpp"

#include "core/platform/x11/input_devices.hpp"
#include "voice/desktop/key_names.hpp"
#include "voice/desktop/key_sources.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace wyvel::voice {
namespace {

using Clock = std::chrono::steady_clock;

enum class HookStatus { idle, running, stopped };

struct CustomChord {
    std::vector<Modifier> modifiers; // sorted, no repeats
    std::optional<std::string> key;
    std::vector<std::string> held;
    bool active = false;
    bool main_key_taken = false;
    bool chord_used = false;
};

struct HookState {
    std::mutex mutex;
    HookStatus status = HookStatus::idle;
    ShortcutSink sink;
    std::optional<CustomChord> custom;
    bool control_down = false, windows_down = false, active = false;
    bool grabs_changed = true;
};

HookState& hook() {
    static HookState state;
    return state;
}

bool is_modifier_name(std::string_view name) {
    return modifier_of(name).has_value();
}

std::vector<ShortcutEventKind> builtin_step(HookState& s, KeySym sym, bool down, Clock::time_point) {
    std::vector<ShortcutEventKind> out;
    if (sym == XK_Control_L || sym == XK_Control_R) s.control_down = down;
    else if (sym == XK_Super_L || sym == XK_Super_R) s.windows_down = down;
    else if (sym == XK_Escape) {
        if (down) out.push_back(ShortcutEventKind::escape);
    } else if (sym == XK_space) {
        if (down && s.active) out.push_back(ShortcutEventKind::space);
    } else if (down && s.active) {
        out.push_back(ShortcutEventKind::other_key);
    }
    bool both = s.control_down && s.windows_down;
    if (both && !s.active) {
        s.active = true;
        out.push_back(ShortcutEventKind::pressed);
    } else if (!both && s.active) {
        s.active = false;
        out.push_back(ShortcutEventKind::released);
    }
    return out;
}

std::vector<ShortcutEventKind> custom_step(CustomChord& c, const std::string& name, bool down) {
    std::vector<ShortcutEventKind> out;
    if (!is_key_name(name)) {
        if (down) {
            out.push_back(ShortcutEventKind::other_key);
            if (c.active) {
                c.active = false;
                out.push_back(ShortcutEventKind::released);
            }
        }
        return out;
    }
    bool repeat = down && std::ranges::find(c.held, name) != c.held.end();
    if (repeat) return out;
    if (down) {
        c.held.push_back(name);
        if (name == "Escape") {
            out.push_back(ShortcutEventKind::escape);
        } else {
            bool belongs;
            if (c.key && is_modifier_name(*c.key)) belongs = name == *c.key;
            else {
                auto kind = modifier_of(name);
                belongs = (c.key && name == *c.key) ||
                          (kind && std::ranges::find(c.modifiers, *kind) != c.modifiers.end());
            }
            if (!belongs && !(is_modifier_name(name) && !c.active)) out.push_back(ShortcutEventKind::other_key);
        }
    } else {
        std::erase(c.held, name);
    }
    bool complete;
    if (c.key && is_modifier_name(*c.key)) {
        complete = c.held.size() == 1 && c.held.front() == *c.key;
    } else {
        bool key_held = !c.key || std::ranges::find(c.held, *c.key) != c.held.end();
        bool other = std::ranges::any_of(c.held, [&](const std::string& h) {
            return !is_modifier_name(h) && (!c.key || h != *c.key);
        });
        std::vector<Modifier> kinds;
        for (const auto& h : c.held)
            if (auto k = modifier_of(h)) kinds.push_back(*k);
        std::ranges::sort(kinds);
        kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
        complete = key_held && !other && kinds == c.modifiers;
    }
    bool main_key = c.key && !is_modifier_name(*c.key) && name == *c.key;
    if (complete) {
        if (!c.active) {
            out.push_back(ShortcutEventKind::pressed);
            c.chord_used = true;
            if (down && main_key) c.main_key_taken = true;
        }
        c.active = true;
    } else {
        if (c.active) out.push_back(ShortcutEventKind::released);
        c.active = false;
    }
    if (main_key && c.main_key_taken) c.main_key_taken = down;
    if (c.held.empty()) c.chord_used = false;
    return out;
}

unsigned modifier_mask(const std::vector<Modifier>& modifiers) {
    unsigned mask = 0;
    for (auto m : modifiers) {
        switch (m) {
        case Modifier::control: mask |= ControlMask; break;
        case Modifier::alt: mask |= Mod1Mask; break;
        case Modifier::shift: mask |= ShiftMask; break;
        case Modifier::meta: mask |= Mod4Mask; break;
        }
    }
    return mask;
}

// What the focused program must not see: the custom chord's main key under its modifiers, or the
// space bar under Control+Super. Lock and NumLock are added so the grab holds with either on.
void update_grabs(Display* display, Window root, std::vector<std::pair<KeyCode, unsigned>>& grabbed) {
    for (auto [code, mask] : grabbed) XUngrabKey(display, code, mask, root);
    grabbed.clear();
    KeyCode code = 0;
    unsigned mask = 0;
    {
        auto& s = hook();
        std::lock_guard lock(s.mutex);
        s.grabs_changed = false;
        if (s.custom) {
            if (s.custom->key && !is_modifier_name(*s.custom->key)) {
                if (auto sym = keysym_of(*s.custom->key)) code = XKeysymToKeycode(display, *sym);
                mask = modifier_mask(s.custom->modifiers);
            }
        } else {
            code = XKeysymToKeycode(display, XK_space);
            mask = ControlMask | Mod4Mask;
        }
    }
    if (code == 0) return;
    for (unsigned extra : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}}) {
        XGrabKey(display, code, mask | extra, root, False, GrabModeAsync, GrabModeAsync);
        grabbed.emplace_back(code, mask | extra);
    }
    XSync(display, False);
}

void deliver(const std::vector<ShortcutEventKind>& kinds, const ShortcutSink& sink, Clock::time_point time) {
    if (!sink) return;
    for (auto kind : kinds) sink(ShortcutEvent{kind, time});
}

struct StartHandOff {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> installed;
};

void run_hook(std::shared_ptr<StartHandOff> handoff) {
    pthread_setname_np(pthread_self(), "keyboard hook");
    auto report = [&](bool installed) {
        std::lock_guard lock(handoff->mutex);
        handoff->installed = installed;
        handoff->changed.notify_all();
    };
    Display* display = XOpenDisplay(nullptr);
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 2;
    bool ok = display && XQueryExtension(display, "XInputExtension", &opcode, &event, &error) &&
              XIQueryVersion(display, &major, &minor) == Success;
    Window root = ok ? DefaultRootWindow(display) : 0;
    if (ok) {
        unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask_bits, XI_RawKeyPress);
        XISetMask(mask_bits, XI_RawKeyRelease);
        // A new master brings XTest devices of its own.
        unsigned char device_bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(device_bits, XI_HierarchyChanged);
        XIEventMask masks[] = {{XIAllMasterDevices, sizeof mask_bits, mask_bits},
                               {XIAllDevices, sizeof device_bits, device_bits}};
        ok = XISelectEvents(display, root, masks, 2) == Success;
        XSync(display, False);
    }
    {
        auto& s = hook();
        std::lock_guard lock(s.mutex);
        if (s.status != HookStatus::stopped) s.status = ok ? HookStatus::running : HookStatus::stopped;
        if (!ok) {
            s.custom.reset();
            s.sink = nullptr;
        }
    }
    report(ok);
    if (!ok) {
        if (display) XCloseDisplay(display);
        return;
    }
    std::vector<std::pair<KeyCode, unsigned>> grabbed;
    KeySources sources(platform::xtest_devices(display));
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    for (;;) {
        {
            auto& s = hook();
            std::unique_lock lock(s.mutex);
            bool changed = s.grabs_changed;
            lock.unlock();
            if (changed) update_grabs(display, root, grabbed);
        }
        if (XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            int polled = poll(&fd, 1, 100);
            if (polled < 0 || (fd.revents & (POLLHUP | POLLERR))) break;
            if (XPending(display) == 0 && polled == 0) continue;
        }
        XEvent ev;
        XNextEvent(display, &ev);
        const unsigned grabbed_code = grabbed.empty() ? 0 : grabbed.front().first;
        std::optional<UserKey> key;
        bool cookie = false;
        if (ev.type == KeyPress || ev.type == KeyRelease) {
            key = sources.user_key({.raw = false, .code = ev.xkey.keycode, .down = ev.type == KeyPress,
                                    .send_event = ev.xkey.send_event != False},
                                   grabbed_code);
        } else if (ev.type == GenericEvent && ev.xcookie.extension == opcode && XGetEventData(display, &ev.xcookie)) {
            cookie = true;
            if (ev.xcookie.evtype == XI_RawKeyPress || ev.xcookie.evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
                key = sources.user_key({.raw = true, .code = static_cast<unsigned>(raw->detail),
                                        .down = ev.xcookie.evtype == XI_RawKeyPress, .source = raw->sourceid},
                                       grabbed_code);
            } else if (ev.xcookie.evtype == XI_HierarchyChanged) {
                sources.set_synthetic(platform::xtest_devices(display));
            }
        }
        if (key) {
            auto time = Clock::now();
            KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(key->code), 0, 0);
            auto& s = hook();
            std::vector<ShortcutEventKind> kinds;
            ShortcutSink sink;
            {
                std::lock_guard lock(s.mutex);
                if (s.status == HookStatus::running) {
                    kinds = s.custom ? custom_step(*s.custom, key_name_for_keysym(sym), key->down)
                                     : builtin_step(s, sym, key->down, time);
                    sink = s.sink;
                }
            }
            deliver(kinds, sink, time);
        }
        if (cookie) XFreeEventData(display, &ev.xcookie);
    }
    // The display went away: the hook is dead, and the helper's upkeep notices.
    auto& s = hook();
    std::lock_guard lock(s.mutex);
    s.status = HookStatus::stopped;
    s.custom.reset();
    s.sink = nullptr;
}

} // namespace

std::expected<void, std::string> set_shortcut(ShortcutKey key, const std::optional<CustomKeys>& custom,
                                              ShortcutSink sink) {
    if (key == ShortcutKey::custom && !custom) return std::unexpected("Record a shortcut in Settings › Dictation.");
    std::optional<CustomChord> chord;
    if (key == ShortcutKey::custom) {
        chord.emplace();
        chord->modifiers = custom->modifiers;
        std::ranges::sort(chord->modifiers);
        chord->modifiers.erase(std::unique(chord->modifiers.begin(), chord->modifiers.end()), chord->modifiers.end());
        chord->key = custom->key;
    }
    auto& s = hook();
    {
        std::lock_guard lock(s.mutex);
        s.sink = std::move(sink);
        s.custom = std::move(chord);
        s.active = false;
        s.grabs_changed = true;
        if (s.status == HookStatus::running) return {};
        s.status = HookStatus::idle;
        s.control_down = s.windows_down = false;
    }
    auto handoff = std::make_shared<StartHandOff>();
    try {
        std::thread(run_hook, handoff).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("The keyboard hook couldn't start ({}).", e.what()));
    }
    std::unique_lock lock(handoff->mutex);
    bool answered = handoff->changed.wait_for(lock, std::chrono::seconds(5), [&] { return handoff->installed.has_value(); });
    if (!answered || !*handoff->installed)
        return std::unexpected(
            "The X display didn't let Quenlo see the shortcut. Check that Quenlo runs in an X11 session, then restart Quenlo.");
    return {};
}

bool hook_is_running() {
    auto& s = hook();
    std::lock_guard lock(s.mutex);
    return s.status == HookStatus::running;
}

} // namespace wyvel::voice
