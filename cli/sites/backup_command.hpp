#pragma once
// `wyvel backup`: the database backups and their schedule; a backup or restore started here is
// followed until its job ends.

#include "cli/command_context.hpp"
#include "core/api/records/backup_records.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace wyvel::cli {

// How often a started job is looked at again.
inline constexpr std::chrono::milliseconds backup_poll_interval{400};

asio::awaitable<CommandResult> run_backup_command(Record command, CommandContext context);

// The view as `wyvel backup list` prints it, dates shifted by the local zone's offset.
std::string backups_view_text(const backups::BackupsView& view, std::int32_t offset_minutes);
// "1023 bytes", "1 KB", "1.5 MB", "3.0 GB".
std::string backup_size(std::uint64_t bytes);

} // namespace wyvel::cli
