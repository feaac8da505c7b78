#include "core/services/running/service_port_views.hpp"

#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/services/running/port_clash.hpp"
#include "core/services/service_answers.hpp"
#include "core/services/service_state.hpp"
#include "core/supervisor/supervisor.hpp"

namespace wyvel::services {

std::string_view service_lamp(const supervisor::ProcessStatus& status) {
    using Kind = supervisor::ProcessStatus::Kind;
    switch (status.kind) {
    case Kind::starting:
    case Kind::restarting:
        return "start";
    case Kind::running:
        return "on";
    case Kind::failed:
        return "fail";
    case Kind::stopped:
    case Kind::exited:
        break;
    }
    return "off";
}

std::vector<ServicePortView> service_port_views(const engine::Engine& engine, const config::Config& settings,
                                                std::span<const Service> services) {
    const auto folder = services_folder(engine);
    std::vector<ServicePortView> views;
    for (const auto& service : services) {
        ServicePortView view;
        view.id = service.id;
        view.kind = std::string(service.entry->id);
        view.label = service_title(service);
        view.port = service.port;
        view.ports = {service.port};
        if (service.kind() == ServiceKind::mail) view.ports.push_back(service_listen_port(engine, service));
        const auto status = supervisor_of(engine)
                                ? supervisor_of(engine)->process_status("service:" + service.id)
                                : supervisor::ProcessStatus::stopped();
        view.state = std::string(service_lamp(status));
        view.holds_port = service_holds_port(folder, settings.services, service);
        views.push_back(std::move(view));
    }
    return views;
}

} // namespace wyvel::services
