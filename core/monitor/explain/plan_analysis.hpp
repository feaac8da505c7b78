#pragma once
// Reads the explain script's answer: the plan of MySQL and MariaDB, PostgreSQL or SQLite turned
// into steps of one shape, the findings drawn from them, and the engine and database named.

#include "core/engine/engine_error.hpp"
#include "core/monitor/explain/explain_records.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor::explain {

engine::EngineResult<Explanation> analyse_explain_answer(ExplainDialect dialect, const ExplainTarget& target,
                                                          std::string_view sql, const std::vector<nlohmann::json>& bindings,
                                                          const std::optional<std::string>& write_kind,
                                                          const nlohmann::json& answer);

void read_mysql_plan(const nlohmann::json& plan, PlanReading& reading);
void read_postgres_plan(const nlohmann::json& node, const std::map<std::string, std::uint64_t>& sizes, PlanReading& reading);
void read_sqlite_line(std::string_view line, PlanReading& reading);

// A row count from a plan's figure: whole numbers, rounded fractions, or digit texts.
std::optional<std::uint64_t> value_to_count(const nlohmann::json& value);

} // namespace wyvel::monitor::explain
