#include "core/services/running/port_clash.hpp"

#include "core/ports/service_ports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace wyvel::services {

namespace {

// What the second port of a kind that has one is for.
std::optional<std::string_view> second_port_role(ServiceKind kind) {
    const auto& companion = catalogue_entry(kind).companion;
    if (companion.offset == 0) return std::nullopt;
    return companion.role;
}

} // namespace

bool ports_contain(std::uint16_t port, std::span<const std::uint16_t> ports) {
    return std::ranges::find(ports, port) != ports.end();
}

bool service_holds_port(const std::filesystem::path& services_folder,
                        const std::map<std::string, config::ServiceSettings>& settings, const Service& service) {
    if (service.enabled)
        return true;
    if (const auto entry = settings.find(service.id); entry != settings.end() && entry->second.port)
        return true;
    // An id or version that can't be a path has no data folder to find.
    const auto dirs = service_dirs(services_folder, service);
    if (!dirs)
        return false;
    std::error_code ec;
    return std::filesystem::exists(dirs->data, ec);
}

std::optional<Service> clashing_service(const std::filesystem::path& services_folder,
                                        const std::map<std::string, config::ServiceSettings>& settings,
                                        std::span<const Service> services, std::string_view id, ServiceKind kind,
                                        std::uint16_t port) {
    const auto wanted = service_ports(kind, port);
    for (const auto& other : services) {
        if (other.id == id)
            continue;
        const auto theirs = service_ports(other.kind(), other.port);
        const bool overlap = std::ranges::any_of(theirs, [&](std::uint16_t p) { return ports_contain(p, wanted); });
        // Last: it reads the file system.
        if (overlap && service_holds_port(services_folder, settings, other))
            return other;
    }
    return std::nullopt;
}

Result<std::optional<std::uint16_t>> port_when_turned_on(const std::filesystem::path& services_folder,
                                                          const std::map<std::string, config::ServiceSettings>& settings,
                                                          std::span<const Service> services, const Service& service) {
    const auto& entry = *service.entry;
    if (service.id != entry.id || service_holds_port(services_folder, settings, service))
        return std::optional<std::uint16_t>();
    if (!clashing_service(services_folder, settings, services, service.id, service.kind(), entry.port))
        return std::optional<std::uint16_t>(entry.port);
    std::vector<std::uint16_t> taken;
    for (const auto& other : services) {
        if (other.id == service.id || !service_holds_port(services_folder, settings, other)) continue;
        for (auto port : service_ports(other.kind(), other.port)) taken.push_back(port);
    }
    auto free = ports::next_free_service_port(entry.id, entry.port, entry.companion.offset, taken);
    if (!free) return std::unexpected(std::move(free.error()));
    return std::optional<std::uint16_t>(*free);
}

std::string port_clash_text(ServiceKind kind, std::string_view label, std::uint16_t port, const Service& other) {
    const auto wanted = service_ports(kind, port);
    const auto theirs = service_ports(other.kind(), other.port);
    std::uint16_t clash = port;
    if (const auto hit = std::ranges::find_if(wanted, [&](std::uint16_t p) { return ports_contain(p, theirs); });
        hit != wanted.end())
        clash = *hit;
    const auto name = service_title(other);

    if (clash != port) {
        if (const auto role = second_port_role(kind))
            return fmt::format("{} also needs port {} for {}, and {} uses it.", label, clash, *role, name);
    }
    if (clash != other.port) {
        if (const auto role = second_port_role(other.kind()))
            return fmt::format("{} uses port {} for {}.", name, clash, *role);
    }
    return fmt::format("{} already uses port {}.", name, clash);
}

} // namespace wyvel::services
