#pragma once
// Looking into a site's folder to tell how it is served. Every probe only reads; a missing or
// unreadable file counts as absent. All of these block.

#include "core/sites/site_kind.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::sites {

// The site's kind from its files, first match wins; a configured command beats every file.
SiteKind detect_php_framework(const std::filesystem::path& folder, const std::optional<std::string>& command);

// A document root (already accepted by docroot_inside_site) applied to a detected kind.
SiteKind detection_with_docroot(SiteKind kind, const std::filesystem::path& folder, const std::string& docroot);

// A Rails or Rack app with its start command.
std::optional<SiteKind> rails_runner(const std::filesystem::path& folder);
// The command of a Deno app.
std::optional<std::string> deno_runner(const std::filesystem::path& folder);
// A Django, FastAPI, Starlette or Flask app.
std::optional<SiteKind> python_runner(const std::filesystem::path& folder);
// The display name of the JavaScript framework package.json lists.
std::optional<std::string> node_framework(const std::filesystem::path& folder);
// The runner and script that start the project's development server ("npm run dev").
std::optional<std::string> package_dev_command(const std::filesystem::path& folder);
// How the folder's package.json scripts are run and its packages installed, by its lock file:
// "pnpm", "yarn", "bun run", else "npm run".
struct PackageRunner {
    std::string runner;
    std::string installer;
};
PackageRunner package_runner(const std::filesystem::path& folder);

// The entries of a Procfile-style file ("name: command" lines), in file order; none when the
// file is missing, unreadable or not UTF-8.
struct ProcfileEntry {
    std::string name;
    std::string command;
};
std::vector<ProcfileEntry> read_procfile(const std::filesystem::path& folder, std::string_view file_name);

// A framework code from marker files alone ("Laravel", "Go", ..., "Node"), for runner choices.
std::string framework_marker_files(const std::filesystem::path& folder);

} // namespace wyvel::sites
