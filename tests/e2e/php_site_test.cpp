// A PHP site whose composer.json asks for another line than the default: the daemon serves it
// with the installed line that fits, and its extension check names what the line lacks.
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool has_php() { return fs::exists("/usr/bin/php-cgi8.2") && fs::exists("/usr/bin/php8.2"); }

class PhpSite : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
        sites = work.path() / "Sites";
        write(sites / "app" / "composer.json",
              R"({"require": {"php": "~8.2.0", "ext-json": "*", "ext-nosuchthing": "*", "ext-xdebug": "*"}})");
        write(sites / "app" / "public" / "index.php", "<?php echo PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION;");
        write(sites / "plain" / "index.html", "<p>plain</p>");
        write(sites / "fast" / "artisan", "<?php");
        write(sites / "pool" / "artisan", "<?php");
    }

    std::unique_ptr<TestDaemon> start(const std::string& default_php) {
        // Two Laravel sites under Octane, one on FrankenPHP.
        auto daemon = std::make_unique<TestDaemon>(DaemonOptions{
            .home = work.path() / "home",
            .config = "php_version = " + json(default_php).dump() + "\nparked = [" + json(sites.string()).dump() +
                      "]\n[sites.fast]\noctane = \"frankenphp\"\n[sites.pool]\noctane = \"swoole\"\n"});
        EXPECT_TRUE(daemon->healthy());
        return daemon;
    }

    std::string visit(const TestDaemon& daemon, const std::string& host) {
        const auto port = std::to_string(daemon.http_port());
        Child c({{"/usr/bin/curl", "-sS", "--max-time", "30", "-w", "\n%{http_code}", "--resolve",
                  host + ":" + port + ":127.0.0.1", "http://" + host + ":" + port + "/"},
                 {}});
        c.wait(40s);
        return c.out();
    }

    TempFolder work;
    fs::path sites;
};

TEST_F(PhpSite, ComposerPicksTheInstalledLineAndTheCheckNamesWhatItLacks) {
    {
        // A first daemon whose default is 8.2 installs that line on the first visit.
        auto first = start("8.2");
        EXPECT_EQ(visit(*first, "app.test"), "8.2\n200");
    }
    // Default 8.4 doesn't fit ~8.2.0; the installed 8.2 serves the site instead of an install of 8.4.
    auto daemon = start("8.4");
    EXPECT_EQ(visit(*daemon, "app.test"), "8.2\n200");

    auto checked = daemon->call("GET", "/v1/sites/app/extensions");
    ASSERT_EQ(checked.status, 200) << checked.body;
    const auto report = json::parse(checked.body);
    EXPECT_EQ(report["site"], "app");
    EXPECT_EQ(report["php"], "8.2");
    EXPECT_EQ(report["required"], json({"json", "nosuchthing", "xdebug"}));
    EXPECT_EQ(report["missing"],
              json::parse(R"([{"name": "nosuchthing", "fix": "notInWyvelBuild", "text": "No PHP version in Quenlo has nosuchthing yet."},
                              {"name": "xdebug", "fix": "turnOn", "text": "Turn Xdebug on for PHP 8.2 on the Runtimes screen."}])"))
        << checked.body;
    EXPECT_EQ(nlohmann::ordered_json::parse(checked.body).begin().key(), "site");

    auto plain = daemon->call("GET", "/v1/sites/plain/extensions");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(json::parse(plain.body)["error"], "plain.test isn't a PHP site, so it has no PHP extensions to check.");
    auto fast = daemon->call("GET", "/v1/sites/fast/extensions");
    EXPECT_EQ(fast.status, 400);
    EXPECT_EQ(json::parse(fast.body)["error"], "fast.test runs on Octane with FrankenPHP. Extensions come from "
                                               "FrankenPHP's build, so Quenlo doesn't check them.");
    // An Octane site on another server is checked; without composer files it asks for nothing.
    auto pool = daemon->call("GET", "/v1/sites/pool/extensions");
    EXPECT_EQ(pool.status, 200) << pool.body;
    EXPECT_EQ(pool.body, R"({"site":"pool","php":"8.4","required":[],"missing":[]})");
    EXPECT_EQ(daemon->call("GET", "/v1/sites/nope/extensions").status, 404);
}

} // namespace
} // namespace wyvel::e2e
