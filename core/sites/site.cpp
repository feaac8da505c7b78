#include "core/sites/site.hpp"

#include "core/base/boxed_members.hpp"
#include "core/base/log.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/project/project_settings.hpp"
#include "core/project/trust_digest.hpp"
#include "core/sites/folders/detect.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

template class wyvel::base::Boxed<wyvel::config::SiteSettings>;

namespace wyvel::sites {

namespace fs = std::filesystem;
using project::SettingSource;

namespace {

bool from_project_file(SettingSource source) {
    return source == SettingSource::committed || source == SettingSource::local;
}

std::string file_text(SettingSource source) {
    return std::string(project::file_name_text(source == SettingSource::local ? project::FileName::local
                                                                               : project::FileName::committed));
}

project::FileName file_of(SettingSource source) {
    return source == SettingSource::local ? project::FileName::local : project::FileName::committed;
}

// Whether `rel` under the folder really lies outside it once every link is resolved. Paths that
// can't be resolved are not judged here. Letter case counts.
bool leads_outside_site(const fs::path& folder, const std::string& rel) {
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return false;
    fs::path target = fs::canonical(folder / rel, ec);
    if (ec) return false;
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        if (t == target.end() || *r != *t) return true;
    }
    return false;
}

// A command-run site whose command Node runs (not Go, Ruby, Deno or Octane).
bool site_kind_default(const SiteKind& kind) {
    if (kind.variant != KindVariant::Command) return false;
    for (std::string_view other : {"Go", "Rails", "Rack", "Deno", "Laravel Octane"})
        if (kind.framework == other) return false;
    return !kind.command.starts_with("deno ");
}

void add_problem(project::ProjectMerge& merge, std::string key, std::string text, SettingSource source) {
    merge.problems.push_back({.key = std::move(key), .text = std::move(text), .file = file_of(source)});
}

} // namespace

config::SiteSettings resolve_inside_folder(const config::Config& config, const std::string& name) {
    auto it = config.sites.find(name);
    return it == config.sites.end() ? config::SiteSettings{} : it->second;
}

std::string octane_start_command(const fs::path& folder, const std::string& server) {
    std::string command = fmt::format("php artisan octane:start --server={} --host=127.0.0.1 --port=$PORT", server);
    if (server == "frankenphp") command += " --admin-port=$ADMIN_PORT";
    std::error_code ec;
    if (fs::is_directory(folder / "node_modules" / "chokidar", ec)) command += " --watch";
    return command;
}

Site resolve_site(const config::Config& config, const config::TrustStore& trust, const std::string& name,
                  const fs::path& folder, SiteOrigin origin) {
    const config::SiteSettings own = resolve_inside_folder(config, name);
    config::SiteSettings settings = own;
    std::optional<SiteProject> site_project;

    project::ProjectFile file = project::read_project_files(folder, config.tld);
    if (file.has_committed || file.has_local) {
        std::string digest = project::project_trust_digest(folder, file);
        project::FolderTrust state = project::trust_record_for_folder(trust.folders, folder, digest);
        auto merged = project::project_settings_for_site(own, file, state);
        settings = std::move(merged.settings);
        SiteProject found{.merge = std::move(merged.merge), .digest = std::move(digest), .settings_fingerprint = {}};
        auto& merge = found.merge;

        // A project's own processes never start by themselves in a branch workspace.
        if (origin == SiteOrigin::Workspace) {
            for (auto& process : settings.processes) {
                auto source = merge.process_sources.find(process.id);
                if (source != merge.process_sources.end() && from_project_file(source->second)) {
                    process.keep_running = false;
                    process.start_on_visit = false;
                }
            }
        }
        // What a dismissed offer is compared against.
        found.settings_fingerprint = project::site_settings_fingerprint(file.settings, file.failure.has_value());

        auto project_root = settings.docroot ? project::docroot_inside_site(*settings.docroot) : Result<std::string>{};
        if (from_project_file(merge.docroot_source) && project_root && !project_root->empty() &&
            leads_outside_site(folder, *project_root)) {
            add_problem(merge, "docroot",
                        fmt::format("{} sets docroot to {}, which leads out of the site through a link, so Quenlo "
                                    "doesn't use it. Point it at a folder inside the site.",
                                    file_text(merge.docroot_source), *settings.docroot),
                        merge.docroot_source);
            settings.docroot.reset();
            merge.docroot_source = SettingSource::none;
        }
        site_project = std::move(found);
    }

    SiteKind kind;
    if (settings.proxy_to && *settings.proxy_to != 0) {
        kind = port_kind(*settings.proxy_to);
    } else {
        kind = detect_php_framework(folder, settings.command);
        if (settings.octane && kind.variant == KindVariant::Php && kind.framework == "Laravel")
            kind = command_kind("Laravel Octane", octane_start_command(folder, *settings.octane));
        if (settings.docroot) {
            auto root = project::docroot_inside_site(*settings.docroot);
            if (!root) {
                log::warn("wyveld", "ignoring a document root outside the site's folder",
                          {{"site", name}, {"docroot", *settings.docroot}});
            } else if (!root->empty()) {
                kind = detection_with_docroot(std::move(kind), folder, *root);
            }
        }
    }

    Site site;
    site.name = name;
    site.domain = name + "." + config.tld;
    site.folder = folder;
    site.kind = std::move(kind);
    site.origin = origin;

    if (site_project) {
        auto& merge = site_project->merge;
        bool octane = site.kind.variant == KindVariant::Command && site.kind.framework == "Laravel Octane";
        if (!served_by_php(site.kind) && !octane) {
            if (from_project_file(merge.php_source))
                add_problem(merge, "php",
                            fmt::format("{} sets php, but {} isn't served by PHP, so Quenlo doesn't use it.",
                                        file_text(merge.php_source), site.domain),
                            merge.php_source);
            settings.runtime_version = own.runtime_version;
            merge.php_source = SettingSource::none;
            std::erase_if(merge.overrides, [](const auto& o) { return o.key == "php"; });
        }
        if (!served_from_folder(site.kind) && from_project_file(merge.docroot_source)) {
            add_problem(merge, "docroot",
                        fmt::format("{} sets docroot, but {} isn't served from a folder, so Quenlo doesn't use it.",
                                    file_text(merge.docroot_source), site.domain),
                        merge.docroot_source);
            settings.docroot.reset();
            merge.docroot_source = SettingSource::none;
        }
        if (site_kind_default(site.kind) && !own.node_version && own.runtime_version &&
            from_project_file(merge.node_source)) {
            // The site's own runtime version already names its Node.
            SettingSource was = merge.node_source;
            settings.node_version.reset();
            merge.node_source = SettingSource::wyvel;
            const std::string file_node = file.settings.node.value_or("");
            if (file_node != *own.runtime_version)
                merge.overrides.push_back({.key = "node",
                                           .site_value = *own.runtime_version,
                                           .project_value = file_node,
                                           .from_local_file = was == SettingSource::local});
        }
    }
    site.settings = std::move(settings);
    site.project = std::move(site_project);
    return site;
}

std::optional<std::string> check_workspace_host_free(const std::vector<Site>& sites, std::string_view host,
                                                     std::optional<std::string_view> leave_out,
                                                     std::string_view tld, std::string_view noun) {
    auto skipped = [&](const Site& site) {
        return site.origin == SiteOrigin::Service || (leave_out && site.name == *leave_out);
    };
    for (const Site& site : sites) {
        if (skipped(site) || site.name != host) continue;
        if (site.origin == SiteOrigin::Workspace) {
            std::string owner = site.workspace ? site.workspace->parent : std::string{};
            return fmt::format("{}'s branch workspace already uses {}.{}. Pick another {}.", owner, host, tld, noun);
        }
        return fmt::format("Another site already uses {}.{}. Pick another {}.", host, tld, noun);
    }
    for (const Site& site : sites) {
        if (skipped(site)) continue;
        for (const std::string& alias : site.settings->aliases) {
            if (alias != host) continue;
            // An alias a project file gives doesn't hold the name against others.
            if (site.project) {
                auto source = site.project->merge.alias_sources.find(alias);
                if (source != site.project->merge.alias_sources.end() && from_project_file(source->second)) continue;
            }
            return fmt::format("{}.{} is already an alias of {}. Pick another {}.", host, tld, site.domain, noun);
        }
    }
    return std::nullopt;
}

} // namespace wyvel::sites
