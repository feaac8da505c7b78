#pragma once
// One file fetched into a temporary ".part" file beside its destination, hashed with SHA-256 in the
// same pass, compared with the expected digest and only then moved into place.

#include "core/downloads/http_client.hpp"
#include "core/downloads/install_error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace wyvel::downloads {

// (bytes written so far, announced total size)
using DownloadProgress = std::function<void(std::uint64_t, std::optional<std::uint64_t>)>;

// `download.tar.gz` downloads as `download.tar.part`, `program` as `program.part`.
std::filesystem::path part_path(const std::filesystem::path& dest);

// "Downloading {percent}%" with a non-zero total, else "Downloading {decimal megabytes} MB".
std::string download_progress_text(std::uint64_t written, std::optional<std::uint64_t> total);

// Whether `expected` names `actual` (ASCII case ignored, nothing trimmed).
bool digest_matches(std::string_view expected, std::string_view actual);

// Returns the file's SHA-256 as 64 lower-case hex digits. The file is written as the chunks arrive,
// on the calling thread: run it on a context of its own inside a blocking job (as
// download_with_checksum_now does), not on the runtime's threads.
asio::awaitable<InstallResult<std::string>> download_verified(HttpClient client, std::string url,
                                                              std::filesystem::path dest,
                                                              std::optional<std::string> expected,
                                                              DownloadProgress on_progress);

} // namespace wyvel::downloads
