#pragma once
// The panels layout every window shares: which screens float in windows of their own, the main
// window's rectangle, and the interface's own members, passed through unchanged.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::app {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
BOOST_DESCRIBE_STRUCT(Rect, (), (x, y, width, height))

struct Floating {
    std::string id;
    std::string path;
    bool follow = false;
    std::optional<Rect> rect;
    bool on_top = false;
    bool operator==(const Floating&) const = default;
};
BOOST_DESCRIBE_STRUCT(Floating, (), (id, path, follow, rect, on_top))

struct PanelsLayout {
    std::vector<Floating> floating;
    std::optional<Rect> main;
    std::map<std::string, nlohmann::json> rest;  // the interface's members, in byte order
    bool operator==(const PanelsLayout&) const = default;
};
BOOST_DESCRIBE_STRUCT(PanelsLayout, (), (floating, main, rest))

// The saved file's text; anything unreadable, anywhere, is the default layout. Entries that only
// the main window may show are dropped.
PanelsLayout parse_panels_layout(std::string_view text);
// A layout a window sent; nothing when it doesn't read as one.
std::optional<PanelsLayout> layout_from_value(const nlohmann::json& value);

// "floating" first, "main" when known, then the other members by name.
nlohmann::ordered_json layout_value(const PanelsLayout& layout);
// Two spaces per level, as layout.json is kept.
std::string layout_file_text(const PanelsLayout& layout);

// Whether the screen at `path` must never open by itself in a floating window (Import).
bool main_window_only(std::string_view path);
// Whether `id` can name a window: 1 to 64 ASCII letters, digits, '-' and '_'.
bool valid_panel_id(std::string_view id);

// The incoming layout with the main rectangle kept, floating entries checked (valid id, not
// main-window-only, first of an id wins), and the recorded rectangle of a known panel kept.
PanelsLayout merge_panels_layout(const PanelsLayout& current, const PanelsLayout& incoming);

} // namespace wyvel::app

template <>
struct wyvel::codec::Options<wyvel::app::Rect> {
    static constexpr FieldOption fields[] = {{.member = "x", .required = true},
                                             {.member = "y", .required = true},
                                             {.member = "width", .required = true},
                                             {.member = "height", .required = true}};
    static constexpr bool object_only = true;
};
template <>
struct wyvel::codec::Options<wyvel::app::Floating> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "path", .required = true},
                                             {.member = "follow", .omit_default = true},
                                             {.member = "rect", .omit_default = true},
                                             {.member = "on_top", .omit_default = true}};
    static constexpr bool object_only = true;
};
template <>
struct wyvel::codec::Options<wyvel::app::PanelsLayout> {
    static constexpr FieldOption fields[] = {{.member = "main", .omit_default = true},
                                             {.member = "rest", .flatten = true}};
    static constexpr bool object_only = true;
};
