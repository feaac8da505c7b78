#pragma once
// A database service's own client in a new terminal window, already connected: the daemon says
// what to run, the app opens the window and forgets it.

#include "core/api/records/backup_records.hpp"
#include "core/base/runtime.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::app {

// "{database} isn't a database name" for a name the daemon would refuse, so it isn't asked.
std::optional<std::string> refused_database_name(const std::optional<std::string>& database);

// GET path of the service's client, the database as its query.
std::string database_client_path(std::string_view service, const std::optional<std::string>& database);

// `terminal -e /bin/sh -c <script> program args...`: the window runs the client and then stays
// at the user's shell; every argument travels as its own word, never through a shell line.
std::vector<std::string> database_terminal_argv(const std::string& terminal, const backups::DatabaseClient& client);

// Settings' terminal, if one is saved.
std::optional<std::string> saved_terminal();

// The whole command: the name check, the daemon's answer, the window started and not waited for.
// `endpoint` is the daemon's socket, or why there is none.
asio::awaitable<std::expected<void, std::string>> open_database_terminal(std::expected<std::filesystem::path, std::string> endpoint,
                                                                         std::string service,
                                                                         std::optional<std::string> database,
                                                                         std::string terminal);

} // namespace wyvel::app
