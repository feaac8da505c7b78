#include "core/services/sites/env_to_site.hpp"

#include "core/api/router.hpp"
#include "core/base/runtime.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/config/site_links.hpp"
#include "core/engine/engine_access.hpp"
#include "core/services/routes.hpp"
#include "core/services/sites/local_credentials.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/testing/engine_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace wyvel::services {
namespace {

using wyvel::testing::read_file;
using wyvel::testing::mode_of;

namespace fs = std::filesystem;
using engine::EngineErrorKind;

TEST(EnvStyleForFramework, LaravelRailsOrGeneric) {
    struct Case {
        std::string_view framework;
        EnvStyle want;
    };
    const Case cases[] = {
        {"Laravel", EnvStyle::laravel},        {"Statamic", EnvStyle::laravel},
        {"Laravel Octane", EnvStyle::laravel}, {"Rails", EnvStyle::rails},
        {"Rack", EnvStyle::generic},           {"laravel", EnvStyle::generic},
        {"WordPress", EnvStyle::generic},      {"", EnvStyle::generic},
    };
    for (const auto& c : cases) EXPECT_EQ(env_style_for_framework(c.framework), c.want) << c.framework;
}

TEST(EnvPairsToWrite, OnlyASetRedisClientIsKept) {
    const EnvVars pairs{{"REDIS_CLIENT", "phpredis"}, {"REDIS_HOST", "127.0.0.1"}};
    EXPECT_EQ(env_pairs_to_write(pairs, {{"REDIS_CLIENT", "predis"}}),
              (EnvVars{{"REDIS_HOST", "127.0.0.1"}}));
    EXPECT_EQ(env_pairs_to_write(pairs, {{"REDIS_CLIENT", ""}}), pairs);
    EXPECT_EQ(env_pairs_to_write(pairs, {{"REDIS_HOST", "x"}}), pairs);
}

class EnvToSite : public sites::testing::EngineTree {
protected:
    void SetUp() override {
        EngineTree::SetUp();
        shop = folder("code/shop");
        file("code/shop/artisan");
        file("code/my-shop/index.html");
        file("code/rails/Gemfile");
        file("code/rails/config/application.rb");
        set([this](config::Config& c) {
            c.links = {{"shop", shop.string(), false},
                       {"my-shop", (dir / "code/my-shop").string(), false},
                       {"rails", (dir / "code/rails").string(), false}};
            c.services["mariadb"].port = 3310;
            c.services["postgres"].port = 5544;
            c.services["redis"].port = 6390;
        });
        sites::refresh_sites(*engine);
        ASSERT_EQ(site_names().size(), 3u);
    }

    engine::EngineResult<void> write(std::string service, std::string site,
                                     std::optional<std::string> database = std::nullopt) {
        return env_to_site(engine, std::move(service), std::move(site), std::move(database));
    }

    fs::path shop;
};

TEST_F(EnvToSite, ANewFileHoldsExactlyTheVariables) {
    ASSERT_TRUE(write("mariadb", "shop"));
    EXPECT_EQ(read_file(shop / ".env"),
              "DB_CONNECTION=mariadb\nDB_HOST=127.0.0.1\nDB_PORT=3310\nDB_USERNAME=root\nDB_PASSWORD=\n");
}

TEST_F(EnvToSite, MergesIntoTheSitesFileAndIsIdempotent) {
    const auto env = file("code/shop/.env",
                          "APP_NAME=Shop\r\n"
                          "# DB_HOST=old\n"
                          "DB_HOSTNAME=keep\n"
                          "DB_PORT=1\n"
                          "DB_PORT=2\n"
                          "DB_DATABASE=old");
    ASSERT_TRUE(write("postgres", "shop", "shop db"));
    const std::string want =
        "APP_NAME=Shop\r\n"
        "DB_HOST=127.0.0.1\n"
        "DB_HOSTNAME=keep\n"
        "DB_PORT=5544\n"
        "DB_PORT=2\n"
        "DB_DATABASE=\"shop db\"\n"
        "DB_CONNECTION=pgsql\n"
        "DB_USERNAME=root\n"
        "DB_PASSWORD=\n";
    EXPECT_EQ(read_file(env), want);

    const auto written_at = fs::last_write_time(env);
    ASSERT_TRUE(write("postgres", "shop", "shop db"));
    EXPECT_EQ(read_file(env), want);
    EXPECT_EQ(fs::last_write_time(env), written_at);
}

TEST_F(EnvToSite, TheSitesOwnRedisClientIsKept) {
    const auto env = file("code/shop/.env", "REDIS_CLIENT=predis\n");
    ASSERT_TRUE(write("redis", "shop"));
    EXPECT_EQ(read_file(env), "REDIS_CLIENT=predis\nREDIS_HOST=127.0.0.1\nREDIS_PORT=6390\nREDIS_PASSWORD=null\n");

    file("code/shop/.env", "REDIS_CLIENT=\n");
    ASSERT_TRUE(write("redis", "shop"));
    EXPECT_EQ(read_file(env),
              "REDIS_CLIENT=phpredis\nREDIS_HOST=127.0.0.1\nREDIS_PORT=6390\nREDIS_PASSWORD=null\n");
}

TEST_F(EnvToSite, OtherFrameworksGetAUrlWithTheDatabaseName) {
    const auto env = dir / "code/my-shop/.env";
    // Without a name the site's own gives it; no DB_DATABASE outside Laravel.
    ASSERT_TRUE(write("postgres", "my-shop"));
    EXPECT_EQ(read_file(env), "DATABASE_URL=postgresql://root@127.0.0.1:5544/my_shop\n");
    ASSERT_TRUE(write("postgres", "my-shop", "a b~é"));
    EXPECT_EQ(read_file(env), "DATABASE_URL=postgresql://root@127.0.0.1:5544/a%20b~%C3%A9\n");

    ASSERT_TRUE(write("mariadb", "rails", "app"));
    EXPECT_EQ(read_file(dir / "code/rails/.env"), "DATABASE_URL=mysql2://root@127.0.0.1:3310/app\n");
}

TEST_F(EnvToSite, StorageKeysAreTheInstallsOwn) {
    ASSERT_TRUE(write("rustfs", "shop"));
    auto keys = load_local_credentials(data_dir_of(*engine));
    ASSERT_TRUE(keys);
    auto vars = sites::parse_env_text(read_file(shop / ".env"));
    EXPECT_FALSE(keys->services_key.empty());
    EXPECT_EQ(vars["AWS_ACCESS_KEY_ID"], keys->services_key);
    EXPECT_EQ(vars["AWS_SECRET_ACCESS_KEY"], keys->storage_secret_key);
}

TEST_F(EnvToSite, RefusalsComeInOrderAndLeaveTheFileAlone) {
    // Not UTF-8: reading it would be refused too, so each refusal below shows it came first.
    const std::string bytes = "DB_HOST=x\xff\n";
    const auto env = file("code/shop/.env", bytes);
    struct Case {
        const char* service;
        const char* site;
        std::optional<std::string> database;
        EngineErrorKind kind;
        std::string text;
    };
    const std::string refused = " as a database name. Don't start it with - or ., or use /, \\ or :.";
    const Case cases[] = {
        {"nosuch", "nosite", std::nullopt, EngineErrorKind::invalid, "There's no service called nosuch"},
        {"nosuch", "shop", std::nullopt, EngineErrorKind::invalid, "There's no service called nosuch"},
        {"mariadb", "nosite", "-x", EngineErrorKind::no_site, "There's no site called nosite"},
        {"mariadb", "shop", "-x", EngineErrorKind::invalid, "Quenlo can't use -x" + refused},
        {"mariadb", "shop", "a/b", EngineErrorKind::invalid, "Quenlo can't use a/b" + refused},
        {"mariadb", "shop", std::string(65, 'd'), EngineErrorKind::invalid,
         "Quenlo can't use " + std::string(65, 'd') + refused},
    };
    for (const auto& c : cases) {
        auto result = write(c.service, c.site, c.database);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().kind, c.kind) << c.text;
        EXPECT_EQ(result.error().text(), c.text);
    }
    EXPECT_EQ(read_file(env), bytes);
}

TEST_F(EnvToSite, AFileThatCantBeReadSafelyIsLeftAsItIs) {
    const auto env = shop / ".env";
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"not UTF-8", "A=\xc3\x28\n",
         env.string() + " isn't UTF-8 text, so Quenlo left it as it is. Save it as UTF-8, then try again."},
        {"over 1 MiB", std::string(max_env_file_bytes + 1, '#'),
         env.string() + " is larger than 1 MiB, so Quenlo left it as it is."},
    };
    for (const auto& c : cases) {
        file("code/shop/.env", c.bytes);
        auto result = write("mariadb", "shop");
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, EngineErrorKind::other) << c.name;
        EXPECT_EQ(result.error().text(), c.text) << c.name;
        EXPECT_EQ(read_file(env), c.bytes) << c.name;
    }

    // Exactly the limit is still a file to work with.
    file("code/shop/.env", std::string(max_env_file_bytes, '#'));
    EXPECT_TRUE(write("mariadb", "shop"));

    fs::remove(env);
    fs::create_directory(env);
    auto result = write("mariadb", "shop");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              "Quenlo couldn't read " + env.string() + " (Is a directory), so it left the file as it is.");
}

TEST_F(EnvToSite, AFolderThatHasGoneIsNotMadeAgain) {
    fs::remove_all(shop);
    auto result = write("mariadb", "shop");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, EngineErrorKind::other);
    EXPECT_EQ(result.error().text(),
              "Couldn't update " + (shop / ".env").string() + ": No such file or directory");
    EXPECT_FALSE(fs::exists(shop));
}

TEST_F(EnvToSite, ALinkIsWrittenThroughOnlyToAFileInsideTheSite) {
    const auto inside = file("code/shop/.env.local", "APP_NAME=Shop\r\n");
    fs::permissions(inside, fs::perms(0640));
    fs::create_symlink(inside, shop / ".env");
    ASSERT_TRUE(write("redis", "shop"));
    EXPECT_TRUE(fs::is_symlink(shop / ".env"));
    EXPECT_EQ(read_file(inside),
              "APP_NAME=Shop\r\nREDIS_CLIENT=phpredis\r\nREDIS_HOST=127.0.0.1\r\nREDIS_PORT=6390\r\n"
              "REDIS_PASSWORD=null\r\n");
    EXPECT_EQ(mode_of(inside), 0640u);

    const auto shared = file("shared.env", "APP_NAME=Shop\n");
    fs::remove(shop / ".env");
    fs::create_symlink(shared, shop / ".env");
    auto result = write("redis", "shop");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(),
              (shop / ".env").string() + " is a link that leads out of the site, so Quenlo left it as it is.");
    EXPECT_EQ(read_file(shared), "APP_NAME=Shop\n");
}

asio::awaitable<Status> answer(const api::Router* router, api::Request request, api::Response* out) {
    *out = co_await router->handle(std::move(request));
    co_return Status{};
}

TEST_F(EnvToSite, TheRouteTakesTheSiteAndDatabaseFromItsBody) {
    api::Router router(engine);
    add_routes(router);
    Runtime rt{1};
    auto post = [&](std::string target, std::string body) {
        api::Request request(api::http::verb::post, target, 11);
        request.set(api::http::field::content_type, "application/json");
        request.body() = std::move(body);
        request.prepare_payload();
        api::Response response;
        EXPECT_TRUE(rt.block_on([&] { return answer(&router, std::move(request), &response); }));
        return std::pair{response.message.result_int(), response.message.body()};
    };

    EXPECT_EQ(post("/v1/services/postgres/env-to-site", R"({"site":"shop","database":"orders"})"),
              (std::pair<unsigned, std::string>{200, R"({"ok":true})"}));
    EXPECT_EQ(sites::parse_env_text(read_file(shop / ".env"))["DB_DATABASE"], "orders");
    // An empty database is no database: the site's own name goes into the URL.
    EXPECT_EQ(post("/v1/services/postgres/env-to-site", R"({"site":"my-shop","database":""})"),
              (std::pair<unsigned, std::string>{200, R"({"ok":true})"}));
    EXPECT_EQ(read_file(dir / "code/my-shop/.env"), "DATABASE_URL=postgresql://root@127.0.0.1:5544/my_shop\n");
    EXPECT_EQ(post("/v1/services/postgres/env-to-site", R"({"site":"nosite"})"),
              (std::pair<unsigned, std::string>{404, R"({"error":"There's no site called nosite"})"}));
    EXPECT_EQ(post("/v1/services/postgres/env-to-site", R"({"database":"orders"})").first, 422u);
}

} // namespace
} // namespace wyvel::services
