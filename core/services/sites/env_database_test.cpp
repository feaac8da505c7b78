#include "core/services/sites/env_database.hpp"

#include <gtest/gtest.h>

namespace wyvel::services {
namespace {

// "url <scheme>", "server <engine> <port>", "sqlite" or "none".
std::string read(std::map<std::string, std::string> values) {
    auto found = database_from_env(values);
    if (!found) return "none";
    if (auto* url = std::get_if<EnvDatabaseUrl>(&*found)) return "url " + url->url.href();
    if (auto* server = std::get_if<EnvDatabaseServer>(&*found))
        return "server " + std::to_string(static_cast<int>(server->engine)) + " " + std::to_string(server->default_port);
    return "sqlite";
}

TEST(EnvDatabase, UrlFirstThenTheConnectionName) {
    const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
        {{}, "none"},
        {{{"DB_URL", " mysql://127.0.0.1:3307/shop "}}, "url mysql://127.0.0.1:3307/shop"},
        {{{"DB_URL", ""}, {"DATABASE_URL", "postgresql://localhost/app"}}, "url postgresql://localhost/app"},
        {{{"DB_URL", "mongodb://127.0.0.1/app"}, {"DB_CONNECTION", "mysql"}, {"DATABASE_URL", "pgsql://x/y"}},
         "server 0 3306"},
        {{{"DB_URL", "not a url"}, {"DATABASE_URL", "mysql://x/y"}}, "none"},
        {{{"DB_URL", "MySQL://127.0.0.1/shop"}}, "url mysql://127.0.0.1/shop"},
        // Read by the URL standard, as the framework's own parser reads it: what RFC 3986 refuses
        // (a space, an accent, a quote) is percent-encoded, not a reason to look elsewhere.
        {{{"DB_URL", "mysql://root:two words@127.0.0.1/shop"}, {"DB_CONNECTION", "pgsql"}},
         "url mysql://root:two%20words@127.0.0.1/shop"},
        {{{"DATABASE_URL", "postgres://127.0.0.1/caf\u00e9?sslmode=\"off\""}},
         "url postgres://127.0.0.1/caf%C3%A9?sslmode=%22off%22"},
        {{{"DB_URL", "mysql://127.0.0.1:65536/shop"}, {"DB_CONNECTION", "mysql"}}, "server 0 3306"},
        {{{"DB_CONNECTION", " MariaDB "}}, "server 1 3306"},
        {{{"DB_CONNECTION", "pgsql"}}, "server 2 5432"},
        {{{"DB_CONNECTION", "postgres"}}, "none"},
        {{{"DB_CONNECTION", "sqlite"}}, "sqlite"},
        {{{"db_url", "mysql://x/y"}}, "none"},
    };
    for (const auto& [values, want] : cases) EXPECT_EQ(read(values), want) << want;
}

TEST(EnvDatabase, Schemes) {
    for (auto scheme : {"mysql", "mysql2"}) EXPECT_EQ(engine_for_scheme(scheme), std::pair(DatabaseEngine::mysql, std::uint16_t{3306}));
    EXPECT_EQ(engine_for_scheme("mariadb")->first, DatabaseEngine::mariadb);
    for (auto scheme : {"pgsql", "postgres", "postgresql"}) EXPECT_EQ(engine_for_scheme(scheme)->second, 5432);
    for (auto scheme : {"mongodb", "sqlite", "MYSQL", ""}) EXPECT_FALSE(engine_for_scheme(scheme)) << scheme;
}

} // namespace
} // namespace wyvel::services
