// PHP sites as the request monitor sees them through the real daemon and php-cgi: dump() and dd()
// on the Dumps screen, the capture switch, a Laravel 8 app's queries with their values and their
// repeated loop, and a captured query explained by the database it ran on.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/mariadb_service.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// php-cgi serves the pages, while php checks the generated files' syntax and runs the WordPress
// installer.
bool has_php() { return fs::exists("/usr/bin/php-cgi8.2") && fs::exists("/usr/bin/php8.2"); }

// The sqlite3 program is part of the check because the Laravel fixture's database is built with
// it.
bool has_laravel() { return fs::exists("/usr/share/php/Illuminate/autoload.php") && fs::exists("/usr/bin/sqlite3"); }

// The default, status 0 with an empty body, is what visit() returns when curl printed nothing it
// could split.
struct Page {
    int status = 0;
    std::string body;
};

// curl writes the body, then a newline and the status. --resolve points the site's name at this
// machine for this call alone. Curl's own limit of 60 s ends before the 90 s given to the child,
// so a hanging page is normally reported by curl.
Page visit(const TestDaemon& d, const std::string& site, const std::string& path) {
    const auto port = std::to_string(d.http_port());
    auto run = run_child({{"/usr/bin/curl", "-sS", "--max-time", "60", "-w", "\n%{http_code}", "--resolve",
                           site + ".test:" + port + ":127.0.0.1", "http://" + site + ".test:" + port + path},
                          {}},
                         90s);
    // The last newline is the one curl added, so newlines in the body survive: "a\nb\n200" gives
    // the body "a\nb" and status 200. When no response came, curl writes 000, which reads as 0.
    const auto cut = run.out.rfind('\n');
    if (cut == std::string::npos) return {};
    return {std::atoi(run.out.c_str() + cut + 1), run.out.substr(0, cut)};
}

// With exceptions off, a body that isn't JSON gives a discarded value, for which is_array() is
// false. A poll can then try again instead of ending the test with a throw.
json dumps_of(const TestDaemon& d) { return json::parse(d.call("GET", "/v1/dumps").body, nullptr, false); }

// The dumps once `ready` holds for them.
template <class F>
json dumps_when(const TestDaemon& d, F ready) {
    // The last list fetched is returned even when the 20 s ran out, so callers must still assert
    // on it, and their failure message can show what did arrive. `ready` is called with arrays
    // only and may store what it finds through its captures.
    json dumps;
    eventually(
        [&] {
            dumps = dumps_of(d);
            return dumps.is_array() && ready(dumps);
        },
        20s);
    return dumps;
}

std::string config_text(const TestDaemon& d) { return testing::read_file(d.home() / "config.toml"); }

// Dumping the path as JSON quotes and escapes it in a form that TOML also reads as a string. Each
// folder under `sites` becomes a site of its own: Sites/plain answers as plain.test.
std::string parked(const fs::path& sites) { return "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() + "]\n"; }

TEST(PhpMonitor, DumpAndDdReachTheDumpsScreenUntilCaptureIsSwitchedOff) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // dump() hands its argument back, so the page prints v=42. In the second script dd() ends the
    // request, so "after" must never appear.
    testing::write_file(sites / "plain" / "public" / "index.php", "<?php $v = dump(42); echo 'v=', $v;");
    testing::write_file(sites / "plain" / "public" / "stop.php", "<?php dd('x'); echo 'after';");
    TestDaemon d({.config = parked(sites)});
    ASSERT_TRUE(d.healthy());
    // The pages' dumps go to this collector, so no page is visited before it listens.
    ASSERT_TRUE(d.process().wait_for_output("dump collector listening", 20s));

    const auto generated = d.home() / "generated" / "php";
    // Placeholders in the generated script start with this prefix, so none may be left once it is
    // written.
    EXPECT_EQ(testing::read_file(generated / "wyvel-prepend.php").find("__WYVEL_"), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(generated)) {
        if (entry.path().extension() != ".php") continue;
        // -n ignores php.ini and -l checks the syntax without running the file, so neither the
        // system's settings nor side effects come into it.
        auto lint = run_child({{"/usr/bin/php8.2", "-n", "-l", entry.path().string()}, {}}, 30s);
        EXPECT_EQ(lint.status, 0) << entry.path() << ": " << lint.out << lint.err;
    }

    const auto page = visit(d, "plain", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("v=42"), std::string::npos) << page.body;
    const auto stopped = visit(d, "plain", "/stop.php");
    EXPECT_EQ(stopped.status, 500);
    EXPECT_EQ(stopped.body.find("after"), std::string::npos) << stopped.body;

    // At least two are awaited but exactly two are asserted, so a dump reported twice would show.
    // The newest comes first: stop.php was visited last, so its dd is at index 0.
    auto dumps = dumps_when(d, [](const json& list) { return list.size() >= 2; });
    ASSERT_EQ(dumps.size(), 2u) << dumps.dump();
    const auto& dd = dumps[0];
    const auto& dump = dumps[1];
    EXPECT_EQ(dd["kind"], "dd");
    // Values are kept as display text: the string x without quotes here, and the number 42 as "42"
    // below.
    EXPECT_EQ(dd["values"], json({"x"}));
    EXPECT_EQ(dd["file"], "public/stop.php");
    std::vector<std::string> keys;
    // nlohmann's objects iterate in key order whatever the text was, so this proves the exact set
    // of keys and nothing about how they were written. The raw body is searched below for that.
    for (const auto& [key, value] : dump.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"atMs", "explainable", "file", "id", "kind", "line", "request", "requestId",
                                              "site", "slow", "values"}));
    // The list is written in that order too, not only read back so.
    const auto listed = d.call("GET", "/v1/dumps").body;
    // rfind with position 0 can match at the very start only, which makes it a prefix test.
    EXPECT_EQ(listed.rfind(R"([{"atMs":)", 0), 0u) << listed;
    EXPECT_LT(listed.find(R"("explainable":)"), listed.find(R"("file":)")) << listed;
    EXPECT_EQ(dump["kind"], "dump");
    EXPECT_EQ(dump["values"], json({"42"}));
    EXPECT_EQ(dump["site"], "plain");
    EXPECT_EQ(dump["line"], 1);
    EXPECT_TRUE(dump["requestId"].is_number()) << dump.dump();

    // Three ways an explain can be refused: an id that isn't kept, a kept dump that isn't a query,
    // and an id that isn't a number. Whole bodies are compared, so the wording is part of what is
    // tested.
    const struct {
        std::string path;
        int status;
        std::string error;
    } refusals[] = {
        {"/v1/dumps/999999999/explain", 400,
         "That query isn't kept any more. Run the page or command again, then explain the new one."},
        {"/v1/dumps/" + dump["id"].dump() + "/explain", 400, "Only queries from Laravel apps can be explained."},
        {"/v1/dumps/many/explain", 400, "Invalid URL: Cannot parse `many` to a `u64`"},
    };
    for (const auto& r : refusals) {
        const auto answer = d.call("POST", r.path);
        EXPECT_EQ(answer.status, r.status) << r.path;
        EXPECT_EQ(answer.body, json({{"error", r.error}}).dump()) << r.path;
    }

    // The events are followed before the switch is thrown, so the state event it causes can't slip
    // past.
    auto events = d.follow_events(30s);
    const auto off = d.call("POST", "/v1/dumps/capture", R"({"enabled":false})");
    EXPECT_EQ(off.body, R"({"ok":true})");
    // The switch is written to the settings file as well as shown in the state, so it doesn't live
    // in memory alone.
    EXPECT_NE(config_text(d).find("capture_dumps = false"), std::string::npos) << config_text(d);
    EXPECT_EQ(json::parse(d.call("GET", "/v1/state").body)["dumpsCapturing"], false);
    EXPECT_TRUE(events->wait_for_output("event: state", 10s)) << events->out();
    // A string isn't taken for a boolean: the value is refused with 422, not converted.
    EXPECT_EQ(d.call("POST", "/v1/dumps/capture", R"({"enabled":"yes"})").status, 422);

    // The request itself is still traced; only its dump is dropped.
    const auto traced = [&] { return json::parse(d.call("GET", "/v1/monitor/traces?source=live").body, nullptr, false).size(); };
    // An unchanged list of dumps proves nothing until the request has been processed. The trace
    // count is taken before the visit and must grow, and only then is the dump count compared with
    // the earlier 2.
    const auto before = traced();
    EXPECT_EQ(visit(d, "plain", "/").status, 200);
    EXPECT_TRUE(eventually([&] { return traced() > before; }, 20s));
    EXPECT_EQ(dumps_of(d).size(), 2u) << dumps_of(d).dump();
}

// With recording off a request runs none of the agent unless it dumps; turned back on, the agent
// is there again for every request.
TEST(PhpMonitor, WithRecordingOffOnlyARequestThatDumpsLoadsTheAgent) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // The page itself reports which files PHP has loaded up to that point, so a request tells from
    // the inside whether the agent was there.
    const std::string loaded = "implode(',', array_map('basename', get_included_files()))";
    testing::write_file(sites / "plain" / "public" / "index.php", "<?php echo " + loaded + ";");
    // dump() comes before the list is taken. The other way round, an agent loaded by the dump
    // would be missing from the output.
    testing::write_file(sites / "plain" / "public" / "dump.php", "<?php $v = dump(7); echo 'v=', $v, ';', " + loaded + ";");
    TestDaemon d({.config = parked(sites)});
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("dump collector listening", 20s));
    ASSERT_EQ(d.call("POST", "/v1/requests/recording", R"({"enabled":false})").status, 200);

    const struct {
        std::string path;
        std::string body;
    } off[] = {
        {"/", "wyvel-prepend.php,index.php"},
        {"/dump.php", "wyvel-prepend.php,dump.php,wyvel-agent.php"},
    };
    for (const auto& c : off) {
        const auto page = visit(d, "plain", c.path);
        EXPECT_EQ(page.status, 200) << c.path;
        // A search, not an equality: dump.php prints "v=7;" before the list of files.
        EXPECT_NE(page.body.find(c.body), std::string::npos) << c.path << ": " << page.body;
    }
    auto dumps = dumps_when(d, [](const json& list) { return !list.empty(); });
    ASSERT_EQ(dumps.size(), 1u) << dumps.dump();
    EXPECT_EQ(dumps[0]["values"], json({"7"}));
    EXPECT_EQ(dumps[0]["file"], "public/dump.php");

    ASSERT_EQ(d.call("POST", "/v1/requests/recording", R"({"enabled":true})").status, 200);
    const auto page = visit(d, "plain", "/");
    // Even with recording on, the agent isn't loaded yet when the script prints its list. That it
    // ran all the same shows in the newest trace, which must hold one execution.
    EXPECT_EQ(page.body, "wyvel-prepend.php,index.php");
    EXPECT_TRUE(eventually(
        [&] {
            auto traces = json::parse(d.call("GET", "/v1/monitor/traces?limit=1").body, nullptr, false);
            if (!traces.is_array() || traces.empty()) return false;
            // The trace can be listed before its execution has joined it, so the detail is fetched
            // afresh on each poll.
            auto detail = json::parse(d.call("GET", "/v1/monitor/traces/" + traces[0]["id"].dump()).body, nullptr, false);
            return detail.is_object() && detail["executions"].is_array() && detail["executions"].size() == 1;
        },
        20s));
}

// A request's execution comes as a datagram, which no one but the user may send to; with the
// socket gone the agent posts the same batch over HTTP.
TEST(PhpMonitor, ARequestsExecutionArrivesByDatagramOrElseOverHttp) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    testing::write_file(sites / "plain" / "public" / "index.php", "<?php echo 'hi';");
    TestDaemon d({.config = parked(sites)});
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("dump collector listening", 20s));
    fs::path socket;
    // The socket is found by its extension, so the test doesn't depend on its name. The same path
    // must appear in the prepended script below, since that is how a request learns where to send.
    for (const auto& entry : fs::directory_iterator(d.home() / "generated" / "php")) {
        if (entry.path().extension() == ".sock") socket = entry.path();
    }
    ASSERT_FALSE(socket.empty());
    // The mask keeps the nine read, write and execute bits, and the result must be exactly 0600:
    // no access for the group or others.
    EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(testing::read_file(d.home() / "generated" / "php" / "wyvel-prepend.php").find(socket.string()),
              std::string::npos);

    // The execution joins its request's trace, whichever way it came.
    const auto executions_of_newest = [&]() -> json {
        auto traces = json::parse(d.call("GET", "/v1/monitor/traces?limit=1").body, nullptr, false);
        if (!traces.is_array() || traces.empty()) return json::array();
        auto detail = json::parse(d.call("GET", "/v1/monitor/traces/" + traces[0]["id"].dump()).body, nullptr, false);
        return detail.is_object() && detail["executions"].is_array() ? detail["executions"] : json::array();
    };
    EXPECT_EQ(visit(d, "plain", "/index.php?page=2").status, 200);
    EXPECT_TRUE(eventually([&] { return executions_of_newest().size() == 1; }, 20s));
    // The script never names $_SERVER: what the record says comes from the request all the same.
    const auto executions = executions_of_newest();
    ASSERT_EQ(executions.size(), 1u);
    // The query string isn't part of the name: "/index.php?page=2" is recorded as "GET
    // /index.php".
    EXPECT_EQ(executions[0]["name"], "GET /index.php");
    EXPECT_EQ(executions[0]["site"], "plain");
    EXPECT_EQ(executions[0]["status"], "200");
    fs::remove(socket);
    // The first visit's trace already has one execution and would satisfy the poll below. Its id
    // is noted so that the poll waits for a different, newer trace.
    const auto before = json::parse(d.call("GET", "/v1/monitor/traces?limit=1").body)[0]["id"];
    EXPECT_EQ(visit(d, "plain", "/").status, 200);
    EXPECT_TRUE(eventually(
        [&] {
            auto traces = json::parse(d.call("GET", "/v1/monitor/traces?limit=1").body, nullptr, false);
            return traces.is_array() && !traces.empty() && traces[0]["id"] != before && executions_of_newest().size() == 1;
        },
        20s));
}

class PhpMonitorLaravel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_php() || !has_laravel()) GTEST_SKIP() << "php8.2, php-laravel-framework or sqlite3 is missing";
        // The tests work on a copy of the fixture app, in a folder of their own, because one of
        // them deletes its database.
        app = work.path() / "Sites" / "lara";
        // fs::copy creates the target folder but not missing parents, so Sites has to exist first.
        fs::create_directories(app.parent_path());
        fs::copy(fs::path(E2E_SOURCE_DIR) / "fixtures" / "laravel8", app, fs::copy_options::recursive);
        // A shell is needed for the input redirection, and the child starts in the app's folder so
        // that the relative paths hold. The database is in place before the daemon starts and any
        // page can query it.
        auto made = run_child({{"/bin/sh", "-c", "sqlite3 database/database.sqlite < database/schema.sql"}, {}, app.string()}, 30s);
        ASSERT_EQ(made.status, 0) << made.err;
        daemon.emplace(DaemonOptions{.config = parked(app.parent_path())});
        ASSERT_TRUE(daemon->healthy());
        ASSERT_TRUE(daemon->process().wait_for_output("dump collector listening", 20s));
    }

    // Finds a query by its full text, with the values already filled in. Lists are newest first,
    // so the latest match wins. If none arrives in time the result is null, which callers must
    // check before they read from it.
    json query_dump(const std::string& text) {
        json found;
        dumps_when(*daemon, [&](const json& list) {
            for (const auto& d : list) {
                if (d["kind"] == "query" && d["values"][0] == text) {
                    found = d;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The daemon is declared last and so destroyed first, before the folder with the app it serves
    // is removed.
    TempFolder work;
    fs::path app;
    std::optional<TestDaemon> daemon;
};

TEST_F(PhpMonitorLaravel, EloquentQueriesAreTracedWithTheirValuesAndTheLoopIsFound) {
    const auto page = visit(*daemon, "lara", "/authors");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.body, "Ada: 2\nBrian: 1\nGrace: 1\nKen: 0\nLinus: 0\nMargaret: 1");
    const auto manifest = testing::read_file(app / "bootstrap" / "cache" / "wyvel-packages.php");
    // The four backslashes are two in the file, which is how a quoted PHP string writes one.
    EXPECT_NE(manifest.find("Quenlo\\\\Laravel\\\\InsightsProvider"), std::string::npos) << manifest;
    // A package that the app excludes must stay out of the manifest written for it.
    EXPECT_EQ(manifest.find("acme/unwanted"), std::string::npos) << manifest;

    json traces;
    ASSERT_TRUE(eventually(
        [&] {
            traces = json::parse(daemon->call("GET", "/v1/monitor/traces?limit=5").body, nullptr, false);
            return traces.is_array() && !traces.empty();
        },
        20s));
    // The page lists six authors and asks for a count for each, so 7 queries are those 6 and one
    // more. The six differ only in their value and are reported as a single loop, hence 1.
    EXPECT_EQ(traces[0]["nPlusOne"], 1) << traces.dump();
    EXPECT_EQ(traces[0]["route"], "/authors") << traces.dump();
    EXPECT_EQ(traces[0]["queries"], 7) << traces.dump();
    // The text holds the value 2 where the app passed a binding, so this is one particular pass of
    // the loop.
    const auto loop = query_dump(R"(select count(*) as aggregate from "posts" where "posts"."user_id" = 2 and "posts"."user_id" is not null)");
    ASSERT_FALSE(loop.is_null()) << dumps_of(*daemon).dump();
    // What Explain reads of the query stays with the daemon; the trace keeps the values.
    EXPECT_FALSE(loop.contains("query")) << loop.dump();
    const auto detail = json::parse(daemon->call("GET", "/v1/monitor/traces/" + traces[0]["id"].dump()).body, nullptr, false);
    ASSERT_TRUE(detail.is_object() && detail["executions"].is_array()) << detail.dump();
    std::vector<json> bindings;
    // The events keep the bindings apart from the SQL. One list per count query is collected in
    // the order they ran, so the comparison below checks both that each pass has its own value and
    // that they run from 1 to 6.
    for (const auto& e : detail["executions"])
        for (const auto& ev : e["events"])
            if (ev["kind"] == "query" && ev["name"].get<std::string>().starts_with("select count(*)"))
                bindings.push_back(ev["attrs"]["bindings"]);
    EXPECT_EQ(bindings, (std::vector<json>{json({1}), json({2}), json({3}), json({4}), json({5}), json({6})})) << detail.dump();
    // Debian's packaged framework lives in the include path, not vendor/: the source is still the app's line.
    EXPECT_EQ(loop["file"], "routes/web.php") << loop.dump();
    EXPECT_EQ(loop["line"], 10) << loop.dump();
}

// The Dumps screen still hears a Laravel app's queries while requests aren't recorded.
TEST_F(PhpMonitorLaravel, QueriesReachTheDumpsScreenWithRecordingOff) {
    ASSERT_EQ(daemon->call("POST", "/v1/requests/recording", R"({"enabled":false})").status, 200);
    ASSERT_EQ(visit(*daemon, "lara", "/users/1").body, "Ada");
    // The dump is still looked up by its text with the value in place, so recording being off
    // doesn't cost the query its values.
    EXPECT_FALSE(query_dump("select * from users where id = 1").is_null()) << dumps_of(*daemon).dump();
}

TEST_F(PhpMonitorLaravel, ACapturedQueryIsExplainedByItsSqliteFile) {
    ASSERT_EQ(visit(*daemon, "lara", "/users/1").body, "Ada");
    // The explain request names a dump by its id, so the query has to have arrived on the Dumps
    // screen first.
    const auto dump = query_dump("select * from users where id = 1");
    ASSERT_FALSE(dump.is_null()) << dumps_of(*daemon).dump();
    EXPECT_EQ(dump["explainable"], true);
    EXPECT_EQ(dump["file"], "routes/web.php") << dump.dump();
    EXPECT_EQ(dump["line"], 16) << dump.dump();

    const auto answer = daemon->call("POST", "/v1/dumps/" + dump["id"].dump() + "/explain");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto explained = json::parse(answer.body);
    // The step restates the raw plan checked below: SEARCH by the integer primary key means one
    // row through PRIMARY KEY and no full scan. `rows` is null rather than a made-up number, as
    // this plan holds no estimate.
    EXPECT_EQ(explained["steps"], json::parse(R"([{"table":"users","read":"One row","fullScan":false,"rows":null,)"
                                              R"("index":"PRIMARY KEY","notes":[]}])"));
    ASSERT_EQ(explained["findings"].size(), 1u) << answer.body;
    EXPECT_EQ(explained["findings"][0]["level"], "fine");
    EXPECT_EQ(explained["database"], "database.sqlite");
    // Matching the start alone lets any SQLite 3 release pass.
    EXPECT_EQ(explained["engine"].get<std::string>().rfind("SQLite 3.", 0), 0u) << answer.body;
    EXPECT_EQ(explained["plan"], "SEARCH users USING INTEGER PRIMARY KEY (rowid=?)");

    // The file the app used is gone: the answer says what to do instead.
    fs::remove(app / "database" / "database.sqlite");
    const auto gone = daemon->call("POST", "/v1/dumps/" + dump["id"].dump() + "/explain");
    EXPECT_EQ(gone.status, 400);
    EXPECT_NE(gone.body.find("isn't there any more"), std::string::npos) << gone.body;
}

// The same app on the services' MariaDB.
TEST(PhpMonitorDatabases, ACapturedQueryIsExplainedByTheMariadbServiceItRanOn) {
    if (!has_php() || !has_laravel() || !has_mariadb()) GTEST_SKIP() << "php8.2, php-laravel-framework or MariaDB is missing";
    TempFolder home;
    const auto app = home.path() / "Sites" / "lara";
    fs::create_directories(app.parent_path());
    fs::copy(fs::path(E2E_SOURCE_DIR) / "fixtures" / "laravel8", app, fs::copy_options::recursive);
    // The daemon's home and the Sites folder share one temporary folder. It is declared before the
    // daemon, so it is removed after the daemon has gone.
    TestDaemon d({.home = home.path(), .config = parked(app.parent_path())});
    ASSERT_TRUE(d.healthy());
    // The map holds the host, port and login of the running service, and an empty one means that
    // it didn't start. It isn't const because operator[] is used on it below.
    auto db = running_mariadb(d);
    ASSERT_FALSE(db.empty()) << "the MariaDB service didn't start";
    auto made = run_child({{"/usr/bin/mariadb", "-h", db["DB_HOST"], "-P", db["DB_PORT"], "-u", db["DB_USERNAME"],
                            "--password=" + db["DB_PASSWORD"], "-e",
                            "CREATE DATABASE shop; CREATE TABLE shop.users (id INT PRIMARY KEY, name TEXT);"
                            "INSERT INTO shop.users VALUES (1, 'Ada'), (2, 'Brian');"},
                           {}},
                          60s);
    ASSERT_EQ(made.status, 0) << made.err;
    // The port and login are known only once the service runs, so the app's settings are written
    // here, before its first visit.
    testing::write_file(app / ".env", "DB_CONNECTION=mysql\nDB_HOST=" + db["DB_HOST"] + "\nDB_PORT=" + db["DB_PORT"] +
                                          "\nDB_DATABASE=shop\nDB_USERNAME=" + db["DB_USERNAME"] + "\nDB_PASSWORD=" +
                                          db["DB_PASSWORD"] + "\n");

    ASSERT_EQ(visit(d, "lara", "/users/1").body, "Ada");
    json dump;
    // The predicate also stores its match in `dump`, so one poll both waits for the query and
    // fetches it.
    dumps_when(d, [&](const json& list) {
        for (const auto& one : list)
            if (one["kind"] == "query" && one["values"][0] == "select * from users where id = 1") dump = one;
        return !dump.is_null();
    });
    ASSERT_FALSE(dump.is_null()) << dumps_of(d).dump();
    EXPECT_EQ(dump["explainable"], true);
    const auto answer = d.call("POST", "/v1/dumps/" + dump["id"].dump() + "/explain");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto explained = json::parse(answer.body);
    EXPECT_EQ(explained["engine"].get<std::string>().rfind("MariaDB 10.", 0), 0u) << answer.body;
    EXPECT_EQ(explained["database"], "shop");
    ASSERT_EQ(explained["steps"].size(), 1u) << answer.body;
    EXPECT_EQ(explained["steps"][0]["table"], "users");
    EXPECT_EQ(explained["steps"][0]["read"], "One row");
    // MariaDB calls the index PRIMARY where the SQLite test expects PRIMARY KEY: the engine's own
    // name is kept.
    EXPECT_EQ(explained["steps"][0]["index"], "PRIMARY");
    // `query_block` is the outermost key of MariaDB's JSON plan, so this shows that the plan was
    // kept in that form.
    EXPECT_NE(explained["plan"].get<std::string>().find("\"query_block\""), std::string::npos) << answer.body;
}

// A WordPress-shaped site: the filter table WordPress keeps (with its `all` hook), a `$wpdb` that
// runs mysqli queries after the `query` filter and saves them with SAVEQUERIES, and WordPress's
// shutdown action registered after the agent's own shutdown function, as wp-settings.php does.
void write_wordpress_shaped(const fs::path& root, const std::map<std::string, std::string>& db) {
    // `db` must hold the host, port, user and password, since at() throws std::out_of_range for a
    // missing key.
    testing::write_file(root / "wp-includes" / "version.php", "<?php $wp_version = '6.5';");
    // Callbacks run in priority order, those on `all` first. They get the hook's name ahead of its
    // arguments, and their results are ignored. For a filter, each result becomes the first
    // argument of the next callback. Nothing in this fixture adds a callback, so whatever runs
    // came into $wp_filter from outside. get_var starts its clock after the `query` filter, so the
    // saved time is that of the query alone.
    testing::write_file(root / "wp-includes" / "plugin.php", R"(<?php
function fixture_run($hook, $args, $filter) {
    global $wp_filter;
    foreach (['all', $hook] as $name) {
        if (!isset($wp_filter[$name])) continue;
        ksort($wp_filter[$name]);
        foreach ($wp_filter[$name] as $callbacks) {
            foreach ($callbacks as $callback) {
                if ($name === 'all') {
                    call_user_func_array($callback['function'], array_merge([$hook], $args));
                    continue;
                }
                $result = call_user_func_array($callback['function'], array_slice($args, 0, (int) $callback['accepted_args']));
                if ($filter) $args[0] = $result;
            }
        }
    }
    return $args[0] ?? null;
}
function apply_filters($hook, ...$args) { return fixture_run($hook, $args, true); }
function do_action($hook, ...$args) { fixture_run($hook, $args, false); }
function shutdown_action_hook() { do_action('shutdown'); }
class wpdb {
    public $queries = [];
    private $dbh;
    public function __construct(array $c) { $this->dbh = mysqli_connect($c['host'], $c['user'], $c['password'], '', (int) $c['port']); }
    public function get_var($query) {
        $query = apply_filters('query', $query);
        $start = microtime(true);
        $result = mysqli_query($this->dbh, $query);
        if (defined('SAVEQUERIES') && SAVEQUERIES) $this->queries[] = [$query, microtime(true) - $start, 'get_var', $start, []];
        $row = mysqli_fetch_row($result);
        return $row[0] ?? null;
    }
}
)");
    // The login travels as JSON, so no value has to be quoted as PHP source.
    testing::write_file(root / "db.json", json{{"host", db.at("DB_HOST")},
                                               {"port", db.at("DB_PORT")},
                                               {"user", db.at("DB_USERNAME")},
                                               {"password", db.at("DB_PASSWORD")}}
                                              .dump());
    // With `save` in the URL the constant is defined before any query, and the first query changes
    // from SELECT 1 to SELECT 2, which lets a test tell the two pages apart. The sleep of 0.3 s
    // gives each page one query of a known minimum length.
    testing::write_file(root / "index.php", R"(<?php
if (isset($_GET['save'])) define('SAVEQUERIES', true);
require __DIR__ . '/wp-includes/plugin.php';
$wpdb = new wpdb(json_decode(file_get_contents(__DIR__ . '/db.json'), true));
register_shutdown_function('shutdown_action_hook');
$wpdb->get_var('SELECT ' . (isset($_GET['save']) ? 2 : 1));
$wpdb->get_var('SELECT SLEEP(0.3)');
do_action('wp_footer');
echo 'page';
)");
}

// WordPress's own layout without its database: the hook runner class, the plugin API that hands
// each hook to it, the database class that filters every query, core code that queries on its own
// (options) and a theme whose `init` action queries. No query reaches a server: the `query` filter
// is where the agent sees them.
void write_wordpress_layout(const fs::path& root) {
    testing::write_file(root / "wp-includes" / "version.php", "<?php $wp_version = '6.5';");
    // build_preinitialized_hooks turns plain arrays of callbacks into hook objects, so callbacks
    // placed in $wp_filter before the plugin API is loaded go on working. apply_filters sets the
    // first argument anew for each callback, so each one gets the result of the one before.
    testing::write_file(root / "wp-includes" / "class-wp-hook.php", R"(<?php
final class WP_Hook {
    public $callbacks = [];
    public static function build_preinitialized_hooks($filters) {
        $hooks = [];
        foreach ($filters as $name => $priorities) {
            $hooks[$name] = new WP_Hook();
            foreach ($priorities as $priority => $callbacks) $hooks[$name]->callbacks[$priority] = $callbacks;
            ksort($hooks[$name]->callbacks);
        }
        return $hooks;
    }
    public function add_filter($callback, $priority, $accepted_args) {
        $this->callbacks[$priority][] = ['function' => $callback, 'accepted_args' => $accepted_args];
        ksort($this->callbacks);
    }
    public function apply_filters($value, $args) {
        foreach ($this->callbacks as $callbacks) {
            foreach ($callbacks as $the_) {
                $args[0] = $value;
                $value = call_user_func_array($the_['function'], array_slice($args, 0, (int) $the_['accepted_args']));
            }
        }
        return $value;
    }
    public function do_all_hook($args) {
        foreach ($this->callbacks as $callbacks) foreach ($callbacks as $the_) call_user_func_array($the_['function'], $args);
    }
}
)");
    // An action is a filter with an empty value whose result is dropped. The `all` callbacks run
    // before the hook's own and even for a hook without callbacks, so they hear of each `query`
    // here although nothing in this layout listens to it.
    testing::write_file(root / "wp-includes" / "plugin.php", R"(<?php
require __DIR__ . '/class-wp-hook.php';
global $wp_filter;
$wp_filter = empty($wp_filter) ? [] : WP_Hook::build_preinitialized_hooks($wp_filter);
function add_action($hook_name, $callback, $priority = 10, $accepted_args = 1) {
    global $wp_filter;
    if (!isset($wp_filter[$hook_name])) $wp_filter[$hook_name] = new WP_Hook();
    $wp_filter[$hook_name]->add_filter($callback, $priority, $accepted_args);
}
function apply_filters($hook_name, $value, ...$args) {
    global $wp_filter;
    array_unshift($args, $value);
    if (isset($wp_filter['all'])) $wp_filter['all']->do_all_hook(array_merge([$hook_name], $args));
    return isset($wp_filter[$hook_name]) ? $wp_filter[$hook_name]->apply_filters($value, $args) : $value;
}
function do_action($hook_name, ...$args) { apply_filters($hook_name, '', ...$args); }
)");
    // get_var calls query, which calls apply_filters, so several frames of plumbing lie between
    // the line that asked and the filter. Naming the right line means looking past them.
    testing::write_file(root / "wp-includes" / "class-wpdb.php", R"(<?php
class wpdb {
    public function query($query) {
        $query = apply_filters('query', $query);
        return 0;
    }
    public function get_var($query) { $this->query($query); return null; }
}
)");
    testing::write_file(root / "wp-includes" / "load.php", "<?php\nfunction shutdown_action_hook() { do_action('shutdown'); }\n");
    testing::write_file(root / "wp-includes" / "option.php", R"(<?php
function wp_load_alloptions() {
    return $GLOBALS['wpdb']->get_var("SELECT option_name FROM wp_options WHERE autoload = 'yes'");
}
)");
    // The order matters: the hooks and the database class must be loaded before the first query,
    // the options are read before the theme is loaded, and `init` fires last, when the theme has
    // added its callback.
    testing::write_file(root / "wp-settings.php", R"(<?php
require ABSPATH . 'wp-includes/version.php';
require ABSPATH . 'wp-includes/load.php';
require ABSPATH . 'wp-includes/plugin.php';
require ABSPATH . 'wp-includes/class-wpdb.php';
require ABSPATH . 'wp-includes/option.php';
$GLOBALS['wpdb'] = new wpdb();
register_shutdown_function('shutdown_action_hook');
wp_load_alloptions();
require ABSPATH . 'wp-content/themes/shop/functions.php';
do_action('init');
)");
    testing::write_file(root / "wp-load.php", "<?php\ndefine('ABSPATH', __DIR__ . '/');\nrequire ABSPATH . 'wp-settings.php';\n");
    testing::write_file(root / "wp-blog-header.php", "<?php\nrequire __DIR__ . '/wp-load.php';\necho 'page';\n");
    testing::write_file(root / "index.php", "<?php\ndefine('WP_USE_THEMES', true);\nrequire __DIR__ . '/wp-blog-header.php';\n");
    testing::write_file(root / "wp-content" / "themes" / "shop" / "functions.php", R"(<?php
function shop_featured() {
    global $wpdb;
    return $wpdb->get_var("SELECT ID FROM wp_posts WHERE post_type = 'product'");
}
add_action('init', 'shop_featured');
)");
}

TEST(PhpMonitor, AWordPressQueryIsNamedByTheThemeLineThatRanIt) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write_wordpress_layout(sites / "press");
    TestDaemon d({.config = parked(sites)});
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("dump collector listening", 20s));
    const auto page = visit(d, "press", "/");
    ASSERT_EQ(page.status, 200) << page.body;
    ASSERT_EQ(page.body, "page");
    // One query comes from the options and one from the theme, so two dumps are the whole set.
    auto dumps = dumps_when(d, [](const json& list) { return list.size() >= 2; });
    std::map<std::string, std::pair<std::string, int>> source;
    for (const auto& one : dumps)
        if (one["kind"] == "query") source[one["values"][0].get<std::string>()] = {one["file"], one["line"]};
    // Where the theme asked, not the hook runner; a query of WordPress's own names the core line.
    EXPECT_EQ(source["SELECT ID FROM wp_posts WHERE post_type = 'product'"],
              std::make_pair(std::string("wp-content/themes/shop/functions.php"), 4))
        << dumps.dump();
    EXPECT_EQ(source["SELECT option_name FROM wp_options WHERE autoload = 'yes'"],
              std::make_pair(std::string("wp-includes/option.php"), 3))
        << dumps.dump();
}

// Looks for a file of the packaged WordPress, whose whole folder the test then copies.
bool has_wordpress() { return fs::exists("/usr/share/wordpress/wp-settings.php"); }

// Debian's WordPress, installed into a MariaDB database of the daemon's, with a plugin whose `init`
// action queries: every real query passes WP_Hook, the plugin API and wpdb on its way.
TEST(PhpMonitorDatabases, ARealWordPressQueryIsNamedByThePluginLineThatRanIt) {
    if (!has_php() || !has_mariadb() || !has_wordpress()) GTEST_SKIP() << "php8.2, MariaDB or wordpress is missing";
    TempFolder home;
    const auto sites = home.path() / "Sites";
    const auto press = sites / "press";
    fs::create_directories(sites);
    // copy_symlinks keeps the package's links as links, where a plain copy would follow them. The
    // copy can be configured and given a plugin without touching the installed package.
    fs::copy("/usr/share/wordpress", press, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    TestDaemon d({.home = home.path(), .config = parked(sites)});
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("dump collector listening", 20s));
    auto db = running_mariadb(d);
    ASSERT_FALSE(db.empty()) << "the MariaDB service didn't start";
    auto made = run_child({{"/usr/bin/mariadb", "-h", db["DB_HOST"], "-P", db["DB_PORT"], "-u", db["DB_USERNAME"],
                            "--password=" + db["DB_PASSWORD"], "-e", "CREATE DATABASE press"},
                           {}},
                          60s);
    ASSERT_EQ(made.status, 0) << made.err;
    // JSON's double quotes also delimit a PHP string, so dump() serves to quote the login here.
    // The port goes into the host setting after a colon. The prefix wp_ is what makes the table in
    // the expected query wp_posts.
    testing::write_file(press / "wp-config.php",
                        "<?php\ndefine('DB_NAME', 'press');\ndefine('DB_USER', " + json(db["DB_USERNAME"]).dump() +
                            ");\ndefine('DB_PASSWORD', " + json(db["DB_PASSWORD"]).dump() + ");\ndefine('DB_HOST', " +
                            json(db["DB_HOST"] + ":" + db["DB_PORT"]).dump() +
                            ");\n$table_prefix = 'wp_';\nif (!defined('ABSPATH')) define('ABSPATH', __DIR__ . '/');\n"
                            "require_once ABSPATH . 'wp-settings.php';\n");
    testing::write_file(press / "wp-content" / "plugins" / "shop" / "shop.php", R"(<?php
/* Plugin Name: Shop */
function shop_products() {
    global $wpdb;
    return $wpdb->get_var("SELECT COUNT(*) FROM {$wpdb->posts} WHERE post_type = 'product'");
}
add_action('init', 'shop_products');
)");
    // The constant must be defined before WordPress loads, because it can't yet find its tables.
    // The command line has no request, so the host name is set by hand. Writing the option
    // directly makes the plugin active for the first visit.
    testing::write_file(press / "install.php", R"(<?php
define('WP_INSTALLING', true);
$_SERVER['HTTP_HOST'] = 'press.test';
require __DIR__ . '/wp-load.php';
require ABSPATH . 'wp-admin/includes/upgrade.php';
wp_install('Press', 'admin', 'admin@press.test', false, '', 'secret-password');
update_option('active_plugins', ['shop/shop.php']);
echo 'installed';
)");
    auto installed = run_child({{"/usr/bin/php8.2", (press / "install.php").string()}, {}}, 120s);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    ASSERT_NE(installed.out.find("installed"), std::string::npos) << installed.out << installed.err;

    const auto page = visit(d, "press", "/");
    // Any HTTP status will do: the test is about where the queries came from, not about how the
    // page turned out.
    ASSERT_GT(page.status, 0) << page.body;
    const std::string asked = "SELECT COUNT(*) FROM wp_posts WHERE post_type = 'product'";
    // A real page makes many queries, so the wait is for the plugin's own and not for a number of
    // dumps.
    auto dumps = dumps_when(d, [&](const json& list) {
        for (const auto& one : list)
            if (one["kind"] == "query" && one["values"][0] == asked) return true;
        return false;
    });
    std::map<std::string, std::pair<std::string, int>> source;
    for (const auto& one : dumps) {
        if (one["kind"] != "query") continue;
        source[one["values"][0].get<std::string>()] = {one["file"], one["line"]};
        // No query is put on the hook runner, the plugin API or the database class.
        for (const char* plumbing : {"wp-includes/class-wp-hook.php", "wp-includes/plugin.php", "wp-includes/class-wpdb.php"})
            EXPECT_NE(one["file"], plumbing) << one.dump();
    }
    EXPECT_EQ(source[asked], std::make_pair(std::string("wp-content/plugins/shop/shop.php"), 5)) << dumps.dump();
    // A query WordPress makes itself names the core line that asked for it.
    const auto options = source["SELECT option_name, option_value FROM wp_options WHERE autoload = 'yes'"];
    EXPECT_EQ(options.first, "wp-includes/option.php") << dumps.dump();
    // The line inside the packaged file depends on the WordPress installed, so any real line
    // number is accepted.
    EXPECT_GT(options.second, 0) << dumps.dump();
}

// atof reads the leading number and ignores what follows, so text starting with 12.5 gives 12.5.
// Without a text in `meta` the result is -1, which fails the checks for at least 0 instead of
// passing for a very quick query.
double meta_ms(const json& dump) {
    return dump.contains("meta") && dump["meta"].is_string() ? std::atof(dump["meta"].get<std::string>().c_str()) : -1;
}

TEST(PhpMonitorDatabases, WordPressQueriesAreTimedWhetherOrNotItSavesThem) {
    if (!has_php() || !has_mariadb()) GTEST_SKIP() << "php8.2 or MariaDB is missing";
    TempFolder home;
    const auto sites = home.path() / "Sites";
    fs::create_directories(sites);
    TestDaemon d({.home = home.path(), .config = parked(sites)});
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("dump collector listening", 20s));
    auto db = running_mariadb(d);
    ASSERT_FALSE(db.empty()) << "the MariaDB service didn't start";
    // The fixture needs the service's login, so the site's folder appears under Sites after the
    // daemon has started, and the daemon has to serve it all the same.
    write_wordpress_shaped(sites / "press", db);

    // The first visit leaves SAVEQUERIES undefined and the second defines it. The same limits
    // apply to both, so the timing can't depend on WordPress saving its queries.
    for (const std::string query : {"", "?save=1"}) {
        const auto page = visit(d, "press", "/" + query);
        ASSERT_EQ(page.status, 200) << page.body;
        ASSERT_EQ(page.body, "page");
        const std::string first = query.empty() ? "SELECT 1" : "SELECT 2";
        json sleep, quick;
        dumps_when(d, [&](const json& list) {
            // Both are cleared on each poll, so a match from an earlier list can't stand in for
            // one that this list lacks.
            sleep = quick = nullptr;
            for (const auto& one : list) {
                if (one["kind"] != "query") continue;
                if (one["values"][0] == first) quick = one;
                // The newest first: the page just visited.
                if (one["values"][0] == "SELECT SLEEP(0.3)" && sleep.is_null()) sleep = one;
            }
            // The sleep query has the same text on both pages. Say the first page's dumps have ids
            // 1 and 2 and the second's quick query has 3: the newest sleep is still 2, and since 3
            // < 2 is false the wait goes on. When the new sleep arrives as 4, 3 < 4 holds and both
            // belong to the same page.
            return !quick.is_null() && !sleep.is_null() && (query.empty() || quick["id"] < sleep["id"]);
        });
        ASSERT_FALSE(sleep.is_null()) << query << dumps_of(d).dump();
        // The query sleeps for 300 ms, and the limit of 295 leaves a little room for rounding and
        // clock differences. The upper limit catches a time in the wrong unit or one that covers
        // far more than the query.
        EXPECT_GE(meta_ms(sleep), 295) << query << sleep.dump();
        EXPECT_LT(meta_ms(sleep), 2000) << query << sleep.dump();
        EXPECT_EQ(sleep["slow"], true) << query << sleep.dump();
        EXPECT_GE(meta_ms(quick), 0) << query << quick.dump();
        EXPECT_LT(meta_ms(quick), 100) << query << quick.dump();
        // The two flags place the limit for slow between these cases: about 300 ms is over it and
        // a trivial query is under it.
        EXPECT_EQ(quick["slow"], false) << query << quick.dump();
    }
    // Both pages are traced with their two queries and their time.
    json traces;
    // Traces are awaited separately, since the dumps having arrived doesn't mean that both traces
    // are listed.
    ASSERT_TRUE(eventually(
        [&] {
            traces = json::parse(d.call("GET", "/v1/monitor/traces?limit=5").body, nullptr, false);
            return traces.is_array() && traces.size() >= 2;
        },
        20s));
    for (const auto& trace : traces) {
        // Exactly two, so a query that is both seen by the filter and saved by WordPress must be
        // counted once.
        EXPECT_EQ(trace["queries"], 2) << traces.dump();
        // The sum for the page includes the sleep, so the same lower limit holds for it.
        EXPECT_GE(trace["queryMs"].get<double>(), 295) << traces.dump();
    }
    // Nothing but the queries is a dump here.
    for (const auto& one : dumps_of(d)) EXPECT_EQ(one["kind"], "query") << one.dump();
}

} // namespace
} // namespace wyvel::e2e
