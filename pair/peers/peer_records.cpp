#include "pair/peers/peer_records.hpp"

#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/json_value.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace wyvel::pair_helper {

namespace {

const char* const nav_names[] = {"left", "right", "up", "down", "home", "end", "pageUp", "pageDown"};

// What a key carries must fit its kind: one character, a navigation name, a function number.
bool key_content_fits(const Key& key) {
    const bool carries = key.k == KeyKind::char_key || key.k == KeyKind::navigation || key.k == KeyKind::function;
    if (!carries) return !key.c;
    if (!key.c) return false;
    auto value = codec::parse_json(key.c->text).value_or(nlohmann::json::value_t::discarded);
    switch (key.k) {
    case KeyKind::char_key:
        return value.is_string() && scalar_count(value.get_ref<const std::string&>()) == 1 &&
               is_utf8(value.get_ref<const std::string&>());
    case KeyKind::navigation:
        return value.is_string() && std::ranges::any_of(nav_names, [&](const char* name) { return value == name; });
    case KeyKind::function:
        return value.is_number_unsigned() && value.get<std::uint64_t>() <= 255;
    default:
        return false;
    }
}

} // namespace

std::optional<Input> read_guest_input(std::string_view bytes) {
    if (bytes.size() > peer_message_bytes) return std::nullopt;
    auto input = codec::read_json<Input>(bytes);
    if (!input) return std::nullopt;
    if (auto* scroll = std::get_if<input::Scroll>(&*input); scroll && (!std::isfinite(scroll->dx) || !std::isfinite(scroll->dy)))
        return std::nullopt;
    if (auto* text = std::get_if<input::Text>(&*input); text && scalar_count(text->text) > text_input_chars)
        return std::nullopt;
    if (auto* press = std::get_if<input::Press>(&*input); press && !key_content_fits(press->chord.key)) return std::nullopt;
    return std::move(*input);
}

std::optional<Mark> read_mark(std::string_view bytes) {
    if (bytes.size() > peer_message_bytes) return std::nullopt;
    auto mark = codec::read_json<Mark>(bytes);
    if (!mark) return std::nullopt;
    if (auto* line = std::get_if<mark::Line>(&*mark); line && line->points.size() > line_points) return std::nullopt;
    return std::move(*mark);
}

std::string write_input(const Input& input) { return codec::encode_json(input).dump(); }
std::string write_mark(const Mark& mark) { return codec::encode_json(mark).dump(); }

} // namespace wyvel::pair_helper
