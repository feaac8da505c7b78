#pragma once
// Whether an answer's objects list their members in byte order of the names, at every depth, as the
// daemon writes an answer built as a JSON value.

#include <nlohmann/json.hpp>

#include <string_view>

namespace wyvel::e2e {

inline bool members_sorted(const nlohmann::ordered_json& value) {
    if (value.is_array()) {
        for (const auto& item : value)
            if (!members_sorted(item)) return false;
        return true;
    }
    if (!value.is_object()) return true;
    std::string_view last;
    bool first = true;
    for (const auto& [key, member] : value.items()) {
        if (!first && std::string_view(key) <= last) return false;
        first = false;
        last = key;
        if (!members_sorted(member)) return false;
    }
    return true;
}

inline bool body_members_sorted(std::string_view body) {
    const auto value = nlohmann::ordered_json::parse(body, nullptr, false);
    return !value.is_discarded() && members_sorted(value);
}

} // namespace wyvel::e2e
