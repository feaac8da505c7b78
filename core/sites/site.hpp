#pragma once
// A resolved site: a configured name and folder turned into what the daemon serves, with the
// effective settings, the state of the folder's project files and how the site is served.

#include "core/api/records/site_records.hpp"
#include "core/base/boxed.hpp"
#include "core/config/trust_file.hpp"
#include "core/project/project_merge.hpp"
#include "core/project/host_names.hpp"
#include "core/sites/site_kind.hpp"

#include <boost/describe.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::config {
struct Config;
struct SiteSettings;
}

namespace wyvel::sites {

enum class SiteOrigin { Parked, Linked, Service, Workspace };

// "parked", "linked", "service", "workspace".
// Inline: the client prints it and must not link the site table's code for it.
inline std::string_view origin_text(SiteOrigin origin) {
    switch (origin) {
    case SiteOrigin::Parked: return "parked";
    case SiteOrigin::Linked: return "linked";
    case SiteOrigin::Service: return "service";
    case SiteOrigin::Workspace: return "workspace";
    }
    return "parked";
}

// The folder's project files as far as the site uses them: the merge with the site's own
// settings (sources, overrides, problems, what the file adds) plus the digests.
struct SiteProject {
    project::ProjectMerge merge;
    std::string digest;                // the project's trust digest
    std::string settings_fingerprint;  // fingerprint of the project file's settings

    bool operator==(const SiteProject&) const = default;
};

struct Site {
    std::string name;    // a host label
    std::string domain;  // name "." tld
    std::filesystem::path folder;  // as the caller passed it
    // Effective: own settings with the project file merged in. Boxed, so that code passing sites
    // around doesn't rebuild when a site setting is added.
    base::Boxed<config::SiteSettings> settings;
    std::optional<SiteProject> project;  // exactly when the folder has a project file
    std::optional<WorkspaceLink> workspace;
    SiteKind kind;
    SiteOrigin origin = SiteOrigin::Parked;
};

// Never fails and writes nothing: whatever is wrong with a project file becomes a problem on
// the site. `name` must already be a valid host label. Blocks (reads the folder).
Site resolve_site(const config::Config& config, const config::TrustStore& trust, const std::string& name,
                  const std::filesystem::path& folder, SiteOrigin origin);

// The site's own settings: its entry in the configuration, or the defaults.
config::SiteSettings resolve_inside_folder(const config::Config& config, const std::string& name);

// The Octane servers a Laravel site can run under here, in the order clients offer them.
inline constexpr std::array<std::string_view, 2> octane_servers{"swoole", "frankenphp"};

// The command that runs a Laravel site under Octane with `server` ("swoole", "frankenphp").
std::string octane_start_command(const std::filesystem::path& folder, const std::string& server);

// Whether `host` (a label) is free for a site other than `leave_out`; else the sentence to
// show, ending "Pick another {noun}.". Service sites never block a name.
std::optional<std::string> check_workspace_host_free(const std::vector<Site>& sites, std::string_view host,
                                                     std::optional<std::string_view> leave_out,
                                                     std::string_view tld, std::string_view noun);

} // namespace wyvel::sites
