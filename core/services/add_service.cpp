#include "core/services/add_service.hpp"

#include "core/base/log.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/ports/port_owner.hpp"
#include "core/ports/service_ports.hpp"
#include "core/project/text_helpers.hpp"
#include "core/services/running/port_clash.hpp"
#include "core/services/running/service_control.hpp"
#include "core/services/service_state.hpp"
#include "core/sites/service_naming.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace wyvel::services {

namespace {

using engine::EngineError;
using engine::EngineResult;

constexpr std::uint16_t lowest_port = 1024;

EngineResult<std::string> choose_version(const ServiceCatalogueEntry& entry, const std::optional<std::string>& asked) {
    const auto text = asked ? project::trim_white(*asked) : std::string_view{};
    std::vector<std::string> versions;
    for (const auto& v : entry.versions)
        versions.emplace_back(v.version);
    if (auto picked = sites::pick_service_version(versions, std::string(text)))
        return std::move(*picked);

    std::vector<std::string> shown;
    for (const auto& v : versions) {
        auto short_text = short_version(entry.kind, v);
        if (std::ranges::find(shown, short_text) == shown.end())
            shown.push_back(std::move(short_text));
    }
    return std::unexpected(EngineError::invalid(fmt::format("{} {} isn't available. Choose one of {}.", entry.label,
                                                            text, fmt::join(shown, ", "))));
}

// "10.11.2" gives "10.11": a further instance's id names its version line.
std::string_view version_line(std::string_view version) {
    const auto first = version.find('.');
    if (first == std::string_view::npos)
        return version;
    return version.substr(0, version.find('.', first + 1));
}

struct Placement {
    std::string id;
    std::uint16_t port = 0;
};

// Steps under the settings lock: the id, then the port, then the entry. Refusals change nothing.
EngineResult<Placement> place(config::Config& config, const std::filesystem::path& folder,
                              const ServiceCatalogueEntry& entry, const std::string& version,
                              std::optional<std::uint16_t> asked_port) {
    const auto listed = list_services(config.services);
    const std::string kind_id(entry.id);

    Placement placed;
    const auto first = std::ranges::find(listed, kind_id, &Service::id);
    if (first != listed.end() && !service_holds_port(folder, config.services, *first)) {
        placed.id = kind_id;
    } else if (!entry.multiple) {
        return std::unexpected(EngineError::invalid(fmt::format("Quenlo runs one {} service", entry.label)));
    } else {
        // Keys the list leaves out (a kind not offered here, say) are still the user's entries.
        std::vector<std::string> taken;
        for (const auto& service : listed)
            taken.push_back(service.id);
        for (const auto& [key, value] : config.services)
            taken.push_back(key);
        placed.id = sites::new_service_id(kind_id, version_line(version), taken);
    }

    if (!asked_port) {
        // The standard port too must bind: another program may hold it.
        std::vector<std::uint16_t> taken;
        for (const auto& other : listed) {
            if (other.id == placed.id || !service_holds_port(folder, config.services, other))
                continue;
            for (auto p : service_ports(other.kind(), other.port))
                taken.push_back(p);
        }
        auto found = ports::next_free_service_port(kind_id, entry.port, entry.companion.offset, taken);
        if (!found)
            return std::unexpected(EngineError::other(found.error().message()));
        placed.port = *found;
        if (placed.port != entry.port)
            log::info("services", "standard port in use, so the service gets another",
                      {{"id", placed.id}, {"standard", entry.port}, {"port", placed.port}});
    } else {
        const auto port = *asked_port;
        if (auto other = clashing_service(folder, config.services, listed, placed.id, entry.kind, port)) {
            return std::unexpected(EngineError::invalid(
                fmt::format("{} Choose another port, or move {} first.",
                            port_clash_text(entry.kind, entry.label, port, *other), service_title(*other))));
        }
        for (auto p : service_ports(entry.kind, port)) {
            if (auto holder = ports::port_holder(p))
                return std::unexpected(EngineError::invalid(fmt::format("Port {} is in use by {}", p, *holder)));
        }
        placed.port = port;
    }

    // An existing entry (a first instance's, perhaps holding only extensions) is updated in place.
    auto& settings = config.services[placed.id];
    if (placed.id == kind_id)
        settings.kind.reset();
    else
        settings.kind = kind_id;
    settings.version = version;
    settings.port = placed.port;
    settings.enabled = true;
    return placed;
}

} // namespace

EngineResult<std::string> add_service(std::shared_ptr<engine::Engine> engine, std::string kind,
                                      std::optional<std::string> version, std::optional<std::uint16_t> port) {
    const auto* entry = catalogue_entry(kind);
    if (!entry || !kind_offered(entry->kind))
        return std::unexpected(EngineError::invalid(fmt::format("Quenlo can't run {}", kind)));

    auto chosen = choose_version(*entry, version);
    if (!chosen)
        return std::unexpected(std::move(chosen.error()));

    const auto reason = unavailable_reason(entry->kind, *chosen, this_system());
    if (auto refusal = ports::service_unavailable_error(service_title(entry->kind, *chosen), reason))
        return std::unexpected(EngineError::invalid(std::move(*refusal)));

    if (port && *port < lowest_port)
        return std::unexpected(EngineError::invalid(fmt::format("Choose a port from {} up", lowest_port)));

    const auto folder = services_folder(*engine);
    Placement placed;
    auto saved = engine::change_settings_checked(*engine, [&](config::Config& config) -> EngineResult<void> {
        auto result = place(config, folder, *entry, *chosen, port);
        if (!result)
            return std::unexpected(std::move(result.error()));
        placed = std::move(*result);
        return {};
    });
    if (!saved)
        return std::unexpected(std::move(saved.error()));
    log::info("services", "service added",
              {{"id", placed.id}, {"kind", entry->id}, {"version", *chosen}, {"port", placed.port}});

    sites::refresh_sites(*engine);

    auto started = start_service(engine, placed.id);
    if (!started)
        return std::unexpected(std::move(started.error()));
    return placed.id;
}

} // namespace wyvel::services
