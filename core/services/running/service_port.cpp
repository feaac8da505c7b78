#include "core/services/running/service_port.hpp"

#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/services/running/port_clash.hpp"
#include "core/services/running/service_control.hpp"
#include "core/services/running/service_prep.hpp"
#include "core/services/service_state.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

namespace wyvel::services {

engine::EngineResult<void> set_service_port(engine::Engine& engine, const std::string& id, ServiceKind kind,
                                            std::uint16_t port) {
    const auto folder = services_folder(engine);
    auto changed = engine::change_settings_checked(engine, [&](config::Config& config) -> engine::EngineResult<void> {
        const auto listed = list_services(config.services);
        if (auto other = clashing_service(folder, config.services, listed, id, kind, port)) {
            return std::unexpected(engine::EngineError::invalid(
                fmt::format("{} Choose another port, or move {} first.",
                            port_clash_text(kind, catalogue_entry(kind).label, port, *other), service_title(*other))));
        }
        config.services[id].port = port;
        return {};
    });
    if (!changed) return changed;
    sites::refresh_sites(engine);
    return {};
}

asio::awaitable<engine::EngineResult<void>> change_service_port(std::shared_ptr<engine::Engine> engine, std::string id,
                                                                std::optional<std::uint16_t> port) {
    auto service = find_service(*engine, id);
    if (!service) co_return std::unexpected(std::move(service.error()));
    if (port && *port < 1024) co_return std::unexpected(engine::EngineError::invalid("Choose a port from 1024 up"));
    const std::uint16_t wanted = port.value_or(service->entry->port);

    auto record = [engine, id, kind = service->kind(), wanted] { return set_service_port(*engine, id, kind, wanted); };
    auto recorded = co_await run_blocking(std::move(record));
    if (!recorded) co_return std::unexpected(engine::EngineError::other(recorded.error().message()));
    if (!*recorded) co_return std::move(*recorded);

    const auto key = "service:" + id;
    if (supervisor_of(*engine) &&
        supervisor_of(*engine)->process_status(key).kind != supervisor::ProcessStatus::Kind::stopped) {
        co_await supervisor::stop_named_process(supervisor_of(*engine), key);
        auto start = [engine, id] { return start_service(engine, id); };
        auto started = co_await run_blocking(std::move(start));
        if (!started) co_return std::unexpected(engine::EngineError::other(started.error().message()));
        if (!*started) co_return std::unexpected(std::move(started->error()));
        // The answer waits for the start, so the caller learns whether the new port works.
        auto ran = co_await (*started)->join();
        if (!ran) co_return std::unexpected(engine::EngineError::other(ran.error().message()));
    }
    if (service->kind() == ServiceKind::mail) {
        const auto services = engine::services_snapshot(*engine);
        if (update_endpoint_if_changed(*engine, mailpit_process_def(services, services_folder(*engine)))) {
            co_await stop_php_servers(supervisor_of(*engine));
        }
    }
    co_return engine::EngineResult<void>{};
}

} // namespace wyvel::services
