#include "core/sites/site_changes.hpp"

#include "core/ca/ca_error.hpp"
#include "core/ca/local_ca.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/platform/files.hpp"
#include "core/project/host_names.hpp"
#include "core/project/text_helpers.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::sites {

namespace {

// One change to the site's own settings entry, saved and shown in the refreshed site table.
engine::EngineResult<void> change_site_entry(engine::Engine& engine, const std::string& name,
                                             const std::function<void(config::SiteSettings&)>& change) {
    auto saved = engine::change_settings(
        engine, [&](config::Config& config) { change(config::site_settings_entry(config, name)); });
    if (!saved) return saved;
    refresh_sites(engine);
    return {};
}

std::optional<engine::EngineError> command_problem(std::string_view command) {
    if (auto problem = platform::argument_text_problem("The command", command)) return engine::EngineError::invalid(std::move(*problem));
    return std::nullopt;
}

} // namespace

engine::EngineResult<void> set_site_secure(engine::Engine& engine, const std::string& name, bool secure) {
    auto site = site_by_name(engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    if (secure && ca_of(engine)) {
        if (auto issued = ca::issue_site_certificate(*ca_of(engine), site->domain); !issued)
            return std::unexpected(ca::engine_error(issued.error()));
    }
    return change_site_entry(engine, name, [secure](config::SiteSettings& entry) {
        entry.secure = secure;
        entry.secure_chosen = true;
    });
}


engine::EngineResult<void> set_site_command(engine::Engine& engine, const std::string& name,
                                            std::optional<std::string> command) {
    if (auto site = site_by_name(engine, name); !site) return std::unexpected(std::move(site.error()));
    if (command && project::trim_white(*command).empty()) command.reset();
    if (command) {
        if (auto problem = command_problem(*command)) return std::unexpected(std::move(*problem));
    }
    return change_site_entry(engine, name, [&command](config::SiteSettings& entry) { entry.command = command; });
}

engine::EngineResult<void> set_site_monitor(engine::Engine& engine, const std::string& name, bool browser_capture,
                                            bool otel_to_wyvel, bool agent) {
    return change_site_entry(engine, name, [&](config::SiteSettings& entry) {
        entry.no_browser_capture = !browser_capture;
        entry.otel_to_wyvel = otel_to_wyvel;
        entry.no_agent = !agent;
    });
}

engine::EngineResult<void> set_site_port(engine::Engine& engine, const std::string& name,
                                         std::optional<std::uint16_t> port) {
    return change_site_entry(engine, name, [port](config::SiteSettings& entry) { entry.proxy_to = port; });
}

std::string unique_process_id(std::string_view name, const std::vector<std::string>& taken) {
    if (name.size() >= 4 && name.starts_with("www.")) name.remove_prefix(4);
    auto label = project::host_label_from_name(name);
    if (label.empty() || label.size() >= 64) label = "process";
    auto free = [&taken](const std::string& id) { return std::ranges::find(taken, id) == taken.end(); };
    if (free(label)) return label;
    for (unsigned n = 2;; ++n) {
        auto id = fmt::format("{}-{}", label, n);
        if (free(id)) return id;
    }
}

engine::EngineResult<std::string> add_site_process(engine::Engine& engine, const std::string& site_name,
                                                   std::string_view name, std::string_view command,
                                                   bool keep_running, bool once, bool start_on_visit) {
    const auto trimmed = std::string(project::trim_white(command));
    if (trimmed.empty()) return std::unexpected(engine::EngineError::invalid("A process needs a command"));
    if (auto problem = command_problem(trimmed)) return std::unexpected(std::move(*problem));
    auto site = site_by_name(engine, site_name);
    if (!site) return std::unexpected(std::move(site.error()));
    // The effective settings already hold the project file's processes.
    std::vector<std::string> taken;
    for (const auto& process : site->settings->processes) taken.push_back(process.id);
    auto id = unique_process_id(name, taken);
    auto label = std::string(project::trim_white(name));
    if (label.empty()) label = trimmed;
    auto saved = engine::change_settings(engine, [&](config::Config& config) {
        config::site_settings_entry(config, site_name)
            .processes.push_back({id, label, trimmed, keep_running, once, start_on_visit});
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    refresh_sites(engine);
    return id;
}

} // namespace wyvel::sites
