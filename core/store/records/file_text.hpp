#pragma once
// Reading a whole file of outside data, within a size limit.

#include "core/base/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace wyvel::store {

// Task lists and the terminals index stay far below this; anything bigger is not one of them.
inline constexpr std::size_t max_record_file_bytes = 32 * 1024 * 1024;

// The file's bytes; a file larger than `limit` is refused without being read whole.
Result<std::string> read_file_text(const std::filesystem::path& path, std::size_t limit = max_record_file_bytes);

// Moves a file that can't be read aside ("NAME.unreadable-SECONDS") so that a later write can't
// put an empty record over what it held. Logs what it did; an error when the move failed.
Status set_aside_unreadable(const std::filesystem::path& path, const std::string& why);

} // namespace wyvel::store
