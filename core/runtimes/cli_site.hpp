#pragma once
// The site a command-line run belongs to, found by the folder the user stands in, and the
// variables such a run gets from it.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes {

// The site whose folder holds `dir`, compared as resolved paths whole component by component; with
// nested site folders the deepest wins, and of two equally deep the later in the table. Blocks
// (it resolves links).
std::optional<sites::Site> site_for_path(const engine::Engine& engine, const std::filesystem::path& dir);

// WYVEL_SITE, then the site's own variables in byte order of their names.
std::vector<std::pair<std::string, std::string>> cli_site_env(const sites::Site& site);

} // namespace wyvel::runtimes
