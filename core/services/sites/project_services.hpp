#pragma once
// What a project file's service asks come to against the catalogue and the configured services:
// which service meets each ask, what would be added, and what can't be met.

#include "core/project/file/project_file.hpp"
#include "core/services/catalogue.hpp"
#include "core/services/service_list.hpp"
#include "core/sites/site_view.hpp"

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

// The listed services as a plan reads them.
std::vector<ConfiguredService> configured_services(const std::vector<Service>& listed);

// One line for a service a project file asks for: its label (the name as asked when the
// catalogue offers no such kind here), its version, then " with " and its extensions.
std::string describe_requested_service(std::string_view name, const project::ServiceAsk& ask);

// On when a fitting service runs, off when one is added but stopped, missing otherwise.
sites::Readiness requested_service_state(const std::string& name, const project::ServiceAsk& ask,
                                       const std::vector<ConfiguredService>& configured);

} // namespace wyvel::services
