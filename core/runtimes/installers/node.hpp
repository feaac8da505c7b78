#pragma once
// Node.js lines: a requested line (20, 22.11) resolved through the release index to its first
// listed version, downloaded with the published checksum and kept in the folder of the line.

#include "core/runtimes/installers/install_steps.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::runtimes {

// This build's archive: saved as node.tar.gz and unpacked as a gzip-compressed tar.
inline constexpr std::string_view node_platform_suffix = "linux-x64.tar.gz";

std::filesystem::path node_runtimes_dir(const std::filesystem::path& runtimes_dir, const std::string& version);
bool has_node_program(const std::filesystem::path& folder);
// The folder that holds the node program of an installed line: V/bin, V, then E/bin and E for
// each entry E of V.
std::optional<std::filesystem::path> node_install_dir(const std::filesystem::path& runtimes_dir,
                                                      const std::string& version);

// The full version (without "v") of the first index entry on the line.
asio::awaitable<downloads::InstallResult<std::string>> resolve_node_version(downloads::HttpClient client,
                                                                            std::string dist, std::string line);

// Returns the folder holding node. The caller holds the line's install lock.
asio::awaitable<downloads::InstallResult<std::filesystem::path>> install_node(InstallContext context,
                                                                              std::string line);

} // namespace wyvel::runtimes
