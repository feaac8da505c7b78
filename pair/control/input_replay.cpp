#include "pair/control/input_replay.hpp"

#include "core/base/utf8.hpp"
#include "pair/control/local_input_watch.hpp"
#include "pair/control/marks_store.hpp"
#include "pair/control/shortcut_block.hpp"
#include "pair/hiding/window_survey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace wyvel::pair_helper {

struct GuestInjector {
    Display* display = nullptr;
    std::vector<std::string> protected_apps;
    std::array<bool, 3> held{};  // left, right, middle
    double remainder_x = 0, remainder_y = 0;
    // Keycodes with nothing on them, lent to characters the layout lacks; what each holds now.
    std::vector<std::pair<KeyCode, KeySym>> spares;
    std::size_t next_spare = 0;
};

void GuestInjectorDeleter::operator()(GuestInjector* injector) const {
    if (!injector) return;
    // A button the guest still holds when the call ends would stay down on the host's desktop.
    release_held_buttons(*injector);
    for (auto& [code, sym] : injector->spares) {
        KeySym none = NoSymbol;
        if (sym != NoSymbol) XChangeKeyboardMapping(injector->display, code, 1, &none, 1);
    }
    XCloseDisplay(injector->display);
    delete injector;
}

namespace {

// A few, so a character's key isn't lent again before the client has read its mapping.
constexpr std::size_t spare_count = 8;
// A wheel burst beyond this is a runaway number, not a gesture.
constexpr int wheel_notch_limit = 100;

std::vector<std::pair<KeyCode, KeySym>> find_spares(Display* display) {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(display, &low, &high);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
    std::vector<std::pair<KeyCode, KeySym>> out;
    if (!map) return out;
    for (int code = high; code >= low && out.size() < spare_count; --code) {
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && map[(code - low) * per + i] == NoSymbol;
        if (empty) out.emplace_back(static_cast<KeyCode>(code), NoSymbol);
    }
    XFree(map);
    return out;
}

void send_key(GuestInjector& injector, KeyCode code, bool down) {
    if (down) expect_echo(EchoKind::key, code);
    XTestFakeKeyEvent(injector.display, code, down ? True : False, CurrentTime);
}

void send_button(GuestInjector& injector, unsigned button, bool down) {
    if (down) expect_echo(EchoKind::button, button);
    XTestFakeButtonEvent(injector.display, button, down ? True : False, CurrentTime);
}

KeyCode code_of(GuestInjector& injector, KeySym sym) { return XKeysymToKeycode(injector.display, sym); }

std::vector<KeyCode> modifier_keys(GuestInjector& injector, const Mods& mods) {
    std::vector<KeyCode> keys;
    auto add = [&](bool on, KeySym sym) {
        if (!on) return;
        if (KeyCode code = code_of(injector, sym)) keys.push_back(code);
    };
    add(mods.ctrl, XK_Control_L);
    add(mods.alt, XK_Alt_L);
    add(mods.shift, XK_Shift_L);
    add(mods.meta, XK_Super_L);
    return keys;
}

// Holds the modifiers around `body`, released in reverse order.
template <class F>
void with_modifiers(GuestInjector& injector, const std::vector<KeyCode>& keys, F body) {
    for (auto key : keys) send_key(injector, key, true);
    body();
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) send_key(injector, *key, false);
}

KeySym keysym_of(char32_t c) {
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return c;
    return 0x01000000 | c;
}

// The key and shift level that type `sym` on the current layout, when one does.
std::optional<std::pair<KeyCode, bool>> on_layout(GuestInjector& injector, KeySym sym) {
    const KeyCode code = code_of(injector, sym);
    if (!code) return std::nullopt;
    if (XkbKeycodeToKeysym(injector.display, code, 0, 0) == sym) return std::make_pair(code, false);
    if (XkbKeycodeToKeysym(injector.display, code, 0, 1) == sym) return std::make_pair(code, true);
    return std::nullopt;
}

// A spare key made to type `sym` for a while.
std::optional<KeyCode> lend_spare(GuestInjector& injector, KeySym sym) {
    if (injector.spares.empty()) return std::nullopt;
    for (auto& [code, held] : injector.spares)
        if (held == sym) return code;
    auto& [code, held] = injector.spares[injector.next_spare++ % injector.spares.size()];
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(injector.display, code, 2, both, 1);
    XSync(injector.display, False);
    held = sym;
    return code;
}

void type_char(GuestInjector& injector, char32_t c) {
    KeySym sym;
    if (c == '\n' || c == '\r') sym = XK_Return;
    else if (c == '\t') sym = XK_Tab;
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return;
    else sym = keysym_of(c);
    if (auto key = on_layout(injector, sym)) {
        const Mods shift{.meta = false, .ctrl = false, .alt = false, .shift = key->second};
        with_modifiers(injector, modifier_keys(injector, shift), [&] {
            send_key(injector, key->first, true);
            send_key(injector, key->first, false);
        });
        return;
    }
    if (auto spare = lend_spare(injector, sym)) {
        send_key(injector, *spare, true);
        send_key(injector, *spare, false);
    }
}

std::optional<KeySym> keysym_of_key(const Key& key) {
    switch (key.k) {
    case KeyKind::tab: return XK_Tab;
    case KeyKind::space: return XK_space;
    case KeyKind::enter: return XK_Return;
    case KeyKind::escape: return XK_Escape;
    case KeyKind::backspace: return XK_BackSpace;
    case KeyKind::del: return XK_Delete;
    case KeyKind::navigation: {
        auto nav = key_nav(key);
        if (!nav) return std::nullopt;
        constexpr KeySym syms[] = {XK_Left, XK_Right, XK_Up, XK_Down, XK_Home, XK_End, XK_Prior, XK_Next};
        return syms[static_cast<int>(*nav)];
    }
    case KeyKind::function: {
        auto n = key_function(key);
        if (!n || *n < 1 || *n > 24) return std::nullopt;
        return XK_F1 + (*n - 1);
    }
    case KeyKind::char_key: {
        auto c = key_char(key);
        if (!c || *c >= 0x10000) return std::nullopt;
        return keysym_of(*c);
    }
    }
    return std::nullopt;
}

// Another user's program, or one this helper can't look into, is the host's alone.
std::optional<InputRefusal> foreground_gate(GuestInjector& injector) {
    const auto owner = foreground_owner(injector.display);
    if (!owner.window) return std::nullopt;
    if (!owner.pid || owner.file_name.empty()) return refusal::Elevated{};
    struct stat info{};
    if (::stat(("/proc/" + std::to_string(*owner.pid)).c_str(), &info) != 0) return refusal::Elevated{};
    if (::geteuid() != 0 && info.st_uid != ::geteuid()) return refusal::Elevated{};
    if (match_app_name(owner.file_name, injector.protected_apps).listed) return refusal::Protected{owner.file_name};
    return std::nullopt;
}

void place_pointer(GuestInjector& injector, const SharedArea& area, Fraction at) {
    const auto [x, y] = fraction_to_desktop(area, at);
    const int px = static_cast<int>(std::lround(x)), py = static_cast<int>(std::lround(y));
    expect_echo(EchoKind::motion, pointer_detail(px, py));
    XTestFakeMotionEvent(injector.display, -1, px, py, CurrentTime);
}

int saturate(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

void wheel(GuestInjector& injector, int steps, unsigned forward, unsigned back) {
    const unsigned button = steps > 0 ? forward : back;
    for (int i = 0; i < std::min(std::abs(steps), wheel_notch_limit); ++i) {
        send_button(injector, button, true);
        send_button(injector, button, false);
    }
}

} // namespace

std::string guest_input_notice(const InputRefusal& refusal, const std::string& guest) {
    return std::visit(
        [&](const auto& r) -> std::string {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, refusal::Elevated>)
                return "This window runs as administrator; only you can use it. " + guest +
                       "'s input goes nowhere until you switch windows.";
            else if constexpr (std::is_same_v<T, refusal::Protected>)
                return r.file_name + " is protected in Settings \u203a Rova, so " + guest + "'s input doesn't reach it.";
            else
                return "That shortcut stays on your keyboard; " + guest + " can't use it.";
        },
        refusal);
}

WheelSteps wheel_steps(double& remainder_x, double& remainder_y, double dx, double dy) {
    remainder_x += 3 * dx;
    remainder_y += 3 * dy;
    const double whole_x = std::trunc(remainder_x), whole_y = std::trunc(remainder_y);
    remainder_x -= whole_x;
    remainder_y -= whole_y;
    if (!std::isfinite(remainder_x)) remainder_x = 0;
    if (!std::isfinite(remainder_y)) remainder_y = 0;
    return {saturate(whole_y), saturate(whole_x)};
}

GuestInjectorHandle make_guest_injector(std::vector<std::string> protected_apps) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    GuestInjectorHandle injector(new GuestInjector{});
    injector->display = display;
    injector->protected_apps = std::move(protected_apps);
    injector->spares = find_spares(display);
    start_local_input_watch();
    return injector;
}

std::optional<InputRefusal> inject_guest_input(GuestInjector& injector, const Input& input, const SharedArea& area) {
    if (const auto* move = std::get_if<input::Move>(&input)) {
        place_pointer(injector, area, move->at);
        XFlush(injector.display);
        return std::nullopt;
    }
    if (auto refused = foreground_gate(injector)) return refused;
    auto refused = std::visit(
        [&](const auto& record) -> std::optional<InputRefusal> {
            using T = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<T, input::Button>) {
                place_pointer(injector, area, record.at);
                constexpr unsigned buttons[] = {1, 3, 2};
                const auto index = static_cast<std::size_t>(record.button);
                auto press = [&] { send_button(injector, buttons[index], record.down); };
                // A release carries no modifiers: they were let go right after the press.
                if (record.down) with_modifiers(injector, modifier_keys(injector, record.mods), press);
                else press();
                injector.held[index] = record.down;
            } else if constexpr (std::is_same_v<T, input::Scroll>) {
                const auto steps = wheel_steps(injector.remainder_x, injector.remainder_y, record.dx, record.dy);
                // A positive amount scrolls down and right, as the viewer's wheel does.
                wheel(injector, steps.vertical, 5, 4);
                wheel(injector, steps.horizontal, 7, 6);
            } else if constexpr (std::is_same_v<T, input::Text>) {
                for (std::size_t at = 0; at < record.text.size();) type_char(injector, next_scalar(record.text, at));
            } else if constexpr (std::is_same_v<T, input::Press>) {
                const auto chord = translate_chord(record.chord, record.from);
                if (blocked_shortcut(chord)) return refusal::Shortcut{};
                const auto sym = keysym_of_key(chord.key);
                const KeyCode code = sym ? code_of(injector, *sym) : 0;
                if (code)
                    with_modifiers(injector, modifier_keys(injector, chord.mods), [&] {
                        send_key(injector, code, true);
                        send_key(injector, code, false);
                    });
            }
            return std::nullopt;
        },
        input);
    XFlush(injector.display);
    return refused;
}

std::uint64_t front_window(GuestInjector& injector) { return foreground_owner(injector.display).window; }

void release_held_buttons(GuestInjector& injector) {
    constexpr unsigned buttons[] = {1, 3, 2};
    for (std::size_t i = 0; i < 3; ++i)
        if (std::exchange(injector.held[i], false)) send_button(injector, buttons[i], false);
    XFlush(injector.display);
}

} // namespace wyvel::pair_helper
