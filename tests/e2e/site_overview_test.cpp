// GET /v1/sites/{name}/overview and /dotenv against the real daemon: a plain static site, a
// Laravel-shaped site with a .env in a real git repository, a site whose project file has problems,
// and traffic counted by the proxy that survives a restart.
#include "tests/support/eventually.hpp"
#include "tests/support/folder_trust.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// Runs daemons over freshly written site folders and compares the JSON of the overview, dotenv,
// process and fix routes, many texts word for word. The fixture holds only the folders; tests make
// their own daemon, since several need a particular config, environment or home, and then park the
// folder over the API. From there a test reads an overview, changes a file, a process or a check,
// and reads again to tell what is looked up afresh from what is remembered. Later steps often rely
// on the state that earlier ones left, so their order matters.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Allows the command 20 seconds. A failure or a timeout, which shows as -1, is reported by the
// EXPECT with the command's output, but the test goes on, so callers can ignore the result.
int run(std::vector<std::string> argv) {
    Child child({.argv = std::move(argv), .env = {}});
    auto status = child.wait(20s);
    EXPECT_EQ(status, 0) << child.out() << child.err();
    return status.value_or(-1);
}

// The query must bring its own question mark. A body that isn't JSON becomes a discarded value
// instead of an exception, which is why tests assert is_object before they index into the answer.
json overview_of(const TestDaemon& daemon, const std::string& site, const std::string& query = "") {
    auto answer = daemon.call("GET", "/v1/sites/" + site + "/overview" + query);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json::parse(answer.body, nullptr, false);
}

// The empty form of the series requests5m, errors5m and p955m, which hold twelve slots. Requests
// made just now land in the last one, index 11.
const json zeros = json::parse("[0,0,0,0,0,0,0,0,0,0,0,0]");

// SetUp writes three sites: plain, which raises no checks; shop, whose files raise four; and
// broken, whose project file has two bad values. Tests add further sites beside them, and a change
// to these files shifts the counts and texts expected below.
class SiteOverviewE2e : public ::testing::Test {
protected:
    void SetUp() override {
        sites = work.path() / "Sites";
        write(sites / "plain" / "index.html", "<p>plain</p>");

        const auto shop = sites / "shop";
        write(shop / "artisan", "<?php\n");
        write(shop / "public" / "index.php", "<?php echo 'shop';\n");
        write(shop / "composer.json", R"({"require": {"php": ">=8.4"}})");
        // The lock file is where the exact framework version comes from: v11.9.2 here is expected
        // as 11.9.2 in the overview, without the v.
        write(shop / "composer.lock", R"({"packages": [{"name": "laravel/framework", "version": "v11.9.2"}]})");
        // Each group of lines drives an expectation: APP_URL differs from the proxy's address and
        // raises appUrl, the DB lines give the one row under uses, and the log mailer and the
        // remote Redis host must give none.
        write(shop / ".env", "APP_NAME=Shop\nAPP_URL=http://localhost\nDB_CONNECTION=mysql\nDB_HOST=127.0.0.1\n"
                             "DB_PORT=3306\nDB_DATABASE=shop\nDB_PASSWORD=secret\nMAIL_MAILER=log\n"
                             "REDIS_HOST=redis.example.com\nCACHE_STORE=redis\n");
        // An empty value still counts as a key. APP_NAME and DB_CONNECTION are in .env as well, so
        // exactly APP_KEY and QUEUE_CONNECTION are reported missing.
        write(shop / ".env.example", "APP_NAME=\nAPP_KEY=\nDB_CONNECTION=\nQUEUE_CONNECTION=\n");
        // This folder without a public/storage link is what raises the storageLink check.
        fs::create_directories(shop / "storage" / "app" / "public");
        // Naming the branch keeps the result independent of the default branch in the machine's
        // git settings.
        run({"/usr/bin/git", "init", "-q", "-b", "main", shop.string()});
        // Only these two paths are committed, which leaves .env, .env.example, composer.json and
        // composer.lock untracked: the base count of 4. The identity is passed on the command line
        // so the commit works on a machine with no git user set.
        run({"/usr/bin/git", "-C", shop.string(), "-c", "user.name=t", "-c", "user.email=t@t", "add", "artisan", "public"});
        run({"/usr/bin/git", "-C", shop.string(), "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "first"});

        write(sites / "broken" / "index.html", "broken");
        // Two problems on purpose: the check spells out the first, the PHP version, and counts the
        // string given for secure as "1 more".
        write(sites / "broken" / "wyvel.toml", "php = \"7.0\"\nsecure = \"yes\"\n");
    }

    // Parks the folder as a whole, so a folder directly inside it becomes a site of the same name:
    // sites/shop is the site shop at shop.test.
    void park(const TestDaemon& daemon) {
        auto parked = daemon.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})");
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    testing::TempFolder work;
    fs::path sites;
};

TEST_F(SiteOverviewE2e, AFreshStaticSiteHasEmptyFiguresAndNothingToFix) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto overview = overview_of(daemon, "plain");
    ASSERT_TRUE(overview.is_object());
    std::vector<std::string> members;
    // The plain json type sorts object members by name, so the order the daemon sends them in can
    // only be seen by parsing again with ordered_json.
    const auto in_order = nlohmann::ordered_json::parse(daemon.call("GET", "/v1/sites/plain/overview").body);
    for (const auto& item : in_order.items()) members.push_back(item.key());
    EXPECT_EQ(members, (std::vector<std::string>{"stats", "project", "uses", "envFile", "checks", "processes"}));
    const auto& stats = overview["stats"];
    EXPECT_EQ(stats["requestsHour"], 0);
    EXPECT_EQ(stats["perMinuteNow"], 0);
    EXPECT_EQ(stats["requests5m"], zeros);
    EXPECT_EQ(stats["errors5m"], zeros);
    EXPECT_EQ(stats["p955m"], zeros);
    // With no traffic these figures are left out altogether, not sent as 0 or null, so a client
    // has to test for their presence.
    for (const char* absent : {"lastErrorMs", "p95Ms", "medianMs", "slowest"}) EXPECT_FALSE(stats.contains(absent));
    // The whole object is compared, so a php or framework member on a folder of static files would
    // fail here too.
    EXPECT_EQ(overview["project"], (json{{"servedBy", "folder"}, {"xdebug", false}}));
    EXPECT_EQ(overview["uses"], json::array());
    EXPECT_EQ(overview["envFile"], false);
    EXPECT_EQ(overview["checks"], json::array());
    EXPECT_EQ(overview["processes"], json::array());

    // The query: quick is true or false, other keys are ignored; an unknown site is 404.
    EXPECT_EQ(daemon.call("GET", "/v1/sites/plain/overview?quick=true&n=3").status, 200);
    auto malformed = daemon.call("GET", "/v1/sites/plain/overview?quick=1");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_EQ(malformed.body,
              R"({"error":"Failed to deserialize query string: provided string was not `true` or `false`"})");
    auto missing = daemon.call("GET", "/v1/sites/nope/overview");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"There's no site called nope"})");
}

TEST_F(SiteOverviewE2e, ALaravelSiteShowsItsGitProjectEnvAndChecks) {
    // Written before the daemon first looks at the repository, because the git summary is then
    // kept for a minute and a later file wouldn't be counted.
    write(sites / "shop" / "notes.txt", "untracked");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto overview = overview_of(daemon, "shop");
    ASSERT_TRUE(overview.is_object());
    // Untracked: .env, .env.example, composer.json, composer.lock and notes.txt.
    EXPECT_EQ(overview["git"], (json{{"branch", "main"}, {"changed", 5}}));
    const auto& project = overview["project"];
    EXPECT_EQ(project["framework"], "Laravel");
    EXPECT_EQ(project["frameworkVersion"], "11.9.2");
    EXPECT_TRUE(project.contains("php")) << project;
    EXPECT_EQ(project["xdebug"], false);
    EXPECT_EQ(overview["envFile"], true);
    // The database row only: the mail goes to the log and Redis is on another computer. Whether a
    // stopped database service of this system stands on 3306 depends on the catalogue's defaults.
    ASSERT_EQ(overview["uses"].size(), 1u) << overview["uses"];
    const auto& database = overview["uses"][0];
    EXPECT_EQ(database["lamp"], "off");
    // Both outcomes name the database shop and port 3306 and show the lamp as off. Only a row tied
    // to a service of the daemon's own can offer to start it; otherwise the text says that the
    // service isn't one of them.
    if (database.contains("serviceId")) {
        EXPECT_EQ(database["detail"], "shop on 3306");
        EXPECT_EQ(database["action"], "start");
    } else {
        EXPECT_EQ(database, json::parse(R"({"name":"MySQL","detail":"shop on 3306, not one of Quenlo's services","lamp":"off"})"));
    }

    std::vector<std::string> ids;
    for (const auto& check : overview["checks"]) ids.push_back(check["id"]);
    // The order counts too: the expectations below pick checks by the indexes 0, 1 and 3.
    EXPECT_EQ(ids, (std::vector<std::string>{"phpVersion", "appUrl", "storageLink", "envKeys"}));
    // No PHP line installed here fits composer.json, so the default runs.
    EXPECT_EQ(overview["checks"][0]["text"],
              "composer.json needs PHP >=8.4, and no installed version fits. Install PHP 8.5 on the Runtimes screen.");
    // The address names the proxy's real port.
    const std::string shop_url = "http://shop.test:" + std::to_string(daemon.http_port());
    EXPECT_EQ(overview["checks"][1],
              (json{{"id", "appUrl"}, {"text", "APP_URL is http://localhost, not " + shop_url + "."},
                    {"fix", "Use " + shop_url}}));
    EXPECT_EQ(overview["checks"][3]["text"], ".env is missing 2 keys from .env.example: APP_KEY, QUEUE_CONNECTION.");

    // Git runs at most once a minute per site: a new file shows only later.
    write(sites / "shop" / "more.txt", "x");
    // Still 5 although six files are untracked by now, so the number comes from the remembered
    // summary.
    EXPECT_EQ(overview_of(daemon, "shop")["git"]["changed"], 5);

    auto dotenv = daemon.call("GET", "/v1/sites/shop/dotenv");
    ASSERT_EQ(dotenv.status, 200) << dotenv.body;
    auto entries = json::parse(dotenv.body);
    ASSERT_TRUE(entries.is_array());
    // Keyed by name so that the order of the entries doesn't matter to the expectations.
    std::map<std::string, json> by_key;
    for (const auto& entry : entries) by_key[entry["key"]] = entry;
    EXPECT_EQ(by_key["DB_HOST"], (json{{"key", "DB_HOST"}, {"value", "127.0.0.1"}}));
    // The password's entry has a key and no value member at all. Comparing the whole object proves
    // that the value is withheld, where DB_HOST shows its own.
    EXPECT_EQ(by_key["DB_PASSWORD"], (json{{"key", "DB_PASSWORD"}}));
    EXPECT_EQ(daemon.call("GET", "/v1/sites/nope/dotenv").status, 404);

    // A .env that isn't UTF-8 text reads as empty, not as the lines around its bad bytes.
    write(sites / "shop" / ".env", "DB_HOST=127.0.0.1\nAPP_NAME=Caf\xe9\n");
    EXPECT_EQ(daemon.call("GET", "/v1/sites/shop/dotenv").body, "[]");
}

// A daemon started from a shell or a hook that set git's own variables still reads each site's
// repository, not the one those variables name.
TEST_F(SiteOverviewE2e, TheGitSummaryIgnoresTheDaemonsGitVariables) {
    const auto other = work.path() / "other";
    // A different branch name makes a mix-up visible: if git followed the variables set below, the
    // summary would say elsewhere instead of main.
    run({"/usr/bin/git", "init", "-q", "-b", "elsewhere", other.string()});
    TestDaemon daemon(DaemonOptions{.env = {{"GIT_DIR", (other / ".git").string()},
                                            {"GIT_WORK_TREE", other.string()},
                                            {"GIT_INDEX_FILE", (other / ".git" / "index").string()}}});
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    // Untracked: .env, .env.example, composer.json and composer.lock.
    EXPECT_EQ(overview_of(daemon, "shop")["git"], (json{{"branch", "main"}, {"changed", 4}}));
}

TEST_F(SiteOverviewE2e, ABrokenProjectFileIsNamedInTheChecks) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto overview = overview_of(daemon, "broken");
    ASSERT_TRUE(overview.is_object());
    // Calling back() on an empty array is undefined, so the test has to stop here if there are no
    // checks.
    ASSERT_FALSE(overview["checks"].empty()) << overview;
    EXPECT_EQ(overview["checks"].back(),
              (json{{"id", "projectProblems"},
                    {"text", "wyvel.toml's php is 7.0, which Quenlo doesn't offer. Use one of 8.5, 8.4, 8.3, 8.2, 8.1, "
                             "8.0. (1 more in Site settings)"}}));
}

TEST_F(SiteOverviewE2e, PhpRunsComposerAndArtisanOnlyWhenAskedAndAtMostOnceAMinute) {
    const auto app = sites / "app";
    write(app / "public" / "index.php", "<?php echo 'app';\n");
    write(app / "composer.json", R"({"require": {"php": "^8.2"}})");
    write(app / "vendor" / "autoload.php", "<?php\n");
    write(app / "pending", "2");
    write(app / "artisan", "<?php\n$n = (int) file_get_contents(__DIR__ . '/pending');\n"
                           "for ($i = 0; $i < $n; $i++) echo \"  2024_01_0{$i}_create_table ........ Pending\\n\";\n"
                           "echo \"  2023_01_01_create_users ........ [1] Ran\\n\";\n");
    // Makes 8.2 the default version, which fits the ^8.2 in composer.json, so no phpVersion check
    // joins the lists compared below.
    TestDaemon daemon({.config = "php_version = \"8.2\"\n"});
    ASSERT_TRUE(daemon.healthy());
    // Needs the daemon's home, so it can only be written once the daemon exists. The overview is
    // expected to take just 2.7.1 out of the line this script prints.
    write(daemon.home() / "bin" / "composer.phar", "<?php echo \"Composer version 2.7.1 2024-02-09 15:26:28\\n\";\n");
    park(daemon);
    // The first request puts PHP 8.2 in place.
    const auto http = std::to_string(daemon.http_port());
    run({"/usr/bin/curl", "-sS", "-o", "/dev/null", "--max-time", "20", "--resolve", "app.test:" + http + ":127.0.0.1",
         "http://app.test:" + http + "/"});

    // A quick overview runs no php artisan and has no earlier result to show.
    auto quick = overview_of(daemon, "app", "?quick=true");
    // Two migrations are pending at this point, yet the list is empty: a quick overview doesn't
    // find them out by itself. The Composer version below does come with a quick one.
    EXPECT_EQ(quick["checks"], json::array()) << quick;
    EXPECT_EQ(quick["project"]["composer"], "2.7.1") << quick["project"];
    EXPECT_EQ(quick["project"]["php"], "8.2");

    // The 2 is the number of Pending lines; the line ending in Ran isn't counted.
    const json pending = {{"id", "migrations"}, {"text", "2 migrations haven't run."}, {"fix", "Run migrations"}};
    EXPECT_EQ(overview_of(daemon, "app")["checks"], json::array({pending}));
    // Within the minute, and for quick ones at any age, the remembered result is shown.
    write(app / "pending", "0");
    // The file says 0 now, so a fresh run of artisan would drop the check. Seeing it again shows
    // that the earlier result was reused.
    EXPECT_EQ(overview_of(daemon, "app")["checks"], json::array({pending}));
    EXPECT_EQ(overview_of(daemon, "app", "?quick=true")["checks"], json::array({pending}));

    // An extension the project requires and the line lacks is named with what to do.
    write(app / "composer.json", R"({"require": {"php": "^8.2", "ext-nosuchthing": "*", "ext-json": "*"}})");
    const json lacking = {{"id", "extensions"},
                          {"text", "This project needs nosuchthing, which PHP 8.2 here doesn't have. No PHP version in "
                                   "Quenlo has nosuchthing yet."}};
    EXPECT_EQ(overview_of(daemon, "app", "?quick=true")["checks"], json::array({pending, lacking}));

    // The fixes that run artisan answer with its output; a storage link it didn't make is an error
    // that says what Laravel printed.
    const std::string ran = "  2023_01_01_create_users ........ [1] Ran\n";
    // pending holds 0 since the rewrite above, so the script's output is the single Ran line,
    // returned with its leading spaces and line feed.
    auto migrated = daemon.call("POST", "/v1/sites/app/checks/migrations/fix");
    EXPECT_EQ(migrated.status, 200) << migrated.body;
    EXPECT_EQ(json::parse(migrated.body, nullptr, false), (json{{"ok", true}, {"output", ran}}));
    // A quick overview shows an earlier migrations result at any age, so the check can be gone
    // here only because the fix threw that result away.
    EXPECT_EQ(overview_of(daemon, "app", "?quick=true")["checks"], json::array({lacking}))
        << "the remembered migrations result is dropped";
    // Without this folder the storageLink check wouldn't stand, and its fix would be refused
    // before artisan ran.
    fs::create_directories(app / "storage" / "app" / "public");
    // The script exits normally but makes no link, so success is judged by public/storage being
    // there and not by the exit status. The output is quoted in the error without its outer
    // spaces.
    auto linked = daemon.call("POST", "/v1/sites/app/checks/storageLink/fix");
    EXPECT_EQ(linked.status, 500) << linked.body;
    EXPECT_EQ(json::parse(linked.body, nullptr, false),
              (json{{"error", "php artisan storage:link didn't make public/storage. Check that public is writable and "
                              "that config/filesystems.php links it; shared folders from another computer often can't "
                              "hold links, so move such a project to a folder on this computer.\n\nLaravel said: "
                              "2023_01_01_create_users ........ [1] Ran"}}));
}

TEST_F(SiteOverviewE2e, ProcessesAndTheTrustOfTheirProjectFile) {
    // The sleep is long enough to outlast the test. With exec the shell turns into sleep itself,
    // so no extra shell process stays around it.
    const std::string worker = "[processes.worker]\ncommand = \"exec sleep 300\"\n";
    for (const char* name : {"job", "other"}) {
        write(sites / name / "index.html", name);
        write(sites / name / "wyvel.toml", worker);
    }
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    // The two sites have the same project file and only job is trusted, so any difference between
    // their overviews comes from the trust.
    trust(daemon.home(), sites / "job");
    park(daemon);

    EXPECT_EQ(overview_of(daemon, "other")["checks"],
              json::parse(R"([{"id":"projectTrust","text":"wyvel.toml asks Quenlo to run 1 command and start 0 services. )"
                          R"(Trust this folder to use them.","fix":"Review"}])"));

    // A process that isn't running is listed by its id alone; uptimeS and memoryBytes are added
    // once it runs.
    EXPECT_EQ(overview_of(daemon, "job")["processes"], json::parse(R"([{"id":"worker"}])"));
    auto started = daemon.call("POST", "/v1/sites/job/processes/worker/start");
    ASSERT_EQ(started.status, 200) << started.body;
    json process;
    // The figures may not be there right after the start, so the overview is polled for up to 10
    // seconds. The last answer stays in process for the failure message and for the memory check
    // that follows.
    EXPECT_TRUE(eventually(
        [&] {
            process = overview_of(daemon, "job")["processes"][0];
            return process.contains("uptimeS") && process.contains("memoryBytes");
        },
        10s))
        << process;
    EXPECT_GT(process.value("memoryBytes", 0), 0);

    // What the trusted file runs changes: the folder needs trusting again.
    write(sites / "job" / "wyvel.toml", "[processes.worker]\ncommand = \"exec sleep 301\"\n");
    json checks;
    // The change needn't show in the very next overview, so this polls until a check appears. The
    // trusted site had none to begin with, or the loop would end at once on an unrelated one.
    EXPECT_TRUE(eventually(
        [&] {
            checks = overview_of(daemon, "job")["checks"];
            return !checks.empty();
        },
        15s));
    EXPECT_EQ(checks, json::parse(R"([{"id":"projectChanged","text":"wyvel.toml changed what it runs since you trusted )"
                                  R"(this folder. Its commands and services are off until you trust it again.","fix":"Review"}])"));
}

// The status and body of a POST with its own content type.
std::pair<int, std::string> post_typed(const TestDaemon& daemon, const std::string& path, const std::string& type,
                                       const std::string& body) {
    // The -w option makes curl write a line feed and the status after the body. Splitting at the
    // last line feed keeps a body with several lines whole, and an empty body gives "\n400" and
    // splits into 400 and an empty string.
    auto run = daemon.curl({"-sS", "-X", "POST", "-w", "\n%{http_code}", "-H", "Content-Type: " + type, "--data-binary",
                            body, "http://wyveld" + path});
    const auto cut = run.out.rfind('\n');
    // No line feed means that curl wrote no status. The 0 can't equal an HTTP status, so the
    // caller's comparison fails, and curl's own message takes the place of the body.
    if (cut == std::string::npos) return {0, run.out + run.err};
    return {std::stoi(run.out.substr(cut + 1)), run.out.substr(0, cut)};
}

// Keeps the order in which the checks are shown. The overview must have a checks member, because
// indexing a const json can't add a missing one.
std::vector<std::string> check_ids(const json& overview) {
    std::vector<std::string> ids;
    for (const auto& check : overview["checks"]) ids.push_back(check["id"]);
    return ids;
}

TEST_F(SiteOverviewE2e, ChecksAreFixedThroughTheirRoute) {
    const auto shop = sites / "shop";
    // An unusual mode, 0640, so that the later comparison shows the mode was carried over and not
    // left at whatever a newly created file gets.
    fs::permissions(shop / ".env", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    write(sites / "blog" / "index.html", "blog");
    write(sites / "blog" / "wyvel.toml", "secure = true\n");
    // The stored setting says no HTTPS while blog's wyvel.toml asks for it. That conflict is what
    // raises projectDiffers further down.
    TestDaemon daemon({.config = "[sites.blog]\nsecure = false\nsecure_chosen = true\n"});
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    const std::string url = "http://shop.test:" + std::to_string(daemon.http_port());
    auto fix = [&](const std::string& site, const std::string& id, const std::string& body = "") {
        auto answer = daemon.call("POST", "/v1/sites/" + site + "/checks/" + id + "/fix", body);
        return std::pair{answer.status, json::parse(answer.body, nullptr, false)};
    };
    using Fixed = std::pair<int, json>;
    // Together with refused, builds the complete expected answer, so a member too many in the body
    // fails the comparison as well.
    auto ok = [](const std::string& output) { return Fixed{200, {{"ok", true}, {"output", output}}}; };
    auto refused = [](int status, const std::string& error) { return Fixed{status, {{"error", error}}}; };

    // Without a Content-Type the fix runs without a body; with one the body must be a fix body.
    EXPECT_EQ(fix("shop", "appUrl"), ok("APP_URL is " + url + " now."));
    EXPECT_EQ(fix("shop", "envKeys", "{}"), ok("Added APP_KEY, QUEUE_CONNECTION to .env."));
    EXPECT_EQ(fix("shop", "mailSettings", "{}"), ok("Mail from shop.test goes to Quenlo now."));
    std::ifstream in(shop / ".env");
    const std::string env{std::istreambuf_iterator<char>(in), {}};
    // A key that was already there is changed on its own line, as APP_URL and MAIL_MAILER are. New
    // keys go to the end in the order the fixes ran: the two from the example first, then the mail
    // ones.
    EXPECT_EQ(env, "APP_NAME=Shop\nAPP_URL=" + url +
                       "\nDB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=shop\nDB_PASSWORD=secret\n"
                       "MAIL_MAILER=smtp\nREDIS_HOST=redis.example.com\nCACHE_STORE=redis\nAPP_KEY=\nQUEUE_CONNECTION=\n"
                       "MAIL_HOST=127.0.0.1\nMAIL_PORT=2525\nMAIL_USERNAME=shop\nMAIL_PASSWORD=null\nMAIL_SCHEME=null\n");
    EXPECT_EQ(fs::status(shop / ".env").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << "the rewritten .env keeps its mode";
    // The next overview looks again rather than showing what the fix mended.
    const auto after = check_ids(overview_of(daemon, "shop"));
    for (const char* gone : {"appUrl", "envKeys"}) EXPECT_EQ(std::ranges::count(after, gone), 0) << gone;

    // No .env yet: the example becomes it, comments and all.
    write(sites / "plain" / ".env.example", "# local\nAPP_KEY=\n");
    EXPECT_EQ(fix("plain", "envKeys"), ok("Made .env from .env.example."));
    std::ifstream made(sites / "plain" / ".env");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(made), {}), "# local\nAPP_KEY=\n");
    // A key kept only as a comment is missing; the last line gets its line feed before the new keys.
    write(sites / "plain" / ".env", "# APP_NAME=old\nAPP_KEY=x");
    write(sites / "plain" / ".env.example", "APP_NAME=\"My shop\"\nAPP_KEY=\n");
    // APP_NAME is added with the example's value, quotes included. APP_KEY is set already, so its
    // x stays and the example's empty value doesn't replace it.
    EXPECT_EQ(fix("plain", "envKeys"), ok("Added APP_NAME to .env."));
    std::ifstream added(sites / "plain" / ".env");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(added), {}), "# APP_NAME=old\nAPP_KEY=x\nAPP_NAME=\"My shop\"\n");

    // A differing project setting is taken from the file with the value the overview showed.
    const auto differs = overview_of(daemon, "blog")["checks"];
    ASSERT_EQ(check_ids(overview_of(daemon, "blog")), std::vector<std::string>{"projectDiffers"}) << differs;
    // The value is sent as the text "true" although the file holds a boolean. A client hands this
    // object back unchanged to say which setting and which value it means.
    EXPECT_EQ(differs[0]["about"], (json{{"key", "secure"}, {"shown", "true"}}));
    // No body, an empty array and a null `about` all say nothing about the setting.
    for (const std::string body : {"", "[]", R"({"about":null})"})
        EXPECT_EQ(fix("blog", "projectDiffers", body),
                  refused(400, "Choose the setting to take from wyvel.toml on the site's Overview."))
            << body;
    // The file says true and the request says it was shown false, so the fix is refused: a value
    // is taken over only if it's the one the user saw.
    EXPECT_EQ(fix("blog", "projectDiffers", R"({"about":{"key":"secure","shown":"false"}})"),
              refused(400, "wyvel.toml changed since you looked: it asks for HTTPS: on now. Look at the Overview again."));
    EXPECT_EQ(fix("blog", "projectDiffers", json{{"about", differs[0]["about"]}}.dump()), ok("Using wyvel.toml's HTTPS: on"));
    // The same request again is refused because the stored setting no longer overrides the file
    // after the first one. Repeating a fix is an error, not a silent success.
    EXPECT_EQ(fix("blog", "projectDiffers", json{{"about", differs[0]["about"]}}.dump()),
              refused(400, "Quenlo's HTTPS setting for blog doesn't hide wyvel.toml's now. Look at the Overview again."));
    EXPECT_EQ(std::ranges::count(check_ids(overview_of(daemon, "blog")), "projectDiffers"), 0);

    // These ids get a text of their own instead of the general answer that the check isn't shown
    // now, which the next test covers.
    const std::pair<std::string, Fixed> refusals[] = {
        {"nope", refused(400, "There's no check called nope")},
        {"port", refused(400, "Start the app on that port; Quenlo doesn't start it.")},
        {"projectTrust", refused(400, "Trust a folder in its site's settings, or with wyvel project trust.")},
        {"projectServices", refused(400, "plain.test has no wyvel.toml. Add one with wyvel init.")},
    };
    for (const auto& [id, want] : refusals) EXPECT_EQ(fix("plain", id), want) << id;
    EXPECT_EQ(fix("nowhere", "appUrl"), refused(404, "There's no site called nowhere"));
    // The three statuses tell the cases apart: 400 for a body that isn't JSON, here an empty one;
    // 415 for another content type; 422 for valid JSON of the wrong shape, as about must be an
    // object and not a string.
    EXPECT_EQ(post_typed(daemon, "/v1/sites/shop/checks/appUrl/fix", "application/json", "").first, 400);
    EXPECT_EQ(post_typed(daemon, "/v1/sites/shop/checks/appUrl/fix", "text/plain", "x").first, 415);
    EXPECT_EQ(post_typed(daemon, "/v1/sites/shop/checks/appUrl/fix", "application/json", R"({"about":"php"})").first, 422);
}

TEST_F(SiteOverviewE2e, AFixIsAppliedOnlyWhereItsCheckStands) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto fix = [&](const std::string& site, const std::string& id) {
        auto answer = daemon.call("POST", "/v1/sites/" + site + "/checks/" + id + "/fix");
        return std::pair{answer.status, json::parse(answer.body, nullptr, false)};
    };
    auto not_shown = [](const std::string& domain, const std::string& id) {
        return std::pair{400, json{{"error", domain + "'s Overview doesn't show the " + id +
                                                 " check now, so there's nothing to fix. Look at the Overview again."}}};
    };
    // A static site shows no check: none of the fixes that write or run touches its folder.
    ASSERT_EQ(overview_of(daemon, "plain")["checks"], json::array());
    for (const char* id : {"appUrl", "envKeys", "mailInbox", "migrations", "storageLink"})
        EXPECT_EQ(fix("plain", id), not_shown("plain.test", id)) << id;
    // Mail settings depend on the kind of site and not on a check being shown, so the refusal
    // names the framework instead.
    EXPECT_EQ(fix("plain", "mailSettings"),
              (std::pair{400, json{{"error", "plain.test isn't a Laravel or Statamic site, so Quenlo doesn't write mail "
                                             "settings into its folder."}}}));
    std::vector<std::string> left;
    // Listing the folder catches any trace of a refused fix, such as a new .env or a public
    // folder, which the answers alone wouldn't reveal.
    for (const auto& entry : fs::directory_iterator(sites / "plain")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"index.html"});

    // Once a fix has mended its check, asking again changes nothing.
    const auto env = [&] {
        // Opens the file anew at each call, so the two readings below compare its contents before
        // and after the repeated request.
        std::ifstream in(sites / "shop" / ".env");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_EQ(fix("shop", "appUrl").first, 200);
    const auto mended = env();
    EXPECT_EQ(fix("shop", "appUrl"), not_shown("shop.test", "appUrl"));
    EXPECT_EQ(env(), mended);
}

TEST_F(SiteOverviewE2e, APortSiteSaysWhenItsAppIsDown) {
    // Kept behind a pointer so the port can be let go in the middle of the test, while the daemon
    // goes on running with the same config.
    auto app = std::make_unique<HeldPort>();
    const auto port = std::to_string(app->port());
    ASSERT_NE(port, "0");
    write(sites / "api" / "README.md", "api");
    TestDaemon daemon({.config = "[sites.api]\nproxy_to = " + port + "\n"});
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto up = overview_of(daemon, "api");
    EXPECT_EQ(up["checks"], json::array()) << up;
    EXPECT_EQ(up["project"]["servedBy"], "port " + port);
    EXPECT_FALSE(up["project"].contains("framework"));

    // Destroying the object frees the port. The overview right after it must already say so, which
    // means that the port is tried again and not remembered the way the git summary is.
    app.reset();
    auto down = overview_of(daemon, "api");
    ASSERT_FALSE(down["checks"].empty()) << down;
    EXPECT_EQ(down["checks"][0], (json{{"id", "port"},
                                       {"text", "Nothing answers on port " + port +
                                                    ". Start the app that serves api.test, then reload."}}));
}

// An app as small servers are written: its answers carry no content type, and its logo is a file.
constexpr std::string_view small_app = R"py(import http.server, sys
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"hello from the app"
        self.send_response(200)
        if self.path.endswith(".png"):
            self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Answer).serve_forever()
)py";

TEST_F(SiteOverviewE2e, APortSitesAnswersAreTimed) {
    // Unlike the test above, the port must be free and not held, because the site's own app has to
    // bind it.
    const auto port = std::to_string(free_loopback_port());
    ASSERT_NE(port, "0");
    write(sites / "api" / "app.py", std::string(small_app));
    // The process is defined in the daemon's config and not in a project file, so it's started
    // below without a trust step.
    TestDaemon daemon({.config = "[sites.api]\nproxy_to = " + port +
                                 "\n[[sites.api.processes]]\nid = \"app\"\nname = \"App\"\ncommand = \"exec python3 app.py " +
                                 port + "\"\nkeep_running = true\n"});
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto started = daemon.call("POST", "/v1/sites/api/processes/app/start");
    ASSERT_EQ(started.status, 200) << started.body;
    const auto http = std::to_string(daemon.http_port());
    // Returns the status as text. If curl can't connect it prints 000, which is simply not "200",
    // so the helper also works for polling an app that isn't up yet.
    auto get = [&](const std::string& address, const std::string& path) {
        Child child({.argv = {"/usr/bin/curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                              "--resolve", "api.test:" + http + ":127.0.0.1", "http://" + address + path},
                     .env = {}});
        child.wait(20s);
        return child.out();
    };
    // Polls the app on its own port, past the proxy. Requests sent this way aren't counted, so
    // requestsHour can be exactly 3 below however many tries it took.
    ASSERT_TRUE(eventually([&] { return get("127.0.0.1:" + port, "/") == "200"; }, 30s)) << "the site's app didn't come up";
    for (const char* path : {"/", "/users", "/logo.png"}) EXPECT_EQ(get("api.test:" + http, path), "200") << path;

    const auto stats = overview_of(daemon, "api", "?quick=true")["stats"];
    // The logo counts as a request here even though the timings below leave it out.
    EXPECT_EQ(stats["requestsHour"], 3);
    ASSERT_TRUE(stats.contains("p95Ms") && stats.contains("medianMs")) << stats;
    EXPECT_GT(stats["p955m"][11].get<double>(), 0) << stats;
    // The figures are the app's answers, not its logo's.
    std::set<double> answers;
    for (const auto& request : json::parse(daemon.call("GET", "/v1/requests?site=api").body))
        if (request["uri"] != "/logo.png") answers.insert(request["durationMs"].get<double>());
    // Two different durations are needed for the next lines to mean anything; if both were the
    // same, the set would hold one.
    EXPECT_EQ(answers.size(), 2u);
    // Exact comparison works because p95 and median are each one of the recorded durations. An
    // average of the two answers would match neither.
    EXPECT_TRUE(answers.contains(stats["p95Ms"].get<double>())) << stats;
    EXPECT_TRUE(answers.contains(stats["medianMs"].get<double>())) << stats;
    EXPECT_EQ(overview_of(daemon, "api")["checks"], json::array()) << "the app answers on its port";
}

TEST_F(SiteOverviewE2e, ProxiedRequestsAreCountedAndSurviveARestart) {
    // Declared outside the block so that the folder outlives the first daemon and the second one
    // can start from the same home.
    testing::TempFolder home;
    {
        TestDaemon daemon({.home = home.path()});
        ASSERT_TRUE(daemon.healthy());
        park(daemon);
        const auto http = std::to_string(daemon.http_port());
        // Without -f curl exits with 0 whatever the HTTP status, so the path with no file doesn't
        // trip run. It counts as a third request, while errorsHour stays 0.
        for (const char* path : {"/", "/", "/missing"}) {
            run({"/usr/bin/curl", "-sS", "-o", "/dev/null", "--max-time", "10", "--resolve", "plain.test:" + http + ":127.0.0.1",
                 "http://plain.test:" + http + path});
        }
        auto stats = overview_of(daemon, "plain")["stats"];
        EXPECT_EQ(stats["requestsHour"], 3);
        EXPECT_EQ(stats["requests5m"][11], 3);
        EXPECT_EQ(stats["errorsHour"], 0);
        EXPECT_GE(stats["perMinuteNow"], 1);

        // The home screen's overview: every site by name, each with the same figures.
        auto all = daemon.call("GET", "/v1/overview");
        ASSERT_EQ(all.status, 200) << all.body;
        const auto hours = json::parse(all.body);
        std::vector<std::string> names;
        for (const auto& hour : hours) names.push_back(hour["site"]);
        // The sites come in name order, and those without traffic are listed too, with 0 requests
        // instead of being left out.
        EXPECT_EQ(names, (std::vector<std::string>{"broken", "plain", "shop"}));
        for (const auto& hour : hours) {
            EXPECT_EQ(hour["domain"], hour["site"].get<std::string>() + ".test");
            EXPECT_EQ(hour["stats"]["requestsHour"], hour["site"] == "plain" ? 3 : 0) << hour.dump();
        }
        // The figures come in their own order, as the screens and other clients read them.
        const auto ordered = nlohmann::ordered_json::parse(all.body);
        for (const auto& hour : ordered) {
            std::vector<std::string> members;
            for (const auto& [name, value] : hour["stats"].items()) members.push_back(name);
            // These three are sent only when there is something to report, so they're taken out
            // before the fixed members are compared.
            std::erase_if(members, [](const std::string& m) { return m == "lastErrorMs" || m == "p95Ms" || m == "medianMs"; });
            EXPECT_EQ(members, (std::vector<std::string>{"requestsHour", "perMinuteNow", "requests5m", "errorsHour", "errors5m",
                                                         "p955m", "slowQueriesHour", "slow5m"}))
                << hour.dump();
        }
        // Looks at the raw text, so it depends on no parser: requestsHour must come first within
        // stats.
        EXPECT_NE(all.body.find(R"("stats":{"requestsHour":3,"perMinuteNow":)"), std::string::npos) << all.body;
        // Waits for a clean exit before a second daemon opens the same home. The count read after
        // that can only come from what the first one stored there.
        ASSERT_EQ(daemon.stop(), 0);
    }
    TestDaemon again({.home = home.path()});
    ASSERT_TRUE(again.healthy());
    EXPECT_EQ(overview_of(again, "plain")["stats"]["requestsHour"], 3);
}

} // namespace
} // namespace wyvel::e2e
