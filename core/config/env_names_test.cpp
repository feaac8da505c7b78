#include "core/config/env_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::config {
namespace {

TEST(EnvNames, CheckVariableName) {
    struct Case {
        std::string_view name;
        std::optional<std::string> refusal;
    };
    const auto not_a_name = [](std::string_view name) {
        return std::string(name) + " isn't a variable name. Use letters, digits and underscores, starting with a "
                                   "letter or underscore.";
    };
    const Case cases[] = {
        {"APP_ENV", std::nullopt},
        {"_x", std::nullopt},
        {"WYVEL", std::nullopt},
        {"PHP_VALUES", std::nullopt},
        {"", not_a_name("")},
        {"1A", not_a_name("1A")},
        {"A-B", not_a_name("A-B")},
        {"Ä", not_a_name("Ä")},
        {"path", "Quenlo sets path itself, so a site can't change it."},
        {"Port", "Quenlo sets Port itself, so a site can't change it."},
        {"php_ini_scan_dir", "Quenlo sets php_ini_scan_dir itself, so a site can't change it."},
        {"HOST", "Quenlo sets HOST itself, so a site can't change it."},
        {"PHPRC", "Quenlo sets PHPRC itself, so a site can't change it."},
        {"wyvel_site", "Names starting with WYVEL_ are Quenlo's own."},
        {"php_value", "php_value changes PHP's settings for every site."},
        {"PHP_ADMIN_VALUE", "PHP_ADMIN_VALUE changes PHP's settings for every site."},
    };
    for (const auto& c : cases) EXPECT_EQ(check_env_var_name(c.name), c.refusal) << c.name;
}

TEST(EnvNames, NameSaysSecret) {
    for (std::string_view name : {"DB_PASSWORD", "MAIL_API_KEY", "KEY", "api_token", "X_KEY_ID", "PWD", "MY_SECRETS"})
        EXPECT_TRUE(name_says_secret(name)) << name;
    for (std::string_view name : {"SSH_KEY_PATH", "KEY_NAME", "KEY_FILE", "APP_ENV", "MONKEY", "PASSAGE", ""})
        EXPECT_FALSE(name_says_secret(name)) << name;
}

TEST(EnvNames, LooksLikeSecret) {
    using V = SecretVerdict;
    struct Case {
        std::string_view name;
        std::string value;
        SecretCheck expected;
    };
    const SecretCheck by_name{V::secret, "its name says it's a secret"};
    const SecretCheck password{V::secret, "it has a password in it"};
    const SecretCheck token{V::secret, "it looks like a key or token"};
    const SecretCheck random{V::random_looking, ""};
    const Case cases[] = {
        {"API_KEY", "", {}},
        {"API_KEY", "x", by_name},
        {"DATABASE_URL", "mysql://user:pw@localhost/db", password},
        {"DATABASE_URL", "mysql://user@localhost/db", {}},
        {"DATABASE_URL", "mysql://user:@localhost/db", {}},
        {"DATABASE_URL", "mysql://:pw@host", password},
        {"DATABASE_URL", "http://host/path@x:y", {}},
        {"CERT", "  -----BEGIN PRIVATE KEY-----\nabc", token},
        {"APP_K", "base64:" + std::string(14, 'a'), token},
        {"APP_K", "base64:" + std::string(13, 'a'), {}},
        {"S", "sk_live_x", token},
        {"S", "rk_live_", token},
        {"G", "ghp_abc", token},
        {"G", "github_pat_x", token},
        {"G", "glpat-x", token},
        {"G", "xoxb-1", token},
        {"A", "AKIA" + std::string(16, 'Z'), token},
        {"A", "AKIA" + std::string(15, 'Z') + "z", {}},
        {"A", "ASIA" + std::string(16, '7'), token},
        {"G", "AIza" + std::string(35, '-'), token},
        {"G", "AIza" + std::string(34, '-'), {}},
        {"J", "eyJhbGciOi.eyJzdWIi.sig", token},
        {"J", " eyJa.b.c \t", token},
        {"J", "eyJa.b", {}},
        // Every hex digit twice is exactly 4.0 bits; one letter repeated is none.
        {"H", "0123456789abcdef0123456789abcdef", random},
        {"H", std::string(40, 'a'), {}},
        {"H", "0123456789abcdef0123456789abcde", {}},
        {"H", "Zq8pL3vR9tY2wX7kM4nB6cJ1hG5fD0sA", random},
        {"H", "Zq8pL3vR9tY2wX7kM4nB6 cJ1hG5fD0sA", {}},
        {"H", "Zq8pL3vR9tY2wX7kM4nB6\u3000cJ1hG5fD0sA", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_secret(c.name, c.value), c.expected) << c.name << " " << c.value;
}

TEST(EnvNames, OnlyPlainSettingsAreShowable) {
    for (std::string_view name : {"DB_HOST", "db_port", "APP_URL", "vite_app_url", "LOG_CHANNEL", "APP_ENV",
                                  "CACHE_STORE", "MAIL_MAILER", "DEBUG"}) {
        EXPECT_TRUE(key_value_showable(name)) << name;
    }
    for (std::string_view name : {"DB_PASSWORD", "APP_KEY", "STRIPE_SK", "DATABASE_URL", "REDIS_URI", "SENTRY_DSN",
                                  "WEBHOOK_HOST", "SESSION_ID_PORT", "MAIL_USERNAME", "APP_SECRET_HOST", "FOO"}) {
        EXPECT_FALSE(key_value_showable(name)) << name;
    }
}

} // namespace
} // namespace wyvel::config
