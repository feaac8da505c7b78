#include "core/api/query.hpp"

#include <algorithm>

namespace wyvel::api {

namespace {

std::optional<std::string> decode_part(std::string_view raw) {
    std::string spaced(raw);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percent_decode(spaced);
}

} // namespace

Response query_refusal(std::string_view message) {
    return plain_response(http::status::bad_request, "Failed to deserialize query string: " + std::string(message));
}

std::expected<codec::QueryPairList, Response> split_query(std::string_view query) {
    codec::QueryPairList out;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        auto name = decode_part(pair.substr(0, eq));
        auto value = decode_part(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (!name || !value) return std::unexpected(query_refusal("invalid percent-encoding"));
        out.emplace_back(std::move(*name), std::move(*value));
    }
    return out;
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
