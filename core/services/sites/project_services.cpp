#include "core/services/sites/project_services.hpp"

#include "core/project/text_helpers.hpp"
#include "core/sites/service_naming.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::services {
namespace {

using Item = ServicePlanItem;

// Messages name the committed file whichever file asked.
constexpr std::string_view asker = "wyvel.toml";

Item problem(std::string message) { return {Item::Kind::problem, {}, {}, {}, {}, std::move(message)}; }

std::vector<std::string> offered_entries(std::string_view platform) {
    std::vector<std::string> ids;
    for (const auto& entry : service_catalogue()) {
        if (kind_offered(entry.kind, platform)) ids.emplace_back(entry.id);
    }
    return ids;
}

bool continues(std::string_view version, std::string_view asked) {
    return version == asked || (version.starts_with(asked) && version.size() > asked.size() && version[asked.size()] == '.');
}

// The version's first two dot-separated parts.
std::string two_parts(std::string_view version) {
    auto first = version.find('.');
    if (first == std::string_view::npos) return std::string(version);
    return std::string(version.substr(0, version.find('.', first + 1)));
}

} // namespace

const ServiceCatalogueEntry* redis_compatible_substitute(std::string_view platform) {
    for (const auto& entry : service_catalogue()) {
        if ((entry.kind == ServiceKind::valkey || entry.kind == ServiceKind::garnet) && kind_offered(entry.kind, platform)) {
            return &entry;
        }
    }
    return nullptr;
}

KindCheck catalogue_kind_available(std::string_view kind, std::string_view platform) {
    for (const auto& entry : service_catalogue()) {
        if (entry.id == kind && kind_offered(entry.kind, platform)) return {KindAvailability::offered, &entry};
    }
    if (kind == "valkey" || kind == "garnet") {
        if (const auto* stand_in = redis_compatible_substitute(platform)) return {KindAvailability::substitute, stand_in};
    }
    return {};
}

std::vector<ServicePlanItem> check_project_services(const std::map<std::string, project::ServiceAsk>& asks,
                                                    std::vector<ConfiguredService> configured,
                                                    std::string_view platform) {
    std::vector<Item> plan;
    for (const auto& [name, ask] : asks) {
        const auto available = catalogue_kind_available(name, platform);
        if (available.availability == KindAvailability::not_offered) {
            plan.push_back(problem(fmt::format("{} asks for {}, which Quenlo can't run. It runs {}.", asker, name,
                                               project::join_english_list(offered_entries(platform)))));
            continue;
        }
        const auto& entry = *available.entry;
        std::optional<std::string> asked;
        if (available.availability == KindAvailability::offered && ask.version) {
            auto trimmed = project::trim_white(*ask.version);
            if (!trimmed.empty()) asked = std::string(trimmed);
        }
        std::vector<std::string> versions;
        for (const auto& offered : entry.versions) versions.emplace_back(offered.version);
        const auto chosen = sites::pick_service_version(versions, asked);
        if (!chosen) {
            std::vector<std::string> lines;
            for (const auto& version : versions) {
                auto line = short_version(entry.kind, version);
                if (std::ranges::find(lines, line) == lines.end()) lines.push_back(std::move(line));
            }
            plan.push_back(problem(fmt::format("{} asks for {} {}, which Quenlo doesn't offer. It offers {}.", asker,
                                               entry.label, *asked, project::join_english_list(lines))));
            continue;
        }
        const ConfiguredService* met = nullptr;
        bool any_of_kind = false;
        for (const auto& service : configured) {
            if (service.kind != entry.kind) continue;
            any_of_kind = true;
            if (asked && !continues(service.version, *asked)) continue;
            if (!met || service.enabled || !met->enabled) met = &service;
        }
        std::string service_id;
        if (met) {
            service_id = met->id;
            plan.push_back({met->enabled ? Item::Kind::use_enabled : Item::Kind::use_disabled, service_id, {}, {}, {}, {}});
        } else if (!entry.multiple && any_of_kind) {
            auto other = std::ranges::find(configured, entry.kind, &ConfiguredService::kind);
            plan.push_back(problem(fmt::format("{} asks for {} {}, and Quenlo runs one {}: {}.", asker, entry.label,
                                               asked.value_or(*chosen), entry.label,
                                               short_version(entry.kind, other->version))));
            continue;
        } else {
            std::vector<std::string> taken;
            for (const auto& service : configured) taken.push_back(service.id);
            service_id = any_of_kind ? sites::new_service_id(entry.id, two_parts(*chosen), taken) : std::string(entry.id);
            plan.push_back({Item::Kind::add, service_id, std::string(entry.id), *chosen, {}, {}});
            configured.push_back({service_id, entry.kind, *chosen, false});
        }
        auto extensions = ask.extensions;
        std::ranges::sort(extensions);
        extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
        for (const auto& extension : extensions) {
            if (entry.kind != ServiceKind::postgres) {
                plan.push_back(problem(fmt::format("{} asks for {} in {}, but Quenlo adds extensions only to PostgreSQL.",
                                                   asker, extension, entry.label)));
            } else if (extension != "postgis" && extension != "pgvector") {
                plan.push_back(problem(fmt::format("{} asks for the {} extension, which Quenlo doesn't add. It adds "
                                                   "pgvector and postgis.",
                                                   asker, extension)));
            } else {
                plan.push_back({Item::Kind::extension, service_id, {}, {}, extension, {}});
            }
        }
    }
    return plan;
}

std::vector<ConfiguredService> configured_services(const std::vector<Service>& listed) {
    std::vector<ConfiguredService> out;
    out.reserve(listed.size());
    for (const auto& service : listed) out.push_back({service.id, service.kind(), service.version, service.enabled});
    return out;
}

std::string describe_requested_service(std::string_view name, const project::ServiceAsk& ask) {
    std::string text(name);
    for (const auto& entry : service_catalogue()) {
        if (entry.id == name && kind_offered(entry.kind)) {
            text = entry.label;
            break;
        }
    }
    if (ask.version) text += " " + *ask.version;
    for (std::size_t i = 0; i < ask.extensions.size(); ++i) text += (i == 0 ? " with " : " and ") + ask.extensions[i];
    return text;
}

sites::Readiness requested_service_state(const std::string& name, const project::ServiceAsk& ask,
                                       const std::vector<ConfiguredService>& configured) {
    using sites::Readiness;
    const auto plan = check_project_services({{name, ask}}, configured);
    if (plan.empty()) return Readiness::missing;
    switch (plan.front().kind) {
    case Item::Kind::use_enabled: return Readiness::on;
    case Item::Kind::use_disabled: return Readiness::off;
    case Item::Kind::add:
    case Item::Kind::extension:
    case Item::Kind::problem: return Readiness::missing;
    }
    return Readiness::missing;
}

} // namespace wyvel::services
