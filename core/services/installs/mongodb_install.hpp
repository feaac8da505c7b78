#pragma once
// MongoDB's programs, checked more strictly than other services': the server archive's digest comes
// from MongoDB's checksum file and its OpenPGP signature must hold against the series' release key;
// the backup tools come from the separate Database Tools archive, whose digest is read from
// MongoDB's tools feed.

#include "core/downloads/http_client.hpp"
#include "core/downloads/install_error.hpp"
#include "core/services/catalogue.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::services {

struct MongoDbLimits {
    std::uint64_t checksum_bytes = 65'536;
    std::uint64_t signature_bytes = 65'536;
    std::uint64_t feed_bytes = 8 * 1024 * 1024;
};

// The part of a URL after its last '/' (the whole URL when it has none).
std::string archive_file_name(std::string_view url);

// A small document, or none on a transport error, a failure status or a body over `limit` bytes.
boost::asio::awaitable<std::optional<std::string>> fetch_limited(downloads::HttpClient client, std::string url,
                                                                 std::uint64_t limit);

// The lower-case SHA-256 the feed gives the tools archive at `tools_url`; none when the first entry
// for that URL has no well-formed digest, or there is none.
std::optional<std::string> read_mongodb_tools_feed(const nlohmann::json& feed, std::string_view tools_url);

// Unpacks a zip without its symbol files, refusing entries that escape the folder or would be
// written through a link. Blocking.
downloads::InstallResult<void> unzip_mongodb_archive(const std::filesystem::path& archive,
                                                     const std::filesystem::path& dest);

// Deletes every ".pdb" file below the folder, not through links; errors are ignored. Blocking.
void remove_pdb_files(const std::filesystem::path& folder);

// Fills the staging folder with the server and its tools; on any failure the staging folder is
// removed. Blocking: it runs inside the installer's job.
downloads::InstallResult<void> install_mongodb_now(const downloads::HttpClient& client, const MongoDbDownload& plan,
                                                   const std::filesystem::path& staging,
                                                   const std::function<void(std::string_view)>& progress,
                                                   const MongoDbLimits& limits = {});

} // namespace wyvel::services
