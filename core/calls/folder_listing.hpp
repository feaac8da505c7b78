#pragma once
// The files below a folder of calls, as the project folder reader and the folder imports see them.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::calls {

inline constexpr std::size_t max_folder_files = 2000;
inline constexpr int max_folder_levels = 16;

// Relative paths with "/", sorted by bytes; hidden folders and node_modules are not entered, links
// to files inside are listed, links to folders skipped, links leading out refuse the folder.
std::expected<std::vector<std::string>, std::string> list_folder_files(const std::filesystem::path& folder);
// The sentence for a file or folder below it that can't be read.
std::string folder_read_error(std::string_view what, const std::string& detail);

} // namespace wyvel::calls
