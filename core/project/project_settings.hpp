#pragma once
// A site's own settings joined with its folder's project files: the settings the site runs with,
// and a record of where each value came from, where the two disagree and what the project would
// add once the folder is trusted. The site's own settings win.

#include "core/config/site_settings.hpp"
#include "core/project/file/project_file.hpp"
#include "core/project/project_merge.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::project {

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
