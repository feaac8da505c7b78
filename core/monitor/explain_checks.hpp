#pragma once
// The cheap checks of a captured query that decide whether Explain may take it: one statement of
// a kind that has a plan, on a connection of this computer, with values that can be passed back.

#include "core/api/records/scratchpad_records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wyvel::monitor {

struct Explainable {
    std::string sql;                        // without trailing white space and semicolons
    std::optional<std::string> write_kind;  // "insert", "update", "delete" or "replace"
};
struct MoreThanOneStatement {};
struct NotExplainable {};
using StatementCheck = std::variant<Explainable, MoreThanOneStatement, NotExplainable>;

StatementCheck classify_statement(std::string_view sql);

// "localhost", the loopback addresses 127.0.0.1 and ::1, or a socket path.
bool is_local_host(std::string_view host);

// Whether a dump's query is offered for explaining at all.
bool is_explainable_connection(const api::QueryInfo& query);

} // namespace wyvel::monitor
