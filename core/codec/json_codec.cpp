#include "core/codec/json_codec.hpp"

namespace wyvel::codec::detail {

nlohmann::ordered_json raw_to_json(const RawJson& raw) {
    // Walking the tokens first bounds the nesting, so writing the value later cannot recurse deeply.
    JsonReader reader(raw.text);
    Token token;
    while (reader.next(token) && token.kind != TokenKind::end) {
    }
    if (reader.failed()) return raw.text;
    auto value = nlohmann::ordered_json::parse(raw.text, nullptr, false);
    if (value.is_discarded()) return raw.text;
    return value;
}

} // namespace wyvel::codec::detail
