#pragma once
// Members of daemon answers read as plain JSON: a member that is absent or of another type counts
// as absent, so commands print what they can of answers whose records aren't described here.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::cli {

inline const nlohmann::json* json_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

inline std::optional<std::string> json_text(const nlohmann::json& object, const char* name) {
    const auto* value = json_member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A whole number that isn't negative, however the reader stored it.
inline std::optional<std::uint64_t> json_whole(const nlohmann::json& object, const char* name) {
    const auto* value = json_member(object, name);
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
    return value->get<std::uint64_t>();
}

// A number written without decimals, to the nearest whole one, at any size (a cast to a 64-bit
// integer turns 1e20 negative); anything else is 0.
inline std::string rounded_number_text(const nlohmann::json* value) {
    if (!value || !value->is_number()) return "0";
    if (value->is_number_integer()) return value->dump();
    // Adding 0 keeps -0.4 from showing as "-0".
    return fmt::format("{:.0f}", std::round(value->get<double>()) + 0.0);
}

inline bool json_flag(const nlohmann::json& object, const char* name) {
    const auto* value = json_member(object, name);
    return value && value->is_boolean() && value->get<bool>();
}

// The member's elements when it is an array; an empty array otherwise.
inline const nlohmann::json& json_list(const nlohmann::json& object, const char* name) {
    static const nlohmann::json empty = nlohmann::json::array();
    const auto* value = json_member(object, name);
    return value && value->is_array() ? *value : empty;
}

} // namespace wyvel::cli
