// A site's own settings changed through the API against the real daemon: the variables it gets,
// its Octane server, its aliases and document root, its IDE breakpoints and its runtime pin, each
// seen in config.toml, in the state record and where it takes effect.
#include "cli/link/state_record.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/folder_trust.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using Result = std::pair<int, std::string>;

using testing::read_file;
using testing::write_file;

// Tests count process starts by the number of lines, so an empty text gives an empty vector and a
// last line without a newline still counts as one.
std::vector<std::string> lines_of(const fs::path& path) {
    std::istringstream in(read_file(path));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Compared as exact text, not as parsed JSON, so a change in spacing or an added field in the
// answer fails the tests that use it.
const std::string ok = R"({"ok":true})";

// The worker notes its pid and the greeting it was started with; the setup step runs once and
// then waits, so a restart would show as a second line.
const std::string worker = "echo \"$$ $GREETING\" >> worker.txt; exec sleep 300";
// The exec makes sleep take over the shell's pid, so the number written to the file is the process
// that stays. Without it, the kill in TearDown would hit the shell and leave the sleep running.
const std::string setup = "echo $$ >> setup.txt; exec sleep 300";

// Each test gets its own folders and its own daemon, so settings saved by one test can't reach the
// next. The three sites differ in what the settings depend on: blog is Laravel with Octane, plain
// is Laravel without it, and shop is static.
class SiteSettings : public ::testing::Test {
protected:
    // The site folders are complete before the daemon starts, so its first look at the parked
    // folder finds all three sites.
    void SetUp() override {
        sites = work.path() / "Sites";
        // A Laravel site that has Octane among its development packages.
        write_file(sites / "blog" / "artisan", "#!/usr/bin/env php\n<?php\n");
        write_file(sites / "blog" / "public" / "index.php", "<?php echo 'blog';\n");
        write_file(sites / "blog" / "composer.json",
                   R"({"require": {"laravel/framework": "^11"}, "require-dev": {"laravel/octane": "^2"}})");
        // The .env view is checked against these three lines. GREETING is also a variable the
        // tests set on the site, so it can be seen to differ or match, and DB_PASSWORD is the one
        // whose value must not be shown.
        write_file(sites / "blog" / ".env", "GREETING=hello\nDB_HOST=127.0.0.1\nDB_PASSWORD=secret\n");
        // Gives blog a variable that comes from a project file and not from config.toml, which is
        // what makes removing FROM_FILE through the API a refusal.
        write_file(sites / "blog" / "wyvel.local.toml", "[env]\nFROM_FILE = \"x\"\n");
        // A Laravel site without Octane, whose composer.json can't be read.
        write_file(sites / "plain" / "artisan", "#!/usr/bin/env php\n<?php\n");
        write_file(sites / "plain" / "public" / "index.php", "<?php echo 'plain';\n");
        // The comma before the closing brace makes this invalid JSON.
        write_file(sites / "plain" / "composer.json", "{\"require\": {\"laravel/framework\": \"^11\",}");
        // A static site with a folder of its own and a link out of it.
        write_file(sites / "shop" / "index.html", "shop root\n");
        write_file(sites / "shop" / "inner" / "index.html", "shop inner\n");
        // A path that exists but isn't a folder, for the document root test.
        write_file(sites / "shop" / "notes.txt", "a file\n");
        // The sub folder exists, so a refusal of escape/sub can only be about the link and not
        // about a missing folder.
        write_file(work.path() / "outside" / "sub" / "index.html", "outside\n");
        fs::create_directory_symlink(work.path() / "outside", sites / "shop" / "escape");

        // Done before the daemon starts and with the same home it will run on. Only blog is named
        // here.
        trust(home.path(), sites / "blog");
        // json(...).dump() adds the quotes and escapes the inner ones, which also makes a valid
        // TOML string; the worker command holds double quotes and would otherwise break the file.
        // The three processes differ in their flags: worker keeps running, setup runs once, and
        // idle has neither, so it should stay stopped.
        daemon = std::make_unique<TestDaemon>(DaemonOptions{
            .home = home.path(),
            .config = "parked = [" + json(sites.string()).dump() + "]\n" +
                      "[[sites.blog.processes]]\nid = \"worker\"\nname = \"Worker\"\ncommand = " +
                      json(worker).dump() + "\nkeep_running = true\n" +
                      "[[sites.blog.processes]]\nid = \"setup\"\nname = \"Setup\"\ncommand = " +
                      json(setup).dump() + "\nonce = true\n" +
                      "[[sites.blog.processes]]\nid = \"idle\"\nname = \"Idle\"\ncommand = \"echo idle >> "
                      "idle.txt\"\n"});
        // A fatal failure here makes GoogleTest skip the test body, so no test talks to a daemon
        // that didn't come up.
        ASSERT_TRUE(daemon->healthy());
    }

    // Ends the sleeps the processes left behind. Each line begins with a pid and atoi stops at the
    // first character that isn't a digit, so "4711 hi there" gives 4711. After a restart the file
    // holds the old pid too; a kill of a process that is gone just returns an error, which is
    // ignored.
    void TearDown() override {
        for (const auto* file : {"worker.txt", "setup.txt"}) {
            for (const auto& line : lines_of(sites / "blog" / file)) ::kill(std::atoi(line.c_str()), SIGKILL);
        }
    }

    // Reduces an answer to its status and the text worth comparing: the whole body for 200,
    // otherwise the "error" field. So a 400 with {"error":"No"} becomes {400, "No"}, while a body
    // that isn't a JSON object, such as the plain text of a 422, comes back as it is.
    Result post(const std::string& path, const std::string& body) {
        auto answer = daemon->call("POST", path, body);
        if (answer.status == 200) return {200, answer.body};
        // The false turns off exceptions: text that isn't JSON gives a discarded value, which
        // fails is_object() below.
        auto parsed = json::parse(answer.body, nullptr, false);
        return {answer.status, parsed.is_object() ? parsed.value("error", answer.body) : answer.body};
    }

    // Asks for the state anew on each call, so a test sees the effect of the request before it. An
    // unknown id gives a null value, on which contains() is false.
    json site(const std::string& id) {
        auto state = json::parse(daemon->call("GET", "/v1/state").body);
        for (const auto& s : state["sites"])
            if (s["id"] == id) return s;
        return {};
    }

    std::string config() { return read_file(home.path() / "config.toml"); }

    // The body of http://{host}/{path} through the proxy.
    std::string visit(const std::string& host, const std::string& path = "") {
        const auto port = std::to_string(daemon->http_port());
        Child c({{"/usr/bin/curl", "-sS", "--max-time", "10", "--resolve", host + ":" + port + ":127.0.0.1",
                  "http://" + host + ":" + port + "/" + path},
                 {}});
        c.wait(15s);
        return c.out();
    }

    TempFolder work;
    TempFolder home;
    fs::path sites;
    // Declared last and so destroyed first: the daemon object goes before the folders that hold
    // its home and its sites.
    std::unique_ptr<TestDaemon> daemon;
};

TEST_F(SiteSettings, AVariableIsSavedAndTheRunningProcessesThatKeepRunningStartAgainWithIt) {
    const auto blog = sites / "blog";
    ASSERT_TRUE(eventually([&] { return lines_of(blog / "worker.txt").size() == 1; }, 10s))
        << "the worker didn't start";
    // Setup has to be started by request, and its line must be there before the variable changes.
    // Otherwise the later count of one couldn't tell a first start from a restart.
    ASSERT_EQ(post("/v1/sites/blog/processes/setup/start", "").first, 200);
    ASSERT_TRUE(eventually([&] { return lines_of(blog / "setup.txt").size() == 1; }, 10s))
        << "setup didn't start";

    EXPECT_EQ(post("/v1/sites/blog/env", R"({"key":"GREETING","value":"hi there"})"), (Result{200, ok}));
    // Read straight after the answer with no waiting, so the setting must be on disk before the
    // daemon replies. The restart, in contrast, may take a while and is polled for.
    EXPECT_NE(config().find("GREETING = \"hi there\""), std::string::npos) << config();
    ASSERT_TRUE(eventually([&] { return lines_of(blog / "worker.txt").size() == 2; }, 10s))
        << "the worker didn't restart";
    // The second line has the form "pid hi there". The leading space in the match makes sure the
    // greeting is the whole value and not the end of a longer one.
    EXPECT_TRUE(lines_of(blog / "worker.txt")[1].ends_with(" hi there")) << read_file(blog / "worker.txt");
    EXPECT_EQ(lines_of(blog / "setup.txt").size(), 1u) << "a process that runs once was started again";
    EXPECT_FALSE(fs::exists(blog / "idle.txt")) << "a stopped process was started";
    EXPECT_EQ(site("blog")["env"]["GREETING"], "hi there");

    // The .env view compares each name with what the site gets.
    auto dotenv = daemon->call("GET", "/v1/sites/blog/dotenv");
    ASSERT_EQ(dotenv.status, 200) << dotenv.body;
    // The names come back sorted, not in the order of the file, where GREETING is first; the index
    // 2 used further down relies on that. DB_PASSWORD has no value field, and GREETING has "same"
    // false because .env says hello while the site gets "hi there".
    EXPECT_EQ(json::parse(dotenv.body),
              json::parse(R"([{"key":"DB_HOST","value":"127.0.0.1"},{"key":"DB_PASSWORD"},
                                                       {"key":"GREETING","same":false}])"));
    EXPECT_EQ(post("/v1/sites/blog/env", R"({"key":"GREETING","value":"hello"})"), (Result{200, ok}));
    EXPECT_EQ(json::parse(daemon->call("GET", "/v1/sites/blog/dotenv").body)[2],
              (json{{"key", "GREETING"}, {"same", true}}));

    // Removal: a null value, the array form, or a name not held; an empty text is a value.
    EXPECT_EQ(post("/v1/sites/blog/env", R"(["GREETING",null])"), (Result{200, ok}));
    EXPECT_EQ(config().find("GREETING ="), std::string::npos) << config();
    // The name rule applies to setting, not to removing: a name starting with a digit is refused
    // when it has a value, but removing it changes nothing and succeeds.
    EXPECT_EQ(post("/v1/sites/blog/env", R"({"key":"1NOT_HELD"})"), (Result{200, ok}));
    EXPECT_EQ(post("/v1/sites/blog/env", R"({"key":"EMPTY","value":""})"), (Result{200, ok}));
    EXPECT_NE(config().find("EMPTY = \"\""), std::string::npos) << config();
}

TEST_F(SiteSettings, VariablesThatCantBeSetAreRefusedAndNothingIsSaved) {
    // The whole text is kept, so the comparison after the refusals also catches a rewrite that
    // only reorders or reformats the file.
    const auto before = config();
    const std::pair<std::string, Result> cases[] = {
        // The site comes first, whatever the key.
        {R"({"key":"1BAD","value":"x"})",
         {400,
          "1BAD isn't a variable name. Use letters, digits and underscores, "
          "starting with a letter or underscore."}},
        {R"({"key":"PATH","value":"/x"})", {400, "Quenlo sets PATH itself, so a site can't change it."}},
        {R"({"key":"A","value":"x\nB=y"})",
         {400, "The value of A can't hold a line break or a NUL character. Put it on one line."}},
        {R"({"key":"A","value":"x\u0000y"})",
         {400, "The value of A can't hold a line break or a NUL character. Put it on one line."}},
        {R"({"key":"FROM_FILE"})", {400, "FROM_FILE comes from wyvel.local.toml. Change it there."}},
        {R"(["A"])",
         {422,
          "Failed to deserialize the JSON body into the target type: invalid length 1, expected "
          "struct EnvBody with 2 elements at line 1 column 5"}},
    };
    // The body is printed on failure because the cases share this one line. In the last case the
    // reader stops at column 5, the closing bracket of ["A"].
    for (const auto& [body, want] : cases) EXPECT_EQ(post("/v1/sites/blog/env", body), want) << body;
    EXPECT_EQ(post("/v1/sites/nope/env", R"({"key":"1BAD","value":"x"})"),
              (Result{404, "There's no site called nope"}));
    EXPECT_EQ(config(), before);
    // The project file's variable can still be given a value of the site's own.
    EXPECT_EQ(post("/v1/sites/blog/env", R"({"key":"FROM_FILE","value":"mine"})"), (Result{200, ok}));
}

TEST_F(SiteSettings, OctaneIsChosenOnlyForALaravelSiteThatHasItAndTurnedOffForAny) {
    // Server names are matched with their case, so Swoole isn't swoole.
    EXPECT_EQ(post("/v1/sites/blog/octane", R"({"server":"Swoole"})"),
              (Result{400, "Octane can't use Swoole here. Pick one of: swoole, frankenphp"}));
    // Plain's composer.json can't be parsed, yet the answer is that Octane is absent, not that the
    // site isn't Laravel. An unreadable file counts as not having the package.
    EXPECT_EQ(
        post("/v1/sites/plain/octane", R"({"server":"frankenphp"})"),
        (Result{400, "plain doesn't have Laravel Octane. Add it with: composer require laravel/octane"}));
    EXPECT_EQ(post("/v1/sites/shop/octane", R"({"server":"swoole"})"),
              (Result{400, "shop isn't a Laravel site, so it can't use Octane"}));
    EXPECT_EQ(post("/v1/sites/nope/octane", "{}").first, 404);
    EXPECT_EQ(config().find("octane"), std::string::npos) << config();

    const auto worker_starts = [&] { return lines_of(sites / "blog" / "worker.txt").size(); };
    ASSERT_TRUE(eventually([&] { return worker_starts() == 1; }, 10s)) << "the worker didn't start";
    EXPECT_EQ(post("/v1/sites/blog/octane", R"({"server":"frankenphp"})"), (Result{200, ok}));
    EXPECT_EQ(worker_starts(), 1u) << "only the site's own server stops";
    // Signal 0 delivers nothing and only checks that the pid exists, so this shows the first
    // worker is still the one running. The line count alone would miss a worker that had been
    // stopped.
    EXPECT_EQ(::kill(std::atoi(lines_of(sites / "blog" / "worker.txt")[0].c_str()), 0), 0);
    EXPECT_NE(config().find("octane = \"frankenphp\""), std::string::npos) << config();
    auto blog = site("blog");
    EXPECT_EQ(blog["octane"], "frankenphp");
    // The octane field repeats the setting, while server names what the site runs on, so both are
    // checked.
    EXPECT_EQ(blog["server"], "octane (frankenphp)");
    // FrankenPHP brings its own extensions; a static site has none to check.
    auto extensions = [&](const std::string& site) {
        // Unlike post(), this parses without the no-throw flag, so it expects a JSON object as the
        // answer.
        auto answer = daemon->call("GET", "/v1/sites/" + site + "/extensions");
        return Result{answer.status, json::parse(answer.body).value("error", answer.body)};
    };
    EXPECT_EQ(extensions("blog"), (Result{400,
                                          "blog.test runs on Octane with FrankenPHP. Extensions come from "
                                          "FrankenPHP's build, so Quenlo doesn't check them."}));
    EXPECT_EQ(extensions("shop"),
              (Result{400, "shop.test isn't a PHP site, so it has no PHP extensions to check."}));
    // Running under Octane, it is still a Laravel site.
    EXPECT_EQ(post("/v1/sites/blog/octane", R"({"server":"swoole"})"), (Result{200, ok}));

    EXPECT_EQ(post("/v1/sites/blog/octane", "[null]"), (Result{200, ok}));
    // Turning Octane off succeeds for a site that could not turn it on, since there is nothing to
    // check when no server is chosen.
    EXPECT_EQ(post("/v1/sites/shop/octane", R"({"server":null})"), (Result{200, ok}));
    // Off means the key is gone from the record, not that it is null.
    EXPECT_FALSE(site("blog").contains("octane"));
    EXPECT_EQ(site("blog")["server"], "php-cgi");
}

TEST_F(SiteSettings, AliasesAreLabelsEachOnceAndNeverAnotherSitesName) {
    // Five names become two. "Admin.TEST" is lowercased and loses its ending to give admin, the
    // next two add nothing new, shop is the site's own name and is dropped, and "my blog!" becomes
    // my-blog.
    EXPECT_EQ(
        post("/v1/sites/shop/aliases", R"({"aliases":["Admin.TEST","admin","www.admin","shop","my blog!"]})"),
        (Result{200, R"({"aliases":["admin","my-blog"]})"}));
    EXPECT_NE(config().find("aliases = [\"admin\", \"my-blog\"]"), std::string::npos) << config();
    // The state holds full addresses with the site's own first, while config.toml and the answer
    // hold bare labels.
    EXPECT_EQ(site("shop")["aliases"], json::array({"shop.test", "admin.test", "my-blog.test"}));
    EXPECT_EQ(visit("admin.test"), "shop root\n");

    // One bad name refuses the whole list: in the second case "ok" would be free, but blog isn't,
    // and the check of plain's aliases further down shows that nothing was kept.
    const std::pair<std::string, Result> refused[] = {
        {R"({"aliases":["admin"]})",
         {400, "admin.test is already an alias of shop.test. Pick another name."}},
        {R"({"aliases":["ok","blog"]})", {400, "Another site already uses blog.test. Pick another name."}},
        {R"({"aliases":["..."]})", {400, "Type a name, like shop for shop.test."}},
        {R"({"aliases":[".test"]})", {400, ".test can't be an address. Use letters, numbers and dashes."}},
        {R"({"aliases":["\u00a0\u3000"]})", {400, "Type a name, like shop for shop.test."}},
    };
    for (const auto& [body, want] : refused) EXPECT_EQ(post("/v1/sites/plain/aliases", body), want) << body;
    // The names a0 to a20 are 21 different labels, one over the limit.
    json many = json::array();
    for (int i = 0; i < 21; ++i) many.push_back("a" + std::to_string(i));
    EXPECT_EQ(post("/v1/sites/plain/aliases", json{{"aliases", many}}.dump()),
              (Result{400, "A site can have up to 20 aliases."}));
    EXPECT_EQ(post("/v1/sites/nope/aliases", R"({"aliases":[]})").first, 404);
    EXPECT_EQ(post("/v1/sites/plain/aliases", "{}").first, 422);
    EXPECT_EQ(site("plain")["aliases"], json::array({"plain.test"}));

    // The site's own aliases stay its own; 21 copies of one name are one label.
    EXPECT_EQ(post("/v1/sites/shop/aliases", R"({"aliases":["my-blog","admin"]})"),
              (Result{200, R"({"aliases":["my-blog","admin"]})"}));
    EXPECT_EQ(post("/v1/sites/plain/aliases", json{{"aliases", json::array()}}.dump()),
              (Result{200, R"({"aliases":[]})"}));
    EXPECT_EQ(post("/v1/sites/plain/aliases", json{{"aliases", std::vector<std::string>(21, "x")}}.dump()),
              (Result{200, R"({"aliases":["x"]})"}));
    // The array form of the body: the outer list holds the fields, and its single field is an
    // empty list of aliases. This clears what shop had.
    EXPECT_EQ(post("/v1/sites/shop/aliases", R"([[]])"), (Result{200, R"({"aliases":[]})"}));
    // A name pasted with no-break or ideographic spaces around it loses them before its ending.
    EXPECT_EQ(post("/v1/sites/plain/aliases", R"({"aliases":["\u3000Docs.TEST\u00a0"]})"),
              (Result{200, R"({"aliases":["docs"]})"}));
    EXPECT_EQ(visit("admin.test").find("shop root"), std::string::npos);
}

TEST_F(SiteSettings, TwentyAliasesAtMostAndAnAliasTakenTwiceIsAProjectProblem) {
    json twenty = json::array();
    for (int i = 0; i < 20; ++i) twenty.push_back("a" + std::to_string(i));
    // The names a0 to a19 are exactly the limit and are accepted in the order given.
    EXPECT_EQ(post("/v1/sites/plain/aliases", json{{"aliases", twenty}}.dump()),
              (Result{200, json{{"aliases", twenty}}.dump()}));
    auto many = twenty;
    many.push_back("a20");
    EXPECT_EQ(post("/v1/sites/plain/aliases", json{{"aliases", many}}.dump()),
              (Result{400, "A site can have up to 20 aliases."}));
    EXPECT_EQ(site("plain")["aliases"].size(), 21u) << "the site's own address and the 20 stored";

    EXPECT_EQ(post("/v1/site-groups", json{{"name", std::string(61, 'g')}}.dump()),
              (Result{400, "A group's name can be at most 60 characters. Use a shorter name."}));

    // blog's own alias wins over the one shop's project file asks for.
    ASSERT_EQ(post("/v1/sites/blog/aliases", R"({"aliases":["api"]})").first, 200);
    // Written while the daemon is running and with no request to announce it, so the daemon has to
    // notice the change itself. That is why the check below polls for up to 15 seconds.
    write_file(sites / "shop" / "wyvel.toml", "aliases = [\"api\"]\n");
    const json problem = {{"file", "wyvel.toml"},
                          {"key", "aliases.api"},
                          {"text", "api.test from wyvel.toml is already blog.test's, so shop.test doesn't answer there."}};
    EXPECT_TRUE(eventually([&] { return site("shop")["project"]["problems"] == json::array({problem}); }, 15s))
        << site("shop")["project"];
    // The project view must report the same problem as the state record. It needs no polling,
    // because the state has already shown it.
    const auto view = json::parse(daemon->call("GET", "/v1/sites/shop/project").body);
    EXPECT_EQ(view["problems"], json::array({problem}));
}

TEST_F(SiteSettings, TheDocumentRootIsAFolderInsideTheSiteAndServedAtOnce) {
    EXPECT_EQ(visit("shop.test"), "shop root\n");
    // After JSON decoding the value is a space, inner, a backslash and a space. The outer spaces
    // go first and then the trailing backslash, which leaves inner.
    EXPECT_EQ(post("/v1/sites/shop/docroot", R"({"docroot":" inner\\ "})"), (Result{200, ok}));
    EXPECT_NE(config().find("docroot = \"inner\""), std::string::npos) << config();
    // Visited once and without polling: the new root has to be in use by the time the request is
    // answered.
    EXPECT_EQ(visit("shop.test"), "shop inner\n");
    EXPECT_EQ(site("shop")["docroot"], "inner");

    const std::string inside = "Use a folder inside the project, like public.";
    // The first four are refused by the look of the text alone, with one shared message. The
    // others look fine and are refused for what is on disk. The last one shows that the path is
    // tidied before it is reported: "./escape/sub/" is named as escape/sub.
    const std::pair<std::string, Result> refused[] = {
        {R"({"docroot":"../x"})", {400, inside}},
        {R"({"docroot":"/var/www"})", {400, inside}},
        {R"({"docroot":"C:/www"})", {400, inside}},
        {R"({"docroot":"pub\u0000lic"})", {400, inside}},
        {R"({"docroot":"missing"})", {400, "shop.test has no folder called missing."}},
        {R"({"docroot":"notes.txt"})", {400, "shop.test has no folder called notes.txt."}},
        {R"({"docroot":"escape"})",
         {400, "escape is a link to a folder outside the site. Point it at a folder inside the site."}},
        {R"({"docroot":"./escape/sub/"})",
         {400,
          "escape/sub goes through a link to a folder outside the site. Point it at a folder inside the "
          "site."}},
    };
    for (const auto& [body, want] : refused) EXPECT_EQ(post("/v1/sites/shop/docroot", body), want) << body;
    EXPECT_EQ(post("/v1/sites/nope/docroot", "{}").first, 404);
    EXPECT_NE(config().find("docroot = \"inner\""), std::string::npos) << config();

    EXPECT_EQ(post("/v1/sites/shop/docroot", R"({"docroot":"\u00a0inner\u3000"})"), (Result{200, ok}));
    EXPECT_NE(config().find("docroot = \"inner\""), std::string::npos) << config();
    // A value that is blank after trimming removes the setting instead of storing an empty one, so
    // the key leaves config.toml and the site serves its own folder again.
    EXPECT_EQ(post("/v1/sites/shop/docroot", R"({"docroot":"  "})"), (Result{200, ok}));
    EXPECT_EQ(config().find("docroot"), std::string::npos) << config();
    EXPECT_EQ(visit("shop.test"), "shop root\n");
}

TEST_F(SiteSettings, IdeBreakpointsAreASwitchKeptInverted) {
    // With no key in config.toml breakpoints are on. The file therefore stores just the exception:
    // false writes no_ide_breakpoints = true, and true removes the key again.
    EXPECT_EQ(site("blog")["ideBreakpoints"], true);
    EXPECT_EQ(post("/v1/sites/blog/debugging", R"({"ideBreakpoints":false})"), (Result{200, ok}));
    EXPECT_NE(config().find("no_ide_breakpoints = true"), std::string::npos) << config();
    EXPECT_EQ(site("blog")["ideBreakpoints"], false);
    EXPECT_EQ(post("/v1/sites/blog/debugging", R"([true])"), (Result{200, ok}));
    EXPECT_EQ(site("blog")["ideBreakpoints"], true);
    EXPECT_EQ(config().find("no_ide_breakpoints"), std::string::npos) << config();

    // An empty object is refused instead of being read as false. Column 2 is the closing brace of
    // {}, where the reader finds the field absent.
    EXPECT_EQ(
        post("/v1/sites/blog/debugging", "{}"),
        (Result{422,
                "Failed to deserialize the JSON body into the target type: missing field `ideBreakpoints` "
                "at line 1 column 2"}));
    EXPECT_EQ(post("/v1/sites/nope/debugging", R"({"ideBreakpoints":true})"),
              (Result{404, "There's no site called nope"}));
}

TEST_F(SiteSettings, AnEmptyRuntimeVersionIsRefused) {
    // An empty text isn't a way back to the default; leaving the field out is. The same goes for
    // an environment variable, where an empty text is a value and not a removal.
    EXPECT_EQ(post("/v1/sites/blog/runtime", R"({"version":"","runtime":"Node"})"),
              (Result{400, "Type a version, or leave it out to go back to the default."}));
    EXPECT_EQ(config().find("node_version"), std::string::npos) << config();
    EXPECT_EQ(post("/v1/sites/blog/runtime", R"(["8.2"])").first, 422);
}

// Doesn't use the fixture, because it needs a trusted shop with services in its project file
// before the daemon starts. The daemon is declared after the folders, so it is destroyed before
// them.
TEST(SiteProjectServices, TheStateShowsWhetherEachServiceAProjectAsksForRuns) {
    TempFolder work;
    TempFolder home;
    const auto sites = work.path() / "Sites";
    write_file(sites / "shop" / "index.html", "shop\n");
    // One service with a version and one without, so both forms of the displayed name are covered.
    write_file(sites / "shop" / "wyvel.toml", "[services.mysql]\nversion = \"8.4\"\n[services.oracle]\n");
    trust(home.path(), sites / "shop");
    TestDaemon daemon(
        DaemonOptions{.home = home.path(), .config = "parked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(daemon.healthy());
    auto state = json::parse(daemon.call("GET", "/v1/state").body);
    // Stays null if shop isn't in the state, and the contains() check below then fails with the
    // whole state printed.
    json shop;
    for (const auto& s : state["sites"])
        if (s["id"] == "shop") shop = s;
    ASSERT_TRUE(shop.contains("project")) << state.dump();
    // Named for the user, with the version asked for; a service the catalogue lacks keeps its key.
    EXPECT_EQ(shop["project"]["services"], json::array({"MySQL 8.4", "oracle"}));
    // Runs parallel to services: the state at an index belongs to the service at the same index,
    // so the two lists must keep the same length and order.
    EXPECT_EQ(shop["project"]["serviceStates"], json::array({"missing", "missing"}));

    // The client's reader takes the project in with the rest of the site.
    auto read = cli::read_wyvel_state_json(daemon.call("GET", "/v1/state").body);
    ASSERT_TRUE(read) << read.error().detail();
    // Points into read->sites, so it is valid only as long as read is alive and its list isn't
    // changed.
    const sites::SiteView* typed = nullptr;
    for (const auto& site : read->sites)
        if (site.id == "shop") typed = &site;
    // Both are checked in a fatal assertion because the lines below dereference them.
    ASSERT_TRUE(typed && typed->project);
    EXPECT_EQ(typed->project->trust, project::TrustState::trusted);
    EXPECT_EQ(typed->project->services, (std::vector<std::string>{"MySQL 8.4", "oracle"}));
    EXPECT_EQ(typed->project->service_states, (std::vector{sites::Readiness::missing, sites::Readiness::missing}));
    // Sources are looked up by the key from the file, mysql, not by the displayed "MySQL 8.4". The
    // setting counts as committed because it comes from wyvel.toml.
    EXPECT_EQ(typed->project->sources.services.at("mysql"), supervisor::SettingSource::committed);
}

}  // namespace
}  // namespace wyvel::e2e
