#include "core/services/installs/install.hpp"

#include "core/base/error.hpp"
#include "core/services/installs/mongodb_install.hpp"
#include "core/services/installs/mysql_download.hpp"
#include "core/services/installs/source_build.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/downloads/unpack.hpp"
#include "core/running/system_packages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

namespace wyvel::services {

namespace fs = std::filesystem;

namespace {

// A packaged folder linked entry by entry stays far below this; more means a wrong target.
constexpr std::size_t max_linked_entries = 4096;

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

std::vector<std::string> package_names(const SystemDownload& source) {
    std::vector<std::string> names;
    for (auto package : source.packages) names.emplace_back(package);
    return names;
}

fs::path under_root(const fs::path& root, std::string_view target) {
    fs::path relative = fs::path(target).relative_path();
    return root / relative;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

Status link_one(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    if (ec) return fail(system_error(link.parent_path().string(), ec));
    fs::create_symlink(target, link, ec);
    if (ec) return fail(system_error(link.string(), ec));
    return {};
}

Status missing_file(const ServiceCatalogueEntry& entry, const SystemDownload& source, const fs::path& target) {
    return fail(fmt::format("{} can't be installed: {} is missing. Reinstall its packages with `sudo apt-get install "
                            "--reinstall {}`.",
                            entry.label, target.string(), join(package_names(source), " ")));
}

} // namespace

bool system_programs_present(const SystemDownload& source, const fs::path& system_root) {
    for (const auto& link : source.links) {
        std::string_view target = link.target;
        if (target.ends_with("/*")) target.remove_suffix(2);
        std::error_code ec;
        if (!fs::exists(under_root(system_root, target), ec)) return false;
    }
    return true;
}

namespace {

// The staging folder becomes a folder of links to the packaged programs.
Status link_system_programs(const ServiceCatalogueEntry& entry, const SystemDownload& source, const fs::path& staging,
                            const InstallEnv& env) {
    std::vector<std::string> missing;
    for (auto package : source.packages) {
        auto installed = env.package_installed ? env.package_installed(package) : running::dpkg_package_installed(package);
        if (!installed) {
            // No package database to ask: the link targets checked below still tell.
            log::warn("services", "package status unknown",
                      {{"package", std::string(package)}, {"error", installed.error().message()}});
            continue;
        }
        if (!*installed) missing.emplace_back(package);
    }
    if (!missing.empty())
        return fail(fmt::format("{} needs the package{} {}, which {} installed. Install {} with `sudo apt-get install {}`.",
                                entry.label, missing.size() == 1 ? "" : "s", join(missing, ", "),
                                missing.size() == 1 ? "isn't" : "aren't", missing.size() == 1 ? "it" : "them",
                                join(missing, " ")));

    for (const auto& link : source.links) {
        std::string_view target = link.target;
        bool each_entry = target.ends_with("/*");
        if (each_entry) target.remove_suffix(2);
        fs::path resolved = under_root(env.system_root, target);
        std::error_code ec;
        if (!fs::exists(resolved, ec)) return missing_file(entry, source, resolved);
        fs::path at = staging / fs::path(link.link).relative_path();
        if (!each_entry) {
            if (auto linked = link_one(resolved, at); !linked) return linked;
            continue;
        }
        fs::create_directories(at, ec);
        if (ec) return fail(system_error(at.string(), ec));
        fs::directory_iterator it(resolved, ec);
        if (ec) return fail(system_error(resolved.string(), ec));
        std::size_t count = 0;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return fail(system_error(resolved.string(), ec));
            if (++count > max_linked_entries)
                return fail(fmt::format("{} can't be installed: {} holds more than {} entries.", entry.label,
                                        resolved.string(), max_linked_entries));
            if (auto linked = link_one(it->path(), at / it->path().filename()); !linked) return linked;
        }
        if (ec) return fail(system_error(resolved.string(), ec));
    }
    return {};
}

void report(const InstallEnv& env, std::string_view text) {
    if (env.progress) env.progress(text);
}

Status fetch_to(const InstallEnv& env, const std::string& url, const fs::path& to) {
    if (env.fetch) return env.fetch(url, to);
    auto on_progress = [&env](std::uint64_t written, std::optional<std::uint64_t> total) {
        report(env, downloads::download_progress_text(written, total));
    };
    auto done = download_mysql_now(env.http, url, to, on_progress, env.origins);
    if (!done) return fail(downloads::to_error(done.error()));
    return {};
}

enum class ArchiveKind { zip, tar };

// The archive is kept beside the staging folder, so nothing of it can end up in the install.
Status fetch_and_unpack(const InstallEnv& env, const std::string& url, const fs::path& staging, ArchiveKind kind) {
    fs::path archive = staging;
    if (kind == ArchiveKind::zip) {
        archive += ".download.zip";
    } else {
        archive += url.ends_with(".tar.xz") ? ".download.tar.xz" : ".download.tar.gz";
    }
    if (auto fetched = fetch_to(env, url, archive); !fetched) return fetched;
    report(env, "Unpacking");
    auto unpacked = kind == ArchiveKind::zip ? downloads::unpack_zip_now(archive, staging)
                                             : downloads::unpack_tar_gz_now(archive, staging);
    std::error_code ec;
    fs::remove(archive, ec);
    if (!unpacked) return fail(downloads::to_error(unpacked.error()));
    return {};
}

// Fills the staging folder from the source.
Status fill_staging(const ServiceCatalogueEntry& entry, const ServiceDownload& source, const fs::path& staging,
                    const InstallEnv& env) {
    return std::visit(
        [&](const auto& download) -> Status {
            using T = std::decay_t<decltype(download)>;
            if constexpr (std::is_same_v<T, SystemDownload>) {
                return link_system_programs(entry, download, staging, env);
            } else if constexpr (std::is_same_v<T, ProgramDownload>) {
                // The name comes from the catalogue, but it still becomes a path.
                if (!is_plain_name(download.file_name))
                    return fail(fmt::format("{} can't be installed: the program name `{}` is not a plain file name.",
                                            entry.label, download.file_name));
                fs::path to = staging / download.file_name;
                if (auto fetched = fetch_to(env, download.url, to); !fetched) return fetched;
                std::error_code ec;
                fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec,
                                ec);
                if (ec) return fail(system_error(to.string(), ec));
                return {};
            } else if constexpr (std::is_same_v<T, ZipDownload>) {
                return fetch_and_unpack(env, download.url, staging, ArchiveKind::zip);
            } else if constexpr (std::is_same_v<T, TarDownload>) {
                return fetch_and_unpack(env, download.url, staging, ArchiveKind::tar);
            } else if constexpr (std::is_same_v<T, SourceTarball>) {
                auto built = build_from_source_now(entry, download.url, staging, env.http, env.origins, env.progress);
                if (!built) return fail(downloads::to_error(built.error()));
                return {};
            } else {
                static_assert(std::is_same_v<T, MongoDbDownload>);
                // It clears the staging folder itself when it fails.
                auto installed = install_mongodb_now(env.http, download, staging, env.progress);
                if (!installed) return fail(downloads::to_error(installed.error()));
                return {};
            }
        },
        source);
}

} // namespace

fs::path staging_folder(const fs::path& install_folder) {
    fs::path staging = install_folder;
    staging += ".partial";
    return staging;
}


Result<fs::path> install_service_binaries_now(const Service& service, const fs::path& install_folder,
                                              const std::optional<ServiceDownload>& source, const InstallEnv& env) {
    const ServiceCatalogueEntry& entry = *service.entry;
    if (auto found = service_binary_path(install_folder, entry.program)) return *found;
    if (!source) return fail(fmt::format("{} isn't available for this computer yet", entry.label));

    fs::path staging = staging_folder(install_folder);
    remove_quietly(staging);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return fail(system_error(staging.string(), ec));

    log::info("services", "installing service programs",
              {{"service", service.id}, {"version", service.version}, {"folder", install_folder.string()}});
    // Every install starts its staging afresh, so what a failed one left is never of use.
    struct Cleared {
        const fs::path& folder;
        ~Cleared() { remove_quietly(folder); }
    } cleared{staging};
    if (auto filled = fill_staging(entry, *source, staging, env); !filled) return std::unexpected(filled.error());

    if (install_folder.has_parent_path()) fs::create_directories(install_folder.parent_path(), ec);
    remove_quietly(install_folder);
    fs::rename(staging, install_folder, ec);
    if (ec) return fail(system_error(install_folder.string(), ec));

    if (auto found = service_binary_path(install_folder, entry.program)) return *found;
    return fail(fmt::format("{} downloaded but its program is missing", entry.label));
}

asio::awaitable<Result<fs::path>> install_service_binaries(Service service, fs::path install_folder,
                                                          std::optional<ServiceDownload> source, InstallEnv env) {
    auto work = [service = std::move(service), install_folder = std::move(install_folder), source = std::move(source),
                 env = std::move(env)] { return install_service_binaries_now(service, install_folder, source, env); };
    co_return co_await run_blocking(std::move(work));
}

} // namespace wyvel::services
