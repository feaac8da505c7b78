#include "core/services/service_list.hpp"
#include "core/services/installs/extension_files.hpp"

#include "core/base/utf8.hpp"
#include "core/config/service_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace wyvel::services {

namespace fs = std::filesystem;

namespace {

// A folder with more entries than this is not an unpacked service archive.
constexpr std::size_t max_listed_entries = 1024;

Service from_settings(std::string id, const ServiceCatalogueEntry& entry, const config::ServiceSettings* settings,
                      bool enabled_when_unset) {
    Service service;
    service.id = std::move(id);
    service.entry = &entry;
    service.version = std::string(entry.versions.front().version);
    service.port = entry.port;
    service.enabled = enabled_when_unset;
    if (settings) {
        if (settings->version)
            service.version = *settings->version;
        if (settings->port)
            service.port = *settings->port;
        if (settings->enabled)
            service.enabled = *settings->enabled;
    }
    return service;
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<fs::path> program_in(const fs::path& folder, std::string_view program) {
    for (auto candidate : {folder / program, folder / "bin" / program})
        if (is_file(candidate))
            return candidate;
    return std::nullopt;
}

} // namespace

bool is_plain_name(std::string_view text) {
    if (text.empty() || text.size() > 64)
        return false;
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!alnum(text.front()))
        return false;
    return std::ranges::all_of(text, [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::vector<Service> list_services(const std::map<std::string, config::ServiceSettings>& settings,
                                   std::string_view platform) {
    std::vector<Service> services;
    for (const auto& entry : service_catalogue()) {
        if (!kind_offered(entry.kind, platform))
            continue;
        const auto first = settings.find(std::string(entry.id));
        services.push_back(from_settings(std::string(entry.id), entry,
                                         first == settings.end() ? nullptr : &first->second, entry.on_by_default));
        for (const auto& [key, value] : settings) {
            // A kind's id always names that kind's first instance; taking it for a further instance
            // of another kind would list two services under one id.
            if (value.kind != entry.id || catalogue_entry(key) || !is_plain_name(key))
                continue;
            services.push_back(from_settings(key, entry, &value, true));
        }
    }
    return services;
}

Result<ServiceDirs> service_dirs(const fs::path& base, const Service& service) {
    if (!is_plain_name(service.id))
        return fail(fmt::format("service id `{}` is not a plain name", service.id));
    if (!is_plain_name(service.version))
        return fail(fmt::format("version `{}` of service {} is not a plain name", service.version, service.id));
    const auto kind_folder = base / service.entry->id;
    ServiceDirs dirs;
    dirs.install = kind_folder / service.version;
    dirs.data = service.id == service.entry->id ? kind_folder / "data" : kind_folder / ("data-" + service.id);
    return dirs;
}

std::optional<fs::path> service_binary_path(const fs::path& install_folder, std::string_view program) {
    if (auto found = program_in(install_folder, program))
        return found;

    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(install_folder, ec);
    if (ec)
        return std::nullopt;
    for (std::size_t seen = 0; it != fs::directory_iterator() && seen < max_listed_entries; it.increment(ec), ++seen) {
        if (ec)
            return std::nullopt;
        std::error_code type_ec;
        if (it->is_directory(type_ec))
            folders.push_back(it->path());
    }
    if (ec)
        return std::nullopt;
    // Name order, so the answer does not depend on how the file system happens to list.
    std::ranges::sort(folders);
    for (const auto& folder : folders)
        if (auto found = program_in(folder, program))
            return found;
    return std::nullopt;
}

std::optional<fs::path> service_program(const fs::path& install_folder, const Service& service) {
    return service_binary_path(install_folder, service.entry->program);
}

bool postgis_files_present(const fs::path& install_folder) {
    auto dirs = postgres_extension_dirs(install_folder);
    if (!dirs) return false;
    // All three: a build that stopped part-way leaves PostGIS without its topology or geocoder.
    for (std::string_view name : {"postgis", "postgis_topology", "postgis_tiger_geocoder"}) {
        std::error_code ec;
        if (!fs::is_regular_file(dirs->extension / (std::string(name) + ".control"), ec)) return false;
    }
    return true;
}

bool postgis_libraries_present(const fs::path& install_folder) {
    auto dirs = postgres_extension_dirs(install_folder);
    if (!dirs) return false;
    std::error_code ec;
    fs::directory_iterator it(dirs->library, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const auto name = it->path().filename().string();
        if (is_utf8(name) && name.starts_with("postgis")) return true;
    }
    return false;
}

} // namespace wyvel::services
