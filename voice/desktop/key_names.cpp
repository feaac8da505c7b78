#include "voice/desktop/key_names.hpp"

#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace wyvel::voice {
namespace {

struct KeyRow {
    std::string name;
    unsigned long keysym; // 0: no key produces it
    std::optional<Modifier> modifier;
};

const std::vector<KeyRow>& key_table() {
    static const std::vector<KeyRow> table = [] {
        std::vector<KeyRow> rows = {
            {"ControlLeft", XK_Control_L, Modifier::control}, {"ControlRight", XK_Control_R, Modifier::control},
            {"AltLeft", XK_Alt_L, Modifier::alt},             {"AltRight", XK_Alt_R, Modifier::alt},
            {"ShiftLeft", XK_Shift_L, Modifier::shift},       {"ShiftRight", XK_Shift_R, Modifier::shift},
            {"MetaLeft", XK_Super_L, Modifier::meta},         {"MetaRight", XK_Super_R, Modifier::meta},
            {"Enter", XK_Return, {}},           {"Tab", XK_Tab, {}},
            {"Space", XK_space, {}},            {"Backspace", XK_BackSpace, {}},
            {"Escape", XK_Escape, {}},          {"CapsLock", XK_Caps_Lock, {}},
            {"Equal", XK_equal, {}},            {"Minus", XK_minus, {}},
            {"BracketLeft", XK_bracketleft, {}}, {"BracketRight", XK_bracketright, {}},
            {"Quote", XK_apostrophe, {}},       {"Semicolon", XK_semicolon, {}},
            {"Backslash", XK_backslash, {}},    {"Comma", XK_comma, {}},
            {"Period", XK_period, {}},          {"Slash", XK_slash, {}},
            {"Backquote", XK_grave, {}},        {"IntlBackslash", XK_less, {}},
            {"Home", XK_Home, {}},              {"End", XK_End, {}},
            {"PageUp", XK_Prior, {}},           {"PageDown", XK_Next, {}},
            {"Delete", XK_Delete, {}},          {"Insert", XK_Insert, {}},
            {"ArrowLeft", XK_Left, {}},         {"ArrowUp", XK_Up, {}},
            {"ArrowRight", XK_Right, {}},       {"ArrowDown", XK_Down, {}},
            {"Pause", XK_Pause, {}},            {"ScrollLock", XK_Scroll_Lock, {}},
            {"PrintScreen", XK_Print, {}},      {"ContextMenu", XK_Menu, {}},
            {"Fn", 0, {}},
        };
        for (char c = 'A'; c <= 'Z'; ++c) rows.push_back({fmt::format("Key{}", c), static_cast<unsigned long>(XK_a + (c - 'A')), {}});
        for (char c = '0'; c <= '9'; ++c) rows.push_back({fmt::format("Digit{}", c), static_cast<unsigned long>(XK_0 + (c - '0')), {}});
        for (int f = 1; f <= 24; ++f) rows.push_back({fmt::format("F{}", f), static_cast<unsigned long>(XK_F1 + (f - 1)), {}});
        return rows;
    }();
    return table;
}

const KeyRow* row_named(std::string_view name) {
    const auto& table = key_table();
    auto it = std::ranges::find_if(table, [&](const KeyRow& r) { return r.name == name; });
    return it == table.end() ? nullptr : &*it;
}

} // namespace

bool is_key_name(std::string_view name) {
    return row_named(name) != nullptr;
}

std::optional<Modifier> modifier_of(std::string_view name) {
    const KeyRow* row = row_named(name);
    return row ? row->modifier : std::nullopt;
}

std::optional<unsigned long> keysym_of(std::string_view name) {
    const KeyRow* row = row_named(name);
    if (!row || row->keysym == 0) return std::nullopt;
    return row->keysym;
}

std::string key_name_for_keysym(unsigned long keysym) {
    if (keysym == 0) return "Unidentified";
    // Level-0 symbols of letters are lower case; an upper-case one names the same key.
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    for (const auto& row : key_table())
        if (row.keysym == keysym) return row.name;
    return "Unidentified";
}

} // namespace wyvel::voice
