#include "core/codec/json_value.hpp"

#include "core/codec/codec_error.hpp"

#include <fmt/format.h>

namespace wyvel::codec {

namespace {

template <class J>
Result<J> read(std::string_view text) {
    JsonReader reader(text);
    Token token;
    J out;
    std::string repeated;
    const bool built = detail::build_value(out, token, [&](Token& t) { return reader.next(t); }, true, repeated, true);
    if (built && reader.finish()) return out;
    if (!repeated.empty()) {
        return std::unexpected(to_error(
            CodecError{ErrorKind::syntax, fmt::format("duplicate field `{}`", repeated), {}, reader.position()}));
    }
    return std::unexpected(to_error(CodecError{ErrorKind::syntax, reader.error().message, {}, reader.error().position}));
}

} // namespace

Result<nlohmann::json> parse_json(std::string_view text) { return read<nlohmann::json>(text); }

Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text) { return read<nlohmann::ordered_json>(text); }

} // namespace wyvel::codec
