// The PHP, Xdebug and runtime-default routes against the real daemon and this system's PHP 8.2:
// the limits reach the php.ini the servers and command-line runs read, the servers that ran with
// old settings are stopped, Xdebug is turned on from the packaged module, and the command-line
// record runs PHP and a Composer fetched from a stand-in server.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using Result = std::pair<int, std::string>;

// Replaces the whole file and creates its missing parent folders, so a test can lay out a site or
// a runtime in one call. Binary mode keeps the bytes as given, which the Composer digest depends
// on.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string instead of failing. The scan in php_servers
// needs this, because /proc holds entries that aren't processes and a process may exit between the
// listing and the read.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Both programs are needed: php-cgi answers the page visits and php runs the command-line records.
bool has_php() { return fs::exists("/usr/bin/php-cgi8.2") && fs::exists("/usr/bin/php8.2"); }
bool has_xdebug() { return fs::exists("/usr/lib/php/20220829/xdebug.so"); }

// The php-cgi processes running from the daemon's PHP folders: "plain" or "debug" by their ini.
std::vector<std::string> php_servers(const fs::path& home) {
    std::vector<std::string> out;
    const auto runtimes = (home / "runtimes" / "php").string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // The arguments in cmdline are separated by NUL bytes, which std::string keeps, so the
        // searches below cover all the arguments and not just the first.
        const auto cmdline = slurp(entry.path() / "cmdline");
        // The command line must start with this home's PHP folder, so a php-cgi from the system or
        // from another daemon's home doesn't count. The second check drops command-line php
        // started from the same folder. An unreadable or empty cmdline gives npos, which is also
        // not 0, and is skipped.
        if (cmdline.find(runtimes) != 0 || cmdline.find("php-cgi") == std::string::npos) continue;
        out.push_back(cmdline.find("/debug/php.ini") != std::string::npos ? "debug" : "plain");
    }
    // A server is a master and its one worker, both with the same command line.
    std::sort(out.begin(), out.end());
    // unique drops neighbouring repeats only, hence the sort before it: debug, debug, plain, plain
    // becomes debug, plain. The result tells which kinds run, not how many of each.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Each test gets its own folder, publisher and daemon. SetUp prepares the files and routes but
// leaves the daemon off, so a test can still change a route or plant a file before it calls
// start().
class PhpRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
        sites_ = work_.path() / "Sites";
        // The page reports the memory limit in force and the site name PHP was given, with a dash
        // when there is none. A visit under the default limits therefore reads "512M shop".
        write(sites_ / "shop" / "index.php", "<?php echo ini_get('memory_limit'), ' ', getenv('WYVEL_SITE') ?: '-';");
        // The empty file is there to make the src folder exist, for the test that asks from a
        // site's subfolder.
        write(sites_ / "shop" / "src" / ".keep", "");
        // This folder lies inside shop and is also linked as a site of its own in start(), which
        // gives the nested pair that the deepest-folder check needs.
        write(sites_ / "shop" / "admin" / "index.html", "admin");
        publisher_.route("/download/latest-stable/composer.phar", wyvel::testing::ok_reply(phar_));
        // sha256sum takes a path, so the script is also written to disk. The digest is computed
        // from the same text the publisher serves, and the two must stay in step or the download
        // would be refused.
        const auto served = work_.path() / "composer.phar";
        write(served, phar_);
        publisher_.route("/download/latest-stable/composer.phar.sha256",
                         wyvel::testing::ok_reply(wyvel::testing::sha256sum(served) + "  composer.phar\n"));
        // The daemon finds this file through WYVEL_PUBLISHERS, which sends its Composer requests
        // to the local publisher.
        write(work_.path() / "publishers.json", json{{"origins", {{"composer", publisher_.origin()}}}}.dump());
    }

    // extra_config lands after the [sites.shop.env] header, so a bare key passed here would become
    // one of the site's variables; other settings need their own table header. The paths go
    // through json dump to get quotes and escapes. B_VAR is written before A_VAR so that the name
    // order checked later can't come from the order in the file.
    void start(const std::string& extra_config = "") {
        daemon_.emplace(DaemonOptions{
            .home = work_.path() / "home",
            .env = {{"WYVEL_PUBLISHERS", (work_.path() / "publishers.json").string()}},
            .config = "php_version = \"8.2\"\nparked = [" + json(sites_.string()).dump() + "]\n" +
                      "[[links]]\nname = \"admin\"\npath = " + json((sites_ / "shop" / "admin").string()).dump() +
                      "\n[sites.shop.env]\nB_VAR = \"2\"\nA_VAR = \"1\"\n" + extra_config});
        ASSERT_TRUE(daemon_->healthy());
    }

    // Gives the status with the whole body on 200, and otherwise with the text of the "error"
    // member, so that a refusal can be compared in one expression.
    Result post(const std::string& path, const std::string& body = "") {
        auto answer = daemon_->call("POST", path, body);
        if (answer.status == 200) return {200, answer.body};
        // With exceptions turned off, a body that isn't JSON parses to a discarded value. That
        // isn't an object, so the raw body is returned and shows up in the failed comparison.
        auto parsed = json::parse(answer.body, nullptr, false);
        return {answer.status, parsed.is_object() ? parsed.value("error", answer.body) : answer.body};
    }

    // curl's --resolve points shop.test at loopback without any DNS, while the request still
    // carries the site's name as its host. curl gives up after 30 seconds, before the 40 second
    // wait ends.
    std::string visit(const std::string& query = "") {
        const auto port = std::to_string(daemon_->http_port());
        Child c({{"/usr/bin/curl", "-sS", "--max-time", "30", "--resolve", "shop.test:" + port + ":127.0.0.1",
                  "http://shop.test:" + port + "/" + query},
                 {}});
        c.wait(40s);
        return c.out();
    }

    fs::path config() const { return daemon_->home() / "config.toml"; }

    TempFolder work_;
    fs::path sites_;
    wyvel::testing::Publisher publisher_;
    // A plain PHP script is enough, since PHP runs whatever file it is handed: with the argument
    // install it prints "Composer install" and a newline.
    const std::string phar_ = "<?php echo 'Composer ', $argv[1] ?? '', \"\\n\";";
    // Declared last, so it is destroyed first, while the work folder and the publisher the daemon
    // uses still exist. It stays empty until start().
    std::optional<TestDaemon> daemon_;
};

const std::string ok = R"({"ok":true})";

TEST_F(PhpRoutes, LimitsAreCheckedSavedAndServedAfterTheServersStop) {
    start();
    auto body = [](const std::string& memory, const std::string& upload) {
        return json{{"memoryLimit", memory}, {"uploadMax", upload}, {"maxExecutionTime", 30}}.dump();
    };
    const auto before = slurp(config());
    // Both values are bad here and the answer names the memory limit, so that one is checked
    // first.
    EXPECT_EQ(post("/v1/php/settings", body("512MB", "x")), (Result{400, "Memory limit 512MB isn't a size like 512M"}));
    EXPECT_EQ(post("/v1/php/settings", body("abc", "x")), (Result{400, "Memory limit abc isn't a size like 512M"}));
    // Memory may be -1, PHP's way of saying no limit; the same value is refused for uploads.
    EXPECT_EQ(post("/v1/php/settings", body("-1", "-1")), (Result{400, "Upload size -1 isn't a size like 100M"}));
    EXPECT_EQ(post("/v1/php/settings", body("1G", "5 12M")), (Result{400, "Upload size 5 12M isn't a size like 100M"}));
    // PHP reads one suffix letter only.
    EXPECT_EQ(post("/v1/php/settings", body("2KMg", "1M")), (Result{400, "Memory limit 2KMg isn't a size like 512M"}));
    EXPECT_EQ(post("/v1/php/settings", body("1G", "64kK")), (Result{400, "Upload size 64kK isn't a size like 100M"}));
    // A value of the wrong type or below zero is turned away with 422, apart from the 400 for a
    // badly written size.
    EXPECT_EQ(post("/v1/php/settings", R"({"maxExecutionTime":-1})").first, 422);
    EXPECT_EQ(post("/v1/php/settings", R"({"memoryLimit":null})").first, 422);
    // Several refused requests carried a valid memory limit, so this also shows that nothing is
    // saved in part.
    EXPECT_EQ(slurp(config()), before);

    // The visit starts a server with the old limits. Without it there would be nothing for the
    // settings change to stop.
    EXPECT_EQ(visit(), "512M shop");
    EXPECT_EQ(php_servers(daemon_->home()), std::vector<std::string>{"plain"});
    EXPECT_GE(json::parse(daemon_->call("GET", "/v1/state").body)["runningCount"], 1);
    // Outer spaces and a small suffix letter are accepted and kept as typed, in the config, the
    // ini and the state alike.
    EXPECT_EQ(post("/v1/php/settings", body(" 256M ", "64m")), (Result{200, ok}));
    const auto saved = slurp(config());
    EXPECT_NE(saved.find("[php_settings]\nmemoryLimit = \" 256M \"\nuploadMax = \"64m\"\nmaxExecutionTime = 30\n"),
              std::string::npos)
        << saved;
    // The master is waited for; its worker may take a moment longer to leave on a busy machine.
    EXPECT_TRUE(eventually([&] { return php_servers(daemon_->home()).empty(); }, 10s));
    // The old server is gone, so this visit starts one that reads the new ini. PHP drops the
    // spaces around the unquoted value, and the page shows 256M.
    EXPECT_EQ(visit(), "256M shop");
    const auto ini = slurp(daemon_->home() / "generated" / "php" / "8.2" / "php.ini");
    // One upload limit sets two PHP limits: post_max_size gets the same 64m, since a smaller one
    // would stop the upload first.
    EXPECT_NE(ini.find("; Generated by Quenlo. Changes are overwritten; use conf.d/*.ini next to this file.\n"
                       "memory_limit =  256M \nupload_max_filesize = 64m\npost_max_size = 64m\nmax_execution_time = 30\n"),
              std::string::npos)
        << ini;
    const auto state = json::parse(daemon_->call("GET", "/v1/state").body);
    EXPECT_EQ(state["phpSettings"], json({{"memoryLimit", " 256M "}, {"uploadMax", "64m"}, {"maxExecutionTime", 30}}));

    // A limit left out takes its default, not the value in force.
    EXPECT_EQ(post("/v1/php/settings", R"({"uploadMax":"8M"})"), (Result{200, ok}));
    EXPECT_EQ(json::parse(daemon_->call("GET", "/v1/state").body)["phpSettings"],
              json({{"memoryLimit", "512M"}, {"uploadMax", "8M"}, {"maxExecutionTime", 120}}));
}

TEST_F(PhpRoutes, LinesInstallAndDefaultsNeedAVersionTheKindOffers) {
    start();
    EXPECT_EQ(post("/v1/php/9.9/install"), (Result{500, "PHP 9.9 isn't supported"}));
    // The encoded slash keeps "..%2Fx" a single path segment, so it reaches the install route as
    // the version "../x" and must be refused there, before it could name a folder.
    EXPECT_EQ(post("/v1/php/..%2Fx/install"), (Result{500, "PHP ../x isn't supported"}));
    EXPECT_EQ(post("/v1/php/8.2/install"), (Result{200, ok}));
    EXPECT_TRUE(fs::exists(daemon_->home() / "runtimes" / "php" / "8.2" / "php-cgi"));

    EXPECT_EQ(post("/v1/php/default", "{}"), (Result{400, "version is required"}));
    // The version is looked for before the kind, so even an unknown kind gets this answer.
    for (const auto* kind : {"PHP", "Deno", "nope"})
        EXPECT_EQ(post(std::string("/v1/runtimes/") + kind + "/default", "{}"), (Result{400, "version is required"}));
    // With a version given, the kind is checked next. Its spelling must match exactly: "node" is
    // unknown here, while "Node" is accepted below.
    const std::pair<std::string, Result> refusals[] = {
        {"Deno", {400, "Unknown runtime Deno"}},
        {"node", {400, "Unknown runtime node"}},
        {"Go", {400, "Go 1.23 isn't offered"}},
        {"Ruby", {400, "Ruby 1.23 isn't offered"}},
        {"Python", {400, "Python 1.23 isn't offered"}},
    };
    for (const auto& [kind, want] : refusals)
        EXPECT_EQ(post("/v1/runtimes/" + kind + "/default", R"({"version":"1.23"})"), want) << kind;
    // A preview has its own refusal, because it can still be pinned to a site; 7.4 is simply not
    // available.
    EXPECT_EQ(post("/v1/runtimes/PHP/default", R"({"version":"8.6"})"),
              (Result{400, "PHP 8.6 is a preview, so it can't be the default. Pin it to a site on its Site settings instead."}));
    EXPECT_EQ(post("/v1/runtimes/PHP/default", R"({"version":"7.4"})"), (Result{400, "PHP 7.4 isn't available"}));
    EXPECT_EQ(post("/v1/runtimes/PHP/default", R"({"version":"8.2","runtime":"Node"})"), (Result{200, ok}));

    // An installed line becomes the default at once; the body's runtime is not read.
    write(daemon_->home() / "runtimes" / "node" / "22" / "bin" / "node", "#!/bin/sh\necho v22.1.0\n");
    fs::permissions(daemon_->home() / "runtimes" / "node" / "22" / "bin" / "node", fs::perms::owner_all);
    EXPECT_EQ(post("/v1/runtimes/Node/default", R"({"version":"22","runtime":"Go"})"), (Result{200, ok}));
    EXPECT_NE(slurp(config()).find("node_version = \"22\""), std::string::npos) << slurp(config());
    // The body named Go while the path named Node, so a go_version key here would mean the body
    // had been followed.
    EXPECT_EQ(slurp(config()).find("go_version"), std::string::npos) << slurp(config());
    // Each kind has its own key.
    write(daemon_->home() / "runtimes" / "go" / "1.25" / "go" / "bin" / "go", "");
    // Go and Ruby keep their program one folder deeper than Node does, and an empty file in that
    // place is enough for the line to count as installed.
    write(daemon_->home() / "runtimes" / "ruby" / "3.4" / "ruby" / "bin" / "ruby", "");
    EXPECT_EQ(post("/v1/runtimes/Go/default", R"({"version":"1.25"})"), (Result{200, ok}));
    EXPECT_EQ(post("/v1/runtimes/Ruby/default", R"({"version":"3.4"})"), (Result{200, ok}));
    const auto saved = slurp(config());
    EXPECT_NE(saved.find("go_version = \"1.25\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("ruby_version = \"3.4\""), std::string::npos) << saved;
    // Node's key must outlive the two later saves, which shows that setting one default keeps the
    // others.
    EXPECT_NE(saved.find("node_version = \"22\""), std::string::npos) << saved;
    const auto state = json::parse(daemon_->call("GET", "/v1/state").body);
    // Starts false, so a missing Node 22 entry fails the check just as one without the mark does.
    bool node_default = false;
    for (const auto& entry : state["runtimes"])
        if (entry["name"] == "Node" && entry["version"] == "22") node_default = entry.value("isDefault", false);
    EXPECT_TRUE(node_default) << state["runtimes"].dump();
}

TEST_F(PhpRoutes, XdebugTurnsOnFromThePackagedModuleAndItsSettingsStopTheDebugServers) {
    if (!has_xdebug()) GTEST_SKIP() << "php8.2-xdebug is missing";
    start();
    const auto before = slurp(config());
    // The port is bad too, but the mode is reported first. Mode names are in small letters, so
    // "Trace" is refused.
    EXPECT_EQ(post("/v1/xdebug/settings", R"({"modes":["debug","Trace"],"port":80})"), (Result{400, "Trace isn't an Xdebug mode"}));
    EXPECT_EQ(post("/v1/xdebug/settings", R"({"port":1023})"), (Result{400, "Choose a port from 1024 up"}));
    // 65536 is one above the highest port number and gets 422, while 1023 is a real port and gets
    // the 400 with advice.
    EXPECT_EQ(post("/v1/xdebug/settings", R"({"port":65536})").first, 422);
    EXPECT_EQ(post("/v1/php/8.6/xdebug", R"({"enabled":true})"),
              (Result{400, "Xdebug isn't available for PHP 8.6 previews yet."}));
    EXPECT_EQ(post("/v1/php/8.2/xdebug", "{}").first, 422);
    EXPECT_EQ(slurp(config()), before);

    // Turning off a line that isn't on still saves the section; a preview line may be turned off.
    EXPECT_EQ(post("/v1/php/8.6/xdebug", R"({"enabled":false})"), (Result{200, ok}));
    EXPECT_EQ(post("/v1/php/8.2/xdebug", R"({"enabled":true})"), (Result{200, ok}));
    // Turning on a line that is already on succeeds and must not list it twice, which the check of
    // versions below would catch.
    EXPECT_EQ(post("/v1/php/8.2/xdebug", R"({"enabled":true})"), (Result{200, ok}));
    EXPECT_TRUE(fs::exists(daemon_->home() / "runtimes" / "php" / "8.2" / "xdebug.so"));
    auto xdebug = [&] { return json::parse(daemon_->call("GET", "/v1/state").body)["xdebug"]; };
    EXPECT_EQ(xdebug()["versions"], json({"8.2"}));

    // A trigger starts a server with Xdebug beside the plain one; a settings change stops only it.
    EXPECT_EQ(visit(), "512M shop");
    EXPECT_EQ(visit("?XDEBUG_SESSION=1"), "512M shop");
    EXPECT_EQ(php_servers(daemon_->home()), (std::vector<std::string>{"debug", "plain"}));
    // The versions in this body are ignored: the list stays at 8.2, because it changes through the
    // per-version route.
    EXPECT_EQ(post("/v1/xdebug/settings", R"({"versions":["8.4"],"modes":["profile"],"port":9100,"cli":false})"),
              (Result{200, ok}));
    EXPECT_EQ(xdebug(), json({{"versions", {"8.2"}}, {"modes", {"profile"}}, {"port", 9100}, {"cli", false}}));
    EXPECT_EQ(php_servers(daemon_->home()), std::vector<std::string>{"plain"});
    // Settings left out go back to their defaults, so the port returns from 9100 to 9003 and cli
    // from false to true. The command-line run below relies on cli being on again.
    EXPECT_EQ(post("/v1/xdebug/settings", "{}"), (Result{200, ok}));
    EXPECT_EQ(xdebug(), json({{"versions", {"8.2"}}, {"modes", {"debug", "develop"}}, {"port", 9003}, {"cli", true}}));

    // Command-line runs load Xdebug while `cli` is on and the line has it.
    auto cli = json::parse(daemon_->call("POST", "/v1/php/cli", json{{"dir", "/"}}.dump()).body);
    std::map<std::string, std::optional<std::string>> env;
    for (const auto& pair : cli["env"]) env[pair[0].get<std::string>()] = pair[1].get<std::string>();
    Child php({{cli["binary"].get<std::string>(), "-r", "echo extension_loaded('xdebug') ? 'on' : 'off';"}, env});
    ASSERT_EQ(php.wait(20s), 0) << php.err();
    EXPECT_EQ(php.out(), "on");

    EXPECT_EQ(post("/v1/php/8.2/xdebug", R"({"enabled":false})"), (Result{200, ok}));
    EXPECT_EQ(xdebug()["versions"], json::array());
    // Turning Xdebug off takes the line out of the list but leaves the module in place.
    EXPECT_TRUE(fs::exists(daemon_->home() / "runtimes" / "php" / "8.2" / "xdebug.so"));
}

TEST_F(PhpRoutes, TheCommandLineRecordRunsTheSitesLineWithItsVariablesAndComposer) {
    start();
    EXPECT_EQ(post("/v1/php/cli", R"({"composer":true})").first, 422);

    // Outside every site: the default line, its two settings variables and no Composer yet.
    auto outside = daemon_->call("POST", "/v1/php/cli", json{{"dir", work_.path().string()}}.dump());
    ASSERT_EQ(outside.status, 200) << outside.body;
    // The ordered type keeps the keys as the daemon sent them; plain json would sort them by name
    // and hide the order checked below.
    auto record = nlohmann::ordered_json::parse(outside.body);
    const auto php = daemon_->home() / "runtimes" / "php" / "8.2" / "php";
    EXPECT_EQ(record["binary"], php.string());
    // An ASSERT, because the lines after it index into the list and must not run on a shorter one.
    ASSERT_EQ(record["env"].size(), 2u) << outside.body;
    // PHPRC tells PHP which folder to take php.ini from, so a command-line run gets the same
    // generated limits as the servers.
    EXPECT_EQ(record["env"][0], json({"PHPRC", (daemon_->home() / "generated" / "php" / "8.2").string()}));
    EXPECT_EQ(record["env"][1][0], "PHP_INI_SCAN_DIR");
    EXPECT_FALSE(record.contains("composer"));
    EXPECT_TRUE(publisher_.requests().empty());

    // In a site's subfolder: its name and its own variables in name order, and Composer fetched once.
    auto inside = daemon_->call("POST", "/v1/php/cli", json{{"dir", (sites_ / "shop" / "src").string()}, {"composer", true}}.dump());
    ASSERT_EQ(inside.status, 200) << inside.body;
    record = nlohmann::ordered_json::parse(inside.body);
    // The two settings variables, the site's name and its two configured variables make five.
    ASSERT_EQ(record["env"].size(), 5u) << inside.body;
    EXPECT_EQ(record["env"][2], json({"WYVEL_SITE", "shop"}));
    EXPECT_EQ(record["env"][3], json({"A_VAR", "1"}));
    EXPECT_EQ(record["env"][4], json({"B_VAR", "2"}));
    const auto phar = daemon_->home() / "bin" / "composer.phar";
    EXPECT_EQ(record["composer"], phar.string());
    EXPECT_EQ(std::vector<std::string>({"binary", "env", "composer"}),
              (std::vector<std::string>{record.begin().key(), std::next(record.begin()).key(), std::next(record.begin(), 2).key()}));
    EXPECT_EQ(slurp(phar), phar_);

    // The client runs them as the record says: the generated limits apply.
    std::map<std::string, std::optional<std::string>> env;
    for (const auto& pair : record["env"]) env[pair[0].get<std::string>()] = pair[1].get<std::string>();
    // The script prints both values with nothing between them, hence "512Mshop".
    Child run({{record["binary"].get<std::string>(), "-r", "echo ini_get('memory_limit'), getenv('WYVEL_SITE');"}, env});
    ASSERT_EQ(run.wait(20s), 0) << run.err();
    EXPECT_EQ(run.out(), "512Mshop");
    Child composer({{record["binary"].get<std::string>(), phar.string(), "install"}, env});
    ASSERT_EQ(composer.wait(20s), 0) << composer.err();
    EXPECT_EQ(composer.out(), "Composer install\n");

    // Folders match whole components, and of nested site folders the deepest wins.
    auto site_of = [&](const fs::path& dir) {
        auto answer = json::parse(daemon_->call("POST", "/v1/php/cli", json{{"dir", dir.string()}}.dump()).body);
        for (const auto& pair : answer["env"])
            if (pair[0] == "WYVEL_SITE") return pair[1].get<std::string>();
        return std::string("-");
    };
    // This folder lies in both shop and admin and was never created, so the match goes by the path
    // alone.
    EXPECT_EQ(site_of(sites_ / "shop" / "admin" / "public"), "admin");
    // The dots must be resolved first: this path comes down to shop/src.
    EXPECT_EQ(site_of(sites_ / "shop" / "." / "src" / ".." / "src"), "shop");
    // The text starts with "shop", but the component is a different name, so a plain prefix match
    // would get this wrong.
    EXPECT_EQ(site_of(sites_ / "shopping"), "-");

    // Without asking for Composer, the one there is named and nothing is fetched.
    publisher_.forget_requests();
    auto again = json::parse(daemon_->call("POST", "/v1/php/cli", json{{"dir", "/"}, {"composer", false}}.dump()).body);
    EXPECT_EQ(again["composer"], phar.string());
    auto asked = json::parse(daemon_->call("POST", "/v1/php/cli", json{{"dir", "/"}, {"composer", true}}.dump()).body);
    EXPECT_EQ(asked["composer"], phar.string());
    EXPECT_TRUE(publisher_.requests().empty());
}

TEST_F(PhpRoutes, AComposerWithoutAPublishedDigestIsRefused) {
    // Set before the daemon starts, so its first request already meets the 404. The script itself
    // is still served, which makes the missing digest the sole reason to refuse.
    publisher_.route("/download/latest-stable/composer.phar.sha256", wyvel::testing::status_reply(404, "Not Found"));
    start();
    EXPECT_EQ(post("/v1/php/cli", json{{"dir", "/"}, {"composer", true}}.dump()),
              (Result{500, "127.0.0.1 didn't publish a checksum"}));
    // A refused download must leave no file behind, since a later call would take one found there
    // as the Composer to use.
    EXPECT_FALSE(fs::exists(daemon_->home() / "bin" / "composer.phar"));
}

// Composer here is a stand-in that lays out what create-project and require would, and the app's
// artisan serves the port reverb:start is given: the service runs on the default line's PHP.
TEST_F(PhpRoutes, TheReverbServiceRunsInAnAppBuiltWithTheDefaultLine) {
    // Planted before the start, so the daemon uses this file instead of fetching one. The artisan
    // text sits in single quotes, which keeps its variables unexpanded until artisan itself runs.
    // The require branch makes its folder relative to the working folder, so it must be run inside
    // the app. Artisan writes started.txt after it opens its socket, and then keeps accepting
    // connections so that the service stays up.
    write(work_.path() / "home" / "bin" / "composer.phar", R"(<?php
if ($argv[1] === 'create-project') {
    mkdir($argv[3], 0777, true);
    file_put_contents($argv[3] . '/artisan', '<?php
if (($argv[1] ?? "") !== "reverb:start") exit(0);
foreach ($argv as $a) if (str_starts_with($a, "--port=")) $port = substr($a, 7);
$server = stream_socket_server("tcp://127.0.0.1:$port");
file_put_contents(__DIR__ . "/started.txt", PHP_VERSION . " " . implode(" ", array_slice($argv, 1)));
while ($c = stream_socket_accept($server, -1)) fclose($c);
');
    file_put_contents($argv[3] . '/.env.example', "APP_KEY=\n");
} elseif ($argv[1] === 'require') {
    mkdir('vendor/laravel/reverb', 0777, true);
}
)");
    start();
    const auto port = free_loopback_port();
    auto added = daemon_->call("POST", "/v1/services", json{{"kind", "reverb"}, {"port", port}}.dump());
    ASSERT_EQ(added.status, 200) << added.body;
    std::string started;
    // The app's folder name isn't known here, so each try searches the whole services tree. That
    // tree changes while the app is being built; an error ends the current pass and the next try
    // starts again. An empty file counts as not started, since it may be caught between its
    // creation and its writing.
    ASSERT_TRUE(eventually([&] {
        started.clear();
        std::error_code ec;
        for (fs::recursive_directory_iterator it(daemon_->home() / "services", ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename() == "started.txt") started = slurp(it->path());
        return !started.empty();
    }, 60s)) << json::parse(daemon_->call("GET", "/v1/state").body)["services"].dump();
    // The text begins with the version of the PHP that ran artisan, for example 8.2.x, which shows
    // that the default line was used.
    EXPECT_TRUE(started.starts_with("8.2.")) << started;
    EXPECT_NE(started.find("reverb:start --host=127.0.0.1 --port=" + std::to_string(port)), std::string::npos) << started;
}

} // namespace
} // namespace wyvel::e2e
