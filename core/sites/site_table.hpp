#pragma once
// The list of every site the daemon serves, built from the settings and what the folders hold:
// links, then branch workspaces, then the sub-folders of parked folders; then aliases settled
// between sites and workspace sites linked to their entries.

#include "core/sites/site.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::config {
struct Workspace;
}

namespace wyvel::sites {

// Sorted by name (byte order); the Reverb service's site is not in it. Never fails: unreadable
// parked folders and unusable names are skipped. Blocks (reads every site's folder).
std::vector<Site> build_site_table(const config::Config& config, const config::TrustStore& trust);

// The (label, path) pairs of the folder's usable sub-folders, sorted by label then path; an
// unreadable folder gives none.
std::vector<std::pair<std::string, std::filesystem::path>> list_parked_folder(const std::filesystem::path& folder);

// Whether `folder` is the folder the workspace's site was made from (its repo joined with its
// prefix).
bool workspace_parent_matches(const config::Workspace& workspace, const std::filesystem::path& folder);

// How many aliases a site keeps from its project files.
inline constexpr std::size_t project_alias_limit = 20;

} // namespace wyvel::sites
