#pragma once
// `wyvel service`: list the daemon's services, add one, turn one on or off, or remove one.

#include "cli/command_context.hpp"
#include "core/api/records/service_records.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_service_command(Record command, CommandContext context);

// One row per service: mark, id, name and version (the daemon's name where another server runs
// the kind), address, whether it starts with Quenlo, detail.
std::string service_rows(const std::vector<services::ServiceView>& services);

// A kind the daemon offers here, as its kinds list (GET /v1/services) names it: the catalogue stays
// with the daemon.
struct OfferedKind {
    std::string label;
    std::vector<std::string> versions;  // the recommended one first
};
// None for a kind the list doesn't hold, or a list that isn't one.
std::optional<OfferedKind> offered_kind(const nlohmann::json& kinds, std::string_view kind);

// The daemon's name for the service; from a daemon that names none, "MySQL 8.4" for a catalogue kind
// offered here (`kinds` as the daemon lists them), the service's own label and whole version otherwise.
std::string service_display_name(const services::ServiceView& service, const nlohmann::json& kinds);

} // namespace wyvel::cli
