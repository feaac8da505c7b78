#include "core/services/installs/postgis_install.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/run_here.hpp"
#include "core/engine/engine_access.hpp"
#include "core/services/board.hpp"
#include "core/services/catalogue.hpp"
#include "core/services/installs/extension_files.hpp"
#include "core/services/running/start_service.hpp"
#include "core/services/service_state.hpp"
#include "core/services/services_of.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

#include <chrono>
#include <vector>

namespace wyvel::services {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view target = "services";
constexpr std::chrono::seconds stop_limit{10};

std::vector<ExtensionFolder> postgis_folders(const PostgresDirs& dirs) {
    return {{"lib", dirs.library},
            {"proj", dirs.share / "proj"},
            {"doc", dirs.share / "doc" / "postgis-licences"},
            {"extension", dirs.extension}};
}

// The copy with the server stopped, and its start again when asked.
asio::awaitable<std::optional<std::string>> replace_while_stopped(std::shared_ptr<engine::Engine> engine,
                                                                  Service service, UnpackedBuild build,
                                                                  std::vector<ExtensionFolder> folders,
                                                                  bool restart_after) {
    const auto label = service_title(service);
    const auto key = "service:" + service.id;
    log::info(target, "stopping PostgreSQL to replace PostGIS's files", {{"service", service.id}});
    set_progress(*engine, service.id, "Adding PostGIS");
    auto processes = supervisor_of(*engine);
    co_await supervisor::stop_named_process(processes, key);
    if (!co_await supervisor::wait_for_process_exit(processes, key, stop_limit)) {
        set_progress(*engine, service.id, std::nullopt);
        co_return fmt::format("{0} didn't stop in time, so Quenlo didn't replace PostGIS's files. Turn {0} off, then "
                              "add PostGIS again.",
                              label);
    }

    auto copied = co_await copy_extension_files(std::move(build), std::move(folders));
    std::optional<std::string> error;
    if (!copied) error = fmt::format("Couldn't add PostGIS to {}: {}.", label, copied.error().text());
    if (!restart_after) co_return error ? std::optional(*error + " Try again.") : std::nullopt;

    auto again = find_service(*engine, service.id);
    if (!again || !again->enabled) {
        set_progress(*engine, service.id, std::nullopt);
        co_return error ? std::optional(*error + " Try again.") : std::nullopt;
    }
    // Without the extension step: this job holds the service's PostGIS turn, which that step waits for.
    auto started = co_await start_service_process(engine, *again, false);
    if (!started) set_progress(*engine, service.id, started.error().message());
    if (!error) {
        log::info(target, "PostGIS added", {{"service", service.id}});
        co_return std::nullopt;
    }
    // A start that failed as well doesn't claim the server runs.
    if (!started) co_return *error + " Try again.";
    co_return fmt::format("{} Quenlo started {} again without it. Try again.", *error, label);
}

} // namespace

asio::awaitable<std::optional<std::string>> install_postgis(std::shared_ptr<engine::Engine> engine, Service service,
                                                            fs::path install_folder, PostgisSwitches switches) {
    if (postgis_files_present(install_folder)) co_return std::nullopt;
    const auto label = service_title(service.kind(), service.version);
    auto failed = [&](const std::string& error) { return fmt::format("Couldn't add PostGIS to {}: {}. Try again.", label, error); };

    auto list = services_of(*engine)->builds_list;
    if (!list) co_return failed("the builds list isn't available");
    auto builds = co_await list(switches.retry_failed_manifest);
    if (!builds) co_return builds.error().text();
    const auto major = service.version.substr(0, service.version.find('.'));
    const auto* build = find_extension_build(**builds, "postgis", major, this_platform, "x86_64");
    if (!build) co_return fmt::format("PostGIS isn't published for {} on this computer yet. Try again later.", label);

    auto dirs = postgres_extension_dirs(install_folder);
    if (!dirs) co_return failed(dirs.error().text());

    // The download writes its files on the thread it runs on: it gets a blocking thread of its own.
    auto client = downloads::http_client();
    auto fetch = [client, build = *build] { return downloads::run_here(download_extension_build(client, build)); };
    auto fetched = co_await run_blocking(std::move(fetch));
    if (!fetched) co_return failed(fetched.error().message());
    if (!*fetched) co_return failed(fetched->error().text());

    const auto status = supervisor_of(*engine)->process_status("service:" + service.id).kind;
    const bool live = status == supervisor::ProcessStatus::Kind::starting ||
                      status == supervisor::ProcessStatus::Kind::running;
    if (switches.stop_if_running && live && postgis_libraries_present(install_folder)) {
        co_return co_await replace_while_stopped(engine, std::move(service), std::move(**fetched),
                                                 postgis_folders(*dirs), switches.restart_after);
    }

    auto copied = co_await copy_extension_files(std::move(**fetched), postgis_folders(*dirs));
    if (!copied) co_return failed(copied.error().text());
    log::info(target, "PostGIS added", {{"service", service.id}});
    co_return std::nullopt;
}

} // namespace wyvel::services
