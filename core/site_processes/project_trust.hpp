#pragma once
// Trusting a site's folder for what its project files run, and withdrawing that trust: the grant
// and the revocation under the engine's trust lock, and the processes started or stopped after.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::site_processes {

// Trusts the site's folder for `fingerprint` and refreshes the sites, also after a refusal. Gives
// the sites served from that folder whose trust had changed, so their processes can start again.
// Blocks.
engine::EngineResult<std::vector<std::string>> trust_site_folder(engine::Engine& engine, const std::string& name,
                                                                 const std::string& fingerprint);

struct ProjectStarts {
    std::vector<std::string> started;   // process names
    std::vector<std::string> problems;  // "Couldn't start {name}: {error}"
};

// Starts, one after another, the site's keep-running processes that its project files define and
// that aren't running. Never fails; a site that is gone or has no project files starts nothing.
asio::awaitable<ProjectStarts> start_project_processes(std::shared_ptr<engine::Engine> engine, std::string name);

// The same, site after site. Never fails: a failed start is logged.
asio::awaitable<void> restart_trusted_sites(std::weak_ptr<engine::Engine> weak, std::vector<std::string> names);

// Trusts `target` as `source` is trusted when it runs exactly the same (a copy of a trusted
// folder), under the trust lock; whether it did. Refreshes the sites after a copy. Blocks.
engine::EngineResult<bool> copy_folder_trust_and_refresh(engine::Engine& engine, const std::filesystem::path& source,
                                                         const std::filesystem::path& target);

// Forgets the trust of the site's folder; whether there was one. Refreshes the sites after a
// change. A service's address has no folder and changes nothing. Blocks.
engine::EngineResult<bool> untrust_site_folder(engine::Engine& engine, const std::string& name);

} // namespace wyvel::site_processes
