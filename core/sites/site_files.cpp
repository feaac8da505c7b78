#include "core/sites/site_files.hpp"

#include "core/project/plain_file.hpp"

#include <algorithm>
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

} // namespace wyvel::sites
