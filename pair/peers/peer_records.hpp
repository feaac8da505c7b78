#pragma once
// What peers send each other on the data channels: a controlling guest's input and the marks a
// viewer draws on the shared screen.

#include "core/base/result.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::pair_helper {

struct Fraction {
    double u = 0;
    double v = 0;
};
BOOST_DESCRIBE_STRUCT(Fraction, (), (u, v))

struct Mods {
    bool meta = false;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool operator==(const Mods&) const = default;
};
BOOST_DESCRIBE_STRUCT(Mods, (), (meta, ctrl, alt, shift))

enum class Nav { left, right, up, down, home, end, page_up, page_down };
BOOST_DESCRIBE_ENUM(Nav, left, right, up, down, home, end, page_up, page_down)
enum class MouseButton { left, right, middle };
BOOST_DESCRIBE_ENUM(MouseButton, left, right, middle)
enum class Platform { mac, windows };
BOOST_DESCRIBE_ENUM(Platform, mac, windows)
enum class KeyKind { char_key, tab, space, enter, escape, backspace, del, navigation, function };
BOOST_DESCRIBE_ENUM(KeyKind, char_key, tab, space, enter, escape, backspace, del, navigation, function)

// A key as it travels: "k" names it, "c" holds what a character, navigation or function key carries.
struct Key {
    KeyKind k = KeyKind::tab;
    std::optional<codec::RawJson> c;
};
BOOST_DESCRIBE_STRUCT(Key, (), (k, c))

struct Chord {
    Mods mods;
    Key key;
};
BOOST_DESCRIBE_STRUCT(Chord, (), (mods, key))

namespace input {
struct Move {
    Fraction at;
    Mods mods;
};
BOOST_DESCRIBE_STRUCT(Move, (), (at, mods))
struct Button {
    MouseButton button = MouseButton::left;
    bool down = false;
    Fraction at;
    Mods mods;
};
BOOST_DESCRIBE_STRUCT(Button, (), (button, down, at, mods))
struct Scroll {
    double dx = 0;
    double dy = 0;
};
BOOST_DESCRIBE_STRUCT(Scroll, (), (dx, dy))
struct Text {
    std::string text;
};
BOOST_DESCRIBE_STRUCT(Text, (), (text))
struct Press {
    Chord chord;
    Platform from = Platform::windows;
};
BOOST_DESCRIBE_STRUCT(Press, (), (chord, from))
} // namespace input

using Input = std::variant<input::Move, input::Button, input::Scroll, input::Text, input::Press>;

namespace mark {
struct Line {
    std::uint32_t id = 0;
    std::vector<Fraction> points;
    bool end = false;
};
BOOST_DESCRIBE_STRUCT(Line, (), (id, points, end))
struct Clear {};
BOOST_DESCRIBE_STRUCT(Clear, (), ())
} // namespace mark

using Mark = std::variant<mark::Line, mark::Clear>;

inline constexpr std::size_t peer_message_bytes = 4096;
inline constexpr std::size_t text_input_chars = 256;
inline constexpr std::size_t line_points = 256;

// The receive checks: size before parsing, then the record, then its own limits; none = dropped.
std::optional<Input> read_guest_input(std::string_view bytes);
std::optional<Mark> read_mark(std::string_view bytes);

std::string write_input(const Input& input);
std::string write_mark(const Mark& mark);

} // namespace wyvel::pair_helper

namespace wyvel::codec {

template <>
struct Options<pair_helper::Fraction> {
    static constexpr FieldOption fields[] = {{.member = "u", .required = true}, {.member = "v", .required = true}};
};
template <>
struct Options<pair_helper::Mods> {
    static constexpr FieldOption fields[] = {{.member = "meta", .required = true},
                                             {.member = "ctrl", .required = true},
                                             {.member = "alt", .required = true},
                                             {.member = "shift", .required = true}};
};
template <>
struct Options<pair_helper::KeyKind> {
    static constexpr VariantOption variants[] = {{.enumerator = "char_key", .name = "char"}, {.enumerator = "del", .name = "delete"}};
};
template <>
struct Options<pair_helper::Key> {
    static constexpr FieldOption fields[] = {{.member = "k", .required = true}, {.member = "c", .omit_default = true}};
};
template <>
struct Options<pair_helper::Chord> {
    static constexpr FieldOption fields[] = {{.member = "mods", .required = true}, {.member = "key", .required = true}};
};
template <>
struct Options<pair_helper::input::Move> {
    static constexpr FieldOption fields[] = {{.member = "at", .required = true}};
};
template <>
struct Options<pair_helper::input::Button> {
    static constexpr FieldOption fields[] = {
        {.member = "button", .required = true}, {.member = "down", .required = true}, {.member = "at", .required = true}};
};
template <>
struct Options<pair_helper::input::Scroll> {
    static constexpr FieldOption fields[] = {{.member = "dx", .required = true}, {.member = "dy", .required = true}};
};
template <>
struct Options<pair_helper::input::Text> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true}};
};
template <>
struct Options<pair_helper::input::Press> {
    static constexpr FieldOption fields[] = {{.member = "chord", .required = true}, {.member = "from", .required = true}};
};
template <>
struct Options<pair_helper::Input> {
    static constexpr std::string_view tag = "t";
    static constexpr std::string_view names[] = {"move", "button", "scroll", "text", "press"};
};
template <>
struct Options<pair_helper::mark::Line> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true}, {.member = "points", .required = true}, {.member = "end", .omit_default = true}};
};
template <>
struct Options<pair_helper::Mark> {
    static constexpr std::string_view tag = "t";
    static constexpr std::string_view names[] = {"line", "clear"};
};

} // namespace wyvel::codec
