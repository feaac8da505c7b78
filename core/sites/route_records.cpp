#include "core/sites/route_records.hpp"

#include "core/base/text/regex.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/json_source.hpp"

namespace wyvel::sites {

std::optional<std::vector<std::pair<std::string, SymfonyRoute>>> read_symfony_routes(std::string_view text) {
    codec::TextSource src(text);
    codec::ValueKind kind{};
    if (!src.peek(kind) || kind != codec::ValueKind::object || !src.begin_object()) return std::nullopt;
    std::vector<std::pair<std::string, SymfonyRoute>> routes;
    for (;;) {
        std::string_view key;
        bool more = false;
        if (!src.next_key(key, more)) return std::nullopt;
        if (!more) break;
        std::string name(key);
        SymfonyRoute route;
        if (!codec::detail::read_any(src, route)) return std::nullopt;
        routes.emplace_back(std::move(name), std::move(route));
    }
    if (!src.finish()) return std::nullopt;
    return routes;
}

bool is_version_segment(std::string_view segment) {
    static const auto pattern = Regex::compile(R"(^v\d+\z)");
    return pattern && pattern->found_in(segment);
}

bool has_api_version_segment(std::string_view path) {
    std::vector<std::string_view> segments;
    while (!path.empty() && segments.size() < 2) {
        const auto slash = path.find('/');
        if (slash != 0) segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments.size() == 2 && segments[0] == "api" && is_version_segment(segments[1]);
}

} // namespace wyvel::sites
