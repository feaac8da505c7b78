#pragma once
// The few plain sentences that tell a developer what is slow or risky about an explained query,
// with the migration line or condition that helps.

#include "core/monitor/explain/explain_records.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::monitor::explain {

std::vector<ExplainFinding> explain_findings(std::string_view engine, ExplainDialect dialect, std::string_view sql,
                                             const std::vector<nlohmann::json>& bindings,
                                             const std::optional<std::string>& write_kind, const PlanReading& plan);

// "$table->index('a');" or "$table->index(['a', 'b']);".
std::string migration_index_line(std::span<const std::string> columns);

} // namespace wyvel::monitor::explain
