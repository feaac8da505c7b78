#include "core/api/query.hpp"

#include "core/base/text/url.hpp"

namespace wyvel::api {

Response query_refusal(std::string_view message) {
    return plain_response(http::status::bad_request, "Failed to deserialize query string: " + std::string(message));
}

std::expected<codec::QueryPairList, Response> split_query(std::string_view query) {
    // Read as a form is: a stray "%" stays as it is and bytes that aren't UTF-8 become U+FFFD.
    auto pairs = parse_form(query);
    // A NUL would cut a value short wherever it becomes a path.
    for (const auto& [name, value] : pairs)
        if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
            return std::unexpected(query_refusal("invalid percent-encoding"));
    return pairs;
}

std::expected<QueryPairs, Response> read_query(std::string_view query) {
    auto pairs = split_query(query);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    QueryPairs out;
    for (auto& [name, value] : *pairs) {
        if (out.contains(name)) return std::unexpected(query_refusal("duplicate field `" + name + "`"));
        out.emplace(std::move(name), std::move(value));
    }
    return out;
}

} // namespace wyvel::api
