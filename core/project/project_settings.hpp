#pragma once
// A site's own settings joined with its folder's project files: the settings the site runs with,
// and a record of where each value came from, where the two disagree and what the project would
// add once the folder is trusted. The site's own settings win.

#include "core/config/site_settings.hpp"
#include "core/project/file/project_file.hpp"
#include "core/project/trust_state.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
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

struct SiteProjectSettings {
    config::SiteSettings settings;  // effective
    ProjectMerge merge;
};

// Never fails. A refused project file counts as an empty project.
SiteProjectSettings project_settings_for_site(const config::SiteSettings& site, const ProjectFile& project,
                                              FolderTrust trust);

// One text setting: a project value fills an empty site value; a differing one is recorded in
// `overrides`. "docroot" compares the site's value normalised. Gives the source to record.
SettingSource merge_project_setting(std::optional<std::string>& site_value,
                                    const std::optional<std::string>& project_value, std::string_view key,
                                    SettingSource project_value_source, std::vector<ProjectOverride>& overrides);

} // namespace wyvel::project
