/*
 * Walks a folder with a stack of its own and returns the files below it as sorted relative paths.
 * The root is made canonical first, so that resolved link targets can be compared with it. A
 * folder that can't be opened, a link that leads outside or one file too many gives an error
 * instead of a partial list.
 */
#include "core/calls/folder_listing.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace wyvel::calls {
namespace {

namespace fs = std::filesystem;

// Compares whole path components, so /a/bc doesn't count as inside /a/b. Both paths must be
// canonical, or ".." and links would spoil the comparison.
bool inside(const fs::path& root, const fs::path& target) {
    auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    return r == root.end();
}

} // namespace

std::expected<std::vector<std::string>, std::string> list_folder_files(const fs::path& folder) {
    std::error_code ec;
    const auto root = fs::canonical(folder, ec);
    if (ec) return std::unexpected(folder_read_error(folder.string(), ec.message()));
    std::vector<std::string> files;
    std::vector<std::pair<fs::path, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [dir, level] = stack.back();
        stack.pop_back();
        fs::directory_iterator it(dir, ec), end;
        if (ec) return std::unexpected(folder_read_error(dir.string(), ec.message()));
        for (; it != end; it.increment(ec)) {
            if (ec) return std::unexpected(folder_read_error(dir.string(), ec.message()));
            const auto& entry = *it;
            const auto name = entry.path().filename().string();
            const auto relative = utf8_lossy(entry.path().lexically_relative(root).generic_string());
            std::error_code kind_error;
            // Links are tested first because is_directory follows them. Entering a linked folder
            // could also walk in a circle.
            if (entry.is_symlink(kind_error)) {
                std::error_code target_error;
                auto target = fs::canonical(entry.path(), target_error);
                // A link whose target can't be resolved is skipped without an error.
                if (target_error) continue;
                if (!inside(root, target)) {
                    return std::unexpected(fmt::format("{} links outside the folder. Replace the link with the file itself.", relative));
                }
                if (fs::is_directory(target, target_error)) continue;
            } else if (entry.is_directory(kind_error)) {
                // The root is level 0, so folders at level 16 are still read but nothing below
                // them is entered.
                if (level < max_folder_levels && !name.starts_with('.') && name != "node_modules") {
                    stack.emplace_back(entry.path(), level + 1);
                }
                continue;
            }
            // Tested before the push, so exactly 2000 files pass and the next one is refused.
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

std::string folder_read_error(std::string_view what, const std::string& detail) {
    return fmt::format("Couldn't read {}: {}. Check the folder exists and Quenlo can write to it.", what, detail);
}

} // namespace wyvel::calls
