#include "core/services/sites/env_database.hpp"

#include "core/base/utf8.hpp"

namespace wyvel::services {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The value trimmed, when it is there and not blank.
std::optional<std::string_view> present(const std::map<std::string, std::string>& values, const char* key) {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    const auto trimmed = trim_unicode_space(it->second);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

} // namespace

std::optional<std::pair<DatabaseEngine, std::uint16_t>> engine_for_scheme(std::string_view scheme) {
    if (scheme == "mysql" || scheme == "mysql2") return std::pair{DatabaseEngine::mysql, std::uint16_t{3306}};
    if (scheme == "mariadb") return std::pair{DatabaseEngine::mariadb, std::uint16_t{3306}};
    if (scheme == "pgsql" || scheme == "postgres" || scheme == "postgresql")
        return std::pair{DatabaseEngine::postgres, std::uint16_t{5432}};
    return std::nullopt;
}

std::optional<EnvDatabase> database_from_env(const std::map<std::string, std::string>& values) {
    if (values.empty()) return std::nullopt;
    // A non-blank DB_URL settles the candidate, even when it then doesn't parse.
    auto candidate = present(values, "DB_URL");
    if (!candidate) candidate = present(values, "DATABASE_URL");
    if (candidate) {
        if (auto parsed = parse_url(*candidate); parsed && engine_for_scheme(parsed->scheme))
            return EnvDatabaseUrl{std::move(*parsed)};
    }
    const auto connection = present(values, "DB_CONNECTION");
    if (!connection) return std::nullopt;
    const auto name = ascii_lower(*connection);
    if (name == "mysql") return EnvDatabaseServer{DatabaseEngine::mysql, 3306};
    if (name == "mariadb") return EnvDatabaseServer{DatabaseEngine::mariadb, 3306};
    if (name == "pgsql") return EnvDatabaseServer{DatabaseEngine::postgres, 5432};
    if (name == "sqlite") return EnvDatabaseSqlite{};
    return std::nullopt;
}

} // namespace wyvel::services
