#include "core/services/sites/project_apply.hpp"

#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/services/add_service.hpp"
#include "core/services/sites/project_services.hpp"
#include "core/services/running/service_control.hpp"
#include "core/services/installs/service_extensions.hpp"
#include "core/services/service_state.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::services {
namespace {

using Item = ServicePlanItem;

// Nothing to do when the service already takes the extension and its server has the files.
bool extension_in_place(const engine::Engine& engine, const std::string& id, const std::string& extension) {
    auto service = find_service(engine, id);
    if (!service) return false;
    const auto services = engine::services_snapshot(engine);
    auto settings = services.find(id);
    if (settings == services.end() || std::ranges::find(settings->second.extensions, extension) ==
                                                 settings->second.extensions.end())
        return false;
    auto dirs = service_dirs_in_data(engine, *service);
    return dirs && postgis_files_present(dirs->install);
}

} // namespace

void apply_project(std::shared_ptr<engine::Engine> engine, const std::map<std::string, project::ServiceAsk>& asks,
                   project::ApplyReport& report) {
    for (const auto& [name, ask] : asks) {
        const auto available = catalogue_kind_available(name);
        if (available.availability == KindAvailability::substitute) {
            report.services.push_back(fmt::format(
                "{} stands in for wyvel.toml's {}: it's this computer's Redis-compatible cache.", available.entry->label, name));
        }
    }

    const auto plan =
        check_project_services(asks, configured_services(list_services(engine::services_snapshot(*engine))));
    std::optional<std::string> current;
    for (const auto& step : plan) {
        switch (step.kind) {
        case Item::Kind::use_enabled: current = step.service_id; break;
        case Item::Kind::use_disabled: {
            const auto title = service_title_for_id(*engine, step.service_id);
            auto started = start_service(engine, step.service_id);
            if (started) report.services.push_back(fmt::format("Started {}", title));
            else report.problems.push_back(fmt::format("Couldn't start {}: {}", title, started.error().text()));
            current = step.service_id;
            break;
        }
        case Item::Kind::add: {
            auto added = add_service(engine, step.service_kind, step.version, std::nullopt);
            if (added) {
                report.services.push_back(fmt::format("Added {}", service_title_for_id(*engine, *added)));
                current = *added;
            } else {
                const auto* entry = catalogue_entry(step.service_kind);
                report.problems.push_back(fmt::format("Couldn't add {} {}: {}", entry ? entry->label : step.service_kind,
                                                      step.version, added.error().text()));
                current.reset();
            }
            break;
        }
        case Item::Kind::extension: {
            if (!current || step.extension == "pgvector") break;
            if (extension_in_place(*engine, *current, step.extension)) break;
            const auto title = service_title_for_id(*engine, *current);
            auto added = add_service_extension(engine, *current, step.extension);
            if (added) report.services.push_back(fmt::format("PostGIS will be added to {}", title));
            else
                report.problems.push_back(
                    fmt::format("Couldn't add {} to {}: {}", step.extension, title, added.error().text()));
            break;
        }
        case Item::Kind::problem: report.problems.push_back(step.message); break;
        }
    }
}

} // namespace wyvel::services
