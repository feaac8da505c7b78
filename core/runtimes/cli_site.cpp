#include "core/runtimes/cli_site.hpp"

#include "core/config/site_settings.hpp"
#include "core/sites/site_registry.hpp"

#include <algorithm>

namespace wyvel::runtimes {
namespace {

namespace fs = std::filesystem;

fs::path canonical_or_plain(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

bool inside(const fs::path& folder, const fs::path& path) {
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

} // namespace

std::optional<sites::Site> site_for_path(const engine::Engine& engine, const fs::path& dir) {
    const auto wanted = canonical_or_plain(dir);
    std::optional<sites::Site> best;
    std::size_t depth = 0;
    for (const auto& site : *sites::sites_snapshot(engine)) {
        const auto folder = canonical_or_plain(site.folder);
        const auto parts = static_cast<std::size_t>(std::distance(folder.begin(), folder.end()));
        if (inside(folder, wanted) && (!best || parts >= depth)) {
            best = site;
            depth = parts;
        }
    }
    return best;
}

std::vector<std::pair<std::string, std::string>> cli_site_env(const sites::Site& site) {
    std::vector<std::pair<std::string, std::string>> out{{"WYVEL_SITE", site.name}};
    // A std::map already holds its names in byte order.
    for (const auto& [name, value] : site.settings->env) out.emplace_back(name, value);
    return out;
}

} // namespace wyvel::runtimes
