#pragma once
// Go lines (1.25) from the Go download feed: the first stable release of the line with an
// archive for this computer, checked with the feed's digest.

#include "core/runtimes/installers/install_steps.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::runtimes {

// The feed's words for this build.
inline constexpr std::string_view go_feed_os = "linux";
inline constexpr std::string_view go_feed_arch = "amd64";

struct GoFeedFile {
    std::string filename;
    std::string sha256;
};

std::filesystem::path go_runtimes_dir(const std::filesystem::path& runtimes_dir, const std::string& version);

// The archive of the first stable release on the line, in the feed's order.
std::optional<GoFeedFile> go_versions_feed(const nlohmann::json& feed, std::string_view version, std::string_view os,
                                           std::string_view arch);

// Returns the folder holding go. The caller holds the line's install lock.
asio::awaitable<downloads::InstallResult<std::filesystem::path>> install_go(InstallContext context,
                                                                            std::string version);

} // namespace wyvel::runtimes
