#include "core/services/installs/service_extensions.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/services/installs/postgis_install.hpp"
#include "core/supervisor/supervisor.hpp"

#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/ports/service_ports.hpp"
#include "core/services/board.hpp"
#include "core/services/service_state.hpp"
#include "core/services/running/start_service.hpp"
#include "core/services/services_of.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::services {
namespace {

bool plain_extension_name(std::string_view name) {
    return name.size() <= 40 && std::ranges::all_of(name, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
           });
}

// PostGIS's files are added beside a running server, which loads them at CREATE EXTENSION.
asio::awaitable<void> add_postgis_task(std::shared_ptr<engine::Engine> engine, Service service,
                                       std::filesystem::path install_folder) {
    auto error = co_await install_postgis(engine, service, install_folder,
                                          {.retry_failed_manifest = true, .stop_if_running = true, .restart_after = true});
    if (error) log::warn("services", "couldn't add PostGIS", {{"service", service.id}, {"error", *error}});
    ports::finish_postgis_add(services_of(*engine)->book, service.id, std::move(error));
    engine::emit_state_changed(*engine);
}

} // namespace

engine::EngineResult<void> add_service_extension(const std::shared_ptr<engine::Engine>& shared, const std::string& id,
                                                 const std::string& name) {
    auto& engine = *shared;
    auto service = find_service(engine, id);
    if (!service) return std::unexpected(std::move(service.error()));
    if (name != "postgis") {
        // A name that could carry anything is not repeated back.
        if (!plain_extension_name(name))
            return std::unexpected(
                engine::EngineError::invalid("Quenlo can add PostGIS to PostgreSQL. It doesn't know that extension."));
        return std::unexpected(
            engine::EngineError::invalid(fmt::format("Quenlo can add PostGIS to PostgreSQL. It doesn't know {}.", name)));
    }
    if (service->kind() != ServiceKind::postgres) {
        return std::unexpected(engine::EngineError::invalid(
            fmt::format("Quenlo can add PostGIS to PostgreSQL. {} isn't PostgreSQL.", service_title(*service))));
    }
    auto saved = engine::change_settings(engine, [&](config::Config& config) {
        auto& extensions = config.services[id].extensions;
        if (std::ranges::find(extensions, name) == extensions.end()) extensions.push_back(name);
    });
    if (!saved) return saved;
    sites::refresh_sites(engine);

    // The system's server gets the files only from its package: without them it can't have
    // PostGIS, and says so now rather than at its next start. A downloaded one gets them then.
    auto dirs = service_dirs_in_data(engine, *service);
    if (dirs && service_program(dirs->install, *service) && !postgis_files_present(dirs->install)) {
        auto& book = services_of(engine)->book;
        if (ports::begin_postgis_add(book, id, true) == ports::PostgisBegin::marked) {
            if (system_source(service->kind(), service->version)) {
                ports::finish_postgis_add(book, id, postgis_missing_text(*service));
            } else {
                engine::emit_state_changed(engine);
                services_of(engine)->tasks.spawn(engine::supervisor_of(engine)->executor(),
                                                 add_postgis_task(shared, *service, dirs->install));
            }
        }
    }
    engine::emit_state_changed(engine);
    return {};
}

} // namespace wyvel::services
