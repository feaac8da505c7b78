#include "core/overview/env_services.hpp"
#include "core/overview/env_view.hpp"
#include "core/overview/framework_version.hpp"
#include "core/overview/git_status.hpp"
#include "core/overview/overview_checks.hpp"
#include "core/overview/port_sites.hpp"
#include "core/overview/site_overview.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/engine/engine.hpp"
#include "core/site_processes/site_views.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace wyvel::overview {
namespace {

namespace fs = std::filesystem;
using services::ServicePortView;

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(GitStatus, HeaderAndChangedLines) {
    struct Case {
        std::string_view output;
        std::optional<GitStatusSummary> want;
    };
    const Case cases[] = {
        {"## main...origin/main [ahead 1]\n M app.php\n?? new.txt\n", GitStatusSummary{"main", 2}},
        {"## No commits yet on main\n", GitStatusSummary{"main", 0}},
        {"## HEAD (no branch)\r\n M a\n\n  \n", GitStatusSummary{"detached", 1}},
        {"## feature/login\n", GitStatusSummary{"feature/login", 0}},
        {"fatal: not a git repository\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_git_status_v1(c.output), c.want) << c.output;

}

TEST(FrameworkVersion, FromLockFilesAndInstalledPackages) {
    testing::TempFolder temp;
    const auto site = temp / "site";
    write(site / "composer.lock",
          R"({"packages": [{"name": "other/x", "version": "1.0"}, {"name": "laravel/framework", "version": "vv12.3.0"}]})");
    write(site / "package-lock.json", R"({"packages": {"node_modules/nuxt": {"version": "3.12.4"}}})");
    write(site / "node_modules/@tanstack/solid-start/package.json", R"({"version": "1.2.3"})");
    write(site / "Gemfile.lock", "GEM\n  specs:\n    railties (7.1.3)\n    rails (7.1.3)\n");
    write(site / "wp-includes/version.php", "<?php\n  $wp_version = '6.5.2';\n");
    write(site / "libraries/cms/version/version.php", "const RELEASE = '3.10';\n public $DEV_LEVEL = '12';\n");

    EXPECT_EQ(framework_version(site, "Laravel"), "12.3.0");
    EXPECT_EQ(framework_version(site, "Nuxt"), "3.12.4");
    EXPECT_EQ(framework_version(site, "TanStack Start"), "1.2.3");
    EXPECT_EQ(framework_version(site, "Rails"), "7.1.3");
    EXPECT_EQ(framework_version(site, "WordPress"), "6.5.2");
    EXPECT_EQ(framework_version(site, "Joomla"), "3.10.12");
    EXPECT_FALSE(framework_version(site, "laravel"));
    EXPECT_FALSE(framework_version(site, "Flask"));
    EXPECT_FALSE(framework_version(site, "Symfony"));

    EXPECT_EQ(php_constant_value("const MAJOR_VERSION = 5;\n", "const MAJOR_VERSION"), "5");
    EXPECT_FALSE(php_constant_value("const MAJOR_VERSION = 'five';\n", "const MAJOR_VERSION"));
    EXPECT_FALSE(locked_package_version("not json", std::vector<std::string_view>{"x"}));
}

TEST(FrameworkVersion, LockFileVersions) {
    struct Case {
        std::string_view lock;
        std::vector<std::string_view> names;
        std::optional<std::string> want;
    } cases[] = {
        {R"({"packages":[{"name":"a","version":"vv1.0"}]})", {"a"}, "1.0"},
        {R"({"packages":[{"name":"a","version":3},{"name":"b","version":"2"}]})", {"a", "b"}, std::nullopt},
        {R"({"packages":[{"name":"b","version":"2"},{"name":"a","version":"1"}]})", {"a", "b"}, "1"},
        {R"({"packages":{"node_modules/next":{"version":"v14.1.0"}}})", {"next"}, "v14.1.0"},
        {R"({"packages":{"node_modules/x/node_modules/next":{"version":"1"}}})", {"next"}, std::nullopt},
        {R"({"packages":{"node_modules/a":{"version":1},"node_modules/b":{"version":"2"}}})", {"a", "b"}, "2"},
        {R"({"packages":[{"name":"a","version":"1"}]})", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(locked_package_version(c.lock, c.names), c.want) << c.lock;
}

ServicePortView view(std::string id, std::string kind, std::uint16_t port, std::string state, bool holds = true) {
    return {id, kind, id + " label", {port}, state, port, holds};
}

TEST(EnvServices, RowsForWhatTheEnvPointsAt) {
    const std::vector<ServicePortView> views = {
        view("mariadb", "mariadb", 3306, "on"),
        view("valkey", "valkey", 6379, "off"),
        {"mail", "mail", "Mail", {2525, 8025}, "on", 2525, true},
        view("reverb", "reverb", 8080, "start"),
    };
    sites::EnvMap env = {{"DB_CONNECTION", "mysql"},   {"DB_HOST", "127.0.0.1"},   {"DB_DATABASE", "shop"},
                         {"CACHE_STORE", "redis"},     {"REDIS_HOST", "localhost"}, {"MAIL_MAILER", "smtp"},
                         {"BROADCAST_CONNECTION", "reverb"}, {"REVERB_PORT", "+9000"}};
    auto rows = env_service_rows(env, views);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (OverviewUse{"mariadb label", "shop on 3306", "on", "mariadb", "open"}));
    EXPECT_EQ(rows[1], (OverviewUse{"valkey label", "port 6379", "off", "valkey", "start"}));
    EXPECT_EQ(rows[2], (OverviewUse{"Mail", "port 2525", "on", "mail", "mail"}));
    EXPECT_EQ(rows[3], (OverviewUse{"reverb label", "port 9000", "start", "reverb", "start"}));

    // No service on the port, a bad port, a remote host, a half-set Redis.
    env = {{"DB_CONNECTION", "pgsql"}, {"DB_PORT", "x"}, {"CACHE_STORE", "redis"}, {"BROADCAST_CONNECTION", "log"},
           {"BROADCAST_DRIVER", "reverb"}};
    rows = env_service_rows(env, views);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (OverviewUse{"PostgreSQL", "port 5432, not one of Quenlo's services", "off", {}, {}}));
    EXPECT_TRUE(env_service_rows({{"DB_CONNECTION", "mysql"}, {"DB_HOST", "db.example.com"}}, views).empty());
    EXPECT_EQ(env_service_rows({{"DB_CONNECTION", "sqlite"}}, views)[0],
              (OverviewUse{"SQLite", "database/database.sqlite", "on", {}, {}}));

    // A service that holds its port wins over an earlier one that doesn't.
    const std::vector<ServicePortView> two = {view("mysql", "mysql", 3306, "off", false), view("maria", "mariadb", 3306, "on")};
    EXPECT_EQ(best_service_view(two, 3306, std::vector<std::string_view>{"mysql", "mariadb"})->id, "maria");
    EXPECT_EQ(use_json(rows[0]).dump(), R"({"name":"PostgreSQL","detail":"port 5432, not one of Quenlo's services","lamp":"off"})");
}

TEST(OverviewChecks, AppUrlStorageAndEnvKeys) {
    EXPECT_FALSE(app_url_check({{"APP_URL", "https://shop.test/"}}, "https://shop.test"));
    EXPECT_FALSE(app_url_check({{"APP_URL", "HTTP://SHOP.TEST"}}, "http://shop.test"));
    EXPECT_FALSE(app_url_check({}, "http://shop.test"));
    EXPECT_EQ(app_url_check({{"APP_URL", "http://localhost"}}, "http://shop.test"),
              make_check("appUrl", "APP_URL is http://localhost, not http://shop.test.", "Use http://shop.test"));

    EXPECT_EQ(env_keys_check(std::nullopt, "A=1\n"),
              make_check("envKeys", "There's no .env. Make one from .env.example to set the site up.", "Create .env"));
    EXPECT_EQ(env_keys_check("A=1\n", "A=\nB=\n")->text, ".env is missing 1 key from .env.example: B.");
    EXPECT_EQ(env_keys_check("", "A=\nB=\nC=\nD=\nE=\nF=\nG=\n")->text,
              ".env is missing 7 keys from .env.example: A, B, C, D, E, ….");
    EXPECT_FALSE(env_keys_check("A=1\n", "A=2\n"));

    testing::TempFolder temp;
    const auto site = temp / "shop";
    write(site / "artisan", "");
    fs::create_directories(site / "storage/app/public");
    fs::create_directories(site / "public");
    EXPECT_EQ(storage_link_check(site)->id, "storageLink");
    fs::create_symlink(site / "gone", site / "public/storage");  // a dangling link is still an entry
    EXPECT_FALSE(storage_link_check(site));

    EXPECT_EQ(pending_migrations("  2024_01_01_create_users ...... Pending  \n 2024_02 .... [1] Ran\nx Pending\n"), 2u);
    EXPECT_FALSE(migrations_check(0));
    EXPECT_EQ(migrations_check(1)->text, "1 migration hasn't run.");
    EXPECT_EQ(migrations_check(3)->text, "3 migrations haven't run.");
}

TEST(OverviewChecks, PhpVersionTextBySource) {
    EXPECT_EQ(php_version_check(">=8.2", "8.1", "pinned", "8.5", "shop.test").text,
              "shop.test is pinned to PHP 8.1, but composer.json needs >=8.2. Pick PHP 8.5 in the site's settings.");
    EXPECT_EQ(php_version_check("^9", "8.4", "wyvel.local.toml", std::nullopt, "shop.test").text,
              "wyvel.local.toml asks for PHP 8.4, but composer.json needs ^9.");
    EXPECT_EQ(php_version_check("^8.4", "8.2", "default", "8.5", "shop.test").text,
              "composer.json needs PHP ^8.4, and no installed version fits. Install PHP 8.5 on the Runtimes screen.");
    EXPECT_EQ(php_version_check("^9", "8.5", "composer.json", std::nullopt, "shop.test").text,
              "composer.json needs PHP ^9, which Quenlo doesn't offer.");
}

// The newest offered line that surely fits; a line the constraint only might allow is never named.
TEST(OverviewChecks, SuggestedPhpLineForComposersConstraint) {
    struct Case {
        std::string_view constraint;
        std::optional<std::string_view> line;
    };
    const Case cases[] = {
        {"^8.4", "8.5"},         {">=8.1 <8.3", "8.2"}, {"~8.3.0", "8.3"},      {"8.1.*", "8.1"},
        {"^7.4 || ^8.0", "8.5"}, {"<8.1", "8.0"},        {"^9", std::nullopt},  {"<8.0", std::nullopt},
        {"8.2", std::nullopt},   {"foo", std::nullopt},  {"^8.1 |", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(suggested_php_line(c.constraint), c.line) << c.constraint;
}

TEST(OverviewChecks, MailInbox) {
    const std::vector<std::uint16_t> ports = {2525, 8025};
    sites::EnvMap env = {{"MAIL_MAILER", "smtp"}, {"MAIL_USERNAME", "${APP_NAME}"}, {"APP_NAME", "Shop Site"}};
    EXPECT_EQ(mail_inbox_check(env, ports, "shop", "shop.test"),
              make_check("mailInbox",
                         "Mail from this site goes to the Shop Site inbox (MAIL_USERNAME is ${APP_NAME}, which is Shop "
                         "Site), so it doesn't show under shop.test.",
                         "Use shop"));
    env["MAIL_FROM_ADDRESS"] = "hello@shop.test";
    EXPECT_FALSE(mail_inbox_check(env, ports, "shop", "shop.test"));
    EXPECT_FALSE(mail_inbox_check({{"MAIL_MAILER", "smtp"}, {"MAIL_USERNAME", "Shop"}}, ports, "shop", "shop.test"));
    EXPECT_FALSE(mail_inbox_check({{"MAIL_MAILER", "log"}}, ports, "shop", "shop.test"));
    EXPECT_FALSE(mail_inbox_check({{"MAIL_MAILER", "smtp"}, {"MAIL_HOST", "mail.example.com"}}, ports, "shop", "shop.test"));
    EXPECT_FALSE(mail_inbox_check({{"MAIL_MAILER", "smtp"}, {"MAIL_PORT", "1025"}}, ports, "shop", "shop.test"));
    EXPECT_EQ(mail_inbox_check({{"MAIL_MAILER", "smtp"}, {"MAIL_USERNAME", "null"}}, ports, "shop", "shop.test")->text,
              "Mail from this site goes to the Unsorted inbox (MAIL_USERNAME isn't set), so it doesn't show under "
              "shop.test.");
    EXPECT_EQ(mail_inbox_username({{"MAIL_MAILER", "smtp"}, {"MAIL_USERNAME", "a${B}c${D"}, {"B", "b"}}, ports), "abc${D");
    EXPECT_EQ(inbox_slug("--My  Shop!!2--"), "my-shop-2");
}

TEST(OverviewChecks, ProjectFileChecks) {
    project::ProjectMerge merge;
    merge.has_committed_file = true;
    EXPECT_FALSE(project_trust_check(merge, TrustChange::none));  // runs and sets nothing
    merge.env = {{"A", "1"}};
    EXPECT_EQ(project_trust_check(merge, TrustChange::none)->text,
              "wyvel.toml sets environment variables for this site. Trust this folder to use them.");
    merge.processes["queue"] = {};
    merge.services["mysql"] = {};
    merge.services["redis"] = {};
    EXPECT_EQ(project_trust_check(merge, TrustChange::none),
              make_check("projectTrust",
                         "wyvel.toml asks Quenlo to run 1 command and start 2 services, and sets environment variables "
                         "for this site. Trust this folder to use them.",
                         "Review"));
    merge.trust = project::TrustState::changed;
    EXPECT_EQ(project_trust_check(merge, TrustChange::env)->text,
              "wyvel.toml's environment variables changed. Look at them, then trust this folder again.");
    EXPECT_EQ(project_trust_check(merge, TrustChange::runs)->id, "projectChanged");
    merge.trust = project::TrustState::trusted;
    EXPECT_FALSE(project_trust_check(merge, TrustChange::none));

    merge.overrides = {{"php", "8.3", "8.4", false}, {"secure", "false", "true", true}, {"env.A", "1", "2", false},
                       {"node", "20", "22", false}};
    auto differs = project_differs_checks(merge, true, false);
    ASSERT_EQ(differs.size(), 2u);
    EXPECT_EQ(differs[0].text, "wyvel.toml asks for PHP 8.4; this site uses 8.3, set in Quenlo.");
    EXPECT_EQ(differs[0].fix, "Use wyvel.toml's");
    EXPECT_EQ(differs[0].about, (CheckAbout{"php", "8.4"}));
    EXPECT_EQ(differs[1].text, "wyvel.local.toml asks for HTTPS; this site has it off, set in Quenlo.");
    EXPECT_EQ(check_json(differs[1]).dump(),
              R"({"id":"projectDiffers","text":"wyvel.local.toml asks for HTTPS; this site has it off, set in Quenlo.","fix":"Use wyvel.local.toml's","about":{"key":"secure","shown":"true"}})");

    merge.services = {{"postgres", {std::string("17"), {}}}, {"redis", {}}, {"mail", {}}};
    merge.service_sources = {{"postgres", project::SettingSource::local}, {"redis", project::SettingSource::local}};
    const std::vector<services::ConfiguredService> configured = {{"mail", services::ServiceKind::mail, "1.31.4", true},
                                                                 {"redis", services::ServiceKind::redis, "7", false}};
    EXPECT_EQ(project_services_check(merge, configured),
              make_check("projectServices", "wyvel.local.toml asks for PostgreSQL 17 and Redis, which aren't running.",
                         "Apply"));
    merge.trust = project::TrustState::untrusted;
    EXPECT_FALSE(project_services_check(merge, configured));

    std::vector<project::ProjectProblem> problems = {{"php", "first."}, {"node", "second."}, {"x", "third."}};
    EXPECT_EQ(project_problems_check(problems)->text, "first. (2 more in Site settings)");
    EXPECT_EQ(project_problems_check(std::span(problems).first(1))->text, "first.");
    EXPECT_FALSE(project_problems_check({}));
}

TEST(EnvView, ValuesOnlyWhenSafeAndSameOnlyForOwnVariables) {
    sites::EnvMap env = {{"DB_HOST", "127.0.0.1"}, {"DB_PASSWORD", "x"}, {"MAIL_HOST", "user@host"}};
    auto entries = dotenv_entries(env, {{"DB_HOST", "db"}, {"DB_PASSWORD", "x"}});
    EXPECT_EQ(dotenv_json(entries).dump(),
              R"([{"key":"DB_HOST","value":"127.0.0.1","same":false},{"key":"DB_PASSWORD","same":true},{"key":"MAIL_HOST"}])");
}

TEST(OverviewProbes, PortStatesAndCertificateExpiry) {
    engine::Engine engine;
    EXPECT_FALSE(port_state_changed(engine, 8000, false));  // no table, nothing to change
    engine.port_states = std::make_shared<site_processes::PortStates>();
    EXPECT_TRUE(port_state_changed(engine, 8000, false));
    EXPECT_FALSE(port_state_changed(engine, 8000, false));
    EXPECT_TRUE(port_state_changed(engine, 8000, true));
    engine.port_states->keep_only({});
    EXPECT_TRUE(port_state_changed(engine, 8000, true));

    // Something listening on [::1] only still answers.
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto port = ntohs(address.sin6_port);
    EXPECT_TRUE(port_answers(port, std::chrono::milliseconds(300)));
    ::close(listener);
    EXPECT_FALSE(port_answers(port, std::chrono::milliseconds(300)));

    testing::TempFolder temp;
    write(temp / "shop.test.expires", " 1700000000\n");
    write(temp / "bad.test.expires", "soon");
    EXPECT_EQ(cert_expiry_secs(temp.path(), "shop.test"), 1700000000);
    EXPECT_FALSE(cert_expiry_secs(temp.path(), "bad.test"));
    EXPECT_FALSE(cert_expiry_secs(temp.path(), "none.test"));
}

} // namespace
} // namespace wyvel::overview
