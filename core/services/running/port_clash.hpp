#pragma once
// Which configured service keeps a port from another, and the sentence that explains a clash.

#include "core/base/error.hpp"
#include "core/config/service_settings.hpp"
#include "core/services/service_list.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wyvel::services {

bool ports_contain(std::uint16_t port, std::span<const std::uint16_t> ports);

// Whether the service keeps its port against other services: it is on, its settings entry gives
// an explicit port, or its data folder under `services_folder` exists. Reads the file system.
bool service_holds_port(const std::filesystem::path& services_folder,
                        const std::map<std::string, config::ServiceSettings>& settings, const Service& service);

// The first listed service, other than `id`, that holds its port and shares a port with a
// service of `kind` placed on `port`.
std::optional<Service> clashing_service(const std::filesystem::path& services_folder,
                                        const std::map<std::string, config::ServiceSettings>& settings,
                                        std::span<const Service> services, std::string_view id, ServiceKind kind,
                                        std::uint16_t port);

// The port a built-in service that holds none gets when it is turned on now: its default, unless a
// service that holds its port has that; then the next free one past the held ones. None for a
// service that keeps its own port. Blocks (bind tests) when the default is held.
Result<std::optional<std::uint16_t>> port_when_turned_on(const std::filesystem::path& services_folder,
                                                          const std::map<std::string, config::ServiceSettings>& settings,
                                                          std::span<const Service> services, const Service& service);

// Why a service of `kind` (shown as `label`) can't have `port` beside `other`, which
// clashing_service found. Callers append what the user can do about it.
std::string port_clash_text(ServiceKind kind, std::string_view label, std::uint16_t port, const Service& other);

} // namespace wyvel::services
