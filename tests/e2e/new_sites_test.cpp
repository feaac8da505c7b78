// New sites as a user makes them: POST /v1/sites/new runs a job whose steps and output clients
// follow through the state record and its events. Laravel's installer can't be fetched here, so
// a stand-in PHP script takes its place in Composer's home; it makes a folder with an artisan
// whose migrations print and, for a site called "broken", fail.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <unistd.h>
#include <fstream>
#include <thread>

namespace wyvel::e2e {
namespace {

// The daemon runs this as new, name, flags, so $argv[2] is the site's name and the echoed slice
// leaves out the script's own path. The name picks the behaviour: "slow" writes its pid and sleeps
// before making a folder, "offline" runs the system's Composer without network and passes on its
// exit code, and "broken" gets an artisan that exits with 1. Paths are relative, so the working
// directory must be the sites folder. The CRLF line ends and the 0640 mode of .env are there for
// the first test to find again.
constexpr const char* stand_in_installer = R"PHP(<?php
$name = $argv[2];
fwrite(STDERR, "args: " . implode(' ', array_slice($argv, 1)) . "\n");
echo "\033[32m   INFO\033[0m  Creating a \"laravel/laravel\" project...\n\n";
if ($name === 'slow') {
    file_put_contents(getcwd() . '/slow.pid', getmypid());
    echo "waiting\n";
    sleep(60);
}
mkdir("$name/database", 0755, true);
mkdir("$name/public", 0755, true);
file_put_contents("$name/.env", "APP_NAME=Laravel\r\nAPP_URL=http://localhost\r\n# DB_HOST=127.0.0.1\r\n");
chmod("$name/.env", 0640);
file_put_contents("$name/public/index.php", "<?php echo 'hello';");
file_put_contents("$name/composer.json", '{"require": {"laravel/framework": "^11.0"}}');
if ($name === 'offline') {
    // The installer hands Composer's failure through as it is and ends with its code.
    putenv('COMPOSER_DISABLE_NETWORK=1');
    passthru(PHP_BINARY . ' /usr/bin/composer create-project laravel/laravel offline/app --no-interaction', $code);
    exit($code);
}
$fail = $name === 'broken' ? 'fwrite(STDERR, "SQLSTATE[HY000]: unable to open database\n"); exit(1);' : '';
file_put_contents("$name/artisan", "<?php echo \"\\033[1mMigrating\\033[0m 0001_01_01_000000_create_users_table\\n\"; $fail");
)PHP";

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class NewSites : public ::testing::Test {
protected:
    // Members are initialized in the order they are declared, and unprivileged stands before
    // daemon, so the flag is copied before options is moved away. Swapping the two declarations
    // would read a moved-from object.
    explicit NewSites(DaemonOptions options = {}) : unprivileged(options.unprivileged), daemon(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(daemon.healthy());
        // An unprivileged daemon can only make sites in a folder of its own user.
        sites = unprivileged ? daemon.home() / "Sites" : work.path() / "Sites";
        fs::create_directories(sites);
        if (unprivileged) {
            // The test created the folder as its own user, so it has to be handed over before the
            // daemon writes there. Giving a folder to another user takes root; without it chown
            // returns -1 and the setup stops here.
            ASSERT_EQ(::chown(sites.c_str(), 65534, 65534), 0);
        }
        // Composer keeps the programs of globally required packages in vendor/bin under its home.
        // A job that finds the installer here goes straight to running it; NewSitesInstall moves
        // the file away to reach the other path.
        const auto installer = daemon.home() / "composer" / "vendor" / "bin" / "laravel";
        fs::create_directories(installer.parent_path());
        // The unnamed stream is closed at the end of the statement, so the whole script is on disk
        // before a job can run it.
        std::ofstream(installer) << stand_in_installer;
        // Most requests below name no parent folder, and their sites land in this parked one. The
        // path is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
        ASSERT_EQ(daemon.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);
    }

    // Looks up a job by its exact name, so callers pass the trimmed, lowercase form: a request for
    // "Shop" is found as "shop". An empty result means the state record lists no such job, which
    // the dismissal tests rely on.
    std::optional<nlohmann::json> job(const std::string& name) {
        const auto state = nlohmann::json::parse(daemon.call("GET", "/v1/state").body);
        for (const auto& job : state["newSites"]) {
            if (job["name"] == name) return job;
        }
        return std::nullopt;
    }

    // The job once it has ended.
    nlohmann::json finished(const std::string& name) {
        // Each poll overwrites found, so after a timeout it still holds the last job seen, for the
        // message and the return value. A job not listed yet counts as unfinished, and a state
        // other than "running" as ended. The failure is an EXPECT because a function that returns
        // a value can't use ASSERT; callers check the state themselves.
        std::optional<nlohmann::json> found;
        EXPECT_TRUE(eventually([&] { return (found = job(name)) && (*found)["state"] != "running"; }, 60s))
            << (found ? found->dump(2) : "no job") << daemon.process().out();
        return found.value_or(nlohmann::json::object());
    }

    // Reduces a job to its step states in order, so one comparison covers both the number of steps
    // and how far the job came.
    static std::vector<std::string> states(const nlohmann::json& job) {
        std::vector<std::string> out;
        for (const auto& step : job["steps"]) out.push_back(step["state"]);
        return out;
    }

    // Declared before daemon and so destroyed after it: the folder the daemon serves from is still
    // there while the daemon object is torn down.
    TempFolder work;
    fs::path sites;
    bool unprivileged = false;
    TestDaemon daemon;
};

TEST_F(NewSites, AJobRunsItsStepsAndServesTheSite) {
    // Subscribed before the request, so that the job's first events can't be missed. The 90
    // seconds outlast the 60 that finished() may wait.
    auto events = daemon.follow_events(90s);
    auto posted = daemon.call("POST", "/v1/sites/new", R"({"name":"Shop","kit":"none","database":"sqlite","tests":"pest"})");
    ASSERT_EQ(posted.status, 200) << posted.body;
    EXPECT_EQ(posted.body, R"({"ok":true})");

    const auto done = finished("shop");
    ASSERT_EQ(done["state"], "done") << done.dump(2);
    EXPECT_FALSE(done.contains("error"));
    EXPECT_EQ(done["path"], (sites / "shop").string());
    // The request leaves out npm, so the fifth step is skipped instead of done, and the job still
    // counts as done.
    EXPECT_EQ(states(done), (std::vector<std::string>{"done", "done", "done", "done", "skipped", "done"}));
    const auto& steps = done["steps"];
    EXPECT_TRUE(steps[0]["meta"].get<std::string>().ends_with(" s"));
    EXPECT_EQ(steps[1]["meta"], "database.sqlite");
    EXPECT_EQ(steps[2]["meta"], "APP_URL, DB_*, MAIL_*");
    EXPECT_FALSE(steps[3].contains("meta"));
    EXPECT_EQ(steps[4]["meta"], "skipped");
    EXPECT_EQ(steps[5]["meta"], "PHP 8.2");

    const auto log = done["log"].get<std::vector<std::string>>();
    // An ASSERT, because front() and back() below are undefined on an empty vector.
    ASSERT_GE(log.size(), 5u) << done.dump(2);
    EXPECT_EQ(log.front(), "$ laravel new shop --database=sqlite --pest --no-interaction");
    auto has = [&log](const std::string& line) { return std::ranges::find(log, line) != log.end(); };
    EXPECT_TRUE(has("args: new shop --database=sqlite --pest --no-interaction")) << done.dump(2);
    EXPECT_TRUE(has("   INFO  Creating a \"laravel/laravel\" project...")) << done.dump(2);
    EXPECT_TRUE(has("Migrating 0001_01_01_000000_create_users_table")) << done.dump(2);
    EXPECT_TRUE(log.back().starts_with("Done in ")) << log.back();
    // Each line was announced as it came.
    const auto out = events->out();
    std::size_t announced = 0;
    // Counts the state events by searching again from one character past each hit. The log's size
    // is a lower bound, since a state event may also tell of something other than a new log line.
    for (auto at = out.find("event: state"); at != std::string::npos; at = out.find("event: state", at + 1)) ++announced;
    EXPECT_GE(announced, log.size()) << out;

    const auto site = sites / "shop";
    EXPECT_TRUE(fs::exists(site / "database" / "database.sqlite"));
    // APP_URL is replaced where it stood, while the commented DB_HOST line stays a comment because
    // SQLite needs no host. Keys the file lacked are appended at its end, with the CRLF line ends
    // the file already used. The mail user is the site's name.
    EXPECT_EQ(read(site / ".env"),
              "APP_NAME=Laravel\r\nAPP_URL=https://shop.test:" + std::to_string(daemon.https_port()) +
                  "\r\n# DB_HOST=127.0.0.1\r\nDB_CONNECTION=sqlite\r\n"
              "MAIL_MAILER=smtp\r\nMAIL_HOST=127.0.0.1\r\nMAIL_PORT=2525\r\nMAIL_USERNAME=shop\r\n"
              "MAIL_PASSWORD=null\r\nMAIL_SCHEME=null\r\n");
    EXPECT_EQ(fs::status(site / ".env").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const auto state = nlohmann::json::parse(daemon.call("GET", "/v1/state").body);
    // Starts as false, so a site missing from the list fails just like one served without HTTPS.
    bool served = false;
    for (const auto& s : state["sites"]) {
        if (s["id"] == "shop") served = s["secure"] == true;
    }
    EXPECT_TRUE(served) << state["sites"].dump(2);
    const auto config = read(daemon.home() / "config.toml");
    EXPECT_EQ(config.find("[links"), std::string::npos) << "a site in a parked folder is found through it:\n" << config;

    // A finished job stays in the state record until it is dismissed; this removes it, and the
    // next line checks that it is gone.
    EXPECT_EQ(daemon.call("DELETE", "/v1/sites/new/shop").body, R"({"ok":true})");
    EXPECT_FALSE(job("shop"));
}

TEST_F(NewSites, AFailingStepEndsTheJobWithItsSentence) {
    ASSERT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"broken","kit":"react","database":"sqlite","tests":"phpunit","npm":true})")
                  .status,
              200);
    const auto failed = finished("broken");
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["error"], "Migrations failed: SQLSTATE[HY000]: unable to open database");
    EXPECT_EQ(states(failed), (std::vector<std::string>{"done", "done", "done", "failed", "waiting", "waiting"}));
    EXPECT_EQ(failed["log"][0], "$ laravel new broken --react --database=sqlite --phpunit --npm --no-interaction");

    // An unsupported PHP version is not refused by the request itself: the answer is 200 and the
    // job carries the error. It ends before a step has begun, so all six are still "waiting"
    // rather than one being "failed".
    ASSERT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"old","kit":"none","database":"sqlite","tests":"pest","php":"7.4"})").status,
              200);
    const auto old_php = finished("old");
    EXPECT_EQ(old_php["error"], "PHP 7.4 isn't offered. Use one of 8.6, 8.5, 8.4, 8.3, 8.2, 8.1, 8.0.");
    EXPECT_EQ(states(old_php), std::vector<std::string>(6, "waiting"));

    // An unknown service is also reported through the job. The first step is the one marked
    // failed, not the database step, so the job ends before a project has been made for a database
    // that can't be had.
    auto unknown = daemon.call("POST", "/v1/sites/new", R"({"name":"other","kit":"none","database":"oracle","tests":"pest"})");
    ASSERT_EQ(unknown.status, 200);
    const auto no_service = finished("other");
    EXPECT_EQ(no_service["error"], "There's no service called oracle");
    EXPECT_EQ(states(no_service), (std::vector<std::string>{"failed", "waiting", "waiting", "waiting", "waiting", "waiting"}));
}

TEST_F(NewSites, WithNpmAndViteTheSiteGetsAViteProcess) {
    ASSERT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"front","kit":"vue","database":"sqlite","tests":"pest","npm":true,"vite":true})")
                  .status,
              200);
    const auto done = finished("front");
    ASSERT_EQ(done["state"], "done") << done.dump(2);
    EXPECT_EQ(done["steps"][4]["state"], "done");
    EXPECT_EQ(done["steps"][4]["meta"], "npm run build");
    const auto config = read(daemon.home() / "config.toml");
    // The four lines are searched for as one string, so their order and spacing in config.toml
    // matter as well as their values.
    EXPECT_NE(config.find("id = \"vite\"\nname = \"Vite\"\ncommand = \"npm run dev\"\nkeep_running = true\n"), std::string::npos)
        << config;
}

TEST_F(NewSites, RefusedRequestsRecordNoJob) {
    struct Case {
        std::string body;
        int status;
        std::string error;
    } cases[] = {
        {R"({"name":"my_shop","kit":"none","database":"sqlite","tests":"pest"})", 400,
         R"({"error":"Use lowercase letters, numbers and dashes for the name"})"},
        {R"({"name":"shop","parent":"/nonexistent/folder","kit":"none","database":"sqlite","tests":"pest"})", 400,
         R"({"error":"/nonexistent/folder isn't a folder"})"},
    };
    // Both requests are well-formed JSON with every member needed, so the 400 comes from the
    // values: an underscore in the name, and a parent that doesn't exist.
    for (const auto& c : cases) {
        auto refused = daemon.call("POST", "/v1/sites/new", c.body);
        EXPECT_EQ(refused.status, c.status) << c.body;
        EXPECT_EQ(refused.body, c.error);
    }
    // Here the kit is missing, so the body can't be read as a request at all, which is a 422
    // rather than a 400.
    EXPECT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"shop","database":"sqlite","tests":"pest"})").status, 422);
    // Dismissing a name without a job succeeds too, so a client may repeat the call without
    // checking first.
    EXPECT_EQ(daemon.call("DELETE", "/v1/sites/new/nothing").body, R"({"ok":true})");
    const auto state = nlohmann::json::parse(daemon.call("GET", "/v1/state").body);
    // The list must be present and empty, not left out: job() indexes it in a const document,
    // where a missing key is not allowed.
    EXPECT_EQ(state["newSites"], nlohmann::json::array());
}

TEST_F(NewSites, ANameIsTrimmedAndLoweredAndTheJobListsItsSixSteps) {
    auto posted = daemon.call("POST", "/v1/sites/new", R"({"name":" Shop ","kit":"none","database":"sqlite","tests":"pest"})");
    ASSERT_EQ(posted.status, 200) << posted.body;
    EXPECT_EQ(posted.body, R"({"ok":true})");
    // Read straight after the answer, without polling: the job and its full list of steps must be
    // recorded before the POST returns.
    const auto started = job("shop");
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)["path"], (sites / "shop").string());
    const auto& steps = (*started)["steps"];
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[0]["label"], "Create the project with Laravel's installer");
    EXPECT_EQ(steps[5]["label"], "Serve it with HTTPS");
    // Waits for the end before posting the name again, so the refusal below is about the folder on
    // disk and not about a job still running.
    EXPECT_EQ(finished("shop")["state"], "done");

    // The folder it made is taken now.
    auto again = daemon.call("POST", "/v1/sites/new", R"({"name":"shop","kit":"none","database":"sqlite","tests":"pest"})");
    EXPECT_EQ(again.status, 400);
    const auto taken = nlohmann::json{{"error", (sites / "shop").string() + " already exists"}};
    EXPECT_EQ(again.body, taken.dump());
}

TEST_F(NewSites, DismissingARunningJobStopsItsInstaller) {
    ASSERT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"slow","kit":"none","database":"sqlite","tests":"pest"})").status,
              200);
    const auto pid_file = sites / "slow.pid";
    // PHP creates the file before it writes to it, so a file that exists may still be empty, and
    // std::stoi would throw on that.
    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && !read(pid_file).empty(); }, 30s)) << daemon.process().out();
    const int pid = std::stoi(read(pid_file));
    // Waits until the installer's output has reached the log, so the job is dismissed in the
    // middle of reading it. The quotes in the search match a whole log line, and just the log is
    // dumped because waiting steps carry the same word as their state.
    ASSERT_TRUE(eventually([&] {
        auto running = job("slow");
        return running && (*running)["log"].dump().find("\"waiting\"") != std::string::npos;
    }, 10s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon.call("DELETE", "/v1/sites/new/slow").body, R"({"ok":true})");
    // The script sleeps for 60 seconds, so an answer within 10 shows that the request doesn't wait
    // for it to finish by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(job("slow"));
    // Signal 0 delivers nothing and just tells whether the process exists. A killed process that
    // its parent hasn't reaped still exists to kill(), so this passes once the installer has been
    // both stopped and collected.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 5s)) << "the installer still runs";
    // Leaves time for a late update from the stopped job, which could otherwise put its entry back
    // after the check above.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(job("slow")) << "the stopped job came back";
    // The script writes artisan after its sleep, so a file here would mean that it had carried on.
    EXPECT_FALSE(fs::exists(sites / "slow" / "artisan"));
}

// Database servers refuse to run as root, so under root this daemon runs as "nobody".
class NewSitesWithDatabases : public NewSites {
protected:
    // The flag travels through the base constructor, where it both starts the daemon unprivileged
    // and makes SetUp put the sites folder in the daemon's home, owned by its user.
    NewSitesWithDatabases() : NewSites(DaemonOptions{.unprivileged = true}) {}

    void SetUp() override {
        for (const char* program : {"/usr/sbin/mariadbd", "/usr/bin/mariadb", "/usr/lib/postgresql/15/bin/initdb", "/usr/bin/psql"}) {
            // GTEST_SKIP returns from SetUp, so the base setup is not run and the test body is
            // skipped too.
            if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
        }
        NewSites::SetUp();
    }

    // Polls until the service runs; its port.
    int running_port(const std::string& id) {
        // Zero stands for "not running yet" and ends up as the result if the wait times out, next
        // to the failed expectation.
        int port = 0;
        EXPECT_TRUE(eventually([&] {
            const auto state = nlohmann::json::parse(daemon.call("GET", "/v1/state").body);
            for (const auto& s : state["services"]) {
                if (s["id"] == id && s["state"] == "running") port = s["port"].get<int>();
            }
            return port != 0;
        }, 120s)) << id << " never ran";
        return port;
    }

    // Runs a database client to its end and returns its stdout unchanged, so callers compare the
    // final newline as well.
    std::string client(std::vector<std::string> argv) {
        Child c({std::move(argv), {}});
        EXPECT_EQ(c.wait(60s), 0) << c.err();
        return c.out();
    }
};

TEST_F(NewSitesWithDatabases, TheDatabaseIsMadeOnItsServiceWhichIsStartedWhenNeeded) {
    for (const auto* kind : {"mariadb", "postgres"}) {
        const auto body = nlohmann::json{{"kind", kind}, {"port", free_loopback_port()}}.dump();
        auto added = daemon.call("POST", "/v1/services", body);
        ASSERT_EQ(added.status, 200) << added.body;
    }
    const auto mariadb_port = running_port("mariadb");
    // Waits for PostgreSQL to be up before stopping it, so the stop acts on a running server and
    // the pgshop job has to start it again.
    running_port("postgres");
    ASSERT_EQ(daemon.call("POST", "/v1/services/postgres/stop").status, 200);

    ASSERT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"pgshop","kit":"none","database":"postgres","tests":"pest"})").status, 200);
    // Posted before the first job is waited for, so the two jobs can overlap.
    ASSERT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"myshop","kit":"none","database":"mariadb","tests":"pest"})").status, 200);
    const auto pg = finished("pgshop");
    ASSERT_EQ(pg["state"], "done") << pg.dump(2);
    EXPECT_EQ(pg["steps"][1]["meta"], "PostgreSQL 15");
    const auto my = finished("myshop");
    ASSERT_EQ(my["state"], "done") << my.dump(2);
    EXPECT_EQ(my["steps"][1]["meta"], "MariaDB 10.11");

    // Asked again after the job restarted the service, which also proves that it is running for
    // the client calls below.
    const auto postgres_port = running_port("postgres");
    // The -tA options leave out headers and alignment, so a match prints a bare 1 and a missing
    // database prints nothing. In the MariaDB call -N drops the column header for the same reason.
    EXPECT_EQ(client({"/usr/bin/psql", "-h", "127.0.0.1", "-p", std::to_string(postgres_port), "-U", "root", "-d",
                      "postgres", "-tAc", "SELECT 1 FROM pg_database WHERE datname = 'pgshop'"}),
              "1\n");
    EXPECT_EQ(client({"/usr/bin/mariadb", "-h", "127.0.0.1", "-P", std::to_string(mariadb_port), "-u", "root", "-N", "-e",
                      "SHOW DATABASES LIKE 'myshop'"}),
              "myshop\n");
    const auto env = read(sites / "pgshop" / ".env");
    EXPECT_NE(env.find("DB_HOST=127.0.0.1\r\nDB_CONNECTION=pgsql\r\nDB_PORT=" + std::to_string(postgres_port) +
                       "\r\nDB_DATABASE=pgshop\r\nDB_USERNAME=root\r\nDB_PASSWORD=\r\n"),
              std::string::npos)
        << env;

    // A database that is there already is used as it is.
    client({"/usr/bin/psql", "-h", "127.0.0.1", "-p", std::to_string(postgres_port), "-U", "root", "-d", "postgres",
            "-c", "CREATE DATABASE pgagain"});
    ASSERT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"pgagain","kit":"none","database":"postgres","tests":"pest"})").status, 200);
    const auto again = finished("pgagain");
    EXPECT_EQ(again["state"], "done") << again.dump(2);
}

TEST_F(NewSites, AFailedInstallerSaysWhatComposerSaid) {
    ASSERT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"offline","kit":"none","database":"sqlite","tests":"pest"})").status, 200);
    const auto failed = finished("offline");
    EXPECT_EQ(failed["error"], "Laravel's installer failed: Network disabled, request canceled: "
                               "https://repo.packagist.org/packages.json")
        << failed.dump(2);
}

// Without Laravel's installer the first job installs it through Composer; a stand-in composer.phar
// counts its runs and puts the stand-in installer in place.
class NewSitesInstall : public NewSites {
protected:
    void SetUp() override {
        NewSites::SetUp();
        const auto installer = daemon.home() / "composer" / "vendor" / "bin" / "laravel";
        fs::rename(installer, work.path() / "laravel.php");
    }
    // The file may be the daemon's link to the system's Composer, which must never be written through.
    void composer(const std::string& body) {
        const auto phar = daemon.home() / "bin" / "composer.phar";
        fs::remove(phar);
        // The opening tag and $home are supplied here, so a body is plain PHP statements that may
        // use $home.
        std::ofstream(phar) << "<?php\n$home = getenv('COMPOSER_HOME');\n" << body;
    }
};

TEST_F(NewSitesInstall, TwoJobsInstallTheInstallerOnce) {
    // Each run appends its arguments as a line, so a second run would show as a second line. The
    // 0.7 second pause keeps the first install open long enough for the other job to meet it
    // unfinished.
    composer("file_put_contents('" + (work.path() / "runs.txt").string() + "', implode(' ', array_slice($argv, 1)) . \"\\n\", FILE_APPEND);\n"
             "usleep(700000);\n"
             "mkdir(\"$home/vendor/bin\", 0755, true);\n"
             "copy('" + (work.path() / "laravel.php").string() + "', \"$home/vendor/bin/laravel\");\n");
    for (const auto* name : {"alpha", "beta"}) {
        const auto body = std::string(R"({"name":")") + name + R"(","kit":"none","database":"sqlite","tests":"pest"})";
        ASSERT_EQ(daemon.call("POST", "/v1/sites/new", body).status, 200);
    }
    EXPECT_EQ(finished("alpha")["state"], "done") << finished("alpha").dump(2);
    EXPECT_EQ(finished("beta")["state"], "done") << finished("beta").dump(2);
    // Compared whole: one line means the second job waited for the first one's install and used
    // its result.
    EXPECT_EQ(read(work.path() / "runs.txt"), "global require laravel/installer --no-interaction\n");
}

TEST_F(NewSitesInstall, AFailedInstallSaysWhatComposerSaid) {
    composer("echo \"Loading composer repositories\\n\";\nfwrite(STDERR, \"  Could not find package laravel/installer.  \\n\\n\");\nexit(2);\n");
    ASSERT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"shop","kit":"none","database":"sqlite","tests":"pest"})").status, 200);
    // The error takes the stderr line with its padding and blank lines trimmed, not the progress
    // line on stdout.
    const auto failed = finished("shop");
    EXPECT_EQ(failed["error"], "Couldn't install Laravel's installer: Could not find package laravel/installer.");
    EXPECT_EQ(states(failed), (std::vector<std::string>{"failed", "waiting", "waiting", "waiting", "waiting", "waiting"}));

    // A run that fails without printing leaves no message to quote, so the error falls back to the
    // exit code.
    composer("exit(3);\n");
    ASSERT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"shop","kit":"none","database":"sqlite","tests":"pest"})").status, 200);
    // The new job must have replaced the failed one by the time the POST answers, or finished()
    // would return at once with the old error.
    EXPECT_EQ(finished("shop")["error"], "Couldn't install Laravel's installer: PHP exited (exit code: 3) without a message");

    // Composer itself, linked as the daemon links it, with a Composer home it can't read: its
    // message, not its usage line.
    fs::remove(daemon.home() / "bin" / "composer.phar");
    fs::create_symlink("/usr/bin/composer", daemon.home() / "bin" / "composer.phar");
    // The brace left open makes the file invalid JSON, so Composer fails while reading its own
    // home, before it gets to the package.
    std::ofstream(daemon.home() / "composer" / "composer.json") << R"({"require": {)";
    ASSERT_EQ(daemon.call("POST", "/v1/sites/new", R"({"name":"shop","kit":"none","database":"sqlite","tests":"pest"})").status, 200);
    EXPECT_EQ(finished("shop")["error"], "Couldn't install Laravel's installer: \"./composer.json\" does not contain valid JSON");
}

} // namespace
} // namespace wyvel::e2e
