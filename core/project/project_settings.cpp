#include "core/project/project_settings.hpp"

#include "core/project/text_helpers.hpp"
#include "core/project/host_names.hpp"

#include <algorithm>

namespace wyvel::project {
namespace {

// The source of a project value: the local file's when its key is among the local keys.
SettingSource source_of(const ProjectFile& project, const std::string& key) {
    return project_source(project.local_keys.contains(key));
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

} // namespace

SettingSource merge_project_setting(std::optional<std::string>& site_value,
                                    const std::optional<std::string>& project_value, std::string_view key,
                                    SettingSource project_value_source, std::vector<ProjectOverride>& overrides) {
    if (site_value) {
        if (!project_value) return SettingSource::wyvel;
        bool same = false;
        if (key == "docroot") {
            auto normalised = docroot_inside_site(*site_value);
            same = normalised && !normalised->empty() && *normalised == *project_value;
        } else {
            same = *site_value == *project_value;
        }
        if (!same)
            overrides.push_back(
                {std::string(key), *site_value, *project_value, project_value_source == SettingSource::local});
        return SettingSource::wyvel;
    }
    if (!project_value) return SettingSource::none;
    site_value = project_value;
    return project_value_source;
}

SiteProjectSettings project_settings_for_site(const config::SiteSettings& site, const ProjectFile& project,
                                              FolderTrust trust) {
    SiteProjectSettings out{site, {}};
    config::SiteSettings& effective = out.settings;
    ProjectMerge& merge = out.merge;
    // A refused file voids the whole project; only the presence flags and problems remain.
    static const ProjectSettings empty_project;
    const ProjectSettings& wanted = project.failure ? empty_project : project.settings;

    merge.problems = project.problems;
    merge.processes = wanted.processes;
    merge.services = wanted.services;
    merge.env = wanted.env;
    merge.has_committed_file = project.has_committed;
    merge.has_local_file = project.has_local;
    merge.trust = trust;

    if (effective.docroot && trim_white(*effective.docroot).empty()) effective.docroot.reset();

    merge.php_source = merge_project_setting(effective.runtime_version, wanted.php, "php",
                                             source_of(project, "php"), merge.overrides);
    merge.node_source =
        merge_project_setting(effective.node_version, wanted.node, "node", source_of(project, "node"), merge.overrides);
    merge.docroot_source = merge_project_setting(effective.docroot, wanted.docroot, "docroot",
                                                 source_of(project, "docroot"), merge.overrides);

    if (!effective.secure && !effective.secure_chosen) {
        if (wanted.secure) {
            effective.secure = *wanted.secure;
            merge.secure_source = source_of(project, "secure");
        }
    } else {
        merge.secure_source = SettingSource::wyvel;
        if (wanted.secure && *wanted.secure != effective.secure) {
            merge.overrides.push_back({"secure", bool_text(effective.secure), bool_text(*wanted.secure),
                                       project.local_keys.contains("secure")});
        }
    }

    for (const std::string& alias : effective.aliases) merge.alias_sources[alias] = SettingSource::wyvel;
    for (const std::string& alias : wanted.aliases) {
        if (std::find(effective.aliases.begin(), effective.aliases.end(), alias) != effective.aliases.end()) continue;
        effective.aliases.push_back(alias);
        merge.alias_sources[alias] = source_of(project, "aliases." + alias);
    }

    const bool trusted = trust == TrustState::trusted;
    for (const auto& [name, value] : site.env) merge.env_sources[name] = SettingSource::wyvel;
    for (const auto& [name, value] : wanted.env) {
        const std::string key = "env." + name;
        if (auto own = site.env.find(name); own != site.env.end()) {
            if (own->second != value)
                merge.overrides.push_back({key, own->second, value, project.local_keys.contains(key)});
            continue;
        }
        merge.env_sources[name] = source_of(project, key);
        if (trusted) effective.env[name] = value;
    }

    for (const config::ProcessDef& process : site.processes) merge.process_sources[process.id] = SettingSource::wyvel;
    for (const auto& [name, declared] : wanted.processes) {
        const std::string key = "processes." + name;
        auto own = std::find_if(site.processes.begin(), site.processes.end(),
                                [&](const config::ProcessDef& each) { return each.id == name; });
        if (own != site.processes.end()) {
            if (own->command != declared.command)
                merge.overrides.push_back({key, own->command, declared.command, project.local_keys.contains(key)});
            continue;
        }
        merge.process_sources[name] = source_of(project, key);
        if (trusted) {
            effective.processes.push_back({
                .id = name,
                .name = declared.name.value_or(name),
                .command = declared.command,
                .keep_running = declared.keep_running,
                .once = declared.once,
                .start_on_visit = declared.start_on_visit,
            });
        }
    }

    for (const auto& [name, declared] : wanted.services) merge.service_sources[name] = source_of(project, "services." + name);
    return out;
}

} // namespace wyvel::project
