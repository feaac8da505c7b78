#pragma once
// Listing a chosen folder's files and reading them, within the limits of one import.

#include "core/calls/folder_listing.hpp"
#include "core/calls/import/imported.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::call_import {

using calls::list_folder_files;
using calls::max_folder_files;

// `counter` holds what the import has read so far; all its files together stay within 20 MiB.
std::expected<std::string, std::string> read_import_file(const std::filesystem::path& folder, const std::string& path,
                                                         std::uint64_t& counter);
// The last component without its last extension; none when that leaves nothing.
std::optional<std::string> file_stem(std::string_view path);

} // namespace wyvel::call_import
