#pragma once
// What a query's text says beyond its plan: the columns its WHERE compares and how, those hidden
// in a function call or behind a leading wildcard, and the columns it orders and groups by. A
// small tolerant token scan, not a parser: what it doesn't understand it passes over.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor::explain {

struct WrappedColumn {
    std::string function;             // lower case
    std::string column;               // the name's last part
    std::optional<std::string> date;  // YYYY-MM-DD compared with date(column)
    bool operator==(const WrappedColumn&) const = default;
};

struct QueryScan {
    std::vector<WrappedColumn> wrapped;
    std::vector<std::string> wildcard;
    std::vector<std::string> equality;
    std::vector<std::string> range;
    std::vector<std::string> order;
    std::vector<std::string> group;
};

QueryScan scan_query(std::string_view sql, const std::vector<nlohmann::json>& bindings);

} // namespace wyvel::monitor::explain
