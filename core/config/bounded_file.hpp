#pragma once
// Whole-file reads of the settings and secrets files, bounded so a huge or endless file can't
// exhaust memory or hang the reader.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace wyvel::config {

// The file's bytes. Fails with the system error; with file_too_large beyond `limit` bytes; with
// is_a_directory or invalid_argument for anything but a regular file (a FIFO would block).
std::expected<std::string, std::error_code> read_file_bounded(const std::filesystem::path& path,
                                                               std::size_t limit);

} // namespace wyvel::config
