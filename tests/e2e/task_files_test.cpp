// The task boards while the database can't be opened: the daemon keeps the lists in files by the
// same rules, and a database that opens later takes those files in once.
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// Prepares a home folder whose database the daemon won't open, but starts no daemon: each test
// does that itself, because one has to place a file first and another starts several on the same
// home.
class TaskFilesMode : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body, so a machine without the program shows these
        // tests as skipped, not failed.
        if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
        // A database file that isn't this system's: the daemon runs without its database.
        fs::create_directories(home.path() / "db");
        // Setting user_version makes sqlite3 create a real database file, marked with a version of
        // 99.
        Child made(
            {{"/usr/bin/sqlite3", (home.path() / "db" / "wyvel.db").string(), "PRAGMA user_version = 99;"},
             {}});
        // Without this file the daemon could open a new database, and the tests would no longer
        // exercise the list files.
        ASSERT_EQ(made.wait(), 0) << made.err();
    }

    // Returns null after a wrong status and lets the test go on; lookups in that null give null
    // again, so the comparison that follows fails as well.
    json ok(const TestDaemon& d, const std::string& method, const std::string& path,
            const std::string& body = "") {
        auto a = d.call(method, path, body);
        EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
        return a.status == 200 ? json::parse(a.body) : json();
    }
    // Gives the error text for the caller to compare. The parse is told not to throw, so an answer
    // that isn't JSON comes back as the raw body and shows up in the failure message.
    std::string refusal(const TestDaemon& d, const std::string& method, const std::string& path,
                        const std::string& body, int status) {
        auto a = d.call(method, path, body);
        EXPECT_EQ(a.status, status) << method << " " << path << ": " << a.body;
        auto parsed = json::parse(a.body, nullptr, false);
        return parsed.is_object() && parsed.contains("error") ? parsed["error"].get<std::string>() : a.body;
    }
    // Each list has a file of its own, named after the site's id, or "@general" for the general
    // list.
    fs::path list_file(const std::string& key) const { return home.path() / "tasks" / (key + ".json"); }

    // Belongs to the fixture and not to a daemon, so what one daemon leaves here is found by the
    // next.
    TempFolder home;
    TempFolder work;
};

// Walks one daemon through the whole task API without a database. The steps build on each other:
// ids, counts and the agents switch set early on are relied on further down.
TEST_F(TaskFilesMode, ServesTheBoardsFromFiles) {
    TestDaemon d({.home = home.path()});
    ASSERT_TRUE(d.healthy());
    auto first = ok(d, "POST", "/v1/sites/@general/tasks", R"({"title": "Write the docs"})");
    EXPECT_EQ(first["id"], "1");
    ok(d, "POST", "/v1/sites/@general/tasks", R"({"title": "Ship it"})");
    // Read right after the answers, so a change has to be in the file by the time its request
    // returns. Two tasks took ids 1 and 2, which leaves 3 as the next.
    const json file = json::parse(wyvel::testing::read_file(list_file("@general")));
    EXPECT_EQ(file["nextId"], 3);
    EXPECT_EQ(file["tasks"][1]["title"], "Ship it");
    // This folder belongs to the import into a database, which hasn't happened here.
    EXPECT_FALSE(fs::exists(home.path() / "tasks.imported"));

    // Twenty agents at once: one claim wins.
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 20; ++i) {
        // The launch policy matters: without it a call may be put off until get() and the claims
        // would run one after another. `i` is copied because the loop moves on while the threads
        // run.
        answers.push_back(std::async(std::launch::async, [&d, i] {
            return d.call("POST", "/v1/sites/@general/tasks/1/claim",
                          R"({"by": "agent-)" + std::to_string(i) + R"("})");
        }));
    }
    int won = 0, refused = 0;
    for (auto& f : answers) {
        // Waits for that claim to finish, so both counts are complete after the loop.
        auto a = f.get();
        won += a.status == 200;
        refused += a.status == 409;
    }
    EXPECT_EQ(won, 1);
    // 1 and 19 make up all 20, so no claim ended with another status.
    EXPECT_EQ(refused, 19);

    // Which agent won differs from run to run, so its name is read from the file and the review is
    // sent under it.
    auto review = ok(
        d, "POST", "/v1/sites/@general/tasks/1/review",
        json({{"by", json::parse(wyvel::testing::read_file(list_file("@general")))["tasks"][0]["claimedBy"]},
              {"summary", "Written"}})
            .dump());
    EXPECT_EQ(review["status"], "review");
    auto detail = ok(d, "GET", "/v1/sites/@general/tasks/1");
    // Tells an activity list that isn't kept from one that is merely empty.
    EXPECT_EQ(detail["activityKept"], false);
    EXPECT_EQ(detail["activity"], json::array());
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/@general/tasks/1/notes", R"({"by": "you", "text": "hi"})", 400),
              "Activity needs Quenlo's database, which couldn't be opened. Restart Quenlo; if it keeps "
              "failing, see "
              "Troubleshooting.");

    // Order, bulk delete and its Undo, the agents switch, and the all-lists read.
    ok(d, "POST", "/v1/sites/@general/tasks/order", R"({"ids": ["2"]})");
    // The order named only task 2, which now comes before the unnamed task 1.
    EXPECT_EQ(ok(d, "GET", "/v1/sites/@general/tasks")["tasks"][0]["id"], "2");
    ok(d, "POST", "/v1/tasks/bulk", R"({"changes": [{"site": "", "id": "2", "delete": true}]})");
    EXPECT_EQ(ok(d, "GET", "/v1/sites/@general/tasks")["tasks"].size(), 1u);
    // The deleted task stays in the file under "deleted", which is what the restore below brings
    // back.
    EXPECT_EQ(json::parse(wyvel::testing::read_file(list_file("@general")))["deleted"].size(), 1u);
    // It returns under its old id, so no new number is used up.
    EXPECT_EQ(ok(d, "POST", "/v1/tasks/restore", R"({"tasks": [{"site": "@general", "id": "2"}]})")[0]["id"],
              "2");
    // Stays off for the rest of the test; the list of all boards and the last refusal both depend
    // on it.
    ok(d, "POST", "/v1/sites/@general/tasks/agents", R"({"enabled": false})");

    // A site's list shows beside the general one while it holds tasks; a move empties it.
    wyvel::testing::write_file(work.path() / "shop" / "index.html", "shop");
    auto linked = d.call("POST", "/v1/link",
                         json({{"name", "shop"}, {"path", (work.path() / "shop").string()}}).dump());
    ASSERT_EQ(linked.status, 200) << linked.body;
    ok(d, "POST", "/v1/sites/shop/tasks", R"({"title": "Site task"})");
    auto all = ok(d, "GET", "/v1/tasks");
    // Asserted before the entries are read by position: the general list first, then the site's.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["site"], "@general");
    EXPECT_EQ(all[0]["agents"], false);
    EXPECT_EQ(all[0]["tasks"].size(), 2u);
    EXPECT_EQ(all[1]["site"], "shop");
    // An empty "to" means the general list. Ids count per list, so the site's task 1 gets a new
    // one there: 1 and 2 are taken, which makes it 3.
    EXPECT_EQ(ok(d, "POST", "/v1/sites/shop/tasks/move", R"({"ids": ["1"], "to": ""})")[0]["id"], "3");
    EXPECT_EQ(ok(d, "GET", "/v1/tasks").size(), 1u);
    // The site's list has left the overview, but its file remains, with no tasks in it.
    EXPECT_TRUE(json::parse(wyvel::testing::read_file(list_file("shop")))["tasks"].empty());
    // The "by" marks this as an agent's request; the same call without it was accepted earlier,
    // when the switch was still on.
    EXPECT_EQ(
        refusal(d, "POST", "/v1/sites/@general/tasks", R"({"title": "x", "by": "Bot"})", 403),
        "AI agents can't use General's tasks. Turn on General under Lists agents can use, in Quenlo's Task "
        "settings.");
}

// A damaged file may still hold tasks a person wants back. Reading the list answers with no tasks,
// but adding one must fail, since saving would replace the old contents.
TEST_F(TaskFilesMode, AListFileThatCantBeReadIsLeftAlone) {
    // Cut off after the comma, so it isn't valid JSON although a task can still be read in it by
    // eye.
    const std::string broken = R"({"tasks": [{"id": "1", "title": "precious", "createdMs": 5}], )";
    wyvel::testing::write_file(list_file("@general"), broken);
    TestDaemon d({.home = home.path()});
    ASSERT_TRUE(d.healthy());
    const std::string refused = refusal(d, "POST", "/v1/sites/@general/tasks", R"({"title": "New"})", 500);
    // Checks only the start, because the rest depends on the parser's own message.
    EXPECT_TRUE(refused.starts_with("Couldn't read the tasks: ")) << refused;
    EXPECT_EQ(ok(d, "GET", "/v1/sites/@general/tasks")["tasks"], json::array());
    EXPECT_EQ(wyvel::testing::read_file(list_file("@general")), broken);
}

// Runs three daemons on one home: the first fills the list files, the second opens a new database
// and takes them in, and the third must not take them in again.
TEST_F(TaskFilesMode, ADatabaseThatOpensTakesTheFilesInOnce) {
    {
        // Lives in its own block so that it is gone before the database file is renamed.
        TestDaemon d({.home = home.path()});
        ASSERT_TRUE(d.healthy());
        ok(d, "POST", "/v1/sites/@general/tasks", R"({"title": "Kept across"})");
        ok(d, "POST", "/v1/sites/@general/tasks", R"({"title": "Also kept", "priority": "high"})");
        // Changes one task after adding it, so the import has a status and a priority to carry
        // over besides the titles.
        ok(d, "POST", "/v1/sites/@general/tasks/2", R"({"done": true})");
    }
    // The user moves the odd file aside: the next start opens a fresh database.
    fs::rename(home.path() / "db" / "wyvel.db", home.path() / "db" / "wyvel.db.odd");
    // The first round adds a third task at its end, so the second expects three: two would mean it
    // was lost, five that the files came in twice.
    for (int start = 0; start < 2; ++start) {
        TestDaemon d({.home = home.path()});
        ASSERT_TRUE(d.healthy());
        auto board = ok(d, "GET", "/v1/sites/@general/tasks");
        // Taken in at the first start only: the second finds the third task and no copies.
        ASSERT_EQ(board["tasks"].size(), start == 0 ? 2u : 3u);
        EXPECT_EQ(board["tasks"][0]["title"], "Kept across");
        EXPECT_EQ(board["tasks"][1]["status"], "done");
        EXPECT_EQ(board["tasks"][1]["priority"], "high");
        // The file has been moved to the imported folder, not copied, so the user's original is
        // still there but no longer in the place lists are read from.
        EXPECT_FALSE(fs::exists(list_file("@general")));
        EXPECT_TRUE(fs::exists(home.path() / "tasks.imported" / "@general.json"));
        // New ids follow the imported ones, and the database keeps activity again.
        if (start == 0) {
            // The numbering carries on from the files: with 1 and 2 taken in, the next task gets
            // 3.
            EXPECT_EQ(ok(d, "POST", "/v1/sites/@general/tasks", R"({"title": "Third"})")["id"], "3");
            EXPECT_EQ(ok(d, "GET", "/v1/sites/@general/tasks/3")["activityKept"], true);
        }
    }
}

} // namespace
} // namespace wyvel::e2e
