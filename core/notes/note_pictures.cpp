/*
 * Recognises a picture by its first bytes and stores it under a name made from its hash. The same
 * bytes lead to the same name, which lets a repeated write stop early. Reading keeps a missing
 * file apart from one that can't be read.
 */
#include "core/notes/note_pictures.hpp"

#include "core/base/hash.hpp"
#include "core/platform/files.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

namespace wyvel::notes {

namespace fs = std::filesystem;

namespace {

constexpr NoteImageKind png{"image/png", "png"};
constexpr NoteImageKind jpeg{"image/jpeg", "jpg"};
constexpr NoteImageKind gif{"image/gif", "gif"};
constexpr NoteImageKind webp{"image/webp", "webp"};

} // namespace

std::optional<NoteImageKind> sniff_note_image(std::string_view bytes) {
    if (bytes.size() >= 8 && bytes.starts_with("\x89PNG\r\n\x1a\n")) return png;
    if (bytes.size() < 3) return std::nullopt;
    if (bytes.starts_with("\xFF\xD8\xFF")) return jpeg;
    if (bytes.size() >= 6 && (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))) return gif;
    // Other formats also start with RIFF, so the mark at bytes 8 to 11 decides. The four bytes
    // between are a length and aren't checked.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return webp;
    return std::nullopt;
}

std::string note_image_file_name(std::string_view bytes, const NoteImageKind& kind) {
    return fmt::format("{}.{}", to_hex(sha256(bytes)), kind.extension);
}

fs::path note_image_folder(const fs::path& data_dir) { return data_dir / "db" / "note-images"; }

Result<std::string> write_note_image_file(const fs::path& folder, std::string_view bytes, const NoteImageKind& kind) {
    auto name = note_image_file_name(bytes, kind);
    std::error_code ec;
    // An error from this test counts as not there, and the write is then tried.
    if (fs::exists(folder / name, ec)) return name;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("couldn't create {}: {}", folder.string(), ec.message()));
    if (auto w = platform::write_atomically(folder / name, bytes); !w)
        return fail(std::move(w.error()).context("couldn't save the picture"));
    return name;
}

Result<std::optional<std::string>> read_note_image_file(const fs::path& folder, const std::string& name) {
    const auto path = folder / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // Only a file that is surely absent answers none; if the test itself fails, the result is
        // an error.
        if (!fs::exists(path, ec) && !ec) return std::optional<std::string>{};
        return fail(fmt::format("couldn't read {}", path.string()));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(fmt::format("couldn't read {}", path.string()));
    return std::optional<std::string>(std::move(bytes));
}

} // namespace wyvel::notes
