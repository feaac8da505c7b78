#include "core/services/service_views.hpp"

#include "core/codec/json_codec.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace wyvel::services {

std::optional<DatabaseEngine> database_engine(ServiceKind kind) { return catalogue_entry(kind).database; }

std::vector<ServiceKindVersion> service_kind_versions(const ServiceCatalogueEntry& entry,
                                                      std::span<const Service> services,
                                                      const std::filesystem::path& services_folder) {
    std::vector<ServiceKindVersion> versions;
    for (const auto& listed : entry.versions) {
        ServiceKindVersion item;
        item.version = std::string(listed.version);
        item.note = std::string(listed.note);
        std::error_code ec;
        item.installed = std::filesystem::is_directory(services_folder / entry.id / listed.version, ec);
        for (const auto& service : services)
            if (service.entry->kind == entry.kind && service.version == listed.version)
                item.in_use_by.push_back(service.id);
        versions.push_back(std::move(item));
    }
    return versions;
}

ServiceKindInfo service_kind_info(const ServiceCatalogueEntry& entry, std::uint16_t next_port,
                                  std::span<const Service> services, const std::filesystem::path& services_folder,
                                  const SystemFacts& facts) {
    ServiceKindInfo info;
    info.kind = std::string(entry.id);
    info.label = std::string(entry.label);
    info.what = std::string(entry.what);
    info.download = std::string(entry.download);
    info.multiple = entry.multiple;
    info.next_port = next_port;
    info.versions = service_kind_versions(entry, services, services_folder);
    info.unavailable_reason = kind_unavailable_reason(entry.kind, facts);
    return info;
}

nlohmann::ordered_json service_view_json(const ServiceView& view) { return codec::encode_json(view); }

nlohmann::ordered_json core_service_json(const CoreService& core) { return codec::encode_json(core); }

nlohmann::ordered_json running_process_json(const RunningProcessView& row) { return codec::encode_json(row); }

nlohmann::ordered_json service_kinds_json(std::span<const ServiceKindInfo> kinds) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& kind : kinds)
        out.push_back(codec::encode_json(kind));
    return out;
}

} // namespace wyvel::services
