#include "core/services/installs/postgis_install.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/run_here.hpp"
#include "core/services/board.hpp"
#include "core/services/catalogue.hpp"
#include "core/services/installs/extension_files.hpp"
#include "core/services/services_of.hpp"

#include <fmt/format.h>

#include <vector>

namespace wyvel::services {

namespace fs = std::filesystem;

asio::awaitable<std::optional<std::string>> install_postgis(std::shared_ptr<engine::Engine> engine, Service service,
                                                            fs::path install_folder) {
    if (postgis_files_present(install_folder)) co_return std::nullopt;
    const auto label = service_title(service.kind(), service.version);
    auto failed = [&](const std::string& error) { return fmt::format("Couldn't add PostGIS to {}: {}. Try again.", label, error); };

    auto list = services_of(*engine)->builds_list;
    if (!list) co_return failed("the builds list isn't available");
    auto builds = co_await list();
    if (!builds) co_return builds.error().text();
    const auto major = service.version.substr(0, service.version.find('.'));
    const auto* build = find_extension_build(**builds, "postgis", major, this_platform, "x86_64");
    if (!build) co_return fmt::format("PostGIS isn't published for {} on this computer yet. Try again later.", label);

    auto dirs = postgres_extension_dirs(install_folder);
    if (!dirs) co_return failed(dirs.error().text());
    std::vector<ExtensionFolder> folders{{"lib", dirs->library},
                                         {"proj", dirs->share / "proj"},
                                         {"doc", dirs->share / "doc" / "postgis-licences"},
                                         {"extension", dirs->extension}};

    // The download writes its files on the thread it runs on: it gets a blocking thread of its own.
    auto client = downloads::http_client();
    auto fetch = [client, build = *build] { return downloads::run_here(download_extension_build(client, build)); };
    auto fetched = co_await run_blocking(std::move(fetch));
    if (!fetched) co_return failed(fetched.error().message());
    if (!*fetched) co_return failed(fetched->error().text());

    auto copied = co_await copy_extension_files(std::move(**fetched), std::move(folders));
    if (!copied) co_return failed(copied.error().text());
    log::info("services", "PostGIS added", {{"service", service.id}});
    co_return std::nullopt;
}

} // namespace wyvel::services
