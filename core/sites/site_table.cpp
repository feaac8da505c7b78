#include "core/sites/site_table.hpp"

#include "core/config/config.hpp"
#include "core/config/site_links.hpp"
#include "core/config/site_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

namespace wyvel::sites {

namespace fs = std::filesystem;
using project::SettingSource;

namespace {

bool from_project_file(SettingSource source) {
    return source == SettingSource::committed || source == SettingSource::local;
}

SettingSource alias_source(const Site& site, const std::string& alias) {
    if (!site.project) return SettingSource::none;
    auto it = site.project->merge.alias_sources.find(alias);
    return it == site.project->merge.alias_sources.end() ? SettingSource::none : it->second;
}

std::string file_text(SettingSource source) {
    return std::string(project::file_name_text(source == SettingSource::local ? project::FileName::local
                                                                               : project::FileName::committed));
}

// `base` joined with `prefix`, the prefix's trailing separators dropped; an empty prefix is the
// base itself.
fs::path join_prefix(const std::string& base, std::string prefix) {
    while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\')) prefix.pop_back();
    if (prefix.empty()) return fs::path(base);
    return fs::path(base) / prefix;
}

void add_site(std::vector<Site>& list, const config::Config& config, const config::TrustStore& trust,
              const std::string& name, const fs::path& folder, SiteOrigin origin) {
    auto same = std::find_if(list.begin(), list.end(), [&](const Site& s) { return s.name == name; });
    if (same != list.end()) {
        // Among links with one label the last wins; nothing else displaces a site.
        if (origin == SiteOrigin::Linked) *same = resolve_site(config, trust, name, folder, origin);
        return;
    }
    list.push_back(resolve_site(config, trust, name, folder, origin));
}

// Takes the alias off the site, and records why when there is a reason to tell.
void drop_alias(Site& site, const std::string& alias, std::optional<std::string> reason) {
    std::erase(site.settings->aliases, alias);
    if (!site.project) return;
    auto& merge = site.project->merge;
    SettingSource source = alias_source(site, alias);
    merge.alias_sources.erase(alias);
    if (reason)
        merge.problems.push_back({.key = "aliases." + alias,
                                  .text = std::move(*reason),
                                  .file = source == SettingSource::local ? project::FileName::local
                                                                         : project::FileName::committed});
}

void settle_aliases(std::vector<Site>& sites, const std::string& tld) {
    std::map<std::string, std::size_t> owner;
    for (std::size_t i = 0; i < sites.size(); ++i) owner.emplace(sites[i].name, i);

    for (std::size_t i = 0; i < sites.size(); ++i)
        for (const std::string& alias : sites[i].settings->aliases)
            if (!from_project_file(alias_source(sites[i], alias))) owner.emplace(alias, i);

    for (std::size_t i = 0; i < sites.size(); ++i) {
        Site& site = sites[i];
        if (!site.project) continue;
        std::vector<std::string> own_name;
        std::vector<std::pair<std::string, std::string>> refused;  // alias, problem text
        for (const std::string& alias : site.settings->aliases) {
            SettingSource source = alias_source(site, alias);
            if (!from_project_file(source)) continue;
            if (alias == site.name) {
                own_name.push_back(alias);
                continue;
            }
            if (alias == "reverb") {
                refused.emplace_back(alias, fmt::format("The alias {} from {} is the name of Quenlo's {} service "
                                                        "({}), so {} doesn't take it.",
                                                        alias, file_text(source), "Reverb", "reverb.test", site.domain));
                continue;
            }
            auto [it, added] = owner.emplace(alias, i);
            if (added || it->second == i) continue;
            refused.emplace_back(alias, fmt::format("{}.{} from {} is already {}'s, so {} doesn't answer there.",
                                                    alias, tld, file_text(source), sites[it->second].domain,
                                                    site.domain));
        }
        for (const auto& alias : own_name) drop_alias(site, alias, std::nullopt);
        for (auto& [alias, text] : refused) drop_alias(site, alias, std::move(text));
    }

    for (Site& site : sites) {
        if (!site.project || site.settings->aliases.size() <= project_alias_limit) continue;
        std::vector<std::string> over;
        for (std::size_t pos = 0; pos < site.settings->aliases.size(); ++pos) {
            const std::string& alias = site.settings->aliases[pos];
            if (pos >= project_alias_limit && from_project_file(alias_source(site, alias))) over.push_back(alias);
        }
        for (const auto& alias : over)
            drop_alias(site, alias,
                       fmt::format("A site can have up to {} aliases, so Quenlo ignored {}.", project_alias_limit,
                                   alias));
    }
}

void link_workspaces(std::vector<Site>& sites, const config::Config& config) {
    for (Site& site : sites) {
        if (site.origin != SiteOrigin::Workspace) continue;
        auto entry = std::find_if(config.workspaces.begin(), config.workspaces.end(),
                                  [&](const config::Workspace& w) { return w.name == site.name; });
        if (entry == config.workspaces.end()) continue;
        auto parent = std::find_if(sites.begin(), sites.end(), [&](const Site& s) { return s.name == entry->parent; });
        bool serves = parent != sites.end() && workspace_parent_matches(*entry, parent->folder);
        site.workspace = WorkspaceLink{
            .parent = entry->parent, .branch = entry->branch, .base = entry->base, .site_gone = !serves};
    }
}

} // namespace

std::vector<std::pair<std::string, fs::path>> list_parked_folder(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code kind_ec;
        if (!it->is_directory(kind_ec)) continue;  // follows links: a link to a folder counts
        if (auto candidate = project::parked_entry_site(it->path())) out.push_back(std::move(*candidate));
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool workspace_parent_matches(const config::Workspace& workspace, const fs::path& folder) {
    return project::same_folder(join_prefix(workspace.repo, workspace.prefix), folder);
}

std::vector<Site> build_site_table(const config::Config& config, const config::TrustStore& trust) {
    std::vector<Site> sites;
    for (const config::Link& link : config.links)
        if (auto label = project::label_for_entry_name(link.name))
            add_site(sites, config, trust, *label, fs::path(link.path), SiteOrigin::Linked);

    for (const config::Workspace& workspace : config.workspaces) {
        auto label = project::label_for_entry_name(workspace.name);
        if (!label || *label != workspace.name) continue;
        add_site(sites, config, trust, workspace.name, join_prefix(workspace.folder, workspace.prefix),
                 SiteOrigin::Workspace);
    }

    for (const std::string& parked : config.parked) {
        for (auto& [label, path] : list_parked_folder(fs::path(parked))) {
            bool replaced = std::any_of(config.links.begin(), config.links.end(), [&](const config::Link& link) {
                return link.replaces && project::same_folder(fs::path(link.path), path);
            });
            if (replaced) continue;
            if (std::any_of(sites.begin(), sites.end(), [&](const Site& s) { return s.name == label; })) continue;
            sites.push_back(resolve_site(config, trust, label, path, SiteOrigin::Parked));
        }
    }

    std::sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) { return a.name < b.name; });
    settle_aliases(sites, config.tld);
    link_workspaces(sites, config);
    return sites;
}

} // namespace wyvel::sites
