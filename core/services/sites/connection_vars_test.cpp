#include "core/services/sites/connection_vars.hpp"

#include "core/services/sites/local_credentials.hpp"
#include "core/services/service_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wyvel::services {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

const LocalCredentials keys{"abcde", "fghij-klmnop"};

Service service_of(ServiceKind kind, std::uint16_t port, std::string version = "1.0") {
    return Service{std::string(kind_id(kind)), std::move(version), &catalogue_entry(kind), port, true};
}

struct SetCase {
    ServiceKind kind;
    std::uint16_t port;
    EnvVars laravel;
    EnvVars generic;
};

TEST(ConnectionVars, LaravelAndGenericSetsPerKind) {
    const std::vector<SetCase> cases = {
        {ServiceKind::mail, 1025,
         {{"MAIL_MAILER", "smtp"}, {"MAIL_HOST", "127.0.0.1"}, {"MAIL_PORT", "1025"}, {"MAIL_USERNAME", "${APP_NAME}"},
          {"MAIL_PASSWORD", "null"}},
         {{"MAILER_DSN", "smtp://127.0.0.1:1025"}, {"SMTP_HOST", "127.0.0.1"}, {"SMTP_PORT", "1025"}}},
        {ServiceKind::mysql, 3306,
         {{"DB_CONNECTION", "mysql"}, {"DB_HOST", "127.0.0.1"}, {"DB_PORT", "3306"}, {"DB_USERNAME", "root"},
          {"DB_PASSWORD", ""}},
         {{"DATABASE_URL", "mysql://root@127.0.0.1:3306/shop"}}},
        {ServiceKind::mariadb, 3307,
         {{"DB_CONNECTION", "mariadb"}, {"DB_HOST", "127.0.0.1"}, {"DB_PORT", "3307"}, {"DB_USERNAME", "root"},
          {"DB_PASSWORD", ""}},
         {{"DATABASE_URL", "mysql://root@127.0.0.1:3307/shop"}}},
        {ServiceKind::postgres, 5433,
         {{"DB_CONNECTION", "pgsql"}, {"DB_HOST", "127.0.0.1"}, {"DB_PORT", "5433"}, {"DB_USERNAME", "root"},
          {"DB_PASSWORD", ""}},
         {{"DATABASE_URL", "postgresql://root@127.0.0.1:5433/shop"}}},
        {ServiceKind::mongodb, 27017, {{"MONGODB_URI", "mongodb://127.0.0.1:27017"}},
         {{"MONGODB_URI", "mongodb://127.0.0.1:27017/shop"}}},
        {ServiceKind::redis, 6379,
         {{"REDIS_CLIENT", "phpredis"}, {"REDIS_HOST", "127.0.0.1"}, {"REDIS_PORT", "6379"}, {"REDIS_PASSWORD", "null"}},
         {{"REDIS_URL", "redis://127.0.0.1:6379"}}},
        {ServiceKind::memcached, 11211,
         {{"CACHE_STORE", "memcached"}, {"MEMCACHED_HOST", "127.0.0.1"}, {"MEMCACHED_PORT", "11211"}},
         {{"MEMCACHED_URL", "memcached://127.0.0.1:11211"}}},
        {ServiceKind::meilisearch, 7700,
         {{"SCOUT_DRIVER", "meilisearch"}, {"MEILISEARCH_HOST", "http://127.0.0.1:7700"}, {"MEILISEARCH_KEY", ""}},
         {{"MEILISEARCH_HOST", "http://127.0.0.1:7700"}, {"MEILISEARCH_KEY", ""}}},
        {ServiceKind::rustfs, 9000,
         {{"AWS_ACCESS_KEY_ID", "abcde"}, {"AWS_SECRET_ACCESS_KEY", "fghij-klmnop"}, {"AWS_DEFAULT_REGION", "us-east-1"},
          {"AWS_ENDPOINT", "http://127.0.0.1:9000"}, {"AWS_USE_PATH_STYLE_ENDPOINT", "true"},
          {"RUSTFS_CONSOLE", "http://127.0.0.1:9001"}},
         {{"AWS_ACCESS_KEY_ID", "abcde"}, {"AWS_SECRET_ACCESS_KEY", "fghij-klmnop"}, {"AWS_REGION", "us-east-1"},
          {"AWS_ENDPOINT_URL", "http://127.0.0.1:9000"}, {"RUSTFS_CONSOLE", "http://127.0.0.1:9001"}}},
        {ServiceKind::typesense, 8108,
         {{"SCOUT_DRIVER", "typesense"}, {"TYPESENSE_API_KEY", "abcde"}, {"TYPESENSE_HOST", "127.0.0.1"},
          {"TYPESENSE_PORT", "8108"}, {"TYPESENSE_PROTOCOL", "http"}},
         {{"TYPESENSE_API_KEY", "abcde"}, {"TYPESENSE_HOST", "127.0.0.1"}, {"TYPESENSE_PORT", "8108"},
          {"TYPESENSE_PROTOCOL", "http"}}},
        {ServiceKind::reverb, 8080,
         {{"BROADCAST_CONNECTION", "reverb"}, {"REVERB_APP_ID", "{id}"}, {"REVERB_APP_KEY", "{key}"},
          {"REVERB_APP_SECRET", "{secret}"}, {"REVERB_HOST", "127.0.0.1"}, {"REVERB_PORT", "8080"},
          {"REVERB_SCHEME", "http"}, {"VITE_REVERB_APP_KEY", "\"${REVERB_APP_KEY}\""},
          {"VITE_REVERB_HOST", "reverb.test"}, {"VITE_REVERB_PORT", "443"}, {"VITE_REVERB_SCHEME", "https"}},
         {{"PUSHER_APP_ID", "{id}"}, {"PUSHER_APP_KEY", "{key}"}, {"PUSHER_APP_SECRET", "{secret}"},
          {"PUSHER_HOST", "127.0.0.1"}, {"PUSHER_PORT", "8080"}, {"PUSHER_SCHEME", "http"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kind_id(c.kind)));
        auto service = service_of(c.kind, c.port);
        std::uint16_t companion = c.kind == ServiceKind::rustfs ? 9001 : 0;
        EXPECT_EQ(laravel_env_defaults(service, companion, keys), c.laravel);
        EXPECT_EQ(app_env_vars(service, companion, EnvStyle::laravel, "shop", keys), c.laravel);
        EXPECT_EQ(app_env_vars(service, companion, EnvStyle::generic, "shop", keys), c.generic);
    }
    EXPECT_EQ(app_env_vars(service_of(ServiceKind::reverb, 8080), 0, EnvStyle::laravel, "", keys)[7].second.size(),
              19u);
}

TEST(ConnectionVars, RedisCompatibleStoresDifferOnlyInPort) {
    for (auto style : {EnvStyle::laravel, EnvStyle::generic}) {
        auto redis = app_env_vars(service_of(ServiceKind::redis, 6400), 0, style, "", keys);
        EXPECT_EQ(app_env_vars(service_of(ServiceKind::valkey, 6400), 0, style, "", keys), redis);
        EXPECT_EQ(app_env_vars(service_of(ServiceKind::garnet, 6400), 0, style, "", keys), redis);
    }
}

TEST(ConnectionVars, RailsSchemeAndEmptyDatabase) {
    auto maria = service_of(ServiceKind::mariadb, 3306);
    EXPECT_THAT(app_env_vars(maria, 0, EnvStyle::rails, "shop", keys),
                ElementsAre(Pair("DATABASE_URL", "mysql2://root@127.0.0.1:3306/shop")));
    EXPECT_THAT(app_env_vars(service_of(ServiceKind::postgres, 5432), 0, EnvStyle::rails, "", keys),
                ElementsAre(Pair("DATABASE_URL", "postgresql://root@127.0.0.1:5432/")));
    EXPECT_THAT(app_env_vars(service_of(ServiceKind::mongodb, 27017), 0, EnvStyle::generic, "", keys),
                ElementsAre(Pair("MONGODB_URI", "mongodb://127.0.0.1:27017/")));
}

TEST(ConnectionVars, ConnectHintEncodesTheNameOrNamesTheService) {
    EXPECT_EQ(connect_hint(service_of(ServiceKind::postgres, 5433), "my db"), "postgresql://root@127.0.0.1:5433/my%20db");
    EXPECT_EQ(connect_hint(service_of(ServiceKind::mysql, 3306), "café/../x?"),
              "mysql://root@127.0.0.1:3306/caf%C3%A9%2F..%2Fx%3F");
    EXPECT_EQ(connect_hint(service_of(ServiceKind::mongodb, 27017), "a-b_c.d~e"), "mongodb://127.0.0.1:27017/a-b_c.d~e");

    auto redis = connect_hint(service_of(ServiceKind::redis, 6379, "8.10.2"), "x");
    ASSERT_FALSE(redis);
    EXPECT_EQ(redis.error().message(), "Quenlo doesn't know how to connect to Redis 8.10 by URL");
    auto mail = connect_hint(service_of(ServiceKind::mail, 1025, "1.31.4"), "x");
    ASSERT_FALSE(mail);
    EXPECT_EQ(mail.error().message(), "Quenlo doesn't know how to connect to Mail by URL");
}

TEST(ConnectionVars, FindConnectionUrlTakesTheFirst) {
    EXPECT_EQ(find_connection_url({{"REDIS_URL", "r"}, {"MONGODB_URI", "m"}, {"DATABASE_URL", "d"}}), "m");
    EXPECT_EQ(find_connection_url({{"REDIS_URL", "r"}}), std::nullopt);
}

} // namespace
} // namespace wyvel::services
