#include "app/windows/panels_layout.hpp"

#include "core/codec/json_codec.hpp"

#include <algorithm>
#include <set>

namespace wyvel::app {
namespace {

void drop_main_window_only(PanelsLayout& layout) {
    std::erase_if(layout.floating, [](const Floating& f) { return main_window_only(f.path); });
}

} // namespace

bool main_window_only(std::string_view path) {
    while (!path.empty() && path.front() == '#') path.remove_prefix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path.substr(0, path.find_first_of("/?")) == "import";
}

bool valid_panel_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

PanelsLayout parse_panels_layout(std::string_view text) {
    auto read = codec::read_json<PanelsLayout>(text);
    if (!read) return {};
    drop_main_window_only(*read);
    return std::move(*read);
}

std::optional<PanelsLayout> layout_from_value(const nlohmann::json& value) {
    auto read = codec::read_json_value<PanelsLayout>(value);
    if (!read) return std::nullopt;
    return std::move(*read);
}

nlohmann::ordered_json layout_value(const PanelsLayout& layout) { return codec::encode_json(layout); }

std::string layout_file_text(const PanelsLayout& layout) {
    return layout_value(layout).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

PanelsLayout merge_panels_layout(const PanelsLayout& current, const PanelsLayout& incoming) {
    PanelsLayout merged;
    merged.main = current.main;
    merged.rest = incoming.rest;
    std::set<std::string> kept;
    for (const auto& entry : incoming.floating) {
        if (!valid_panel_id(entry.id) || main_window_only(entry.path) || !kept.insert(entry.id).second) continue;
        Floating f = entry;
        auto known = std::find_if(current.floating.begin(), current.floating.end(),
                                  [&](const Floating& c) { return c.id == entry.id; });
        if (known != current.floating.end() && known->rect) f.rect = known->rect;
        merged.floating.push_back(std::move(f));
    }
    return merged;
}

} // namespace wyvel::app
