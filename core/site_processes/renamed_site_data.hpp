#pragma once
// Carrying what the daemon keeps under a renamed site's name over to the new one. Each move is
// best-effort: the rename has happened, so a failure is only logged.

#include "core/base/runtime.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::site_processes {

struct RenamedSite {
    std::string old_name;
    std::string new_name;
    std::string old_host;
    std::string new_host;
    std::filesystem::path folder;
};

// In order: the .env file's APP_URL, notes, review comments, the tasks, whose move it awaits, then
// the terminals.
asio::awaitable<void> move_renamed_site_data(std::shared_ptr<engine::Engine> engine, RenamedSite site);

} // namespace wyvel::site_processes
