#pragma once
// `wyvel notes`: list, search, read, write, change and delete the daemon's Markdown notes.

#include "cli/command_context.hpp"
#include "core/api/records/note_records.hpp"

#include <string>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_notes_command(Record command, CommandContext context);

// "?q=...&tag=...&sort=..." from the values given and not blank, each percent-encoded; empty
// when none is.
std::string notes_list_query(const std::optional<std::string>& query, const std::optional<std::string>& tag,
                              const std::optional<std::string>& sort);

// One line of the list: id, the UTC minute it last changed, title, site, tags and pin.
std::string print_note_line(const api::notes::ListItem& item);

// "Written by {by}." and, when someone else changed it last, " Changed by {changedBy}."
std::string print_note_footer(const api::notes::Note& note);

} // namespace wyvel::cli
