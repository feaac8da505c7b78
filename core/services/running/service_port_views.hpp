#pragma once
// Each configured service's ports and lamp, as the site overview matches a site's .env against
// them.

#include "core/services/service_list.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::config {
struct Config;
}

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::supervisor {
struct ProcessStatus;
}

namespace wyvel::services {

struct ServicePortView {
    std::string id;
    std::string kind;   // the catalogue kind's id
    std::string label;  // display name, as "MySQL 8.4"
    std::vector<std::uint16_t> ports;  // the port, then the mail catcher's web port for mail
    std::string state;  // "off", "start", "on", "fail"
    std::uint16_t port = 0;
    bool holds_port = false;

    bool operator==(const ServicePortView&) const = default;
};

// "off" for stopped and exited, "start" for starting and restarting, "on" for running, "fail".
std::string_view service_lamp(const supervisor::ProcessStatus& status);

// One view per service, in the list's order. Blocks (service_holds_port reads the file system).
std::vector<ServicePortView> service_port_views(const engine::Engine& engine, const config::Config& settings,
                                                std::span<const Service> services);

} // namespace wyvel::services
