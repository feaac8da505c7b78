#include "core/site_processes/rename_site.hpp"

#include "core/base/log.hpp"
#include "core/ca/local_ca.hpp"
#include "core/codec/json_value.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/site_links.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/project/host_names.hpp"
#include "core/site_processes/first_visit.hpp"
#include "core/site_processes/renamed_site_data.hpp"
#include "core/site_processes/site_processes.hpp"
#include "core/sharing/shares.hpp"
#include "core/sharing/sharing_state.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/folders/parked_folders.hpp"
#include "core/sites/removed_sites.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/site_table.hpp"
#include "core/sites/sites_of.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>

namespace wyvel::site_processes {
namespace {

namespace fs = std::filesystem;
using engine::EngineError;
using engine::EngineResult;

constexpr std::string_view log_target = "wyvel_core::site_processes";

void rename_in(std::vector<std::string>& names, const std::string& from, const std::string& to) {
    std::replace(names.begin(), names.end(), from, to);
}

// A definition's JSON text with its destinations renamed; none when it names no such site.
std::optional<std::string> rename_destinations(const std::string& json, const std::string& from, const std::string& to) {
    auto value = codec::parse_ordered_json(json).value_or(nullptr);
    if (!value.is_object()) return std::nullopt;
    auto found = value.find("destinations");
    if (found == value.end() || !found->is_array()) return std::nullopt;
    bool changed = false;
    for (auto& item : *found) {
        if (!item.is_object()) continue;
        auto site = item.find("site");
        if (site != item.end() && site->is_string() && site->get_ref<const std::string&>() == from) {
            *site = to;
            changed = true;
        }
    }
    if (!changed) return std::nullopt;
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

std::optional<EngineError> refuse_branch_workspace(const config::Config& settings, const std::string& name,
                                                 std::string_view action) {
    for (const auto& w : settings.workspaces) {
        if (w.name != name) continue;
        return EngineError::invalid(fmt::format(
            "{0} is a branch workspace of {1}, so it can't be {2} on its own. Remove it instead with wyvel workspace "
            "remove {0}.",
            name, w.parent, action));
    }
    return std::nullopt;
}

std::optional<std::string> site_name_for_folder(const config::Config& settings, const fs::path& folder) {
    const auto name = folder.filename();
    if (name.empty()) return std::nullopt;
    const auto parent = folder.parent_path();
    if (std::none_of(settings.parked.begin(), settings.parked.end(),
                     [&parent](const std::string& p) { return sites::same_path_text(p, parent); })) {
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    auto entry = project::parked_entry_site(folder);
    if (!entry) return std::nullopt;
    return std::move(entry->first);
}

ProcessesToRestart site_processes_to_restart(const engine::Engine& engine, const std::string& site) {
    ProcessesToRestart out;
    if (!supervisor_of(engine)) return out;
    const auto prefix = "proc:" + site + ":";
    for (const auto& [key, status] : supervisor_of(engine)->process_names()) {
        if (!status_is_active(status)) continue;
        if (key.starts_with(prefix)) out.ids.push_back(key.substr(prefix.size()));
        if (key == "site:" + site) out.server = true;
    }
    return out;
}

void rename_in_settings(config::Config& settings, const RenamePlan& plan) {
    const auto& from = plan.old_name;
    const auto& to = plan.new_name;
    for (auto& w : settings.workspaces) {
        if (std::find(plan.workspaces.begin(), plan.workspaces.end(), w.name) != plan.workspaces.end()) w.parent = to;
    }

    config::SiteSettings moved;
    if (auto it = settings.sites.find(from); it != settings.sites.end()) {
        moved = std::move(it->second);
        settings.sites.erase(it);
    }
    std::erase(moved.aliases, to);
    settings.sites[to] = std::move(moved);

    std::erase_if(settings.links, [&](const config::Link& l) { return l.name == from || l.name == to; });
    if (!plan.folders_own) settings.links.push_back({to, plan.folder.string(), plan.folder_named});

    for (auto& [id, definition] : settings.webhooks->definitions) {
        if (auto renamed = rename_destinations(definition.json.text, from, to)) definition.json.text = std::move(*renamed);
    }

    auto& prefs = settings.preferences;
    rename_in(prefs->pinned_sites, from, to);
    rename_in(prefs->site_order, from, to);
    for (auto& group : prefs->site_groups) rename_in(group.sites, from, to);
    config::normalize_preferences(*prefs);
}

asio::awaitable<EngineResult<std::string>> rename_site(std::shared_ptr<engine::Engine> engine, std::string old_name,
                                                       std::string wanted) {
    auto found = sites::site_by_name(*engine, old_name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const sites::Site site = std::move(*found);
    if (site.origin == sites::SiteOrigin::Service) {
        co_return std::unexpected(
            EngineError::invalid(fmt::format("{} belongs to a service, so its address can't change.", site.domain)));
    }
    const auto settings = engine::config_snapshot(*engine);
    if (auto refused = refuse_branch_workspace(settings, old_name, "renamed")) co_return std::unexpected(std::move(*refused));

    auto checked = project::check_site_name(wanted, settings.tld);
    if (!checked) co_return std::unexpected(EngineError::invalid(checked.error().message()));
    const auto new_name = std::move(*checked);
    if (new_name == old_name) co_return new_name;

    const auto before = sites::sites_snapshot(*engine);
    if (auto taken = sites::check_workspace_host_free(*before, new_name, old_name, settings.tld, "name")) {
        co_return std::unexpected(EngineError::invalid(std::move(*taken)));
    }

    RenamePlan plan;
    plan.old_name = old_name;
    plan.new_name = new_name;
    plan.folder = site.folder;
    const auto names_before = sites::site_names(*before);
    const auto restart = site_processes_to_restart(*engine, old_name);

    // Looks at folders, so it runs off the runtime's threads with the change it decides.
    auto change = [engine, &plan, &site, &settings]() -> EngineResult<void> {
        for (const auto& w : settings.workspaces) {
            if (w.parent == plan.old_name && sites::workspace_parent_matches(w, site.folder)) {
                plan.workspaces.push_back(w.name);
            }
        }
        const auto folders_name = site_name_for_folder(settings, site.folder);
        const bool replacing_link = std::any_of(settings.links.begin(), settings.links.end(), [&](const config::Link& l) {
            return l.name == plan.old_name && l.replaces;
        });
        plan.folder_named = site.origin == sites::SiteOrigin::Parked || (folders_name && *folders_name == plan.old_name) ||
                            replacing_link;
        plan.folders_own = plan.folder_named && folders_name && *folders_name == plan.new_name;
        auto saved = engine::change_settings(*engine, [&plan](config::Config& c) { rename_in_settings(c, plan); });
        if (!saved) return saved;
        sites::refresh_sites(*engine);
        return {};
    };
    auto changed = co_await run_blocking(std::move(change));
    if (!changed) co_return std::unexpected(EngineError::other(changed.error().message()));
    if (!*changed) co_return std::unexpected(std::move(changed->error()));
    log::info(log_target, "renamed a site", {{"from", old_name}, {"to", new_name}});

    const auto new_host = new_name + "." + settings.tld;
    RenamedSite moved{.old_name = old_name, .new_name = new_name, .old_host = site.domain, .new_host = new_host,
                      .folder = site.folder};
    co_await move_renamed_site_data(engine, std::move(moved));
    co_await sites::clear_removed_sites(engine, names_before);
    // The public address was the old name's; a new share gives the new name its own.
    if (sharing::share_for_site(*engine, old_name)) co_await sharing::end_share(engine, old_name);

    auto renamed = sites::site_by_name(*engine, new_name);
    if (!renamed) co_return new_name;
    if (renamed->settings->secure && ca_of(*engine)) {
        auto issue = [ca = ca_of(*engine), new_host] { return ca::issue_site_certificate(*ca, new_host).has_value(); };
        co_await run_blocking(std::move(issue));
    }
    for (const auto& id : restart.ids) {
        auto started = co_await start_site_process(engine, new_name, id);
        if (!started) {
            log::warn(log_target, "couldn't start process",
                      {{"site", new_name}, {"process", id}, {"error", started.error().text()}});
        }
    }
    if (restart.server && supervisor_of(*engine)) {
        sites_of(*engine)->tasks.spawn(supervisor_of(*engine)->executor(),
                                       start_renamed_site_server(engine, std::move(*renamed)));
    }
    co_return new_name;
}

} // namespace wyvel::site_processes
