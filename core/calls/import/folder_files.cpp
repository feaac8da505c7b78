#include "core/calls/import/folder_files.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace wyvel::call_import {
namespace {

namespace fs = std::filesystem;

std::string read_error(std::string_view what, const std::string& detail) {
    return fmt::format("Couldn't read {}: {}. Check the folder exists and Quenlo can write to it.", what, detail);
}

bool inside(const fs::path& root, const fs::path& target) {
    auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return r == root.end();
}

} // namespace

std::expected<std::vector<std::string>, std::string> list_folder_files(const fs::path& folder) {
    std::error_code ec;
    const auto root = fs::canonical(folder, ec);
    if (ec) return std::unexpected(read_error(folder.string(), ec.message()));
    std::vector<std::string> files;
    std::vector<std::pair<fs::path, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [dir, level] = stack.back();
        stack.pop_back();
        fs::directory_iterator it(dir, ec), end;
        if (ec) return std::unexpected(read_error(dir.string(), ec.message()));
        for (; it != end; it.increment(ec)) {
            if (ec) return std::unexpected(read_error(dir.string(), ec.message()));
            const auto& entry = *it;
            const auto name = entry.path().filename().string();
            const auto relative = utf8_lossy(entry.path().lexically_relative(root).generic_string());
            std::error_code kind_error;
            if (entry.is_symlink(kind_error)) {
                std::error_code target_error;
                auto target = fs::canonical(entry.path(), target_error);
                if (target_error) continue;
                if (!inside(root, target)) {
                    return std::unexpected(fmt::format("{} links outside the folder. Replace the link with the file itself.", relative));
                }
                if (fs::is_directory(target, target_error)) continue;
            } else if (entry.is_directory(kind_error)) {
                if (level < max_folder_levels && !name.starts_with('.') && name != "node_modules") {
                    stack.emplace_back(entry.path(), level + 1);
                }
                continue;
            }
            if (files.size() >= max_folder_files) {
                return std::unexpected(fmt::format("{} holds more than {} files. Pick the folder that holds just the calls.",
                                                   folder.string(), max_folder_files));
            }
            files.push_back(relative);
        }
    }
    std::ranges::sort(files);
    return files;
}

std::expected<std::string, std::string> read_import_file(const fs::path& folder, const std::string& path,
                                                         std::uint64_t& counter) {
    std::ifstream in(folder / path, std::ios::binary);
    if (!in) return std::unexpected(read_error(path, std::error_code(errno, std::generic_category()).message()));
    const std::uint64_t allowed = counter > max_import_text ? 0 : max_import_text - counter;
    std::string text;
    char chunk[65536];
    while (text.size() <= allowed && in) {
        in.read(chunk, static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof chunk, allowed + 1 - text.size())));
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::unexpected(read_error(path, "the file couldn't be read"));
    if (text.size() > allowed) {
        std::error_code ec;
        const auto size = std::max<std::uint64_t>(text.size(), fs::file_size(folder / path, ec));
        return std::unexpected(too_large_text(counter + size));
    }
    counter += text.size();
    if (!is_utf8(text)) return std::unexpected(read_error(path, "it isn't UTF-8 text"));
    return text;
}

std::optional<std::string> file_stem(std::string_view path) {
    auto slash = path.find_last_of("/\\");
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

} // namespace wyvel::call_import
