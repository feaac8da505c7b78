#pragma once
// The services the daemon knows: the catalogue merged with the settings' services section, and
// where each one's programs and data live.

#include "core/base/result.hpp"
#include "core/services/catalogue.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::config {
struct ServiceSettings;
}

namespace wyvel::services {

struct Service {
    std::string id;
    std::string version;
    const ServiceCatalogueEntry* entry = nullptr; // never null in a listed service
    std::uint16_t port = 0;
    bool enabled = false;

    ServiceKind kind() const { return entry->kind; }
};

// Every kind offered on `platform` in catalogue order, each first instance (whether or not the
// settings name it) followed by the kind's further instances in key order. Entries that match no
// offered kind, whose key is another kind's id, or whose key is not a plain name are left out; the
// settings keep them.
std::vector<Service> list_services(const std::map<std::string, config::ServiceSettings>& settings,
                                   std::string_view platform = this_platform);

// A settings key or version that may become one path component: 1 to 64 letters, digits, '.',
// '_' or '-', beginning with a letter or digit.
bool is_plain_name(std::string_view text);

struct ServiceDirs {
    std::filesystem::path install;
    std::filesystem::path data;

    bool operator==(const ServiceDirs&) const = default;
};

// `<base>/<kind>/<version>` and `<base>/<kind>/data` (`data-<id>` for further instances). Nothing
// is created. Fails when the id or version is not a plain name: both come from config.toml.
Result<ServiceDirs> service_dirs(const std::filesystem::path& base, const Service& service);

// The program file in the folder, else in its bin folder, else in either place inside one of its
// subfolders (in name order). None when there is none or the folder can't be read.
std::optional<std::filesystem::path> service_binary_path(const std::filesystem::path& install_folder,
                                                         std::string_view program);

// The service's main program in its install folder.
std::optional<std::filesystem::path> service_program(const std::filesystem::path& install_folder,
                                                     const Service& service);

// Whether PostgreSQL's install folder holds PostGIS: its control file is where the server looks.
bool postgis_files_present(const std::filesystem::path& install_folder);

// Whether PostgreSQL's library folder holds a file of some PostGIS, complete or not.
bool postgis_libraries_present(const std::filesystem::path& install_folder);

inline std::string service_title(const Service& service) {
    return service_title(service.kind(), service.version);
}

} // namespace wyvel::services
