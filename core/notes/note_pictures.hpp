#pragma once
// Pictures pasted into notes: their kind read from the bytes, their content-addressed file names,
// and the files in <data>/db/note-images.

#include "core/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::notes {

inline constexpr std::uint64_t note_image_max_bytes = 10 * 1024 * 1024;

struct NoteImageKind {
    std::string_view mime;
    std::string_view extension;
};

// By the leading bytes only.
std::optional<NoteImageKind> sniff_note_image(std::string_view bytes);

// The SHA-256 of the bytes in lower-case hex, a dot and the kind's extension.
std::string note_image_file_name(std::string_view bytes, const NoteImageKind& kind);
std::filesystem::path note_image_folder(const std::filesystem::path& data_dir);

// Writes the file atomically unless a file of that name is there already (equal names, equal
// bytes); answers the name. Blocking.
Result<std::string> write_note_image_file(const std::filesystem::path& folder, std::string_view bytes,
                                          const NoteImageKind& kind);
// None when the file isn't there. Blocking.
Result<std::optional<std::string>> read_note_image_file(const std::filesystem::path& folder, const std::string& name);

} // namespace wyvel::notes
