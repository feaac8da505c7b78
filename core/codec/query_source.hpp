#pragma once
// Reads a described record from the name-value pairs of a query string through the record codec,
// so query records follow the member rules of bodies. Every value is text: numbers and booleans
// are parsed from it, with the texts of decimal_text.hpp and "provided string was not `true` or
// `false`". A name given twice is a duplicate member; a record has no array form here.

#include "core/base/text/decimal_text.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/source.hpp"

#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::codec {

using QueryPairList = std::vector<std::pair<std::string, std::string>>;

class QuerySource {
public:
    explicit QuerySource(const QueryPairList& pairs) : pairs_(pairs) {}

    std::vector<PathStep> path;

    bool peek(ValueKind& kind);
    bool take_null() { return true; }
    bool take_bool(bool& out) { return take_scalar(out); }
    bool take_number(Number& out);
    bool take_string(std::string_view& out);
    bool begin_object();
    bool next_key(std::string_view& key, bool& more);
    bool begin_array() { return refuse_type("a sequence"); }
    bool next_element(bool& more);
    bool skip();
    bool take_raw(std::string& out);
    bool take_value(nlohmann::json& out);
    bool take_held(nlohmann::ordered_json& out);
    bool fail_data(std::string message);
    bool fail_sentence(std::string message);
    bool refuse_type(std::string_view expected);
    bool refuse_enum(bool) { return refuse_type("string or map"); }
    bool refuse_extra() { return fail_data("invalid length, expected fewer elements"); }

    // The codec reads scalars through these: the value is parsed from its text.
    bool take_scalar(bool& out);
    bool take_scalar(double& out);
    template <class T>
        requires detail::is_integer<T>
    bool take_scalar(T& out) {
        const std::string& text = value();
        if constexpr (std::is_signed_v<T>) {
            auto n = parse_signed_decimal(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
            if (!n) return fail_data(std::string(n.error()));
            out = static_cast<T>(*n);
        } else {
            auto n = parse_unsigned_decimal(text, std::numeric_limits<T>::max());
            if (!n) return fail_data(std::string(n.error()));
            out = static_cast<T>(*n);
        }
        return true;
    }

    // The first error; its message is what a query refusal shows.
    CodecError take_error();

private:
    const std::string& value() const { return pairs_[next_ - 1].second; }

    const QueryPairList& pairs_;
    std::size_t next_ = 0;
    bool at_root_ = true;
    CodecError error_;
};

static_assert(Source<QuerySource>);

template <class T>
Decoded<T> decode_query(const QueryPairList& pairs) {
    QuerySource src(pairs);
    T out{};
    if (!detail::read_any(src, out)) return std::unexpected(src.take_error());
    return out;
}

} // namespace wyvel::codec
