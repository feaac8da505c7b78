#include "core/codec/json_codec.hpp"

#include <charconv>
#include <cmath>

namespace wyvel::codec::detail {

nlohmann::ordered_json float_to_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    char text[32];
    const auto shortest = std::to_chars(text, text + sizeof text, value);
    double wide = value;
    // The double nearest that text writes as the same text.
    std::from_chars(text, shortest.ptr, wide);
    return wide;
}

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
