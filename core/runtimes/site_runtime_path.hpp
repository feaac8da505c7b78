#pragma once
// Which runtime lines a site uses, and the folders that put them first on the PATH of whatever
// runs for the site. Only paths are worked out here: nothing is started or installed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::config {
struct Config;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes {

struct GitHubTool;

// An app site run by Node: not Go, Rack, Rails, Deno or Laravel Octane.
bool is_node_app(const sites::Site& site);
// The Node major from .nvmrc, else .node-version ("v20.11" gives 20); a file without one is skipped.
std::optional<std::string> node_version_file(const std::filesystem::path& folder);

std::optional<std::string> node_runtime_for_site(const config::Config& config, const sites::Site& site);
std::optional<std::string> go_runtime_for_site(const config::Config& config, const sites::Site& site);
std::optional<std::string> ruby_runtime_for_site(const config::Config& config, const sites::Site& site);
// The tool the site's start command needs (FrankenPHP, Deno or Bun), if any.
const GitHubTool* site_process_runtime(const sites::Site& site);

// The folders to put in front of PATH, first one first; always ends with <data>/bin. `php_line`
// is the line the site runs when the caller has chosen it, else its own version or the default.
std::vector<std::string> site_runtime_path(const std::filesystem::path& data_dir, const config::Config& config,
                                           const sites::Site& site,
                                           const std::optional<std::string>& php_line = std::nullopt);

// The folders joined with ":" ahead of `base`.
std::string path_value(const std::vector<std::string>& folders, const std::string& base);

// The PATH a program run for the site sees: its runtime folders, then the daemon's own search path.
std::string site_path_value(const engine::Engine& engine, const sites::Site& site,
                            const std::optional<std::string>& php_line = std::nullopt);

} // namespace wyvel::runtimes
