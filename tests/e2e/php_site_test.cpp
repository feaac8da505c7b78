// A PHP site whose composer.json asks for another line than the default: the daemon serves it
// with the installed line that fits, and its extension check names what the line lacks. And the
// IDE breakpoints of PHP sites whose line has Xdebug on, shown in the state as PhpStorm sets them.
#include "tests/support/eventually.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <signal.h>
#include <thread>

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
              R"({"require": {"php": "~8.2.0", "ext-imap": "*", "ext-json": "*", "ext-nosuchthing": "*", "ext-xdebug": "*"}})");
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
    EXPECT_EQ(report["required"], json({"imap", "json", "nosuchthing", "xdebug"}));
    // 8.2 here is the system's packaged PHP: a module Quenlo's builds carry comes from a package.
    EXPECT_EQ(report["missing"],
              json::parse(R"([{"name": "imap", "fix": "olderBuild", "text": "PHP 8.2 here comes from this system's packages, and the one with imap isn't installed. Install it with `sudo apt-get install php8.2-imap`, then restart the site."},
                              {"name": "nosuchthing", "fix": "notInWyvelBuild", "text": "No PHP version in Quenlo has nosuchthing yet."},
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

std::string workspace(int breakpoints) {
    std::string list;
    for (int i = 0; i < breakpoints; ++i)
        list += R"(<line-breakpoint enabled="true" type="php"><url>file://$PROJECT_DIR$/public/index.php</url><line>)" +
                std::to_string(i) + "</line></line-breakpoint>";
    return R"(<?xml version="1.0" encoding="UTF-8"?><project version="4"><component name="XDebuggerManager">)"
           "<breakpoint-manager><breakpoints>" + list + "</breakpoints></breakpoint-manager></component></project>\n";
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A path keeps the script it resolved to only while that very file stands: a script rewritten,
// removed, or reached through a link that now leads out of the site is looked at again.
// PHP's workers run in the site's folder, so a data folder given relative to where the daemon
// started must reach them whole.
TEST_F(PhpSite, ADataFolderGivenRelativeStillServesPhp) {
    const auto home = work.path() / "home";
    TestDaemon daemon(DaemonOptions{
        .home = home,
        .env = {{"WYVEL_HOME", fs::relative(home, fs::current_path()).string()}},
        .config = "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(daemon.healthy());
    const auto answer = visit(daemon, "app.test");
    EXPECT_TRUE(answer.ends_with("8.2\n200")) << answer;
}

TEST_F(PhpSite, ScriptsChangedBetweenRequestsAreFoundAgain) {
    auto daemon = start("8.2");
    const fs::path root = sites / "app" / "public";
    const auto port = std::to_string(daemon->http_port());
    auto get = [&](const std::string& path) {
        Child c({{"/usr/bin/curl", "-sS", "--max-time", "30", "-w", " %{http_code}", "--resolve",
                  "app.test:" + port + ":127.0.0.1", "http://app.test:" + port + path},
                 {}});
        c.wait(40s);
        return c.out();
    };
    const fs::path outside = work.path() / "outside";
    write(outside / "index.php", "<?php echo 'outside';");
    struct Step {
        std::function<void()> change;
        std::string path;
        std::string answer;
    } steps[] = {
        {[&] { write(root / "page.php", "<?php echo 'one';"); }, "/page.php", "one 200"},
        {[&] { write(root / "page.php", "<?php echo 'two';"); }, "/page.php", "two 200"},
        {[&] { fs::remove(root / "page.php"); }, "/page.php", "8.2 200"},
        {[&] { write(root / "docs" / "index.php", "<?php echo 'docs';"); }, "/docs/", "docs 200"},
        {[&] {
             fs::remove_all(root / "docs");
             fs::create_directory_symlink(outside, root / "docs");
         },
         "/docs/", " 404"},
    };
    for (const auto& step : steps) {
        step.change();
        // Twice: the second request is the one a kept resolution would answer.
        for (int i = 0; i < 2; ++i) {
            const auto answer = get(step.path);
            EXPECT_TRUE(answer.ends_with(step.answer)) << step.path << ": " << answer;
        }
    }
}

TEST_F(PhpSite, SettingsFilesRemovedBetweenRequestsAreWrittenAgainByTheNext) {
    auto daemon = start("8.2");
    const fs::path home = work.path() / "home";
    const fs::path ini = home / "generated" / "php" / "8.2" / "php.ini";
    const fs::path custom = home / "php" / "conf.d" / "custom.ini";
    // The first requests write the line's files; the later ones find them kept.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(visit(*daemon, "app.test"), "8.2\n200");
    ASSERT_TRUE(fs::exists(ini));
    ASSERT_TRUE(fs::exists(custom));

    fs::remove(ini);
    fs::remove_all(custom.parent_path());
    EXPECT_EQ(visit(*daemon, "app.test"), "8.2\n200");
    EXPECT_TRUE(fs::exists(ini));
    EXPECT_TRUE(fs::exists(custom));

    // A file that is there but isn't what the daemon wrote is put right too.
    write(ini, "memory_limit = 1\n");
    EXPECT_EQ(visit(*daemon, "app.test"), "8.2\n200");
    std::ifstream in(ini);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("memory_limit = "), std::string::npos);
    EXPECT_EQ(text.find("memory_limit = 1\n"), std::string::npos) << text;
}

TEST_F(PhpSite, BreakpointsSetInPhpStormShowInTheStateWhileXdebugIsOn) {
    write(sites / "app" / ".idea" / "workspace.xml", workspace(1));
    // Pinned to a line without Xdebug: its breakpoints are never read.
    write(sites / "pinned" / "index.php", "<?php echo 1;");
    write(sites / "pinned" / ".idea" / "workspace.xml", workspace(3));
    TestDaemon daemon(DaemonOptions{
        .home = work.path() / "home",
        .config = "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() +
                  "]\n[xdebug]\nversions = [\"8.2\"]\n[sites.pinned]\nruntime_version = \"8.3\"\n"});
    ASSERT_TRUE(daemon.healthy());
    auto site = [&](const std::string& name) {
        const auto state = json::parse(daemon.call("GET", "/v1/state").body);
        for (const auto& entry : state["sites"])
            if (entry["id"] == name) return entry;
        return json();
    };
    auto breakpoints_of = [&](const std::string& name) {
        const auto entry = site(name);
        return entry.is_object() ? entry.value("breakpoints", 0) : -1;
    };
    // Asking through the state is what keeps a folder watched.
    ASSERT_TRUE(eventually([&] { return breakpoints_of("app") == 1; }, 10s)) << site("app").dump();
    EXPECT_EQ(site("app")["ideBreakpoints"], true);

    auto events = daemon.follow_events(30s);
    const auto before = count_of(events->out(), "event: state");
    write(sites / "app" / ".idea" / "workspace.xml", workspace(2));
    ASSERT_TRUE(eventually([&] { return count_of(events->out(), "event: state") > before; }, 10s)) << events->out();
    ASSERT_TRUE(eventually([&] { return breakpoints_of("app") == 2; }, 10s)) << site("app").dump();
    // Unedited, the file sends nothing more.
    const auto seen = count_of(events->out(), "event: state");
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(count_of(events->out(), "event: state"), seen) << events->out();
    EXPECT_EQ(breakpoints_of("pinned"), 0) << site("pinned").dump();
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(PhpSite, ASitePinsItsLineAndTheDefaultLineIsInstalledBeforeItIsSaved) {
    auto daemon = start("8.3");
    auto post = [&](const std::string& path, const json& body) {
        auto answer = daemon->call("POST", path, body.dump());
        return std::pair{answer.status, answer.status == 200 ? answer.body : json::parse(answer.body).value("error", "")};
    };
    using Result = std::pair<int, std::string>;
    const auto config = daemon->home() / "config.toml";
    const std::string ok = R"({"ok":true})";

    EXPECT_EQ(post("/v1/sites/app/runtime", {{"version", "7.4"}}),
              (Result{400, "PHP 7.4 isn't offered. Use one of 8.6, 8.5, 8.4, 8.3, 8.2, 8.1, 8.0."}));
    EXPECT_EQ(post("/v1/sites/app/runtime", {{"runtime", "Node"}, {"version", "v22"}}),
              (Result{400, "Node v22 isn't a major version"}));
    EXPECT_EQ(post("/v1/sites/app/runtime", {{"runtime", "Go"}, {"version", "1.23"}}), (Result{400, "Go 1.23 isn't offered"}));
    EXPECT_EQ(post("/v1/sites/app/runtime", {{"runtime", "Ruby"}, {"version", "3.1"}}), (Result{400, "Ruby 3.1 isn't offered"}));
    // Any other runtime name is taken as it stands, but its version still can't become a path.
    EXPECT_EQ(post("/v1/sites/app/runtime", {{"runtime", "node"}, {"version", "../x"}}),
              (Result{400, "../x isn't a version name."}));
    EXPECT_EQ(post("/v1/sites/nope/runtime", {{"version", "8.2"}}).first, 404);
    EXPECT_EQ(slurp(config).find("runtime_version"), std::string::npos) << slurp(config);

    // A preview line could be a site's own, but one this computer can't run is refused with what
    // would bring it rather than saved to fail later.
    const auto preview = post("/v1/sites/app/runtime", {{"version", "8.6"}});
    EXPECT_EQ(preview.first, 400);
    EXPECT_TRUE(preview.second.starts_with("PHP 8.6 isn't on this computer: it needs the packages php8.6-cli and php8.6-cgi"))
        << preview.second;
    EXPECT_EQ(slurp(config).find("runtime_version"), std::string::npos) << slurp(config);
    EXPECT_EQ(post("/v1/sites/app/runtime", {{"version", "8.2"}}), (Result{200, ok}));
    EXPECT_NE(slurp(config).find("runtime_version = \"8.2\""), std::string::npos) << slurp(config);
    EXPECT_EQ(post("/v1/sites/app/runtime", json::object()), (Result{200, ok}));
    EXPECT_EQ(slurp(config).find("runtime_version"), std::string::npos) << slurp(config);

    EXPECT_EQ(post("/v1/php/default", {{"version", "8.6"}}),
              (Result{400, "PHP 8.6 is a preview, so it can't be the default. Pin it to a site on its Site settings instead."}));
    EXPECT_EQ(post("/v1/php/default", {{"version", "9.0"}}), (Result{400, "PHP 9.0 isn't available"}));
    // Nothing can bring 8.4 here: it is refused with the packages that would, and the default stays.
    const auto unavailable = post("/v1/php/default", {{"version", "8.4"}});
    EXPECT_EQ(unavailable.first, 400);
    EXPECT_TRUE(unavailable.second.starts_with("PHP 8.4 isn't on this computer")) << unavailable.second;
    EXPECT_NE(slurp(config).find("php_version = \"8.3\""), std::string::npos) << slurp(config);
    // The packaged line is linked, then saved; the site follows it.
    EXPECT_EQ(post("/v1/php/default", {{"version", "8.2"}}), (Result{200, ok}));
    EXPECT_NE(slurp(config).find("php_version = \"8.2\""), std::string::npos) << slurp(config);
    EXPECT_TRUE(fs::exists(daemon->home() / "runtimes" / "php" / "8.2" / "php-cgi"));
    EXPECT_EQ(visit(*daemon, "app.test"), "8.2\n200");
}

TEST_F(PhpSite, ANewPinRestartsTheSitesRunningProcesses) {
    // Each start of the worker notes its pid; the stopped one never starts.
    const std::string worker = "echo $$ >> started.txt; exec sleep 300";
    TestDaemon daemon(DaemonOptions{
        .home = work.path() / "home",
        .config = "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() + "]\n" +
                  "[[sites.app.processes]]\nid = \"worker\"\nname = \"Worker\"\ncommand = " + json(worker).dump() +
                  "\nkeep_running = true\n" +
                  "[[sites.app.processes]]\nid = \"idle\"\nname = \"Idle\"\ncommand = \"echo idle >> idle.txt\"\n"});
    ASSERT_TRUE(daemon.healthy());
    const auto started = sites / "app" / "started.txt";
    auto pids = [&] {
        std::ifstream in(started);
        std::vector<int> out;
        for (int pid = 0; in >> pid;) out.push_back(pid);
        return out;
    };
    ASSERT_TRUE(eventually([&] { return pids().size() == 1; }, 10s)) << "the kept worker didn't start";

    auto pinned = daemon.call("POST", "/v1/sites/app/runtime", R"({"version": "8.2"})");
    ASSERT_EQ(pinned.status, 200) << pinned.body;
    ASSERT_TRUE(eventually([&] { return pids().size() == 2; }, 10s)) << "the worker wasn't started again";
    EXPECT_TRUE(eventually([&] { return ::kill(pids()[0], 0) != 0; }, 5s)) << "the old worker still runs";
    EXPECT_EQ(::kill(pids()[1], 0), 0);
    EXPECT_FALSE(fs::exists(sites / "app" / "idle.txt"));
    ::kill(pids()[1], SIGTERM);
}

// An Octane site on FrankenPHP starts with the daemon's copy of Octane's Caddyfile, which binds
// its server to loopback only.
TEST_F(PhpSite, OctaneOnFrankenPhpStartsWithALoopbackCaddyfile) {
    // The site's artisan stands in for Octane: it answers every request with its arguments.
    write(sites / "fast" / "artisan",
          "<?php\n$args = implode(' ', array_slice($argv, 1));\n"
          "$s = stream_socket_server('tcp://127.0.0.1:' . getenv('PORT'));\n"
          "while ($c = @stream_socket_accept($s, -1)) {\n  fread($c, 8192);\n"
          "  fwrite($c, \"HTTP/1.0 200 OK\\r\\nContent-Length: \" . strlen($args) . \"\\r\\n\\r\\n\" . $args);\n"
          "  fclose($c);\n}\n");
    const std::string stub = "{\r\n\t{$CADDY_GLOBAL_OPTIONS}\r\n\tadmin localhost:{$CADDY_SERVER_ADMIN_PORT}\r\n}\r\n"
                             "{$CADDY_GLOBAL_OPTIONS}\r\n";
    write(sites / "fast" / "vendor" / "laravel" / "octane" / "src" / "Commands" / "stubs" / "Caddyfile", stub);
    auto daemon = start("8.2");
    const auto answer = visit(*daemon, "fast.test");
    const auto caddyfile = work.path() / "home" / "generated" / "octane" / "fast" / "Caddyfile";
    EXPECT_NE(answer.find("octane:start --server=frankenphp --host=127.0.0.1 --port="), std::string::npos) << answer;
    EXPECT_NE(answer.find(" --caddyfile=" + caddyfile.string() + "\n200"), std::string::npos) << answer;
    EXPECT_EQ(wyvel::testing::read_file(caddyfile),
              "{\r\n\t{$CADDY_GLOBAL_OPTIONS}\n\tdefault_bind 127.0.0.1\r\n\tadmin localhost:{$CADDY_SERVER_ADMIN_PORT}\r\n}\r\n"
              "{$CADDY_GLOBAL_OPTIONS}\r\n");
}

} // namespace
} // namespace wyvel::e2e
