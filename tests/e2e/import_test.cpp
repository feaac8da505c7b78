// Taking over another tool's set-up through the API: a Herd settings folder in a fixture home is
// found, planned and applied (parked folder, linked site, HTTPS, a project file from herd.yml),
// with stale and changed choices reported, not applied; and a dump file that becomes a new
// database of a real MariaDB service.
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/terminal_child.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using testing::read_file;
using testing::write_file;

// An answer other than 200 gives an empty list, the same as a daemon without sites.
json state_sites(const TestDaemon& d) {
    auto answer = d.call("GET", "/v1/state");
    return answer.status == 200 ? json::parse(answer.body)["sites"] : json::array();
}

// Points into `plan`, so the plan has to outlive the result. Gives null when no item has the id.
const json* item_of(const json& plan, const std::string& id) {
    for (const auto& item : plan["items"]) {
        if (item["id"] == id) return &item;
    }
    return nullptr;
}

// Builds a home folder with Herd's settings but starts no daemon. Each test starts its own with
// HOME set to this folder and XDG_CONFIG_HOME removed, so that settings are looked for in its
// `.config`.
class ImportFromTools : public ::testing::Test {
protected:
    // The order of these three matters: `home` is built from `user` and `valet` from `home`, and
    // members are initialised in the order they are declared.
    TempFolder user;
    fs::path home = user.path() / "home";
    fs::path valet = home / ".config" / "herd" / "config" / "valet";

    void SetUp() override {
        write_file(valet / "config.json", json{{"tld", "test"}, {"paths", {(home / "Code").string()}}}.dump());
        write_file(home / "Code" / "shop" / "index.html", "<p>shop</p>\n");
        // Two usable settings and one that isn't: `secured: maybe` is neither true nor false, so
        // it has to come out as a note while the PHP version and the alias are still taken over.
        write_file(home / "Code" / "shop" / "herd.yml", "php: 8.2\naliases: [store]\nsecured: maybe\n");
        // Lies outside the parked `Code` folder, so only the link in `Sites` below makes it a
        // site.
        write_file(home / "Projects" / "blog" / "index.html", "<p>blog</p>\n");
        fs::create_directories(valet / "Sites");
        fs::create_directory_symlink(home / "Projects" / "blog", valet / "Sites" / "blog");
        // The plan reads two facts from this file: the PHP version from the comment and HTTPS from
        // the listener on 443.
        write_file(valet / "Nginx" / "blog.test", "# ISOLATED_PHP_VERSION=8.3\nserver {\n    listen 127.0.0.1:443 ssl;\n}\n");
    }
};

// Goes through the API in the order a person would: find, plan, apply a stale choice, apply
// everything, then plan again. Each later step relies on what the earlier ones left, so the order
// can't change.
TEST_F(ImportFromTools, HerdSetupIsFoundPlannedAndApplied) {
    TestDaemon daemon(DaemonOptions{.env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
    ASSERT_TRUE(daemon.healthy());

    auto found = daemon.call("GET", "/v1/import/found");
    ASSERT_EQ(found.status, 200);
    // The path goes through `dump` so that it is quoted and escaped as JSON before it is put into
    // the expected text.
    EXPECT_EQ(json::parse(found.body), json::parse(R"([{"source":"herd","root":)" +
                                                   json((home / ".config" / "herd").string()).dump() + "}]"));

    auto planned = daemon.call("POST", "/v1/import/plan", R"({"source":"herd"})");
    ASSERT_EQ(planned.status, 200) << planned.body;
    const auto plan = json::parse(planned.body);
    // An item's id is its kind, a colon and then the full path or the name, so the test can build
    // it without reading the plan.
    const auto folder_id = "folder:" + (home / "Code").string();
    const auto project_id = "project:" + (home / "Code" / "shop").string();
    std::vector<std::string> ids;
    for (const auto& item : plan["items"]) ids.push_back(item["id"]);
    // The order is part of the check: the parked folder, the linked site, its settings, the PHP
    // version they need, then the project file.
    EXPECT_EQ(ids, (std::vector<std::string>{folder_id, "link:blog", "site:blog", "php:8.3", project_id})) << plan.dump(2);
    // Each item is built as a JSON value: all seven members, sorted by name.
    const auto in_order = nlohmann::ordered_json::parse(planned.body);
    for (const auto& item : in_order["items"]) {
        std::vector<std::string> names;
        for (const auto& [key, value] : item.items()) names.push_back(key);
        EXPECT_EQ(names, (std::vector<std::string>{"checked", "detail", "digest", "id", "kind", "notes", "title"})) << item.dump();
    }
    EXPECT_EQ((*item_of(plan, "site:blog"))["detail"], "HTTPS and PHP 8.3");
    EXPECT_EQ((*item_of(plan, "php:8.3"))["detail"], "Used by blog.test");
    // A project file is written into the user's own folder, so it is offered unticked.
    EXPECT_EQ((*item_of(plan, project_id))["checked"], false);
    EXPECT_EQ((*item_of(plan, project_id))["notes"],
              json::array({"HTTPS is left as it is: secured isn't true or false"}));
    // Sends back the digest from the plan together with the id. It ties the choice to what was
    // reviewed: if they no longer agree, the item is refused.
    auto chosen = [&](const std::string& id) { return json{{"id", id}, {"digest", (*item_of(plan, id))["digest"]}}; };

    // A changed digest and a settings item without its site change nothing.
    auto first = daemon.call("POST", "/v1/import/apply",
                             json{{"source", "herd"},
                                  {"chosen", {{{"id", folder_id}, {"digest", "0000000000000000"}}, chosen("site:blog")}}}
                                 .dump());
    ASSERT_EQ(first.status, 200) << first.body;
    // Refused items don't fail the request. The status is 200, the counts are 0 and each refused
    // item stands in `failed` with its reason, in the order it was chosen.
    EXPECT_EQ(json::parse(first.body),
              json::parse(R"({"folders":0,"sites":0,"settings":0,"projectFiles":0,"installingPhp":[],"failed":[)"
                          R"({"id":)" + json(folder_id).dump() + R"(,"title":)" + json((home / "Code").string()).dump() +
                          R"(,"error":"Changed since you reviewed it. Review the import again."},)"
                          R"({"id":"site:blog","title":"blog.test","error":"blog isn't a site in Quenlo. Import its link too."}]})"));
    // Checked before the full import, so that the sites found later can only come from that one.
    EXPECT_TRUE(state_sites(daemon).empty());

    // Takes every item in the plan's order, so the link comes before the settings that need its
    // site.
    json all = json::array();
    for (const auto& id : ids) all.push_back(chosen(id));
    // The same unknown id twice, with different digests, is reported once. No plan item exists to
    // give a title, so the title `gone` comes from the id.
    all.push_back({{"id", "link:gone"}, {"digest", "x"}});
    all.push_back({{"id", "link:gone"}, {"digest", "y"}});
    auto applied = daemon.call("POST", "/v1/import/apply", json{{"source", "herd"}, {"chosen", all}}.dump());
    ASSERT_EQ(applied.status, 200) << applied.body;
    // The five items each land in one place: folder, link, settings and project file count 1 each,
    // and the PHP version is listed as installing.
    EXPECT_EQ(json::parse(applied.body),
              json::parse(R"({"folders":1,"sites":1,"settings":1,"projectFiles":1,"installingPhp":["8.3"],"failed":[)"
                          R"({"id":"link:gone","title":"gone","error":"No longer found. Review the import again."}]})"));

    std::vector<std::string> names;
    for (const auto& s : state_sites(daemon)) names.push_back(s["id"]);
    // `shop` was not chosen as a site: it is there because its parent folder is now parked.
    EXPECT_EQ(names, (std::vector<std::string>{"blog", "shop"}));
    const auto config = read_file(daemon.home() / "config.toml");
    EXPECT_NE(config.find((home / "Code").string()), std::string::npos) << config;
    const auto project_file = read_file(home / "Code" / "shop" / "wyvel.toml");
    // These come from herd.yml, not from the Nginx file: the project asks for PHP 8.2 while 8.3
    // belongs to `blog`.
    EXPECT_NE(project_file.find("8.2"), std::string::npos) << project_file;
    EXPECT_NE(project_file.find("store"), std::string::npos) << project_file;

    // What was taken over is now reported as already there.
    auto again = json::parse(daemon.call("POST", "/v1/import/plan", R"({"source":"herd"})").body);
    // An item that is already in place moves from `items` to `already`, so planning again after an
    // import offers nothing to do twice.
    EXPECT_EQ(again["items"], json::array()) << again.dump(2);
    // Four lines for five imported items: the PHP version has none of its own and is named with
    // the site's settings.
    EXPECT_EQ(again["already"], json::array({(home / "Code").string() + " is already parked",
                                             "blog.test is already in Quenlo", "blog.test already has HTTPS and PHP 8.3",
                                             (home / "Code" / "shop").string() + " already has a wyvel.toml"}));
}

// `wyvel import` reads the daemon's plan and report records: what it shows, what it refuses
// without a terminal and what it imports are the daemon's own items.
TEST_F(ImportFromTools, TheCommandShowsThePlanAndImportsTheTickedItems) {
    TestDaemon daemon(DaemonOptions{.env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
    ASSERT_TRUE(daemon.healthy());
    // Runs the real command against this test's daemon, which it finds through WYVEL_HOME. Its
    // input and output are not a terminal, which the refusal below depends on.
    auto wyvel = [&](std::vector<std::string> args) {
        args.insert(args.begin(), WYVEL_PATH);
        return run_child({std::move(args), {{"WYVEL_HOME", daemon.home().string()}}, home}, 60s);
    };
    const auto code = (home / "Code").string();
    const auto project = "project:" + (home / "Code" / "shop").string();

    // No tool is named here, so the command has to find Herd's settings by itself.
    auto dry = wyvel({"import", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    // `[x]` is an item that would be imported. The `1 project` counts what lies in the folder,
    // here only `shop`.
    EXPECT_TRUE(dry.out.starts_with("From Herd's settings in " + (home / ".config" / "herd").string() + ":\n[x] folder:" +
                                    code + "  1 project\n"))
        << dry.out;
    EXPECT_NE(dry.out.find("[x] site:blog  blog.test  HTTPS and PHP 8.3\n"), std::string::npos) << dry.out;
    // Left unticked because `--project-files` wasn't given; the hint further down names that
    // option.
    EXPECT_NE(dry.out.find("[ ] " + project + "  "), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("\n    HTTPS is left as it is: secured isn't true or false\n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("Add --project-files to write the wyvel.toml files too.\n"), std::string::npos) << dry.out;
    EXPECT_TRUE(dry.out.ends_with("\nNothing changed. Run without --dry-run to import.\n")) << dry.out;

    auto unknown = wyvel({"import", "herd", "--skip", "link:nosuch"});
    EXPECT_EQ(unknown.status, 1);
    // The bad id is found before the plan is printed, so standard output stays empty and only the
    // error is shown.
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "Nothing to import has the id link:nosuch. Run `wyvel import herd --dry-run` to see the ids.\n");
    // With no terminal to ask at and no `--yes`, the command stops instead of taking silence as
    // consent.
    auto piped = wyvel({"import", "herd"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "Importing changes Quenlo's sites. Run `wyvel import herd` at a terminal to confirm, or add --yes.\n");
    // Neither the dry run nor the two refusals may have changed the daemon.
    EXPECT_TRUE(state_sites(daemon).empty());

    // The two options pull in opposite directions: one ticks the project file, the other unticks
    // the PHP version. `--yes` stands in for the question.
    auto imported = wyvel({"import", "herd", "--project-files", "--skip", "php:8.3", "--yes"});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("[x] " + project + "  "), std::string::npos) << imported.out;
    EXPECT_NE(imported.out.find("[ ] php:8.3"), std::string::npos) << imported.out;
    // The PHP version was skipped, so the summary doesn't mention it.
    EXPECT_TRUE(imported.out.ends_with("\nImported 1 folder, 1 site, 1 site's settings and 1 wyvel.toml.\n")) << imported.out;
    std::vector<std::string> names;
    for (const auto& s : state_sites(daemon)) names.push_back(s["id"]);
    EXPECT_EQ(names, (std::vector<std::string>{"blog", "shop"}));

    auto again = wyvel({"import", "herd", "--dry-run"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("\nAlready in Quenlo:\n  " + code + " is already parked\n"), std::string::npos) << again.out;
}

// The question goes to standard error, so a person at a terminal is asked even while the plan and
// the summary go to a file.
TEST_F(ImportFromTools, AnImportWhoseOutputGoesToAFileStillAsksAtTheTerminal) {
    TestDaemon daemon(DaemonOptions{.env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
    ASSERT_TRUE(daemon.healthy());
    const auto saved = user.path() / "import.txt";
    // Standard output goes to the file while the child still has a terminal for the question and
    // the answer.
    TerminalChild child({.argv = {WYVEL_PATH, "import", "herd"},
                         .env = {"WYVEL_HOME=" + daemon.home().string(), "PATH=/usr/bin:/bin"},
                         .cwd = home,
                         .output_file = saved});
    ASSERT_TRUE(child.started()) << std::strerror(errno);
    // The answer is typed only after the question has appeared. Reading it from the terminal also
    // proves that it didn't end up in the file.
    EXPECT_TRUE(child.read_until("items marked [x]? [y/N] ")) << child.shown();
    ASSERT_TRUE(child.type("y\n"));
    EXPECT_EQ(child.wait(), 0) << child.shown();
    const auto written = read_file(saved);
    // The plan is at the start of the file and the summary after it, so both went to standard
    // output.
    EXPECT_TRUE(written.starts_with("From Herd's settings in ")) << written;
    EXPECT_NE(written.find("\nImported "), std::string::npos) << written;
    EXPECT_FALSE(state_sites(daemon).empty());
}

// A folder name that isn't UTF-8 is shown with U+FFFD and can still be chosen by that id.
TEST_F(ImportFromTools, AFolderNameThatIsNotUnicodeCanStillBeImported) {
    // The byte 0xFF can't occur in UTF-8, so this name has no exact form in JSON.
    const auto odd = home / "Code" / "caf\xff";
    // Gives the folder something to import: its PHP version can become a project file.
    write_file(odd / ".flockrc", "php=8.3\n");
    TestDaemon daemon(DaemonOptions{.env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
    ASSERT_TRUE(daemon.healthy());
    auto planned = daemon.call("POST", "/v1/import/plan", R"({"source":"herd"})");
    ASSERT_EQ(planned.status, 200) << planned.body;
    const auto plan = json::parse(planned.body);
    // The plan's id has U+FFFD where the bad byte was. It is no longer the real path, only a name
    // for the item.
    const std::string shown = "project:" + (home / "Code").string() + "/caf\uFFFD";
    const auto* item = item_of(plan, shown);
    ASSERT_NE(item, nullptr) << plan.dump(2);
    // Sends back the id as it was shown, so the daemon has to match it to its own item and take
    // the real path from there.
    auto applied = daemon.call(
        "POST", "/v1/import/apply",
        json{{"source", "herd"}, {"chosen", {{{"id", shown}, {"digest", (*item)["digest"]}}}}}.dump());
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(json::parse(applied.body)["projectFiles"], 1) << applied.body;
    // The file is looked for under the original bytes: a path built from the shown id would name a
    // different folder.
    EXPECT_NE(read_file(odd / "wyvel.toml").find("8.3"), std::string::npos);
}

TEST(ImportRoutes, NoToolsNoPlanItemsAndEarlyRefusals) {
    // An empty home, so no tool's settings can be found, whatever the machine itself has
    // installed.
    TempFolder empty_home;
    TestDaemon daemon(DaemonOptions{.env = {{"HOME", empty_home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
    ASSERT_TRUE(daemon.healthy());
    EXPECT_EQ(daemon.call("GET", "/v1/import/found").body, "[]");
    auto plan = json::parse(daemon.call("POST", "/v1/import/plan", R"({"source":"projects"})").body);
    // A plan with nothing in it still has all its members: the lists are empty and `root` is null.
    EXPECT_EQ(plan, json::parse(R"({"source":"projects","root":null,"items":[],"already":[],"unread":[],"notes":[]})"));
    // A source the route doesn't know is refused with 422, while the refusals further down, about
    // the values given, use 400.
    EXPECT_EQ(daemon.call("POST", "/v1/import/plan", R"({"source":"lando"})").status, 422);
    // An empty choice is a valid request even though this home has no Flock settings: nothing is
    // done and every count is 0.
    auto nothing = daemon.call("POST", "/v1/import/apply", R"({"source":"flock","chosen":[]})");
    EXPECT_EQ(nothing.body, R"({"folders":0,"sites":0,"settings":0,"projectFiles":0,"installingPhp":[],"failed":[]})");

    // A request for a dump command with the command expected for it. `note` is empty where the
    // answer must not have one.
    struct Case {
        json body;
        std::string command;
        std::optional<std::string> note;
    };
    // The first case gives no port, so MySQL's 3306 is filled in. The second has a space in the
    // name, which would need quoting that depends on the user's terminal, so a placeholder and a
    // note take its place.
    const Case commands[] = {
        {{{"kind", "mysql"}, {"database", "shop_2"}},
         "mysqldump -h 127.0.0.1 -P 3306 -u root --single-transaction --routines --result-file=shop_2.sql shop_2",
         std::nullopt},
        {{{"kind", "postgres"}, {"database", "my shop"}, {"port", 5433}},
         "pg_dump -h 127.0.0.1 -p 5433 -U root -Fc -f DATABASE_NAME.dump DATABASE_NAME",
         "Replace DATABASE_NAME, both times, with the database's name, quoted as your terminal needs, before you run it."},
    };
    for (const auto& c : commands) {
        auto answer = daemon.call("POST", "/v1/import/dump-command", c.body.dump());
        ASSERT_EQ(answer.status, 200) << answer.body;
        // The whole answer is compared, so a note that shouldn't be there fails the test as well.
        json want{{"command", c.command}};
        if (c.note) want["note"] = *c.note;
        EXPECT_EQ(json::parse(answer.body), want);
    }
    // The command prints the dump command the daemon made, and its note where there is one.
    const auto printed = run_child({{WYVEL_PATH, "import", "database", "--kind", "mysql", "--database", "shop_2"},
                                    {{"WYVEL_HOME", daemon.home().string()}}, empty_home.path()},
                                   60s);
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out,
              "Run this while the other tool's MySQL is running. It writes the dump into the folder you run it in:\n"
              "  " + commands[0].command + "\n"
              "Then quit the other tool's database and run: wyvel import database --kind mysql --database shop_2 shop_2.sql\n");
    // The arguments go to the program as a list, so `my shop` arrives as one name without any
    // quoting.
    const auto noted = run_child({{WYVEL_PATH, "import", "database", "--kind", "postgres", "--database", "my shop", "--port", "5433"},
                                  {{"WYVEL_HOME", daemon.home().string()}}, empty_home.path()},
                                 60s);
    EXPECT_EQ(noted.status, 0) << noted.err;
    EXPECT_NE(noted.out.find("  " + commands[1].command + "\n" + *commands[1].note + "\n"), std::string::npos) << noted.out;

    // A request that has to be turned away with 400 and exactly this message.
    struct Refusal {
        std::string path;
        json body;
        std::string error;
    };
    // None of these needs a database service; this daemon has none. The order of the checks shows
    // too: `a.sql` for PostgreSQL is also no full path, but the wrong kind of file is named first.
    // In the last case `~` is replaced by the daemon's HOME before the file is opened, so the
    // message shows the full path.
    const Refusal refusals[] = {
        {"/v1/import/dump-command", {{"kind", "mariadb"}, {"database", "-x"}},
         R"(Quenlo can't use -x as a database name. Don't start it with - or ., or use /, \ or :.)"},
        {"/v1/import/database", {{"kind", "mysql"}, {"version", "10.11"}, {"database", "mysql"}, {"file", "/d/a.sql"}},
         "mysql belongs to the database server, so Quenlo won't import into it. Pick another name and import again."},
        {"/v1/import/database", {{"kind", "postgres"}, {"version", "15"}, {"database", "shop"}, {"file", "a.sql"}},
         "Choose the .dump file pg_dump wrote. A PostgreSQL restore can't read a.sql."},
        {"/v1/import/database", {{"kind", "mysql"}, {"version", "10.11"}, {"database", "shop"}, {"file", "a.sql"}},
         "a.sql isn't a full path. Choose the dump file again."},
        {"/v1/import/database",
         {{"kind", "mysql"}, {"version", "10.11"}, {"database", "shop"}, {"file", "~/missing.sql"}},
         "Couldn't read " + (empty_home.path() / "missing.sql").string() +
             ": No such file or directory. Choose the dump file again."},
    };
    for (const auto& r : refusals) {
        auto answer = daemon.call("POST", r.path, r.body.dump());
        EXPECT_EQ(answer.status, 400) << r.body.dump();
        EXPECT_EQ(json::parse(answer.body)["error"], r.error);
    }
}

// The server, the tool that creates its data and the client that reads the rows back are all
// needed, so one that isn't there skips the test.
bool mariadb_present() {
    for (const char* program : {"/usr/sbin/mariadbd", "/usr/bin/mariadb-install-db", "/usr/bin/mariadb"}) {
        if (!fs::exists(program)) return false;
    }
    return true;
}

TEST(ImportDatabase, ADumpFileBecomesANewDatabaseOfTheRunningService) {
    if (!mariadb_present()) GTEST_SKIP() << "the MariaDB packages are not installed";
    TestDaemon daemon(DaemonOptions{.unprivileged = true});
    ASSERT_TRUE(daemon.healthy());
    const auto port = free_loopback_port();
    auto added = daemon.call("POST", "/v1/services", json{{"kind", "mariadb"}, {"port", port}}.dump());
    ASSERT_EQ(added.status, 200) << added.body;
    // A first start bootstraps the server, which can take longer than the import's own wait here.
    bool running = false;
    // Up to 600 rounds of 200 ms, two minutes plus the calls.
    for (int i = 0; i < 600 && !running; ++i) {
        const auto state = json::parse(daemon.call("GET", "/v1/state").body);
        for (const auto& s : state["services"]) {
            if (s["id"] == "mariadb" && s["state"] == "running") running = true;
        }
        if (!running) std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(running) << "MariaDB never ran";

    // The daemon's user reads the dump from its own folder.
    const auto dump = daemon.home() / "shop.sql";
    // Two rows, which the query below reads back one by one.
    write_file(dump, "CREATE TABLE orders (id int);\nINSERT INTO orders VALUES (1), (2);\n");
    ::chmod(dump.c_str(), 0644);
    // Kept for a second use: sending the same request again later has to be refused.
    const json body{{"kind", "mariadb"}, {"version", "10.11"}, {"database", "shop"}, {"file", dump.string()}};
    auto imported = daemon.call("POST", "/v1/import/database", body.dump());
    ASSERT_EQ(imported.status, 200) << imported.body;
    // The answer only names the service that takes the import. The work goes on as a job, which is
    // polled for below.
    EXPECT_EQ(json::parse(imported.body), json({{"service", "mariadb"}}));

    json job;
    for (int i = 0; i < 600; ++i) {
        const auto view = json::parse(daemon.call("GET", "/v1/backups").body);
        for (const auto& j : view["jobs"]) {
            // Looks by service alone, which is enough while the import is this service's first
            // job. The later loop needs the title as well.
            if (j["service"] == "mariadb") job = j;
        }
        // `job` is null until the job shows up in the list, so its type is checked before its
        // state.
        if (job.is_object() && job["state"] != "running") break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(job["state"], "done") << job.dump(2);
    // `-N` leaves out the column name and `-B` the table drawing, so the output is the bare
    // values. ORDER BY makes their order certain.
    Child client({{"/usr/bin/mariadb", "-h", "127.0.0.1", "-P", std::to_string(port), "-u", "root", "-N", "-B", "shop",
                   "-e", "SELECT id FROM orders ORDER BY id"},
                  {}});
    ASSERT_EQ(client.wait(60s), 0) << client.err();
    EXPECT_EQ(client.out(), "1\n2\n");

    const auto view = json::parse(daemon.call("GET", "/v1/backups").body);
    std::string reason;
    for (const auto& s : view["services"]) {
        for (const auto& d : s["databases"]) {
            // The imported database has to have a backup straight away, marked with the reason it
            // was made for.
            if (d["name"] == "shop" && !d["backups"].empty()) reason = d["backups"][0]["reason"];
        }
    }
    EXPECT_EQ(reason, "imported");

    // The name is taken now, so the same request is refused before any job starts and the existing
    // data stays as it is.
    auto again = daemon.call("POST", "/v1/import/database", body.dump());
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(json::parse(again.body)["error"],
              "MariaDB 10.11 already has a database named shop. Pick another name for this one.");

    // A dump that fails halfway leaves a new database behind, never one that was there: the way
    // back is another name, not a backup of it.
    const auto broken = daemon.home() / "broken.sql";
    // The first statement succeeds and the second names a table that doesn't exist, so the import
    // stops with one table already made.
    write_file(broken, "CREATE TABLE orders (id int);\nINSERT INTO missing VALUES (1);\n");
    ::chmod(broken.c_str(), 0644);
    const json broken_body{{"kind", "mariadb"}, {"version", "10.11"}, {"database", "broken"}, {"file", broken.string()}};
    // The request itself is accepted: the file can be read and the name is free. The error only
    // shows once the job runs the statements.
    ASSERT_EQ(daemon.call("POST", "/v1/import/database", broken_body.dump()).status, 200);
    json failed;
    for (int i = 0; i < 600; ++i) {
        const auto jobs = json::parse(daemon.call("GET", "/v1/backups").body)["jobs"];
        for (const auto& j : jobs) {
            // The finished import of `shop` may still be listed for the same service, so the title
            // picks out this job.
            if (j["service"] == "mariadb" && j["title"] == "Restoring broken") failed = j;
        }
        if (failed.is_object() && failed["state"] != "running") break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(failed["state"], "failed") << failed.dump(2);
    const auto error = failed["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("Restoring broken failed: ")) << error;
    // The middle of the message is the server's own error. Only the table's name is looked for, so
    // its wording may differ.
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with("\nbroken may be partly restored. Import again into another name.")) << error;
}

} // namespace
} // namespace wyvel::e2e
