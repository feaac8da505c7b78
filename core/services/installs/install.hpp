#pragma once
// Puts a service version's programs into its install folder: assembled in a staging folder beside
// it ("<install>.partial") and swapped in only when complete.

#include "core/base/result.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/published_checksums.hpp"
#include "core/engine/engine_access.hpp"
#include "core/services/catalogue.hpp"
#include "core/services/service_list.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::services {

// What the installer reaches outside the install folder; tests replace each piece.
struct InstallEnv {
    // Prefix of the system link targets ("/" on a real machine).
    std::filesystem::path system_root = "/";
    // Whether the package is installed; unset asks dpkg's status.
    std::function<Result<bool>(std::string_view package)> package_installed;
    // Saves `url` to `to`, blocking; unset downloads it with its published checksum checked.
    std::function<Status(const std::string& url, const std::filesystem::path& to)> fetch;
    // What that download uses: the trust bundle (tool_env_of(engine).ca_bundle), time and size limits.
    downloads::HttpClient http;
    downloads::ReleaseOrigins origins = downloads::release_origins();
    // Progress texts ("Downloading 40%", "Unpacking"); may be unset.
    std::function<void(std::string_view)> progress;
};

// Whether every program the system source links to is on this computer under `system_root`: its
// install is then only links, with nothing to download.
bool system_programs_present(const SystemDownload& source, const std::filesystem::path& system_root = "/");

// The staging folder: the install folder's path with ".partial" appended.
std::filesystem::path staging_folder(const std::filesystem::path& install_folder);

// Blocking form of install_service_binaries.
Result<std::filesystem::path> install_service_binaries_now(const Service& service,
                                                           const std::filesystem::path& install_folder,
                                                           const std::optional<ServiceDownload>& source,
                                                           const InstallEnv& env = {});

// Returns the path of the service's main program, installing it first when it is missing. The
// caller holds the install folder's lock. The work runs on the blocking pool.
boost::asio::awaitable<Result<std::filesystem::path>> install_service_binaries(Service service,
                                                                             std::filesystem::path install_folder,
                                                                             std::optional<ServiceDownload> source,
                                                                             InstallEnv env);

} // namespace wyvel::services
