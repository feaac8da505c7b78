#pragma once
// The exact version installed behind a line, read from what the installers leave on disk.
// Nothing here fails: whatever is missing or unexpected means "not known".

#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::runtimes {

// From the node-v<version>-<platform> folder the publisher's archive unpacks to, else the
// VERSION file of a line linked to this system's packages.
std::optional<std::string> installed_node_versions(const std::filesystem::path& runtimes_dir, const std::string& major);
// The first line of go/<series>/go/VERSION, without its "go".
std::optional<std::string> go_version_installed(const std::filesystem::path& runtimes_dir, const std::string& series);
// ruby/<series>/VERSION, trimmed.
std::optional<std::string> ruby_version_installed(const std::filesystem::path& runtimes_dir, const std::string& series);
// A folder's VERSION file, trimmed; nothing when missing, unreadable or blank.
std::optional<std::string> read_trimmed_version(const std::filesystem::path& folder);

} // namespace wyvel::runtimes
