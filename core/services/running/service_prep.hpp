#pragma once
// Small steps the start of a service leans on: clearing what an unfinished first start left,
// running a database's one-off set-up program, and making PHP start again with new settings.

#include "core/base/result.hpp"
#include "core/platform/child_process.hpp"
#include "core/services/catalogue.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::supervisor {
class Supervisor;
}

namespace wyvel::services {

inline constexpr std::chrono::milliseconds setup_time_limit{std::chrono::minutes(10)};

// Removes a data folder that an unfinished initialisation left. One that holds a database of the
// kind (PostgreSQL's PG_VERSION; MySQL's and MariaDB's `mysql` folder or ibdata1) is never
// deleted: it is renamed aside (see set_aside_folder) and a warning is logged. A missing folder
// is fine. The error's message is the sentence the user sees; `program` is the server's plain
// name, for the advice to end it.
boost::asio::awaitable<Status> clear_data_folder(std::filesystem::path data_folder, std::string label,
                                                 std::string program, ServiceKind kind);

// Whether the folder shows signs of a database of the kind. Blocks.
bool holds_database(const std::filesystem::path& data_folder, ServiceKind kind);

// Renames the folder to a free sibling "<name>.set-aside-YYYYMMDD-HHMMSS" (UTC at `at_s`, seconds
// since the epoch; "-2", "-3"... when taken) and returns the new path. Never replaces anything.
// Blocks.
Result<std::filesystem::path> set_aside_folder(const std::filesystem::path& folder, std::int64_t at_s);

// Runs a set-up program to its end within `limit`. None on success, else the short reason the
// caller puts after its own sentence.
boost::asio::awaitable<std::optional<std::string>> run_setup_command(platform::SpawnRequest command,
                                                                     std::chrono::milliseconds limit = setup_time_limit);

// Stops every PHP server (keys "php:..."), one after the other in key order, so each starts
// again with fresh settings when a site next needs it. Failed stops are not reported.
boost::asio::awaitable<void> stop_php_servers(std::shared_ptr<supervisor::Supervisor> supervisor);

} // namespace wyvel::services
