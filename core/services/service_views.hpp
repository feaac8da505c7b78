#pragma once
// Making the services' answers: the kinds that can be added, and the JSON of the `services`,
// `core` and running-process items.

#include "core/api/records/service_records.hpp"
#include "core/codec/record_options.hpp"
#include "core/ports/port_owner.hpp"
#include "core/services/service_list.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::services {

std::optional<DatabaseEngine> database_engine(ServiceKind kind);

// One item per catalogue version of the entry's kind, in catalogue order: `installed` when
// `<services_folder>/<kind>/<version>` is a folder, `in_use_by` the listed services of the kind on
// exactly that version.
std::vector<ServiceKindVersion> service_kind_versions(const ServiceCatalogueEntry& entry,
                                                      std::span<const Service> services,
                                                      const std::filesystem::path& services_folder);

// The record of a kind that can be added; `next_port` is the caller's (it tests binds).
ServiceKindInfo service_kind_info(const ServiceCatalogueEntry& entry, std::uint16_t next_port,
                                  std::span<const Service> services, const std::filesystem::path& services_folder,
                                  const SystemFacts& facts);

nlohmann::ordered_json service_view_json(const ServiceView& view);
nlohmann::ordered_json core_service_json(const CoreService& core);
nlohmann::ordered_json running_process_json(const RunningProcessView& row);
// The answer of the kinds list: a JSON array of the records.
nlohmann::ordered_json service_kinds_json(std::span<const ServiceKindInfo> kinds);

} // namespace wyvel::services
