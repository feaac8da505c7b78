#include "core/services/service_state.hpp"

#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/services/board.hpp"
#include "core/services/services_of.hpp"

#include <fmt/format.h>

namespace wyvel::services {

std::filesystem::path services_folder(const engine::Engine& engine) {
    return data_dir_of(engine) / "services";
}

engine::EngineResult<Service> find_service(const engine::Engine& engine, std::string_view id) {
    const auto services = engine::services_snapshot(engine);
    for (auto& service : list_services(services)) {
        if (service.id == id) return std::move(service);
    }
    return std::unexpected(engine::EngineError::invalid(fmt::format("There's no service called {}", id)));
}

std::uint16_t mail_smtp_port(const engine::Engine& engine) {
    for (const auto& service : list_services(engine::services_snapshot(engine))) {
        if (service.kind() == ServiceKind::mail) return service.port;
    }
    return 2525;
}

Result<ServiceDirs> service_dirs_in_data(const engine::Engine& engine, const Service& service) {
    return service_dirs(services_folder(engine), service);
}

std::string service_title_for_id(const engine::Engine& engine, std::string_view id) {
    auto service = find_service(engine, id);
    return service ? service_title(*service) : std::string(id);
}

namespace {

void set_text(std::mutex& lock, std::map<std::string, std::string, std::less<>>& table, std::string_view key,
              std::optional<std::string> text) {
    std::lock_guard guard(lock);
    if (text) {
        table.insert_or_assign(std::string(key), std::move(*text));
    } else if (auto it = table.find(key); it != table.end()) {
        table.erase(it);
    }
}

} // namespace

void set_progress(engine::Engine& engine, std::string_view job, std::optional<std::string> text) {
    set_text(services_of(engine)->progress_lock, services_of(engine)->progress, job, std::move(text));
    engine::emit_state_changed(engine);
}

std::optional<std::string> progress_text(const engine::Engine& engine, std::string_view job) {
    std::lock_guard guard(services_of(engine)->progress_lock);
    if (auto it = services_of(engine)->progress.find(job); it != services_of(engine)->progress.end())
        return it->second;
    return std::nullopt;
}

void set_service_problem(engine::Engine& engine, std::string_view id, std::optional<std::string> text) {
    set_text(services_of(engine)->service_problems_lock, services_of(engine)->service_problems, id,
             std::move(text));
    engine::emit_state_changed(engine);
}

bool update_endpoint_if_changed(engine::Engine& engine, std::optional<MailEndpoint> target) {
    std::optional<std::uint16_t> port;
    {
        std::lock_guard guard(services_of(engine)->mail_target_lock);
        auto& recorded = services_of(engine)->mail_target;
        if (!recorded && !target) return false;
        if (recorded && target && recorded->second == target->smtp_port && recorded->first == target->program) {
            return false;
        }
        if (target) {
            port = target->smtp_port;
            recorded.emplace(std::move(target->program), target->smtp_port);
        } else {
            recorded.reset();
        }
    }
    if (services_of(engine)->mail_port_changed) services_of(engine)->mail_port_changed(port);
    return true;
}

std::optional<ports::PortProblem> blocked_port(const engine::Engine& engine, std::string_view id) {
    std::lock_guard guard(services_of(engine)->blocked_ports_lock);
    if (auto it = services_of(engine)->blocked_ports.find(id); it != services_of(engine)->blocked_ports.end())
        return it->second;
    return std::nullopt;
}

} // namespace wyvel::services
