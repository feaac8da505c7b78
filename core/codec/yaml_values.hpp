#pragma once
// What a guarded YAML tree's scalars mean, and the tree read as a generic value. Records are read
// from the same tree by decode_yaml (yaml_source.hpp), on these very rules.
//
// Scalars follow YAML 1.2's core schema with three fixed departures: a "+" may stand before the
// 0x/0o/0b prefixes, digits with a leading zero ("007") stay text, and integers are 64 bits wide
// (a larger one reads as a float).

#include "core/codec/guarded_yaml.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::codec {

struct ResolvedValue {
    enum class Kind : std::uint8_t { null, boolean, unsigned_integer, negative_integer, floating, text };
    Kind kind = Kind::null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;  // below zero, or the text "-0"
    double float_value = 0;
};

std::optional<bool> resolve_bool_scalar(std::string_view text);
std::optional<std::uint64_t> resolve_int_scalar(std::string_view text);
std::optional<std::int64_t> resolve_negative_int_scalar(std::string_view text);
// "00", "007", "-012": never a number.
bool is_leading_zero_digits(std::string_view text);
std::optional<double> resolve_float_scalar(std::string_view text);
ResolvedValue resolve_plain_scalar(std::string_view text);

// A scalar's value by its hint; a tagged scalar whose text does not fit its tag fails with
// "invalid value: ..., expected ...".
std::expected<ResolvedValue, std::string> resolve_scalar(const YamlNode& scalar);

// A float as messages show it: plain decimals, the fewest digits that read back, ".0" when whole;
// "inf", "-inf", "NaN".
std::string yaml_float_text(double value);

// What an optional member takes as absent: a plain empty, "~" or "null" scalar, or a !!null one.
bool node_is_null(const YamlNode& node);

// The generic YAML value: maps keep their entries in file order and their keys are values.
struct YamlValue;
using YamlValueSequence = std::vector<YamlValue>;
using YamlValueMapping = std::vector<std::pair<YamlValue, YamlValue>>;
struct YamlValue {
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string,
                 std::shared_ptr<YamlValueSequence>, std::shared_ptr<YamlValueMapping>>
        value = nullptr;
};

// The messages are the record codec's ("invalid type: sequence, expected a string key"); two keys
// that are equal values fail with "duplicate entry with key 1".
std::expected<nlohmann::json, std::string> read_json_value(const YamlNode& node);
std::expected<YamlValue, std::string> read_yaml_value(const YamlNode& node);

} // namespace wyvel::codec
