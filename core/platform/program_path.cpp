/*
 * Goes through a PATH value from left to right and returns the first executable regular file of
 * the given name, passing over entries that aren't absolute.
 */
#include "core/platform/program_path.hpp"

#include <unistd.h>

namespace wyvel::platform {

std::optional<std::filesystem::path> program_on_path(std::string_view name, std::string_view path_value) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        const auto end = path_value.find(':');
        const auto folder = path_value.substr(0, end);
        // An empty entry would mean the daemon's own working folder: never searched.
        if (!folder.empty() && folder.front() == '/') {
            auto candidate = std::filesystem::path(folder) / name;
            // With an error code, a folder that can't be inspected counts as no match instead of
            // throwing.
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string_view::npos) return std::nullopt;
        path_value.remove_prefix(end + 1);
    }
}

} // namespace wyvel::platform
