#pragma once
// What every runtime and tool installer shares: where it installs, how it reports progress, and
// the one download step that checks a file against the builds list or its publisher's digest.

#include "core/downloads/http_client.hpp"
#include "core/downloads/install_error.hpp"
#include "core/downloads/publishers.hpp"
#include "core/runtimes/builds_manifest.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace wyvel::runtimes {

struct InstallContext {
    std::filesystem::path runtimes_dir;
    downloads::ReleaseOrigins origins = downloads::publishers().origins;
    downloads::HttpClient client = downloads::http_client();
    // The fraction of the download done; may be unset.
    std::function<void(float)> progress;
    // The builds list, when it could be had: its digests go before the publishers'.
    std::shared_ptr<const Manifest> manifest;
    // Told before a file with no digest anywhere is downloaded, so the user hears of it before
    // the program ever runs; may be unset (then only the log says so).
    std::function<void(const std::string& url)> unverified;
};

// Downloads `url` to `dest` (through "<dest minus extension>.part"), checked against the digest
// the builds list gives, else `published` (the digest the feed came with), else the one its
// publisher lists beside it. Returns the file's digest.
asio::awaitable<downloads::InstallResult<std::string>> download_checked(
    InstallContext context, std::string url, std::filesystem::path dest,
    std::optional<std::string> published = std::nullopt);

// Unpacks into `into`: a zip when `name` ends in ".zip" (exactly), else a gzip-compressed tar.
asio::awaitable<downloads::InstallResult<void>> unpack_archive(std::filesystem::path archive,
                                                               std::filesystem::path into, std::string name);

// The staging folder of an install folder: its path with ".partial" appended.
std::filesystem::path partial_folder(const std::filesystem::path& install_folder);

using RenameFn = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts the staging folder in place of the install folder. The old install is moved aside first and
// put back when the new one can't take its place; a failure to put it back is reported, never
// silent. `what` names the install in that sentence ("Node 20").
downloads::InstallResult<void> replace_runtime_folder(const std::filesystem::path& partial,
                                                      const std::filesystem::path& version_folder,
                                                      std::string_view what, const RenameFn& rename = rename_path);

// A regular file, links followed.
bool is_plain_file(const std::filesystem::path& path);

} // namespace wyvel::runtimes
