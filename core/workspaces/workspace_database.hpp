#pragma once
// What a new branch workspace can do with its site's database: share it, copy it or start
// empty, read from the site's .env; and the values that point the workspace at its own.

#include "core/config/site_links.hpp"
#include "core/sites/folders/env_file.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::workspaces {

enum class SiteDatabaseKind { share_only, sqlite_file, server };

struct SiteDatabase {
    SiteDatabaseKind kind = SiteDatabaseKind::share_only;
    std::string reason;                  // share_only: why only sharing is offered
    std::filesystem::path file;          // sqlite_file
    bool inside = false;                 // sqlite_file: below the site's folder, through no link
    std::filesystem::path relative;      // sqlite_file inside: its place in the site's folder
    std::string service;                 // server: the service's id
    std::string database;                // server: the site's database name
    std::string url_key;                 // server through a URL: DB_URL or DATABASE_URL
    std::string url;                     // its text as written
    bool url_user = false;               // the URL names a user
};

// The .env of the folder as pairs; a missing or unreadable file gives none.
sites::EnvMap read_env_pairs(const std::filesystem::path& folder);

// The database names a site's .env gives: DB_DATABASE and the databases of DB_URL and DATABASE_URL.
std::vector<std::string> env_database_names(const sites::EnvMap& env);

SiteDatabase read_site_database(const engine::Engine& engine, const std::filesystem::path& site_folder,
                                const sites::EnvMap& env);

std::vector<config::DatabaseMode> allowed_database_modes(const SiteDatabase& database);

// The variables that point the workspace at its database, or why Quenlo can't.
std::expected<std::map<std::string, std::string>, std::string> workspace_env_values(
    const SiteDatabase& database, config::DatabaseMode mode, const std::filesystem::path& workspace_site_folder,
    const std::string& database_name);

// Why the value can't go into a workspace's .env, as the end of a sentence; none when it can.
// A path value may hold an @.
std::optional<std::string> check_env_value(std::string_view name, std::string_view value, bool path_value);

// The value with every whole-word match of `word` (ignoring ASCII case) replaced; none when nothing
// matched.
std::optional<std::string> replace_whole_word(std::string_view value, std::string_view word, std::string_view with);

// The .env's other values that name the site's database, renamed to the workspace's; values that
// fail the value check are left out.
sites::EnvMap renamed_database_values(const sites::EnvMap& env, std::string_view site_database,
                                      std::string_view workspace_database);

// The URL with its path set to the database, or why not.
std::expected<std::string, std::string> rewrite_database_url(const SiteDatabase& database, const std::string& name);

// The values only the workspace's .env may hold: a URL that names a user, pointed at its database.
std::expected<std::map<std::string, std::string>, std::string> workspace_private_env_values(
    const SiteDatabase& database, config::DatabaseMode mode, const std::string& database_name);

// Nothing when `file` lies below the workspace through no link; else the sentence or file error
// that names it.
std::expected<void, std::string> path_inside_workspace(const std::filesystem::path& workspace,
                                                       const std::filesystem::path& file);

// A copy of the site's SQLite file (with its -wal) or a new empty one, inside the workspace only;
// false when the target was there already.
std::expected<bool, std::string> copy_workspace_sqlite(const std::filesystem::path& from,
                                                       const std::filesystem::path& workspace,
                                                       const std::filesystem::path& to);
std::expected<void, std::string> make_empty_sqlite(const std::filesystem::path& workspace,
                                                   const std::filesystem::path& file);

} // namespace wyvel::workspaces
