#include "core/site_processes/site_setting_changes.hpp"

#include "core/config/config.hpp"
#include "core/config/env_names.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/project/host_names.hpp"
#include "core/proxy/files/docroot.hpp"
#include "core/site_processes/site_processes.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/folders/suggestions.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

namespace wyvel::site_processes {
namespace {

namespace fs = std::filesystem;
using engine::EngineError;
using engine::EngineResult;

// A value reaches a process's environment and may be written into .env or wyvel.toml lines.
std::optional<EngineError> refuse_env_value(const std::string& key, std::string_view value) {
    if (value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos) return std::nullopt;
    return EngineError::invalid(
        fmt::format("The value of {} can't hold a line break or a NUL character. Put it on one line.", key));
}

// The project file that sets `key` for the site, when one does.
std::optional<std::string_view> env_project_file(const sites::Site& site, const std::string& key) {
    if (!site.project) return std::nullopt;
    const auto& sources = site.project->merge.env_sources;
    auto it = sources.find(key);
    if (it == sources.end()) return std::nullopt;
    if (it->second != project::SettingSource::committed && it->second != project::SettingSource::local) {
        return std::nullopt;
    }
    return project::setting_source_text(it->second);
}

// The ids of the site's processes that the supervisor runs or will run again, in key order.
std::vector<std::string> active_process_ids(const engine::Engine& engine, const std::string& site) {
    std::vector<std::string> ids;
    if (!supervisor_of(engine)) return ids;
    const auto prefix = supervisor::process_key(site, "");
    for (const auto& [key, status] : supervisor_of(engine)->process_names()) {
        if (key.starts_with(prefix) && status_is_active(status)) ids.push_back(key.substr(prefix.size()));
    }
    return ids;
}

asio::awaitable<void> stop_site_server(std::shared_ptr<engine::Engine> engine, std::string name) {
    if (supervisor_of(*engine))
        co_await supervisor::stop_named_process(supervisor_of(*engine), "site:" + name);
}

template <class Change>
asio::awaitable<EngineResult<void>> save_blocking(Change change) {
    auto saved = co_await run_blocking(std::move(change));
    if (!saved) co_return std::unexpected(EngineError::other(saved.error().message()));
    co_return std::move(*saved);
}

}  // namespace

EngineResult<void> set_site_env_var(engine::Engine& engine, const std::string& name, const std::string& key,
                                    const std::optional<std::string>& value) {
    auto changed = engine::change_settings(engine, [&](config::Config& config) {
        auto& env = config::site_settings_entry(config, name).env;
        if (value)
            env[key] = *value;
        else
            env.erase(key);
    });
    if (!changed) return changed;
    sites::refresh_sites(engine);
    return {};
}

asio::awaitable<EngineResult<void>> apply_site_env(std::shared_ptr<engine::Engine> engine, std::string name,
                                                   std::string key, std::optional<std::string> value) {
    auto found = sites::site_by_name(*engine, name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (value) {
        if (auto refusal = config::check_env_var_name(key))
            co_return std::unexpected(EngineError::invalid(*refusal));
        if (auto refusal = refuse_env_value(key, *value)) co_return std::unexpected(std::move(*refusal));
    } else if (auto file = env_project_file(*found, key)) {
        co_return std::unexpected(
            EngineError::invalid(fmt::format("{} comes from {}. Change it there.", key, *file)));
    }
    auto save = [engine, name, key, value] { return set_site_env_var(*engine, name, key, value); };
    if (auto saved = co_await save_blocking(std::move(save)); !saved) co_return saved;

    co_await stop_site_server(engine, name);
    const auto running = active_process_ids(*engine, name);
    auto fresh = sites::site_by_name(*engine, name);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    for (const auto& id : running) {
        const auto& processes = fresh->settings->processes;
        const bool once =
            std::ranges::any_of(processes, [&](const config::ProcessDef& p) { return p.id == id && p.once; });
        if (once) continue;
        if (auto restarted = co_await restart_site_process(engine, name, id); !restarted) co_return restarted;
    }
    engine::emit_state_changed(*engine);
    co_return EngineResult<void>{};
}

EngineResult<void> set_site_octane(engine::Engine& engine, const std::string& name,
                                   const std::optional<std::string>& server) {
    auto changed = engine::change_settings(
        engine, [&](config::Config& config) { config::site_settings_entry(config, name).octane = server; });
    if (!changed) return changed;
    sites::refresh_sites(engine);
    return {};
}

asio::awaitable<EngineResult<void>> apply_site_octane(std::shared_ptr<engine::Engine> engine,
                                                      std::string name, std::optional<std::string> server) {
    auto found = sites::site_by_name(*engine, name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (server) {
        const auto& framework = found->kind.framework;
        if (framework != "Laravel" && framework != "Laravel Octane") {
            co_return std::unexpected(
                EngineError::invalid(fmt::format("{} isn't a Laravel site, so it can't use Octane", name)));
        }
        if (!sites::octane_in_composer(found->folder)) {
            co_return std::unexpected(EngineError::invalid(fmt::format(
                "{} doesn't have Laravel Octane. Add it with: composer require laravel/octane", name)));
        }
        if (std::ranges::find(sites::octane_servers, *server) == sites::octane_servers.end()) {
            co_return std::unexpected(
                EngineError::invalid(fmt::format("Octane can't use {} here. Pick one of: {}", *server,
                                                 fmt::join(sites::octane_servers, ", "))));
        }
    }
    auto save = [engine, name, server] { return set_site_octane(*engine, name, server); };
    if (auto saved = co_await save_blocking(std::move(save)); !saved) co_return saved;
    co_await stop_site_server(engine, name);
    engine::emit_state_changed(*engine);
    co_return EngineResult<void>{};
}

EngineResult<void> update_site_docroot(engine::Engine& engine, const std::string& name,
                                       const std::optional<std::string>& docroot) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    std::optional<std::string> stored;
    if (docroot) {
        auto inside = project::docroot_inside_site(*docroot);
        if (!inside) return std::unexpected(EngineError::invalid(inside.error().message()));
        if (!inside->empty()) stored = std::move(*inside);
    }
    if (stored) {
        std::error_code ec;
        if (!fs::is_directory(site->folder / *stored, ec)) {
            return std::unexpected(
                EngineError::invalid(fmt::format("{} has no folder called {}.", site->domain, *stored)));
        }
        if (auto refusal = proxy::check_no_links(site->folder, *stored)) {
            return std::unexpected(EngineError::invalid(std::move(*refusal)));
        }
    }
    auto changed = engine::change_settings(
        engine, [&](config::Config& config) { config::site_settings_entry(config, name).docroot = stored; });
    if (!changed) return changed;
    sites::refresh_sites(engine);
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> set_site_ide_breakpoints(engine::Engine& engine, const std::string& name, bool on) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    auto changed = engine::change_settings(engine, [&](config::Config& config) {
        config::site_settings_entry(config, name).no_ide_breakpoints = !on;
    });
    if (!changed) return changed;
    sites::refresh_sites(engine);
    return {};
}

}  // namespace wyvel::site_processes
