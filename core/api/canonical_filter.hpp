#pragma once
// The monitor's canonical lines as clients and the daemon read them: their small filter language,
// `field op value` terms (=, !=, >, >=, <, <=, ~) and bare words that search the whole line, and
// their logfmt form.

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::monitor {

using JsonMap = std::map<std::string, nlohmann::json>;

enum class Comparison { eq, ne, gt, ge, lt, le, contains };

struct CanonicalCondition {
    std::string field;  // "*" for a whole-line search
    Comparison comparison = Comparison::contains;
    nlohmann::json value;  // an integer, a float or a text
};

// The conditions of a filter text, or the sentence that says what is wrong with its first bad term.
std::expected<std::vector<CanonicalCondition>, std::string> parse_canonical_filter(std::string_view q);
// Splits at white space outside double quotes; the quotes stay in the terms.
std::vector<std::string> parse_canonical_value(std::string_view text);
bool filter_canonical_line(const JsonMap& line, const std::vector<CanonicalCondition>& conditions);
// The fields the conditions look at, each once; none when a whole-line search looks at them all.
std::optional<std::vector<std::string>> canonical_filter_fields(const std::vector<CanonicalCondition>& conditions);

// key=value pairs in the canonical key order.
std::string write_logfmt_line(const JsonMap& line);

} // namespace wyvel::monitor
