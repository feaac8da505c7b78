#pragma once
// `wyvel service`: list the daemon's services, add one, turn one on or off, or remove one.

#include "cli/command_context.hpp"
#include "core/services/service_views.hpp"

#include <string>
#include <vector>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_service_command(Record command, CommandContext context);

// One row per service: mark, id, name and version, address, whether it starts with Quenlo, detail.
std::string service_rows(const std::vector<services::ServiceView>& services);

// "MySQL 8.4" for a catalogue kind offered here; the service's own label and whole version otherwise.
std::string service_display_name(const services::ServiceView& service);

} // namespace wyvel::cli
