// Sites as the state record shows them: what each is, what it runs on, whether it is up, and what
// could be added to it; and a site's settings written out as its committed project file.
#include "tests/support/free_port.hpp"
#include "tests/support/sorted_members.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

using testing::read_file;
using testing::write_file;

// Returns a copy of one site's record, fetched afresh on each call, so a test that changes
// something has to call it again. It can't use ASSERT, which needs a void function; on a bad
// status or an unknown id it records a failure and returns null. That is why callers check
// is_object() before they read members.
json site_in_state(const TestDaemon& d, const std::string& id) {
    auto answer = d.call("GET", "/v1/state");
    EXPECT_EQ(answer.status, 200) << answer.body;
    if (answer.status != 200) return {};
    const auto state = json::parse(answer.body);
    for (const auto& site : state["sites"])
        if (site["id"] == id) return site;
    ADD_FAILURE() << "no site " << id << " in " << answer.body;
    return {};
}

// Keeps the order of the record, so comparing the result with a vector also checks the order the
// suggestions come in. For the app site below, `once` false gives "Dev server" and true gives
// "Install Node packages". A null site makes the const lookup throw, which GoogleTest reports as a
// failure of that test.
std::vector<std::string> suggestion_names(const json& site, bool once) {
    std::vector<std::string> names;
    for (const auto& s : site["suggestions"])
        if (s["once"] == once) names.push_back(s["name"]);
    return names;
}

// One parked folder with three sites of different kinds: shop is plain files, blog is a Laravel
// project and app is a Node project. The daemon's configuration names settings for blog alone, so
// what the tests expect of the other two comes from their folders.
class SiteView : public ::testing::Test {
protected:
    // The folders are complete before the park call, so the daemon can't meet a half-written site.
    // A failed ASSERT in here keeps the test body from running.
    void SetUp() override {
        sites = work.path() / "Sites";
        write_file(sites / "shop" / "public" / "index.html", "<p>shop</p>\n");
        // Expected to show up as the served folder "public" and as a committed project file.
        write_file(sites / "shop" / "wyvel.toml", "docroot = \"public\"\n");

        write_file(sites / "blog" / "artisan", "#!/usr/bin/env php\n<?php\n");
        write_file(sites / "blog" / "public" / "index.php", "<?php echo 'blog';\n");
        // Horizon and Octane are expected among the blog's suggestions because of these packages,
        // and Octane's servers in a list of their own.
        write_file(sites / "blog" / "composer.json",
                   R"({"require": {"laravel/framework": "^11", "laravel/horizon": "^5", "laravel/octane": "^2"}})");
        write_file(sites / "blog" / "package.json",
                   R"({"scripts": {"dev": "vite", "build": "vite build"}, "devDependencies": {"vite": "^6"}})");
        // Source of the Node version "22" in the blog's state and later in its written project
        // file.
        write_file(sites / "blog" / ".nvmrc", "22\n");

        write_file(sites / "app" / "package.json", R"({"name": "app", "scripts": {"dev": "node server.js"}})");
        // An empty lock file is enough to choose Yarn: the commands expected for this site are
        // "yarn dev" and "yarn install".
        write_file(sites / "app" / "yarn.lock", "");

        ASSERT_TRUE(daemon.healthy());
        // Parking the parent folder makes a site of each folder in it, with the folder's name as
        // its id.
        auto parked = daemon.call("POST", "/v1/park", json{{"path", sites.string()}}.dump());
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    // Declared before the daemon, so it is destroyed after it: the daemon object is gone before
    // the folder its sites live in.
    TempFolder work;
    // Empty until SetUp fills it, so the daemon's initializer below can't use it.
    fs::path sites;
    // The blog's own settings, as the app would have saved them.
    TestDaemon daemon{{.config = "php_version = \"8.2\"\n"
                                 "[sites.blog]\naliases = [\"admin\"]\n"
                                 "[sites.blog.env]\nAPP_ENV = \"local\"\nAPI_TOKEN = \"abc123\"\nPATHEXT = \".OPT\"\n"
                                 "[[sites.blog.processes]]\nid = \"schedule\"\nname = \"Scheduler\"\n"
                                 "command = \"php artisan schedule:work\"\n"
                                 "[[sites.blog.processes]]\nid = \"dump\"\nname = \"dump\"\n"
                                 "command = \"mysqldump -psecret blog\"\n"}};
};

// Takes one site of each kind. Lists with nothing in them must be sent as empty arrays, while
// members that don't apply to a kind must be missing altogether.
TEST_F(SiteView, StaticLaravelAndNodeSitesAsTheStateShowsThem) {
    const auto shop = site_in_state(daemon, "shop");
    ASSERT_TRUE(shop.is_object());
    EXPECT_EQ(shop["kind"], "static");
    EXPECT_EQ(shop["server"], "public/");
    EXPECT_EQ(shop["servedFolder"], "public");
    EXPECT_EQ(shop["state"], "running");
    EXPECT_EQ(shop["displayPath"], (sites / "shop").string());
    EXPECT_EQ(shop["recentLog"], json::array());
    EXPECT_EQ(shop["suggestions"], json::array());
    // contains() is true for a member holding null, so these checks ask for the key itself to be
    // left out.
    EXPECT_FALSE(shop.contains("runtime"));
    EXPECT_FALSE(shop.contains("node"));
    EXPECT_FALSE(shop.contains("breakpoints"));
    EXPECT_EQ(shop["project"]["committed"], true);

    const auto blog = site_in_state(daemon, "blog");
    // Stops here on a null record, since the lookups below would throw on it.
    ASSERT_TRUE(blog.is_object());
    EXPECT_EQ(blog["kind"], "php");
    EXPECT_EQ(blog["framework"], "Laravel");
    EXPECT_EQ(blog["server"], "php-cgi");
    EXPECT_EQ(blog["runtime"]["name"], "PHP");
    EXPECT_FALSE(blog["runtime"]["version"].get<std::string>().empty());
    // Its PHP server starts with the first request, so the site counts as up.
    EXPECT_EQ(blog["state"], "running");
    EXPECT_FALSE(blog.contains("error"));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. Comparing the whole object also fails on an unexpected extra member.
    EXPECT_EQ(blog["node"], (json{{"name", "Node"}, {"version", "22"}}));
    EXPECT_EQ(blog["octaneServers"], json::array({"swoole", "frankenphp"}));
    // Its own Scheduler process runs the suggested command, so that one isn't offered again.
    EXPECT_EQ(suggestion_names(blog, false), (std::vector<std::string>{"Horizon", "Octane", "Vite"}));
    EXPECT_EQ(suggestion_names(blog, true),
              (std::vector<std::string>{"Install PHP packages", "Migrate", "Clear caches", "Run tests",
                                        "Install Node packages", "Build assets"}));
    // Checks one suggestion in full; the name lists above would miss a wrong command.
    EXPECT_EQ(blog["suggestions"][0], (json{{"name", "Horizon"}, {"command", "php artisan horizon"}, {"once", false}}));

    const auto app = site_in_state(daemon, "app");
    ASSERT_TRUE(app.is_object());
    EXPECT_EQ(app["kind"], "command");
    EXPECT_EQ(app["server"], "yarn dev");
    // With no .nvmrc in this folder the version reads "system", where the blog's reads "22".
    EXPECT_EQ(app["runtime"], (json{{"name", "Node"}, {"version", "system"}}));
    // Node is already this site's runtime. The separate member appears for the blog, whose runtime
    // is PHP.
    EXPECT_FALSE(app.contains("node"));
    // Its own server starts on the first visit; until then it is stopped.
    EXPECT_EQ(app["state"], "stopped");
    EXPECT_EQ(app["suggestions"], json::array({json{{"name", "Dev server"}, {"command", "yarn dev"}, {"once", false}},
                                               json{{"name", "Install Node packages"}, {"command", "yarn install"},
                                                    {"once", true}}}));
}

// Each step changes a file and reads the state straight away, without polling: the very next
// answer has to show the change, even though the daemon has kept an earlier one.
TEST_F(SiteView, TheNextStateShowsWhatChangedInASitesFolder) {
    // Read once, so that what follows is answered from what the daemon kept.
    ASSERT_EQ(suggestion_names(site_in_state(daemon, "app"), false), std::vector<std::string>{"Dev server"});
    ASSERT_EQ(site_in_state(daemon, "app")["server"], "yarn dev");
    // Rewrites a file that already exists, so the folder holds the same names as before and only
    // the contents differ.
    write_file(sites / "app" / "package.json",
               R"({"name": "app", "scripts": {"dev": "node server.js", "watch": "node watch.js"}})");
    EXPECT_EQ(suggestion_names(site_in_state(daemon, "app"), false), (std::vector<std::string>{"Dev server", "Watcher"}));
    // Only lines of a one-word name and a command are processes.
    write_file(sites / "app" / "Procfile",
               "queue: node queue.js\r\n# mail: node mail.js\nmy web: node a.js\nweb.1: node b.js\n: node c.js\nidle:\n");
    // Of the six lines only "queue" counts: "# mail" and "my web" contain a space, "web.1" a dot,
    // the fifth has no name and "idle" no command. The \r\n ending of the first line must not get
    // in the way either.
    EXPECT_EQ(suggestion_names(site_in_state(daemon, "app"), false),
              (std::vector<std::string>{"Dev server", "Watcher", "Queue"}));
    // A file that goes away has to be noticed as well, not just one that is added or rewritten.
    fs::remove(sites / "app" / "Procfile");
    EXPECT_EQ(suggestion_names(site_in_state(daemon, "app"), false), (std::vector<std::string>{"Dev server", "Watcher"}));
}

// Calls init three times on one folder: the first writes the file, the second is refused because
// it exists, and the third replaces it on request. The blog's settings and .env hold values that
// must not reach the file.
TEST_F(SiteView, ProjectInitWritesTheSitesSettingsWithoutItsSecretsOnce) {
    const fs::path blog = sites / "blog";
    // Makes the folder a Git repository, so the .gitignore entry checked below has something to
    // act on.
    Child git({.argv = {"/usr/bin/git", "init", "-q", blog.string()}, .env = {}});
    ASSERT_EQ(git.wait(20s), 0) << git.err();
    // Gives the project a Postgres database and a mail server on this machine, plus a password
    // that is searched for in the result.
    write_file(blog / ".env", "DB_CONNECTION=pgsql\nDB_HOST=127.0.0.1\nDB_PORT=5432\nDB_PASSWORD=hunter2\n"
                              "MAIL_MAILER=smtp\nMAIL_HOST=127.0.0.1\nMAIL_PORT=2525\n");

    // Leaves `overwrite` out; no wyvel.toml exists in the folder yet, so the call has to succeed.
    auto first = daemon.call("POST", "/v1/sites/blog/project/init", "{}");
    ASSERT_EQ(first.status, 200) << first.body;
    // Built as a JSON value, the report comes with its members in name order.
    EXPECT_TRUE(body_members_sorted(first.body)) << first.body;
    const auto outcome = json::parse(first.body);
    EXPECT_EQ(outcome["path"], (blog / "wyvel.toml").string());
    // Settings go by their own name and a process by "processes." and its id. The order counts
    // here, and it differs from the order in the text below.
    EXPECT_EQ(outcome["leftOut"], json::array({"API_TOKEN", "PATHEXT", "processes.dump"}));
    EXPECT_EQ(outcome["text"],
              "Wrote " + (blog / "wyvel.toml").string() + "\n" +
                  "Added wyvel.local.toml to " + (blog / ".gitignore").string() +
                  ", so your own changes stay out of Git.\n"
                  "Left out PATHEXT: a project file can't set it.\n"
                  "Left out process dump: its command looks like it has a secret in it. Keep secrets in .env.\n"
                  "Left out API_TOKEN: it looks like a secret. Keep it in .env.");

    // Kept for the rest of the test: the refused call further down must leave the file equal to
    // this.
    const auto text = read_file(blog / "wyvel.toml");
    // The PHP version comes from the daemon's general php_version, as the blog has none of its
    // own.
    EXPECT_NE(text.find("php = \"8.2\""), std::string::npos) << text;
    EXPECT_NE(text.find("node = \"22\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"admin\""), std::string::npos) << text;
    EXPECT_NE(text.find("php artisan schedule:work"), std::string::npos) << text;
    EXPECT_NE(text.find("APP_ENV = \"local\""), std::string::npos) << text;
    // The database its .env uses is pinned; the mail catcher is Quenlo's own and is not.
    EXPECT_NE(text.find("[services]\npostgres = \"15\""), std::string::npos) << text;
    EXPECT_EQ(text.find("mail"), std::string::npos) << text;
    // Looks for names as well as values, anywhere in the file, so a comment in it that mentioned
    // one of these would fail too.
    for (const char* secret : {"abc123", "API_TOKEN", "mysqldump", "secret", ".OPT", "hunter2"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
    EXPECT_EQ(read_file(blog / ".gitignore"), "wyvel.local.toml\n");

    // Sends false explicitly, where the first call left the member out.
    auto second = daemon.call("POST", "/v1/sites/blog/project/init", R"({"overwrite": false})");
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(json::parse(second.body)["error"],
              "wyvel.toml already exists in " + blog.string() + ". Add --force to replace it.");
    // A refusal must not have touched the file.
    EXPECT_EQ(read_file(blog / "wyvel.toml"), text);

    // Now ignored, .gitignore stays as it is.
    auto forced = daemon.call("POST", "/v1/sites/blog/project/init", R"({"overwrite": true})");
    ASSERT_EQ(forced.status, 200) << forced.body;
    // The report mentions .gitignore only when it adds the entry, and this time the entry is
    // already there.
    EXPECT_EQ(json::parse(forced.body)["text"].get<std::string>().find(".gitignore"), std::string::npos);
    // Compares the whole file, so a second copy of the line would fail.
    EXPECT_EQ(read_file(blog / ".gitignore"), "wyvel.local.toml\n");

    auto unknown = daemon.call("POST", "/v1/sites/nowhere/project/init", "{}");
    EXPECT_EQ(unknown.status, 404) << unknown.body;
}

// Follows a proxied site from running to stopped. The order matters: the port is held before the
// daemon starts, and let go only after the state has been seen as running.
TEST(SiteViewPort, APortSiteIsStoppedOnceItsPortWasFoundSilent) {
    TempFolder work;
    // The folder says nothing about how to run the site; its kind comes from proxy_to in the
    // configuration, matched by the folder's name "api".
    write_file(work.path() / "Sites" / "api" / "README", "an app on a port\n");
    // Its app listens at first, so the check the daemon makes as it starts finds it answering,
    // whenever that check runs.
    auto app = std::make_unique<HeldPort>();
    const auto port = app->port();
    // Zero is no port a client can connect to, so the test can't go on with it.
    ASSERT_NE(port, 0);
    // The periodic check waits an hour: only the overview below checks the port again.
    TestDaemon daemon({.env = {{"WYVEL_PORT_RECHECK_MS", "3600000"}},
                       .config = "[sites.api]\nproxy_to = " + std::to_string(port) + "\n"});
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(daemon.call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump()).status, 200);

    auto api = site_in_state(daemon, "api");
    EXPECT_EQ(api["kind"], "port");
    EXPECT_EQ(api["server"], "port " + std::to_string(port));
    EXPECT_EQ(api["state"], "running");

    // The app goes away; opening the site's overview checks the port.
    app.reset();
    // The answer's content doesn't matter here, only that asking for it makes the daemon check the
    // port.
    ASSERT_EQ(daemon.call("GET", "/v1/sites/api/overview?quick=true").status, 200);
    // Read again because the earlier value is a copy and still says "running".
    api = site_in_state(daemon, "api");
    EXPECT_EQ(api["state"], "stopped");
    EXPECT_EQ(api["error"], "Nothing answers on port " + std::to_string(port));
}

} // namespace
} // namespace wyvel::e2e
