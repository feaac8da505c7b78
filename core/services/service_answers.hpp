#pragma once
// What clients are told about services: one record per service for the state answer, the kinds
// that can be added, and the variables a service gives a site.

#include "core/config/service_settings.hpp"
#include "core/services/catalogue.hpp"
#include "core/services/sites/connection_vars.hpp"
#include "core/services/service_list.hpp"
#include "core/services/service_views.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::supervisor {
struct ProcessStatus;
}

namespace wyvel::services {

using ServiceSettingsMap = std::map<std::string, config::ServiceSettings>;

struct StateDetail {
    ServiceState state = ServiceState::stopped;
    std::optional<std::string> detail;
    bool operator==(const StateDetail&) const = default;
};

// The state a service shows, from its process status, whether it is on, its progress text and the
// refusal of its last start. Empty texts count as none.
StateDetail service_state_detail(const supervisor::ProcessStatus& status, bool enabled,
                                 std::optional<std::string_view> progress,
                                 std::optional<std::string_view> failed_start);

// The address a database client application opens; none for kinds without one.
std::optional<std::string> service_client_url(const Service& service);

// The second port the service listens on, without choosing one (see ports::chosen_web_port).
std::uint16_t service_listen_port(const engine::Engine& engine, const Service& service);

// `app_env_vars` with the listen port; Reverb's placeholders are filled from its credentials
// (made on first use; kept when there is no data directory). Blocks.
EnvVars service_env_template(const engine::Engine& engine, const Service& service, EnvStyle style,
                             std::string_view database, const LocalCredentials& credentials);

// PostgreSQL's PostGIS item; empty for every other kind. Blocks (looks at the install folder).
std::vector<ServiceExtensionView> service_extension_views(const engine::Engine& engine, const Service& service,
                                                          const ServiceSettingsMap& settings);

// One record per listed service of `settings`, in list order. Never fails, and creates no data
// directory. Blocks.
std::vector<ServiceView> service_views(const engine::Engine& engine, const ServiceSettingsMap& settings);

// The service as it is shown: one that is off stands on the port it would get if turned on now.
Service as_shown(const engine::Engine& engine, const ServiceSettingsMap& settings, std::span<const Service> services,
                 Service service);

// One record per kind offered on `facts.platform`, in catalogue order with Reverb last. Blocks
// (the next port of each kind is bind-tested).
std::vector<ServiceKindInfo> addable_service_kinds(const engine::Engine& engine,
                                                   const SystemFacts& facts = this_system());

} // namespace wyvel::services
