#include "core/api/query.hpp"

#include <algorithm>

namespace wyvel::api {

namespace {

std::optional<std::string> decode_part(std::string_view raw) {
    std::string spaced(raw);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return percent_decode(spaced);
}

Response refusal(std::string why) {
    return plain_response(http::status::bad_request, "Failed to deserialize query string: " + why);
}

} // namespace

std::expected<QueryPairs, Response> read_query(std::string_view query) {
    QueryPairs out;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        auto name = decode_part(pair.substr(0, eq));
        auto value = decode_part(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (!name || !value) return std::unexpected(refusal("invalid percent-encoding"));
        if (out.contains(*name)) return std::unexpected(refusal("duplicate field `" + *name + "`"));
        out.emplace(std::move(*name), std::move(*value));
    }
    return out;
}

} // namespace wyvel::api
