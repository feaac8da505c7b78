#pragma once
// The canonical lines' small filter language: `field op value` terms (=, !=, >, >=, <, <=, ~)
// and bare words that search the whole line.

#include "core/monitor/wire_records.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::monitor {

enum class Comparison { eq, ne, gt, ge, lt, le, contains };

struct CanonicalCondition {
    std::string field;  // "*" for a whole-line search
    Comparison comparison = Comparison::contains;
    nlohmann::json value;  // an integer, a float or a text
};

std::vector<CanonicalCondition> parse_canonical_filter(std::string_view q);
bool filter_canonical_line(const JsonMap& line, const std::vector<CanonicalCondition>& conditions);

} // namespace wyvel::monitor
