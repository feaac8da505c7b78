/*
 * Works out from a site's .env which database it uses, then gives a workspace the variables and
 * SQLite files that go with the chosen mode. The pairs from read_env_pairs go to
 * read_site_database, and the SiteDatabase it returns drives the allowed modes and both sets of
 * variables. A database URL that names a user goes into the private set and other URLs into the
 * ordinary one. Both functions that write SQLite files call path_inside_workspace before they
 * create anything. Databases on a server are just named here, not created, and nothing is kept
 * between calls.
 */
#include "core/workspaces/workspace_database.hpp"

#include "core/base/text/database_names.hpp"
#include "core/base/text/text_helpers.hpp"
#include "core/base/utf8.hpp"
#include "core/config/config.hpp"
#include "core/config/env_names.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/platform/files.hpp"
#include "core/services/service_list.hpp"
#include "core/services/service_views.hpp"
#include "core/workspaces/workspace_git.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace wyvel::workspaces {
namespace {

namespace fs = std::filesystem;

// A missing key and a blank value both come back as an empty string, so callers treat them alike.
std::string value_of(const sites::EnvMap& env, const std::string& key) {
    auto found = env.find(key);
    if (found == env.end()) return {};
    return std::string(trim_unicode_space(found->second));
}

// The kind stays at its default, which is share_only, so the reason is all there is to set.
SiteDatabase share_only(std::string reason) {
    SiteDatabase out;
    out.reason = std::move(reason);
    return out;
}

const char* cannot_tell = "Quenlo can't tell which database the site uses, so the branch workspace can only share it.";

// Tells a URL from a file path in DB_DATABASE. An @ or "://" settles it; otherwise a scheme of two
// or more characters before the first colon does. So "file:app.db" counts as a URL and
// "C:/data/app.db" as a path.
bool looks_like_url(std::string_view value) {
    if (value.find('@') != std::string_view::npos || value.find("://") != std::string_view::npos) return true;
    const auto colon = value.find(':');
    // A single letter before the colon is a Windows drive, not a scheme.
    if (colon == std::string_view::npos || colon < 2) return false;
    const auto scheme = value.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// Below the folder part by part, through no link.
bool inside_through_no_link(const fs::path& folder, const fs::path& file) {
    // This comparison is on the text alone and touches no disk. It gives an empty path when the
    // two can't be related, such as an absolute and a relative one.
    const auto rest = file.lexically_normal().lexically_relative(folder.lexically_normal());
    if (rest.empty() || *rest.begin() == "..") return false;
    fs::path at = folder;
    for (const auto& part : rest) {
        if (part == ".") continue;
        if (part == "..") return false;
        at /= part;
        std::error_code ec;
        const auto status = fs::symlink_status(at, ec);
        // Nothing below a missing part can be a link, so the walk ends here. This test comes
        // before the one on `ec` because a library may set `ec` for a missing path too.
        if (status.type() == fs::file_type::not_found) return true;
        if (ec || status.type() == fs::file_type::symlink) return false;
    }
    return true;
}

// The configured database service of the site's engine family that listens on the site's port,
// when the site's host is this computer.
std::optional<std::string> service_for_site_database(const engine::Engine& engine, services::DatabaseEngine wanted,
                                                     const sites::EnvMap& env) {
    // A blank host counts as this computer. Another name for the same machine isn't resolved and
    // gives none.
    const auto host = value_of(env, "DB_HOST");
    if (!host.empty() && host != "127.0.0.1" && host != "localhost" && host != "::1") return std::nullopt;
    const bool postgres = wanted == services::DatabaseEngine::postgres;
    // The engine's usual port, used when DB_PORT is missing or blank.
    std::uint16_t port = postgres ? 5432 : 3306;
    if (const auto text = value_of(env, "DB_PORT"); !text.empty()) {
        try {
            const auto n = std::stoul(text);
            // Checked before the cast, which would wrap: 65536 would turn into port 0. Text that
            // isn't a number makes stoul throw and ends in none as well.
            if (n == 0 || n > 65535) return std::nullopt;
            port = static_cast<std::uint16_t>(n);
        } catch (...) {
            return std::nullopt;
        }
    }
    const auto config = engine::config_snapshot(engine);
    for (const auto& service : services::list_services(config.services)) {
        // A listed service without an entry in the settings isn't a configured one, so it's passed
        // over.
        if (!config.services.contains(service.id)) continue;
        const auto kind = services::database_engine(service.kind());
        // Engines are compared as Postgres or not Postgres, so the MySQL-like ones form one
        // family. MongoDB has to be left out by name, or it would fall into that family too.
        if (!kind || (*kind == services::DatabaseEngine::postgres) != postgres || *kind == services::DatabaseEngine::mongodb)
            continue;
        if (service.port == port) return service.id;
    }
    return std::nullopt;
}

// The database on the service the site's address names, or why only sharing is offered.
SiteDatabase server_database(const engine::Engine& engine, services::DatabaseEngine wanted, const sites::EnvMap& where,
                             const std::string& name) {
    // The service comes first, so a database that runs elsewhere gets that reason and not a
    // complaint about its name.
    auto service = service_for_site_database(engine, wanted, where);
    if (!service) return share_only("Its database isn't on one of Quenlo's services, so the branch workspace can only share it.");
    if (!is_valid_db_name(name))
        return share_only("Quenlo can't use the site's database name, so the branch workspace can only share it.");
    SiteDatabase out;
    out.kind = SiteDatabaseKind::server;
    out.service = *service;
    out.database = name;
    return out;
}

} // namespace

// Called before a write, so it answers with a sentence for the user. Normalizing first exposes a
// path that climbs out: for the workspace /w, /w/a/../../x becomes /x and is refused.
std::expected<void, std::string> path_inside_workspace(const fs::path& workspace, const fs::path& file) {
    const auto rest = file.lexically_normal().lexically_relative(workspace.lexically_normal());
    if (rest.empty() || *rest.begin() == "..") {
        return std::unexpected(fmt::format(
            "{} isn't inside the branch workspace, so Quenlo didn't write a database there. Choose Shared.", file.string()));
    }
    fs::path at = workspace;
    for (const auto& part : rest) {
        at /= part;
        std::error_code ec;
        const auto status = fs::symlink_status(at, ec);
        // The usual end for a file yet to be made: below a missing part there's no link to follow.
        if (status.type() == fs::file_type::not_found) return {};
        if (ec) return std::unexpected(file_error_text(file, ec.message()));
        if (status.type() == fs::file_type::symlink) {
            return std::unexpected(fmt::format("{} is a link in the branch's checkout, so Quenlo didn't write the "
                                               "database through it. Choose Shared, or remove the link from the branch.",
                                               at.string()));
        }
    }
    return {};
}

// Binary mode hands the parser the bytes as they are on disk. An empty result makes
// read_site_database offer sharing alone.
sites::EnvMap read_env_pairs(const fs::path& folder) {
    std::ifstream in(folder / ".env", std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return sites::parse_env_text(text.str());
}

// Lists names without judging them: schemes and services aren't checked. Duplicates stay, so a
// DB_DATABASE of "shop" and a DB_URL ending in "/shop" give "shop" twice.
std::vector<std::string> env_database_names(const sites::EnvMap& env) {
    std::vector<std::string> names;
    if (auto name = value_of(env, "DB_DATABASE"); !name.empty()) names.push_back(std::move(name));
    for (const char* key : {"DB_URL", "DATABASE_URL"}) {
        auto parsed = boost::urls::parse_uri(value_of(env, key));
        // An unset or blank key doesn't parse as a URI either, so it's skipped here.
        if (!parsed) continue;
        std::string path = parsed->path();
        if (path.starts_with('/')) path.erase(0, 1);
        // Just the first part of the path is the name: "/shop/extra" gives "shop".
        if (path = path.substr(0, path.find('/')); !path.empty()) names.push_back(std::move(path));
    }
    return names;
}

// Words are looked for anywhere in the upper-cased parameter name, so "sslkey" counts because of
// KEY. A name like "sslmode" holds none of them and goes on to the check of its value.
bool has_secret_param(const boost::urls::url_view& url) {
    for (auto param : url.params()) {
        std::string upper(param.key);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const char* word : {"PASS", "PWD", "SECRET", "TOKEN", "KEY", "CREDENTIAL", "PRIVATE", "SIGNATURE"})
            if (upper.find(word) != std::string::npos) return true;
        // A token under a harmless name is a secret all the same.
        if (config::looks_like_secret(param.key, param.value).verdict == config::SecretVerdict::secret) return true;
    }
    return false;
}

// A URL goes before DB_CONNECTION, and DB_URL before DATABASE_URL. A URL that is set but can't be
// used ends in share_only with its reason; the separate variables aren't tried after it, since
// they may name a different database.
SiteDatabase read_site_database(const engine::Engine& engine, const fs::path& site_folder, const sites::EnvMap& env) {
    if (env.empty()) return share_only(cannot_tell);
    std::string key = "DB_URL";
    auto url_text = value_of(env, key);
    // The assignment inside the call keeps `key` in step with `url_text`, so the messages and
    // `url_key` name the variable the URL came from.
    if (url_text.empty()) url_text = value_of(env, key = "DATABASE_URL");
    if (!url_text.empty()) {
        const auto only = [&](std::string why) { return share_only(why + ", so the branch workspace can only share it."); };
        auto parsed = boost::urls::parse_uri(url_text);
        if (!parsed) return only(fmt::format("Quenlo can't read {}", key));
        std::string scheme(parsed->scheme());
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool mysql = scheme == "mysql" || scheme == "mysql2" || scheme == "mariadb";
        const bool postgres = scheme == "pgsql" || scheme == "postgres" || scheme == "postgresql";
        if (!mysql && !postgres) return only(fmt::format("{} names a database Quenlo doesn't run", key));
        // A password can sit in the user part or in a query parameter, so both are looked at. A
        // user name without a password passes.
        if (parsed->has_password() || has_secret_param(*parsed)) return only(fmt::format("{} has a password in it, which Quenlo doesn't keep in its settings", key));
        sites::EnvMap where{{"DB_HOST", std::string(parsed->host())}};
        if (parsed->has_port()) where["DB_PORT"] = std::string(parsed->port());
        std::string path = parsed->path();
        if (path.starts_with('/')) path.erase(0, 1);
        auto out = server_database(engine, postgres ? services::DatabaseEngine::postgres : services::DatabaseEngine::mysql,
                                   where, path.substr(0, path.find('/')));
        if (out.kind != SiteDatabaseKind::server) return out;
        out.url_key = key;
        out.url = url_text;
        // Decides which function later returns the rewritten URL: workspace_private_env_values
        // when a user is named, else workspace_env_values.
        out.url_user = parsed->has_userinfo() && !parsed->user().empty();
        return out;
    }
    std::string connection = value_of(env, "DB_CONNECTION");
    for (char& c : connection) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (connection == "mysql" || connection == "mariadb" || connection == "pgsql") {
        const auto wanted = connection == "pgsql" ? services::DatabaseEngine::postgres : services::DatabaseEngine::mysql;
        return server_database(engine, wanted, env, value_of(env, "DB_DATABASE"));
    }
    // A missing DB_CONNECTION ends here too, even when DB_DATABASE is set, because the engine
    // would be a guess.
    if (connection != "sqlite") return share_only(cannot_tell);
    const auto value = value_of(env, "DB_DATABASE");
    // Has to come before the path is built, or ":memory:" would be taken for a file name.
    if (value == ":memory:") return share_only("The site's SQLite database is in memory, so there's nothing to copy.");
    if (looks_like_url(value)) {
        return share_only(
            "DB_DATABASE doesn't look like a SQLite file's path, so the branch workspace can only share the site's database.");
    }
    // An absolute value replaces the site's folder in the join: "/data/app.sqlite" stays as it is,
    // while "storage/app.sqlite" lands below the site. With no value it's
    // database/database.sqlite.
    const fs::path file = value.empty() ? site_folder / "database" / "database.sqlite" : site_folder / value;
    // ".." after a link climbs from where the link points, so such a path is kept as written.
    const bool climbs = std::any_of(file.begin(), file.end(), [](const fs::path& part) { return part == ".."; });
    SiteDatabase out;
    out.kind = SiteDatabaseKind::sqlite_file;
    out.file = climbs ? file : file.lexically_normal();
    // A path that climbs never counts as inside, so copying isn't offered for it.
    out.inside = !climbs && inside_through_no_link(site_folder, out.file);
    // Both sides are normalized, so this holds no ".." and can be joined to the workspace's
    // folder.
    if (out.inside) out.relative = out.file.lexically_relative(site_folder.lexically_normal());
    return out;
}

// Shared is in each answer. A SQLite file outside the site's folder, or reached through a link,
// can be shared or replaced by an empty one but not copied.
std::vector<config::DatabaseMode> allowed_database_modes(const SiteDatabase& database) {
    using M = config::DatabaseMode;
    switch (database.kind) {
    case SiteDatabaseKind::share_only: return {M::shared};
    case SiteDatabaseKind::sqlite_file:
        if (!database.inside) return {M::shared, M::empty};
        return {M::shared, M::copy, M::empty};
    case SiteDatabaseKind::server: return {M::shared, M::copy, M::empty};
    }
    // Reached just for a value outside the enum; sharing makes no new database.
    return {M::shared};
}

// An empty map means the workspace needs no values of its own from here, as with a shared server
// database. If one value fails its check, none are returned.
std::expected<std::map<std::string, std::string>, std::string> workspace_env_values(
    const SiteDatabase& database, config::DatabaseMode mode, const fs::path& workspace_site_folder,
    const std::string& database_name) {
    if (const auto modes = allowed_database_modes(database); std::ranges::find(modes, mode) == modes.end()) {
        const auto word = mode == config::DatabaseMode::copy ? "copied" : mode == config::DatabaseMode::empty ? "made empty" : "shared";
        return std::unexpected(fmt::format("The site's database can't be {} for a branch workspace. Choose Shared.", word));
    }
    std::map<std::string, std::string> values;
    if (database.kind == SiteDatabaseKind::sqlite_file) {
        if (mode == config::DatabaseMode::shared) {
            // Needed even for sharing: a relative path would be read against the workspace's
            // folder and miss the site's file, so the full path is written.
            values["DB_DATABASE"] = database.file.string();
        } else if (database.inside) {
            // The same place in the workspace's own checkout.
            values["DB_DATABASE"] = (workspace_site_folder / database.relative).string();
        } else {
            // A file that isn't inside the site has no matching place in the checkout, so its bare
            // name goes at the top: /data/app.sqlite becomes app.sqlite in the workspace's site
            // folder.
            values["DB_DATABASE"] = (workspace_site_folder / database.file.filename()).string();
        }
    } else if (database.kind == SiteDatabaseKind::server && mode != config::DatabaseMode::shared) {
        values["DB_DATABASE"] = database_name;
        // A URL that names a user holds an @, which the check below refuses, so it's left to
        // workspace_private_env_values.
        if (!database.url_key.empty() && !database.url_user) {
            auto url = rewrite_database_url(database, database_name);
            if (!url) return std::unexpected(url.error());
            values[database.url_key] = *url;
        }
    }
    const bool sqlite = database.kind == SiteDatabaseKind::sqlite_file;
    for (const auto& [name, value] : values) {
        const auto reason = check_env_value(name, value, sqlite && name == "DB_DATABASE");
        if (!reason) continue;
        // The mode tells whose path is at fault: a shared value is the site's file, while the
        // others were built for the workspace.
        if (mode == config::DatabaseMode::shared) {
            return std::unexpected(fmt::format("Quenlo can't point the branch workspace at the site's SQLite file, because "
                                               "its path {}. Rename the folders on that path, then try again.",
                                               *reason));
        }
        return std::unexpected(fmt::format("Quenlo can't give the branch workspace its own {}, because the value {}. Move "
                                           "the repository to another folder, or choose Shared.",
                                           name, *reason));
    }
    return values;
}

// The first reason found is returned, so the order decides which one a user sees when several
// apply.
std::optional<std::string> check_env_value(std::string_view name, std::string_view value, bool path_value) {
    if (config::check_env_var_name(name)) return "is for a variable a site can't set";
    if (value.size() > 4096) return "is longer than 4,096 characters";
    // Control characters, C1 ones included, which UTF-8 writes as C2 80 to C2 9F.
    for (std::size_t at = 0; at < value.size(); ++at) {
        // Read as unsigned: where char is signed, bytes from 0x80 up would be negative, and text
        // with accents would be refused as below 0x20.
        const auto c = static_cast<unsigned char>(value[at]);
        // C2 85 is refused, while C2 A0, a no-break space, passes. The size test keeps the look at
        // the next byte in range.
        const bool c1 = c == 0xC2 && at + 1 < value.size() && static_cast<unsigned char>(value[at + 1]) >= 0x80 &&
                        static_cast<unsigned char>(value[at + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) return "has a control character in it";
    }
    if (!path_value && value.find('@') != std::string_view::npos) return "has an @ in it";
    if (config::looks_like_secret(name, value).verdict == config::SecretVerdict::secret) return "looks like a secret";
    if (auto url = boost::urls::parse_uri(value); url && has_secret_param(*url)) return "looks like a secret";
    return std::nullopt;
}

// A match needs a boundary on both sides, and the two sets differ: a dot counts just before the
// word and a colon just after it. With "shop" and "shop_fix", "db.shop" becomes "db.shop_fix" and
// "shop:6379" becomes "shop_fix:6379", while "shop.test" and "shop_cache" stay. An empty word is
// turned away because its match would never move `at` on.
std::optional<std::string> replace_whole_word(std::string_view value, std::string_view word, std::string_view with) {
    if (word.empty()) return std::nullopt;
    std::string out;
    bool replaced = false;
    std::size_t at = 0;
    while (at < value.size()) {
        const auto end = at + word.size();
        const bool match = end <= value.size() &&
                           std::equal(word.begin(), word.end(), value.begin() + static_cast<std::ptrdiff_t>(at),
                                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                                  std::tolower(static_cast<unsigned char>(b)); });
        const bool before = at == 0 || std::string_view(" ,./").find(value[at - 1]) != std::string_view::npos;
        // `match` is tested first, which keeps value[end] within the text.
        const bool after = match && (end == value.size() || std::string_view(" ,/:").find(value[end]) != std::string_view::npos);
        if (match && before && after) {
            out += with;
            at = end;
            replaced = true;
        } else {
            out.push_back(value[at++]);
        }
    }
    if (!replaced) return std::nullopt;
    return out;
}

// Holds just the variables whose value changed. They are checked as ordinary values, not paths, so
// one with an @ in it is dropped.
sites::EnvMap renamed_database_values(const sites::EnvMap& env, std::string_view site_database,
                                      std::string_view workspace_database) {
    sites::EnvMap out;
    for (const auto& [name, value] : env) {
        auto renamed = replace_whole_word(value, site_database, workspace_database);
        if (renamed && !check_env_value(name, *renamed, false)) out[name] = std::move(*renamed);
    }
    return out;
}

std::expected<std::string, std::string> rewrite_database_url(const SiteDatabase& database, const std::string& name) {
    auto parsed = boost::urls::parse_uri(database.url);
    if (!parsed) return std::unexpected(fmt::format("Quenlo can't read {}. Choose Shared, or fix the URL in .env.", database.url_key));
    boost::urls::url url(*parsed);
    url.set_path("/" + name);
    return std::string(url.buffer());
}

// The counterpart of workspace_env_values for URLs with a user. These values skip check_env_value,
// and in other cases the map is empty.
std::expected<std::map<std::string, std::string>, std::string> workspace_private_env_values(
    const SiteDatabase& database, config::DatabaseMode mode, const std::string& database_name) {
    std::map<std::string, std::string> values;
    if (database.kind != SiteDatabaseKind::server || mode == config::DatabaseMode::shared || database.url_key.empty() ||
        !database.url_user)
        return values;
    auto url = rewrite_database_url(database, database_name);
    if (!url) return std::unexpected(url.error());
    values[database.url_key] = *url;
    return values;
}

std::expected<bool, std::string> copy_workspace_sqlite(const fs::path& from, const fs::path& workspace,
                                                       const fs::path& to) {
    std::error_code ec;
    // Seeding may have copied it already; what is there stays.
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) return false;
    // Comes before create_directories, so no folder is made through a link.
    if (auto inside = path_inside_workspace(workspace, to); !inside) return std::unexpected(inside.error());
    fs::create_directories(to.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", to.parent_path().string(), ec.message()));
    if (fs::exists(from, ec)) {
        fs::copy_file(from, to, fs::copy_options::none, ec);
        if (ec) return std::unexpected(fmt::format("{}: {}", to.string(), ec.message()));
    } else {
        // Opening the stream creates a file of zero bytes, which SQLite reads as an empty
        // database.
        std::ofstream made(to, std::ios::binary);
        if (!made) return std::unexpected(fmt::format("{}: can't be written", to.string()));
    }
    // SQLite's write-ahead log can hold commits that aren't in the main file yet, and a copy
    // without it would lack them. The suffix is added to the name itself: app.sqlite-wal.
    fs::path from_wal = from, to_wal = to;
    from_wal += "-wal";
    to_wal += "-wal";
    if (fs::exists(from_wal, ec) && !fs::exists(to_wal, ec)) {
        fs::copy_file(from_wal, to_wal, fs::copy_options::none, ec);
        if (ec) return std::unexpected(fmt::format("{}: {}", to_wal.string(), ec.message()));
    }
    return true;
}

// Unlike copy_workspace_sqlite, this empties a file that is already there.
std::expected<void, std::string> make_empty_sqlite(const fs::path& workspace, const fs::path& file) {
    if (auto inside = path_inside_workspace(workspace, file); !inside) return inside;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(file_error_text(file.parent_path(), ec.message()));
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out) return std::unexpected(file_error_text(file, std::strerror(errno)));
    }
    // Logs left from earlier contents don't belong to the new file, and SQLite could replay them
    // into it. Removing one that doesn't exist isn't an error.
    for (const char* suffix : {"-wal", "-journal", "-shm"}) {
        fs::path side = file;
        side += suffix;
        fs::remove(side, ec);
        if (ec) return std::unexpected(file_error_text(side, ec.message()));
    }
    return {};
}

} // namespace wyvel::workspaces
