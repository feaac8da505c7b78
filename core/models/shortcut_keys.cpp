#include "core/models/shortcut_keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace wyvel::models {

namespace {

bool in(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// "KeyA" to "KeyZ", "Digit0" to "Digit9", "F1" to "F24".
bool numbered(std::string_view name, std::string_view prefix, char first, char last) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 1) return false;
    return name.back() >= first && name.back() <= last;
}

bool function_key(std::string_view name) {
    if (!name.starts_with('F') || name.size() < 2 || name.size() > 3) return false;
    const auto digits = name.substr(1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) || digits[0] == '0')
        return false;
    const int n = std::stoi(std::string(digits));
    return n >= 1 && n <= 24;
}

} // namespace

std::optional<KeyClass> shortcut_key_class(std::string_view name) {
    if (in(name, {"ControlLeft", "ControlRight"})) return KeyClass::control;
    if (in(name, {"AltLeft", "AltRight"})) return KeyClass::alt;
    if (in(name, {"ShiftLeft", "ShiftRight"})) return KeyClass::shift;
    if (in(name, {"MetaLeft", "MetaRight"})) return KeyClass::meta;
    if (numbered(name, "Key", 'A', 'Z') || numbered(name, "Digit", '0', '9') ||
        in(name, {"Equal", "Minus", "BracketLeft", "BracketRight", "Quote", "Semicolon", "Backslash", "Comma", "Slash",
                  "Period", "Backquote", "IntlBackslash", "Enter", "Tab", "Space", "Backspace", "Delete", "Home", "End",
                  "PageUp", "PageDown", "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"}))
        return KeyClass::typing;
    if (function_key(name) || in(name, {"Insert", "Pause", "ScrollLock", "PrintScreen", "ContextMenu"}))
        return KeyClass::function;
    if (in(name, {"Escape", "CapsLock", "Fn"})) return KeyClass::not_allowed;
    return std::nullopt;
}

config::CustomKeys normalize_custom_keys(config::CustomKeys keys) {
    std::sort(keys.modifiers.begin(), keys.modifiers.end());
    keys.modifiers.erase(std::unique(keys.modifiers.begin(), keys.modifiers.end()), keys.modifiers.end());
    return keys;
}

std::optional<std::string> check_custom_keys(const config::CustomKeys& given) {
    const auto keys = normalize_custom_keys(given);
    if (!keys.key) {
        if (keys.modifiers.size() < 2) return "Record a key, or two modifiers together.";
        return std::nullopt;
    }
    const auto kind = shortcut_key_class(*keys.key);
    if (!kind) return fmt::format("Quenlo doesn't know the key {}. Record another.", *keys.key);
    switch (*kind) {
    case KeyClass::not_allowed:
        if (*keys.key == "Escape") return "Escape stops dictation, so it can't start it. Record another key.";
        if (*keys.key == "Fn") return "To use fn, choose Double-tap fn.";
        return "Caps Lock stays on when you press it. Record another key.";
    case KeyClass::control:
    case KeyClass::alt:
    case KeyClass::shift:
    case KeyClass::meta:
        if (!keys.modifiers.empty()) return "Record one modifier alone, or modifiers with a key.";
        return std::nullopt;
    case KeyClass::typing:
        if (std::any_of(keys.modifiers.begin(), keys.modifiers.end(),
                        [](config::Modifier m) { return m != config::Modifier::shift; }))
            return std::nullopt;
        return "Alone or with Shift, that key types. Add Control, Option (Alt) or Command (Win).";
    case KeyClass::function: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace wyvel::models
