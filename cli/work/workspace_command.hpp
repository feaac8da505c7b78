#pragma once
// `wyvel workspace`: add, list, merge and remove branch workspaces, following each job the
// daemon runs until it ends.

#include "cli/command_context.hpp"
#include "core/api/records/workspace_records.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_workspace_command(Record command, CommandContext context);

// One line of `wyvel workspace list`.
std::string workspace_line(const api::WorkspaceView& view);

// The lines printed before a removal: what goes, what stays.
std::vector<std::string> describe_workspace_removal(const api::WorkspaceRemoval& preview);

// The line of a step that ended, once per job kind and step; none for a step still going, or a
// merge's step that the command didn't ask for.
std::optional<std::string> job_step_line(const api::WorkspaceJob& job, std::size_t index,
                                         std::set<std::pair<std::string, std::size_t>>& printed,
                                         const std::set<std::size_t>& suppressed);

} // namespace wyvel::cli
