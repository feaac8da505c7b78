#pragma once
// The requests whose answers the client reads straight into one daemon record or list.

#include "core/api/records/backup_records.hpp"
#include "core/client/exchange.hpp"
#include "core/api/records/runtime_records.hpp"
#include "core/api/records/task_record.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace wyvel::cli {

struct WyvelState;

using client::ClientResult;

// GET /v1/state.
asio::awaitable<ClientResult<WyvelState>> get_state(std::filesystem::path endpoint, std::string path = "/v1/state");

// GET /v1/backups.
asio::awaitable<ClientResult<backups::BackupsView>> get_backups_view(std::filesystem::path endpoint,
                                                                    std::string path = "/v1/backups");

// GET /v1/databases: one record per element of the answer's array.
asio::awaitable<ClientResult<std::vector<backups::DatabaseServiceView>>> get_database_services(
    std::filesystem::path endpoint, std::string path = "/v1/databases");

// A task route of a site, answered with the task as it now stands.
asio::awaitable<ClientResult<store::Task>> post_for_task(std::filesystem::path endpoint, std::string path,
                                                         nlohmann::json body);

// POST /v1/runtimes/updates with {}: the check's outcome.
asio::awaitable<ClientResult<runtimes::RuntimeUpdates>> post_for_runtime_updates(
    std::filesystem::path endpoint, std::string path = "/v1/runtimes/updates");

} // namespace wyvel::cli
