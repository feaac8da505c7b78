#include "core/project/command_secrets.hpp"

#include <gtest/gtest.h>

namespace wyvel::project {
namespace {

TEST(CommandShowsSecret, Cases) {
    struct Case {
        const char* command;
        bool secret;
    };
    const Case cases[] = {
        {"mysql -u root -psecret shop", true},
        {"mysql -u root -p secret shop", true},
        {"mysql -u root -p", false},
        {"/usr/bin/mariadb -p3306", true},  // any value counts for a MySQL client
        {"docker run -p 8080:80 nginx", false},
        {"docker run -p8080 nginx", false},
        {"docker run -p hunter2 nginx", true},
        {"docker run -p=abc", true},
        {"docker run -p=8080:80", false},
        {"redis-cli -a s3cret ping", true},
        {"redis-cli ping -a", false},
        {"tool -a s3cret", false},
        {"valkey-cli -as3cret", true},
        {"curl -H 'X-Authorization: Bearer abc' https://example.test", true},
        {"curl -H \"Authorization:\" https://example.test", true},
        {"curl -H Proxy-Authorization: abc https://example.test", true},
        {"curl -H 'Accept: text/html' https://example.test", false},
        {"curl --header=\"X-Api-Token: abc\" https://example.test", true},
        {"curl -u alice:wonderland https://example.test", true},
        {"curl -u 8080:80", false},
        {"curl -ualice:pw https://example.test", true},
        {"curl --user=bob:pw https://example.test", true},
        {"tool --api-key=abc", true},
        {"tool --api-key= ", false},
        {"tool --password hunter2", true},
        {"tool --password", false},
        {"worker https://user@db.example.test/x", true},
        {"worker https://db.example.test/x@y", false},
        {"worker postgres://me:pw@localhost/db", true},
        {"TOKEN:", false},
        {"TOKEN: abc", true},
        {"GITHUB_TOKEN:abc run", true},
        {"open http://localhost:8000", false},
        {"APP_SECRET=x php artisan serve", true},
        {"php artisan serve --host=127.0.0.1 --port=$PORT", false},
        {"php artisan queue:work", false},
        {"--", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(command_shows_secret(c.command), c.secret) << c.command;
}

TEST(CommandShowsSecret, Parts) {
    EXPECT_TRUE(user_password_shape("alice:pw"));
    EXPECT_TRUE(user_password_shape("8080:x"));
    EXPECT_FALSE(user_password_shape("8080:80"));
    EXPECT_FALSE(user_password_shape("alice"));
    EXPECT_TRUE(header_shows_secret("X-Auth-Token: abc", false));
    EXPECT_TRUE(header_shows_secret("X-Auth-Token:", true));
    EXPECT_FALSE(header_shows_secret("X-Auth-Token:  ", false));
    EXPECT_FALSE(header_shows_secret("Accept: x", true));
    EXPECT_TRUE(name_part_looks_secret("--db-pass"));
    EXPECT_TRUE(name_part_looks_secret("-client-credential"));
    EXPECT_FALSE(name_part_looks_secret("--key-file"));
    EXPECT_FALSE(name_part_looks_secret("--port"));
}

} // namespace
} // namespace wyvel::project
