#pragma once
// Which kind of database server a site's .env points at: one URL (DB_URL, else DATABASE_URL) or
// a Laravel connection name (DB_CONNECTION). Reading the file, and DB_HOST, DB_PORT and
// DB_DATABASE, is the caller's.

#include "core/base/text/url.hpp"
#include "core/services/catalogue.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace wyvel::services {

// Read as a browser reads it, so a password with a space or a name with an accent still counts.
struct EnvDatabaseUrl {
    Url url;
};
struct EnvDatabaseServer {
    DatabaseEngine engine = DatabaseEngine::mysql;
    std::uint16_t default_port = 0;
};
struct EnvDatabaseSqlite {};

using EnvDatabase = std::variant<EnvDatabaseUrl, EnvDatabaseServer, EnvDatabaseSqlite>;

// mysql, mysql2, mariadb, pgsql, postgres and postgresql, compared exactly.
std::optional<std::pair<DatabaseEngine, std::uint16_t>> engine_for_scheme(std::string_view scheme);

std::optional<EnvDatabase> database_from_env(const std::map<std::string, std::string>& values);

} // namespace wyvel::services
