#pragma once
// `wyvel meetings`: list, read, export or summarize the meeting notes the daemon keeps.

#include "cli/command_context.hpp"
#include "core/api/records/meeting_records.hpp"

#include <string>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_meetings_command(Record command, CommandContext context);

// One line of the list: id, start (UTC), title, length and the summary's state.
std::string print_meeting_line(const api::meetings::MeetingSummary& meeting);
// The summary, action items and transcript as `show` prints them.
std::string print_meeting(const api::meetings::Meeting& meeting);

} // namespace wyvel::cli
