#include "core/sites/folders/site_files.hpp"

#include "core/platform/files.hpp"
#include "core/project/file/plain_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <variant>

namespace wyvel::sites {

namespace fs = std::filesystem;

std::optional<std::string> read_site_file(const fs::path& folder, const fs::path& relative, std::size_t limit) {
    std::error_code ec;
    const auto root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    const auto target = fs::canonical(root / relative, ec);
    if (ec) return std::nullopt;
    auto [end, _] = std::ranges::mismatch(root, target);
    if (end != root.end()) return std::nullopt;
    auto read = project::check_plain_file(target, limit);
    if (auto* bytes = std::get_if<std::string>(&read)) return std::move(*bytes);
    return std::nullopt;
}

std::optional<std::string> read_site_env_file(const fs::path& folder) {
    return read_site_file(folder, ".env", env_file_limit);
}

engine::EngineResult<std::string> site_relative_folder(const fs::path& site_folder, std::string_view given) {
    using engine::EngineError;
    if (auto problem = platform::path_text_problem("The folder's path", given)) return std::unexpected(EngineError::invalid(std::move(*problem)));
    const fs::path path(given);
    if (!path.has_root_directory()) {
        // Joined to the site's folder later, so it may not climb out of it.
        const auto normal = path.lexically_normal();
        if (!normal.empty() && *normal.begin() == "..") {
            return std::unexpected(EngineError::invalid(fmt::format(
                "{} isn't inside the site's folder, {}. Pick a folder inside it.", given, site_folder.string())));
        }
        return std::string(given);
    }
    std::error_code ec;
    auto folder = fs::weakly_canonical(site_folder, ec);
    if (ec) folder = site_folder.lexically_normal();
    auto target = fs::weakly_canonical(path, ec);
    if (ec) target = path.lexically_normal();
    auto [end, at] = std::ranges::mismatch(folder, target);
    // A trailing separator gives an empty last element; it doesn't make the path another folder.
    if (end != folder.end() && !(std::next(end) == folder.end() && end->empty())) {
        return std::unexpected(EngineError::invalid(fmt::format("{} isn't inside the site's folder, {}. Pick a folder inside it.",
                                                                target.string(), folder.string())));
    }
    const auto relative = target.lexically_relative(folder);
    return relative == "." ? std::string() : relative.generic_string();
}

} // namespace wyvel::sites
