#pragma once
// The SHA-256 digests that publishers list for their release files, looked up before a download
// so a caller who knows only the URL still has the file checked.

#include "core/downloads/http_client.hpp"
#include "core/downloads/install_error.hpp"
#include "core/downloads/publishers.hpp"
#include "core/downloads/verified_download.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wyvel::downloads {

enum class ChecksumSourceKind { node, github, mariadb, hash_readme };

struct ChecksumSource {
    ChecksumSourceKind kind = ChecksumSourceKind::node;
    std::string address;   // the listing, the release's API address or the hash README
    std::string file_name; // as the listing names the file
    std::string publisher; // display name
    bool strict = false;   // a missing digest refuses the download
    bool operator==(const ChecksumSource&) const = default;
};

std::optional<ChecksumSource> checksum_source_for(std::string_view url, const ReleaseOrigins& origins);
// "MariaDB", "Redis" or "Valkey" when the URL lies on that publisher's site.
std::optional<std::string> known_publisher_of(std::string_view url, const ReleaseOrigins& origins);
bool is_release_version(std::string_view text);

// A listing that names the file in a form that can't be trusted.
struct Inconsistent {
    std::string file;
    bool operator==(const Inconsistent&) const = default;
};
// The digest, none when the file is not named, or the inconsistent result.
using ListingResult = std::variant<std::optional<std::string>, Inconsistent>;

// The refusal of a file whose listing names it with two digests.
std::string checksums_disagree_text(std::string_view file);

ListingResult parse_checksum_listing(std::string_view text, std::string_view file);
ListingResult parse_hash_readme(std::string_view text, std::string_view file);
std::optional<std::string> release_asset_digest(const nlohmann::json& release, std::string_view file);

// The listing's text, or none on any failure (the cause is not kept).
asio::awaitable<std::optional<std::string>> fetch_checksum_file(HttpClient client, std::string url);

// The digest to check against, none to download without one, or the refusal.
asio::awaitable<InstallResult<std::optional<std::string>>> published_checksum(HttpClient client, std::string url,
                                                                              ReleaseOrigins origins);

// published_checksum, then download_verified with its digest. Returns the file's digest.
asio::awaitable<InstallResult<std::string>> download_with_checksum(HttpClient client, std::string url,
                                                                   std::filesystem::path dest,
                                                                   DownloadProgress on_progress,
                                                                   ReleaseOrigins origins = release_origins());

// The same for a caller on a blocking thread: it runs on a context of its own.
InstallResult<std::string> download_with_checksum_now(const HttpClient& client, const std::string& url,
                                                      const std::filesystem::path& dest, DownloadProgress on_progress,
                                                      const ReleaseOrigins& origins = release_origins());

} // namespace wyvel::downloads
