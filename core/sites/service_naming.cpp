#include "core/sites/service_naming.hpp"

#include <algorithm>

namespace wyvel::sites {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

std::optional<std::string> pick_service_version(const std::vector<std::string>& versions,
                                                const std::optional<std::string>& requested) {
    const auto asked = requested ? trim(*requested) : std::string_view{};
    if (asked.empty()) {
        if (versions.empty()) return std::nullopt;
        return versions.front();
    }
    for (const auto& v : versions) {
        if (v == asked) return v;
    }
    for (const auto& v : versions) {
        if (v.size() > asked.size() && v.starts_with(asked) && v[asked.size()] == '.') return v;
    }
    return std::nullopt;
}

std::string new_service_id(std::string_view name, std::string_view version, const std::vector<std::string>& taken) {
    std::string joined(version);
    std::replace(joined.begin(), joined.end(), '.', '-');
    const std::string candidate = std::string(name) + "-" + joined;
    auto is_taken = [&taken](const std::string& id) { return std::find(taken.begin(), taken.end(), id) != taken.end(); };
    if (!is_taken(candidate)) return candidate;
    for (std::size_t n = 2;; ++n) {
        auto next = candidate + "-" + std::to_string(n);
        if (!is_taken(next)) return next;
    }
}

} // namespace wyvel::sites
