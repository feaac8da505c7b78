#include "pair/control/shortcut_block.hpp"

#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::pair_helper {

namespace {

const char* const nav_names[] = {"left", "right", "up", "down", "home", "end", "pageUp", "pageDown"};

std::optional<nlohmann::json> content(const Key& key) {
    if (!key.c) return std::nullopt;
    auto value = codec::parse_json(key.c->text).value_or(nlohmann::json::value_t::discarded);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

bool is_char(const Key& key, char32_t c) { return key_char(key) == c; }
bool is_nav(const Key& key, Nav nav) { return key_nav(key) == nav; }

Mods only(bool ctrl, bool shift) { return Mods{.meta = false, .ctrl = ctrl, .alt = false, .shift = shift}; }

bool convertible(const Key& key) {
    if (key.k == KeyKind::enter || key.k == KeyKind::backspace) return true;
    auto c = key_char(key);
    if (!c) return false;
    if (*c >= 'a' && *c <= 'z') return *c != 'h' && *c != 'm' && *c != 'q';
    if ((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')) return true;
    return std::u32string_view(U"/[]=-,.;'\\").find(*c) != std::u32string_view::npos;
}

} // namespace

std::optional<char32_t> key_char(const Key& key) {
    if (key.k != KeyKind::char_key) return std::nullopt;
    auto value = content(key);
    if (!value || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    std::size_t at = 0;
    return next_scalar(text, at);
}

std::optional<Nav> key_nav(const Key& key) {
    if (key.k != KeyKind::navigation) return std::nullopt;
    auto value = content(key);
    if (!value || !value->is_string()) return std::nullopt;
    for (std::size_t i = 0; i < std::size(nav_names); ++i)
        if (*value == nav_names[i]) return static_cast<Nav>(i);
    return std::nullopt;
}

std::optional<unsigned> key_function(const Key& key) {
    if (key.k != KeyKind::function) return std::nullopt;
    auto value = content(key);
    if (!value || !value->is_number_unsigned() || value->get<std::uint64_t>() > 255) return std::nullopt;
    return value->get<unsigned>();
}

Key char_key(char32_t c) {
    std::string text;
    append_utf8(text, c);
    return Key{KeyKind::char_key, codec::RawJson{nlohmann::json(text).dump()}};
}
Key nav_key(Nav nav) { return Key{KeyKind::navigation, codec::RawJson{nlohmann::json(nav_names[static_cast<int>(nav)]).dump()}}; }
Key function_key(unsigned n) { return Key{KeyKind::function, codec::RawJson{std::to_string(n)}}; }
Key plain_key(KeyKind kind) { return Key{kind, std::nullopt}; }

Chord translate_chord(const Chord& chord, Platform from) {
    if (from != Platform::mac) return chord;
    const auto& m = chord.mods;
    const auto& key = chord.key;
    const bool meta_only = m.meta && !m.ctrl && !m.alt;
    const bool alt_only = m.alt && !m.ctrl && !m.meta;
    if (meta_only && m.shift && is_char(key, '[')) return {only(true, true), plain_key(KeyKind::tab)};
    if (meta_only && m.shift && is_char(key, ']')) return {only(true, false), plain_key(KeyKind::tab)};
    if (meta_only && m.shift && is_char(key, 'z')) return {only(true, false), char_key('y')};
    if (meta_only && is_char(key, 'g')) return {only(false, m.shift), function_key(3)};
    if (alt_only && (key.k == KeyKind::backspace || key.k == KeyKind::del)) return {only(true, m.shift), key};
    if (alt_only && (is_nav(key, Nav::left) || is_nav(key, Nav::right))) return {only(true, m.shift), key};
    if (meta_only && is_nav(key, Nav::left)) return {only(false, m.shift), nav_key(Nav::home)};
    if (meta_only && is_nav(key, Nav::right)) return {only(false, m.shift), nav_key(Nav::end)};
    if (meta_only && is_nav(key, Nav::up)) return {only(true, m.shift), nav_key(Nav::home)};
    if (meta_only && is_nav(key, Nav::down)) return {only(true, m.shift), nav_key(Nav::end)};
    if (m.meta && !m.ctrl && convertible(key)) return {Mods{.meta = false, .ctrl = true, .alt = m.alt, .shift = m.shift}, key};
    return chord;
}

bool blocked_shortcut(const Chord& chord) {
    const auto& m = chord.mods;
    const auto& key = chord.key;
    const auto c = key_char(chord.key);
    const auto f = key_function(chord.key);
    // Lock, desktop, explorer and run shortcuts of the Super key; Super+L locks every desktop.
    if (m.meta && c && std::u32string_view(U"deilrs").find(*c) != std::u32string_view::npos) return true;
    if (key.k == KeyKind::tab && (m.meta || (m.alt && !m.ctrl))) return true;
    if (key.k == KeyKind::escape && m.ctrl && m.shift) return true;
    if (key.k == KeyKind::del && m.ctrl && m.alt) return true;
    if (f == 4u && m.alt) return true;
    // Virtual terminals, the X server's kill switch, the terminal shortcut and the run dialog.
    if (m.ctrl && m.alt && (f || key.k == KeyKind::backspace || c == U't' || c == U'T')) return true;
    if (f == 2u && m.alt) return true;
    return false;
}

} // namespace wyvel::pair_helper
