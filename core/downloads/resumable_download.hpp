#pragma once
// A large file (a local model) downloaded so that an interruption costs nothing: the bytes so far
// stay in "<dest>.part", the server's entity tag in "<dest>.part.etag", and the next call asks
// whether the entity is unchanged and continues with a range request where it stopped.

#include "core/downloads/http_client.hpp"
#include "core/downloads/install_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::downloads {

struct PullProgress {
    // The last fraction reported; the caller starts it at 0.
    std::shared_ptr<float> last_reported = std::make_shared<float>(0.0f);
    // Sets the pull's fraction and tells the clients; may be unset.
    std::function<void(float)> report;
    // Asked before each piece of the body is kept, and about once a second while none comes: true
    // ends the transfer where it stands, with the part file left for the next call. May be unset.
    std::function<bool()> stopped;
};

// Bytes the user may still write on the volume that holds `folder`.
using FreeSpace = std::function<InstallResult<std::uint64_t>(const std::filesystem::path& folder)>;
InstallResult<std::uint64_t> statvfs_free_space(const std::filesystem::path& folder);

struct ResumableFile {
    std::string url;
    std::filesystem::path dest;
    std::string sha256; // any letter case
    std::uint64_t size = 0;
};

std::filesystem::path part_path_of(const std::filesystem::path& dest);
std::filesystem::path tag_path_of(const std::filesystem::path& dest);
// The tag when every byte is visible ASCII or a tab.
std::optional<std::string> response_etag(const std::optional<std::string>& header);
// "There isn't room for it: ..." with both sizes in GB.
std::string no_room_text(std::uint64_t needed, std::uint64_t free);

// Dropping the task leaves the part and tag files for the next call.
asio::awaitable<InstallResult<void>> download_resumable(PullProgress progress, HttpClient client, ResumableFile file,
                                                        FreeSpace free_space = statvfs_free_space);

} // namespace wyvel::downloads
