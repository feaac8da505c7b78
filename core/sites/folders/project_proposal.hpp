#pragma once
// The committed project file a site's own settings would make: the current wyvel.toml with what
// the user set in the app laid over it, less everything a committed file must not hold (secrets,
// names a project can't set, invisible characters), each left-out key listed.

#include "core/project/file/project_file.hpp"

#include <string>
#include <vector>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::sites {

struct ProjectFileProposal {
    project::ProjectSettings settings;
    std::vector<std::string> secret_env;       // variable names whose values look like secrets
    std::vector<std::string> refused_env;      // variable names a project file can't set
    std::vector<std::string> secret_commands;  // process names whose command shows a secret
    std::vector<std::string> secret_names;     // process names whose display name shows one
    std::vector<std::string> hidden_keys;      // "docroot", "aliases.x", "processes.x", "env.X"

    bool operator==(const ProjectFileProposal&) const = default;
};

// Never fails: an unreadable or invalid wyvel.toml counts as empty. wyvel.local.toml is never
// read. Blocks (reads wyvel.toml).
ProjectFileProposal propose_project_file(const Site& site);

} // namespace wyvel::sites
