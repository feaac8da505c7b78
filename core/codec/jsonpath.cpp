#include "core/codec/jsonpath.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::codec {

struct JsonPath::Query {
    std::string text;
};

Result<JsonPath> JsonPath::compile(std::string_view) { return fail("not built yet"); }
Result<std::vector<JsonPathNode>> JsonPath::select(const nlohmann::json&, std::size_t) const {
    return fail("not built yet");
}
Result<std::vector<nlohmann::json>> JsonPath::values(const nlohmann::json&, std::size_t) const {
    return fail("not built yet");
}
const std::string& JsonPath::text() const { return query_->text; }
std::string normalized_name_step(std::string_view name) { return std::string(name); }

} // namespace wyvel::codec
