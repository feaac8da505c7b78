#pragma once
// `wyvel db`: list, create, drop and print the URLs of the database services' databases, or open a
// service's own client on one.

#include "cli/command_context.hpp"
#include "core/api/records/backup_records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::cli {

asio::awaitable<CommandResult> run_db_command(Record command, CommandContext context);

// The sentence refusing a typed database name; nothing when the name can be sent.
std::optional<std::string> invalid_database_name(std::string_view name);

// "?service=..&name=..&site=.." from the values present, each percent-encoded; "" with none.
std::string database_query(const std::optional<std::string>& service, const std::optional<std::string>& name,
                               const std::optional<std::string>& site);

std::vector<std::string> database_list_lines(const std::vector<backups::DatabaseServiceView>& services);
std::string database_list_json(const std::vector<backups::DatabaseServiceView>& services);

// Asks on the console's error stream for the database's name typed back; nothing when it was.
// Without a terminal to ask at it refuses at once and reads nothing.
asio::awaitable<client::ClientResult<void>> confirm_drop_database(std::string name, std::string service,
                                                                  Console console);

} // namespace wyvel::cli
