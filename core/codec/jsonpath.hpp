#pragma once
// JSONPath queries (RFC 9535) over JSON values: selectors, filters and the functions length,
// count, match, search and value, whose patterns are I-Regexps (RFC 9485) run on PCRE2 with its
// match limits. No well-kept C++ library follows the RFC, hence this one.

#include "core/base/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::codec {

struct JsonPathNode {
    std::string path;             // the normalized path, `$['a'][0]`
    const nlohmann::json* value;  // inside the queried document
};

class JsonPath {
public:
    // Fails with "invalid JSONPath at {offset}: {what}" for text the RFC does not accept.
    static Result<JsonPath> compile(std::string_view query);

    // The nodes the query selects, in the RFC's order. Fails when they would pass `max_nodes`.
    Result<std::vector<JsonPathNode>> select(const nlohmann::json& document, std::size_t max_nodes = 100'000) const;
    // The selected values, copied.
    Result<std::vector<nlohmann::json>> values(const nlohmann::json& document, std::size_t max_nodes = 100'000) const;

    const std::string& text() const;

    struct Query;

private:
    explicit JsonPath(std::shared_ptr<const Query> query) : query_(std::move(query)) {}
    std::shared_ptr<const Query> query_;
};

// A member name or index as one step of a normalized path: `['a\'b']`, `[3]`.
std::string normalized_name_step(std::string_view name);

} // namespace wyvel::codec
