#pragma once
// What a project file's service asks come to against the catalogue and the configured services:
// which service meets each ask, what would be added, and what can't be met.

#include "core/project/project_file.hpp"
#include "core/services/catalogue.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::services {

enum class KindAvailability { offered, substitute, not_offered };

struct KindCheck {
    KindAvailability availability = KindAvailability::not_offered;
    const ServiceCatalogueEntry* entry = nullptr;  // the kind's, or the one that stands in for it
};

// valkey and garnet stand in for each other where only one is offered.
KindCheck catalogue_kind_available(std::string_view kind, std::string_view platform = this_platform);
const ServiceCatalogueEntry* redis_compatible_substitute(std::string_view platform = this_platform);

struct ConfiguredService {
    std::string id;
    ServiceKind kind = ServiceKind::mail;
    std::string version;
    bool enabled = false;
};

struct ServicePlanItem {
    enum class Kind { use_enabled, use_disabled, add, extension, problem };
    Kind kind = Kind::problem;
    std::string service_id;    // all but problem
    std::string service_kind;  // add
    std::string version;       // add
    std::string extension;     // extension
    std::string message;       // problem: a whole sentence

    bool operator==(const ServicePlanItem&) const = default;
};

// The asks in name order against `configured`, which services planned for adding join. Never
// fails: what can't be met is a problem item.
std::vector<ServicePlanItem> check_project_services(const std::map<std::string, project::ServiceAsk>& asks,
                                                    std::vector<ConfiguredService> configured,
                                                    std::string_view platform = this_platform);

} // namespace wyvel::services
