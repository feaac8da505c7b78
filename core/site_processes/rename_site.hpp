#pragma once
// Giving a site a new name, and with it a new address: the settings that hold the name, what the
// daemon keeps under it, and the site's processes, which start again under the new name.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::config {
struct Config;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::site_processes {

// The name a folder directly inside a parked folder gets by itself; none for another folder, a
// hidden one, a link or a name that makes no address. Blocks (looks at the folder).
std::optional<std::string> site_name_for_folder(const config::Config& settings, const std::filesystem::path& folder);

// The refusal to treat a branch workspace as a site of its own; `action` is the past participle
// ("renamed", "unlinked").
std::optional<engine::EngineError> refuse_branch_workspace(const config::Config& settings, const std::string& name,
                                                           std::string_view action);

// What of a site was running before its rename, to be started again under the new name.
struct ProcessesToRestart {
    std::vector<std::string> ids;  // active processes of the site, in key order
    bool server = false;           // its own server
};
ProcessesToRestart site_processes_to_restart(const engine::Engine& engine, const std::string& site);

// How the settings hold a renamed site's name.
struct RenamePlan {
    std::string old_name;
    std::string new_name;
    std::filesystem::path folder;
    bool folder_named = false;  // the name comes from the folder, so another name needs a link that replaces it
    bool folders_own = false;   // the folder alone gives the new name: no link
    std::vector<std::string> workspaces;  // branch workspaces of the site
};

// The settings change of a rename: workspaces, the site's settings entry, links, webhook
// destinations and the Sites screen's pins, order and groups.
void rename_in_settings(config::Config& settings, const RenamePlan& plan);

// Renames the site to the host label of `wanted` and answers the new name. Refusals: NoSite,
// a service's site, a branch workspace, a name that makes no address or that is taken. After the
// settings are saved nothing fails the rename: moving data, the certificate and restarts only log.
asio::awaitable<engine::EngineResult<std::string>> rename_site(std::shared_ptr<engine::Engine> engine,
                                                               std::string old_name, std::string wanted);

} // namespace wyvel::site_processes
