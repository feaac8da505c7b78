#pragma once
// Where each of a site's effective settings came from, where the site and its project files
// disagree and what the project would add once the folder is trusted.

#include "core/project/file/project_file.hpp"
#include "core/project/trust_state.hpp"

#include <map>
#include <string>
#include <vector>

namespace wyvel::project {

// The folder's trust as the merge sees it; only `trusted` lets the project add processes and
// variables. One concept with the trust store's judgement, so one enum.
using FolderTrust = TrustState;

// A setting where the site and its project file disagree; the site's value stays.
struct ProjectOverride {
    std::string key;            // "php", "node", "docroot", "secure", "env.NAME", "processes.ID"
    std::string site_value;     // "true"/"false" for secure
    std::string project_value;
    bool from_local_file = false;

    bool operator==(const ProjectOverride&) const = default;
};

struct ProjectMerge {
    std::vector<ProjectOverride> overrides;  // php, node, docroot, secure, env, processes
    std::vector<ProjectProblem> problems;
    SettingSource php_source = SettingSource::none;
    SettingSource node_source = SettingSource::none;
    SettingSource docroot_source = SettingSource::none;
    SettingSource secure_source = SettingSource::none;
    std::map<std::string, SettingSource> alias_sources;
    std::map<std::string, SettingSource> env_sources;
    std::map<std::string, SettingSource> process_sources;  // by process id
    std::map<std::string, SettingSource> service_sources;
    // The project's own tables as read, whatever the trust.
    std::map<std::string, ProcessDefinition> processes;
    std::map<std::string, ServiceAsk> services;
    std::map<std::string, std::string> env;
    bool has_committed_file = false;
    bool has_local_file = false;
    FolderTrust trust = FolderTrust::untrusted;

    bool operator==(const ProjectMerge&) const = default;
};

} // namespace wyvel::project
