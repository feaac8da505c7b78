/*
 * Reads files for an import against one shared byte budget and turns paths into display names.
 * Each read is allowed what earlier reads left over, and a file that fits adds its size to the
 * caller's counter, so one counter must be passed through a whole import.
 */
#include "core/calls/import/folder_files.hpp"

#include "core/base/utf8.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace wyvel::call_import {

namespace fs = std::filesystem;
using calls::folder_read_error;

std::expected<std::string, std::string> read_import_file(const fs::path& folder, const std::string& path,
                                                         std::uint64_t& counter) {
    std::ifstream in(folder / path, std::ios::binary);
    if (!in) return std::unexpected(folder_read_error(path, std::error_code(errno, std::generic_category()).message()));
    const std::uint64_t allowed = counter > max_import_text ? 0 : max_import_text - counter;
    std::string text;
    char chunk[65536];
    while (text.size() <= allowed && in) {
        // Asking for one byte past the allowance tells a full budget from an exceeded one: with 10
        // bytes left, a 10-byte file passes and a longer one stops at 11.
        in.read(chunk, static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof chunk, allowed + 1 - text.size())));
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::unexpected(folder_read_error(path, "the file couldn't be read"));
    if (text.size() > allowed) {
        std::error_code ec;
        const auto size = std::max<std::uint64_t>(text.size(), fs::file_size(folder / path, ec));
        return std::unexpected(too_large_text(counter + size));
    }
    counter += text.size();
    if (!is_utf8(text)) return std::unexpected(folder_read_error(path, "it isn't UTF-8 text"));
    return text;
}

std::optional<std::string> file_stem(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot isn't an extension: ".env" stays whole, while "a.b.http" gives "a.b".
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

} // namespace wyvel::call_import
