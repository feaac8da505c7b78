#pragma once
// Every PostgreSQL service gets pgvector without being asked: while its control file is missing from
// the install, each start downloads the newest build for the service's major version in the
// background. Nothing about it reaches the user; the task only logs.

#include "core/services/service_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

// The folder that holds a regular file "vector.control", searched down to three levels below.
std::optional<std::filesystem::path> find_pgvector_control(const std::filesystem::path& install_folder);

struct PgvectorTask {
    std::string major; // the service's version up to its first "."
    std::filesystem::path install_folder;
    std::shared_ptr<engine::Engine> engine;
};

boost::asio::awaitable<void> install_pgvector(PgvectorTask task);

// Starts the background install when the control file is missing; quick, returns at once.
void add_pgvector_if_missing(std::shared_ptr<engine::Engine> engine, const Service& service,
                             const std::filesystem::path& install_folder);

} // namespace wyvel::services
