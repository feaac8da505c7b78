#include "core/services/installs/pgvector.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/run_here.hpp"
#include "core/engine/engine_access.hpp"
#include "core/services/board.hpp"
#include "core/services/installs/extension_files.hpp"
#include "core/services/services_of.hpp"
#include "core/supervisor/supervisor.hpp"

#include <vector>

namespace wyvel::services {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "services";

downloads::InstallResult<void> fail_with(std::string text) { return downloads::unavailable(std::move(text)); }

asio::awaitable<downloads::InstallResult<void>> add_pgvector(PgvectorTask task) {
    auto client = downloads::http_client();
    auto list = services_of(*task.engine)->builds_list;
    if (!list) co_return fail_with("the builds list isn't available");
    auto builds = co_await list(false);
    if (!builds) co_return std::unexpected(std::move(builds.error()));
    const auto* build = find_extension_build(**builds, "pgvector", task.major, this_platform, "x86_64");
    if (!build) {
        log::debug(log_target, "no pgvector build for this Postgres yet", {{"postgres", task.major}});
        co_return downloads::InstallResult<void>{};
    }
    auto dirs = postgres_extension_dirs(task.install_folder);
    if (!dirs) co_return std::unexpected(std::move(dirs.error()));
    std::vector<ExtensionFolder> folders{{"lib", dirs->library}, {"extension", dirs->extension}};

    // The download writes its files on the thread it runs on: it gets a blocking thread of its own.
    auto fetch = [client, build = *build] { return downloads::run_here(download_extension_build(client, build)); };
    auto fetched = co_await run_blocking(std::move(fetch));
    if (!fetched) co_return fail_with(fetched.error().message());
    if (!*fetched) co_return std::unexpected(std::move(fetched->error()));

    auto copied = co_await copy_extension_files(std::move(**fetched), std::move(folders));
    if (!copied) co_return copied;
    log::info(log_target, "pgvector added", {{"postgres", task.major}});
    co_return downloads::InstallResult<void>{};
}

} // namespace

std::optional<fs::path> find_pgvector_control(const fs::path& install_folder) {
    return find_folder_holding(install_folder, {"vector.control"});
}

asio::awaitable<void> install_pgvector(PgvectorTask task) {
    auto done = co_await add_pgvector(std::move(task));
    if (!done) log::warn(log_target, "couldn't add pgvector", {{"error", done.error().text()}});
}

void add_pgvector_if_missing(std::shared_ptr<engine::Engine> engine, const Service& service,
                             const fs::path& install_folder) {
    if (find_pgvector_control(install_folder)) return;
    const auto major = service.version.substr(0, service.version.find('.'));
    auto executor = supervisor_of(*engine)->executor();
    services_of(*engine)->tasks.spawn(
        executor, install_pgvector(PgvectorTask{major, install_folder, std::move(engine)}));
}

} // namespace wyvel::services
