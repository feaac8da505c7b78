#pragma once
// Listing a chosen folder's files and reading them, within the limits of one import.

#include "core/calls/import/imported.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::call_import {

inline constexpr std::size_t max_folder_files = 2000;
inline constexpr int max_folder_levels = 16;

// Relative paths with "/", sorted by bytes; hidden folders and node_modules are not entered, links
// to files inside are listed, links leading out refuse the folder.
std::expected<std::vector<std::string>, std::string> list_folder_files(const std::filesystem::path& folder);
// `counter` holds what the import has read so far; all its files together stay within 20 MiB.
std::expected<std::string, std::string> read_import_file(const std::filesystem::path& folder, const std::string& path,
                                                         std::uint64_t& counter);
// The last component without its last extension; none when that leaves nothing.
std::optional<std::string> file_stem(std::string_view path);

} // namespace wyvel::call_import
