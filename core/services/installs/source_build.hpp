#pragma once
// Redis and Valkey versions that no package or publisher ships ready-made are built on this
// computer from their source archive with `make`, in a temporary folder that goes when the build
// ends; only the two programs the service needs are kept.

#include "core/downloads/http_client.hpp"
#include "core/downloads/install_error.hpp"
#include "core/downloads/publishers.hpp"
#include "core/platform/child_process.hpp"
#include "core/services/catalogue.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::services {

struct SourceBuildOptions {
    std::chrono::milliseconds limit = std::chrono::seconds(1800);
    unsigned jobs = 0; // 0: the threads the computer can run, 4 when it can't tell
    // Variables the build may see, as the daemon has them.
    std::vector<std::pair<std::string, std::string>> environment = daemon_build_environment();

    static std::vector<std::pair<std::string, std::string>> daemon_build_environment();
};

// `make -C src -j{jobs} BUILD_TLS=no` in the source root, with only `env` as its environment.
platform::SpawnRequest build_command(const std::filesystem::path& source_root, unsigned jobs,
                                     std::vector<std::pair<std::string, std::string>> env);

// The user's sentence for a failed build: its last six lines of error output.
std::string build_failure_message(std::string_view label, std::string_view output);

// Leaves the kind's server and client programs in `staging`/bin. Blocking: it runs inside the
// installer's job.
downloads::InstallResult<void> build_from_source_now(const ServiceCatalogueEntry& entry, const std::string& url,
                                                     const std::filesystem::path& staging,
                                                     const downloads::HttpClient& client,
                                                     const downloads::ReleaseOrigins& origins,
                                                     const std::function<void(std::string_view)>& progress,
                                                     const SourceBuildOptions& options = {});

} // namespace wyvel::services
