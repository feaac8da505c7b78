#pragma once
// The source abstraction the record codec reads through, so that one member loop serves JSON text,
// parsed JSON values and, later, other formats.
//
// A source is a cursor over one value. Each call returns false once the source has failed; the
// codec then stops at once, so `path` still names the failing value.

#include "core/codec/codec_error.hpp"
#include "core/codec/json_reader.hpp"

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::codec {

enum class ValueKind : std::uint8_t { null, boolean, number, string, array, object };

struct Number {
    NumberKind kind = NumberKind::int64;
    std::int64_t int_value = 0;
    std::uint64_t uint_value = 0;
    double float_value = 0;
    std::string_view text;  // as written; valid until the source's next call
};

template <class S>
concept Source = requires(S s, ValueKind& kind, bool& flag, Number& number, std::string_view& view,
                          std::string& text, nlohmann::json& value, nlohmann::ordered_json& held,
                          std::string message) {
    { s.path } -> std::same_as<std::vector<PathStep>&>;
    { s.peek(kind) } -> std::same_as<bool>;  // the kind of the next value, not taken
    { s.take_null() } -> std::same_as<bool>;
    { s.take_bool(flag) } -> std::same_as<bool>;
    { s.take_number(number) } -> std::same_as<bool>;
    { s.take_string(view) } -> std::same_as<bool>;  // valid until the next call
    { s.begin_object() } -> std::same_as<bool>;
    { s.next_key(view, flag) } -> std::same_as<bool>;  // flag false: the object ended (taken)
    { s.begin_array() } -> std::same_as<bool>;
    { s.next_element(flag) } -> std::same_as<bool>;  // flag false: the list ended (taken)
    { s.skip() } -> std::same_as<bool>;              // takes any value, building nothing
    { s.take_raw(text) } -> std::same_as<bool>;      // the value's exact text
    { s.take_value(value) } -> std::same_as<bool>;   // the value, parsed
    { s.take_held(held) } -> std::same_as<bool>;     // the value, parsed, objects' members in order
    { s.fail_data(message) } -> std::same_as<bool>;  // records a data error here; false
    { s.fail_sentence(message) } -> std::same_as<bool>;  // the same, the message a whole sentence
    // Takes the next value when it is a scalar and records "invalid type: ..., expected {expected}".
    { s.refuse_type(std::string_view{}) } -> std::same_as<bool>;
    // An enum given as neither a text nor an object (false), or as an object without exactly one
    // member (true), each source wording it its own way.
    { s.refuse_enum(bool{}) } -> std::same_as<bool>;
    // A record's array form has an element past its last member; the next element is due.
    { s.refuse_extra() } -> std::same_as<bool>;
};

// Texts shared by the sources.
std::string describe_string(std::string_view text);  // string "a\"b"
std::string describe_number(const Number& number);   // integer `5`, floating point `2.5`
std::string describe_bool(bool value);                // boolean `true`
std::string invalid_type(std::string_view unexpected, std::string_view expected);

} // namespace wyvel::codec
