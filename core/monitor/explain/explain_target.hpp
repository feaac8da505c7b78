#pragma once
// Which database Explain asks for a captured query's plan: one of this system's own database
// services, or an SQLite file on this computer. Everything else is refused with what to do.

#include "core/api/records/scratchpad_records.hpp"
#include "core/engine/engine_error.hpp"
#include "core/monitor/explain/explain_records.hpp"
#include "core/services/service_list.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace wyvel::monitor::explain {

// The socket path a database service is known by.
std::string database_url_text(const services::Service& service);

struct TargetFacts {
    // Whether the service of that id is running.
    std::function<bool(const std::string& id)> running;
    // The socket the service really listens on, when it has one.
    std::function<std::optional<std::string>(const services::Service&)> socket_of;
};

engine::EngineResult<ExplainTarget> resolve_explain_target(ExplainDialect dialect, const api::QueryInfo& query,
                                                           const std::optional<std::filesystem::path>& site_folder,
                                                           std::span<const services::Service> services,
                                                           const TargetFacts& facts);

// The explain script's request record, members in name order.
nlohmann::json explain_request_json(ExplainDialect dialect, const ExplainTarget& target, const std::string& sql,
                                    const std::vector<nlohmann::json>& bindings, bool write);

} // namespace wyvel::monitor::explain
