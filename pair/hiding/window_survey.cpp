#include "pair/hiding/window_survey.hpp"

#include "core/base/utf8.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <unistd.h>

namespace wyvel::pair_helper {

namespace {

// Our own programs, spelt with a dash or an underscore: never taken for an app on the list.
constexpr std::string_view own_programs[] = {"wyvel-pair", "wyvel_pair", "quenlo-app", "quenlo_app", "quenlo",
                                             "wyvel-voice", "wyvel_voice"};

std::string_view without_exe(std::string_view name) {
    while (name.ends_with(".exe")) name.remove_suffix(4);
    return name;
}

std::optional<std::vector<unsigned long>> cardinals(Display* display, Window window, const char* property) {
    Atom atom = XInternAtom(display, property, True);
    if (atom == None) return std::nullopt;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::vector<unsigned long> out;
    if (format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + count);
    }
    XFree(data);
    return out;
}

std::string window_title(Display* display, Window window) {
    Atom name = XInternAtom(display, "_NET_WM_NAME", True);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", True);
    if (name != None && utf8 != None) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
            data) {
            std::string title(reinterpret_cast<char*>(data), count);
            XFree(data);
            return utf8_lossy(title);
        }
    }
    char* plain = nullptr;
    std::string title;
    if (XFetchName(display, window, &plain) && plain) {
        title = utf8_lossy(plain);
        XFree(plain);
    }
    return title;
}

std::string process_file_name(unsigned long pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : exe.filename().string();
}

// Topmost first: the window manager's stacking list, else the root's children.
std::vector<Window> top_level_windows(Display* display) {
    const Window root = DefaultRootWindow(display);
    std::vector<Window> out;
    if (auto stacking = cardinals(display, root, "_NET_CLIENT_LIST_STACKING"); stacking && !stacking->empty()) {
        out.assign(stacking->rbegin(), stacking->rend());
        return out;
    }
    Window parent, top, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &top, &parent, &children, &count) && children) {
        out.assign(children, children + count);
        std::ranges::reverse(out);
        XFree(children);
    }
    return out;
}

bool is_shown(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
    Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", True);
    if (auto state = cardinals(display, window, "_NET_WM_STATE"); state && hidden != None)
        if (std::ranges::find(*state, static_cast<unsigned long>(hidden)) != state->end()) return false;
    return true;
}

struct Owner {
    std::optional<unsigned long> pid;
    std::string file_name;
};

Owner owner_of(Display* display, Window window) {
    auto pid = cardinals(display, window, "_NET_WM_PID");
    if (!pid || pid->empty()) return {};
    return {pid->front(), process_file_name(pid->front())};
}

template <class F>
void with_display(F f) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    f(display);
    XCloseDisplay(display);
}

} // namespace

AppMatch match_app_name(std::string_view file_name, const std::vector<std::string>& apps) {
    const auto stem = without_exe(file_name);
    for (auto own : own_programs)
        if (equals_ignoring_ascii_case(stem, own)) return {true, false};
    for (const auto& app : apps)
        if (equals_ignoring_ascii_case(stem, without_exe(app))) return {false, true};
    return {};
}

std::vector<VisibleWindow> survey_visible_windows(const std::vector<std::string>& hidden_apps, bool hide_own) {
    std::vector<VisibleWindow> out;
    with_display([&](Display* display) {
        const auto self = static_cast<unsigned long>(::getpid());
        std::map<unsigned long, Owner> owners;
        for (Window window : top_level_windows(display)) {
            if (!is_shown(display, window)) continue;
            auto owner = owner_of(display, window);
            if (owner.pid && *owner.pid == self) continue;
            const auto match = match_app_name(owner.file_name, hidden_apps);
            int x = 0, y = 0;
            Window child;
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, window, &attributes) ||
                !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child))
                continue;
            // The window manager's frame belongs to the window on screen.
            long left = 0, right = 0, top = 0, bottom = 0;
            if (auto extents = cardinals(display, window, "_NET_FRAME_EXTENTS"); extents && extents->size() == 4) {
                left = static_cast<long>((*extents)[0]);
                right = static_cast<long>((*extents)[1]);
                top = static_cast<long>((*extents)[2]);
                bottom = static_cast<long>((*extents)[3]);
            }
            VisibleWindow entry;
            entry.app = std::string(without_exe(owner.file_name));
            entry.window = window;
            entry.x = static_cast<double>(x - left);
            entry.y = static_cast<double>(y - top);
            entry.width = static_cast<double>(attributes.width + left + right);
            entry.height = static_cast<double>(attributes.height + top + bottom);
            entry.own = match.own;
            entry.hide = (hide_own && match.own) || match.listed;
            out.push_back(std::move(entry));
        }
    });
    return out;
}

std::optional<std::vector<std::uint64_t>> hidden_windows_changed(const std::optional<std::vector<VisibleWindow>>& windows,
                                                                 std::optional<std::vector<std::uint64_t>>& last_sent) {
    if (!windows) {
        last_sent.reset();
        return std::nullopt;
    }
    std::vector<std::uint64_t> ids;
    for (const auto& window : *windows)
        if (window.opaque && window.hide) ids.push_back(window.window);
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (last_sent == ids) return std::nullopt;
    last_sent = ids;
    return ids;
}

std::vector<Source> list_windows(const std::vector<std::string>& hidden_apps) {
    std::vector<Source> out;
    with_display([&](Display* display) {
        const auto self = static_cast<unsigned long>(::getpid());
        for (Window window : top_level_windows(display)) {
            auto title = window_title(display, window);
            if (trim_unicode_space(title).empty()) continue;
            auto owner = owner_of(display, window);
            const auto match = match_app_name(owner.file_name, hidden_apps);
            if (match.own || (owner.pid && *owner.pid == self)) continue;
            Source source;
            source.kind = api::pair::SourceKind::window;
            source.id = window;
            source.title = std::move(title);
            source.app = owner.file_name;
            source.hidden = match.listed;
            out.push_back(std::move(source));
        }
    });
    return out;
}

ForegroundOwner foreground_owner(Display* display) {
    const Window root = DefaultRootWindow(display);
    Window front = None;
    if (auto active = cardinals(display, root, "_NET_ACTIVE_WINDOW")) {
        if (!active->empty()) front = active->front();
    } else {
        int revert = 0;
        XGetInputFocus(display, &front, &revert);
        // A window manager parks the focus on its own window while no client has it.
        auto parked = cardinals(display, root, "_NET_SUPPORTING_WM_CHECK");
        if (front == PointerRoot || (parked && !parked->empty() && parked->front() == front)) front = None;
    }
    if (front == None || front == root) return {};
    auto owner = owner_of(display, front);
    return {true, owner.pid, owner.file_name};
}

} // namespace wyvel::pair_helper
