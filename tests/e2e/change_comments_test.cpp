// Review comments on a site's changes against the real daemon and the real git: adding them to
// lines of changed files, following those lines as the file changes, outdating them when the line
// goes, resolving them when the line is committed, and editing, keeping, resolving and deleting.
#include "tests/support/test_daemon.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

using wyvel::testing::write_file;

// Drives the comment routes over HTTP against a running daemon, with a real git repository
// underneath. The fixture builds a temporary folder holding a parent folder and one site in it,
// with two files committed, so that a later rewrite of a.php is a change against a known commit. A
// test starts a daemon with the same git settings, then parks the parent folder or reuses a home
// where that was done, since the routes address a site by name. It then edits files on disk,
// commits or calls routes, and reads the outcome back from the answers. Listing matters beyond
// reading: it is the step after which moved lines, outdated comments and commits show up.
class ChangeComments : public ::testing::Test {
protected:
    void SetUp() override {
        sites = work.path() / "Sites";
        shop = sites / "shop";
        write_file(work.path() / "gitconfig", "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n");
        write_file(shop / "index.php", "<?php echo 'shop';\n");
        write_file(shop / "a.php", "<?php\necho 1;\necho 2;\necho 3;\n");
        git({"init", "-q", shop.string()});
        git({"-C", shop.string(), "add", "."});
        git({"-C", shop.string(), "commit", "-q", "-m", "first"});
    }

    // Shuts out the machine's own system and user git settings, so that a local hook, signing rule
    // or identity can't change a result. The test's git calls and the daemon both get it.
    std::map<std::string, std::optional<std::string>> git_env() const {
        return {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", (work.path() / "gitconfig").string()}};
    }

    // Returns standard output as git printed it, with its final newline, which callers cut off
    // when they compare a hash. A failing git marks the test as failed but doesn't stop it.
    std::string git(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/git");
        Child child({.argv = std::move(args), .env = git_env()});
        EXPECT_EQ(child.wait(60s), 0) << child.err();
        return child.out();
    }

    // Tests that pass a home do so to reach the database under it, either between two daemons or
    // before the first one starts.
    DaemonOptions options(fs::path home = {}) const {
        auto env = git_env();
        env["HOME"] = work.path().string();
        return {.home = std::move(home), .env = env};
    }

    // The ASSERT only leaves this helper, so a test whose parking failed goes on and fails again
    // at its first site call.
    void park(const TestDaemon& daemon) {
        auto parked = daemon.call("POST", "/v1/park", json({{"path", sites.string()}}).dump());
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    // Parsing with exceptions off turns a body that isn't JSON into a discarded value, so a bad
    // answer shows up as failed expectations instead of an exception.
    json ok(const TestDaemon& d, const std::string& method, const std::string& path, const std::string& body = "") {
        auto a = d.call(method, path, body);
        EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
        return json::parse(a.body, nullptr, false);
    }

    // Falls back to the whole body when there is no "error" field, so that a failed comparison
    // prints what the daemon really sent.
    std::string refusal(const TestDaemon& d, const std::string& method, const std::string& path, const std::string& body,
                        int status) {
        auto a = d.call(method, path, body);
        EXPECT_EQ(a.status, status) << method << " " << path << ": " << a.body;
        auto parsed = json::parse(a.body, nullptr, false);
        return parsed.is_object() && parsed.contains("error") ? parsed["error"].get<std::string>() : a.body;
    }

    json add(const TestDaemon& d, const std::string& file, int line, const std::string& body) {
        return ok(d, "POST", "/v1/sites/shop/changes/comments", json({{"file", file}, {"line", line}, {"body", body}}).dump());
    }

    // The site's comments by id, brought up to date by the listing.
    std::map<std::string, json> listed(const TestDaemon& d, bool resolved = false) {
        // Looking up a missing id with [] gives a null entry, which fails the comparison that
        // follows, but it also inserts that id. Use contains to test for absence.
        std::map<std::string, json> out;
        auto list = ok(d, "GET", std::string("/v1/sites/shop/changes/comments") + (resolved ? "?resolved=true" : ""));
        for (const auto& c : list) out[c["id"].get<std::string>()] = c;
        return out;
    }

    TempFolder work;
    fs::path sites, shop;
};

TEST_F(ChangeComments, AddingAnchorsToTheLineOnDiskOrRefuses) {
    TestDaemon d(options());
    ASSERT_TRUE(d.healthy());
    park(d);
    write_file(shop / "a.php", "<?php\necho 1;\necho new;\necho 2;\necho 3;\n");
    const auto head = git({"-C", shop.string(), "rev-parse", "HEAD"});

    // The body is trimmed and the unknown key "x" is ignored. The start of the answer is checked
    // as raw text because parsing into json sorts the keys and would hide the order they were sent
    // in.
    auto added = d.call("POST", "/v1/sites/shop/changes/comments", R"({"file":"a.php","line":3,"body":"  Why new? \n","x":[1]})");
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_TRUE(added.body.starts_with(R"({"body":"Why new?","by":"you","createdMs":)")) << added.body;
    auto comment = json::parse(added.body);
    EXPECT_EQ(comment["lineText"], "echo new;");
    EXPECT_EQ(comment["onChange"], true);
    EXPECT_EQ(comment["head"], head.substr(0, head.find('\n')));
    EXPECT_EQ(comment["kept"], true);
    EXPECT_EQ(comment["state"], "open");
    EXPECT_EQ(comment["id"].get<std::string>().size(), 16u);
    EXPECT_FALSE(comment.contains("resolvedMs"));
    // The request may also be an array, with file, line and body taken by position.
    EXPECT_EQ(ok(d, "POST", "/v1/sites/shop/changes/comments", R"(["a.php", 2, "context"])")["onChange"], false);

    const std::pair<std::string, std::string> refused[] = {
        {R"({"file":"a.php","line":99,"body":"x"})", "Line 99 isn't in a.php any more. Refresh and try again."},
        {R"({"file":"a.php","line":0,"body":"x"})", "Line 0 isn't in a.php any more. Refresh and try again."},
        {R"({"file":"a.php","line":1,"body":" \n "})", "A comment needs some text."},
    };
    for (const auto& [body, text] : refused) EXPECT_EQ(refusal(d, "POST", "/v1/sites/shop/changes/comments", body, 400), text);
    // index.php exists but has no change, and the others are not paths of changed files. All five
    // get the same 404, so the answer doesn't tell whether a path exists.
    for (const std::string file : {"index.php", "../shop/a.php", "/etc/passwd", "a\\b.php", "gone.php"}) {
        EXPECT_EQ(refusal(d, "POST", "/v1/sites/shop/changes/comments", json({{"file", file}, {"line", 1}, {"body", "x"}}).dump(), 404),
                  file + " isn't one of this site's changed files");
    }
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/nope/changes/comments", R"({"file":"a.php","line":1,"body":"x"})", 404),
              "There's no site called nope");
    // These fail while the request is read: a negative line, 4294967296, which is one more than 32
    // unsigned bits hold, a missing line, and an array one element short.
    for (const std::string body : {R"({"file":"a.php","line":-1,"body":"x"})", R"({"file":"a.php","line":4294967296,"body":"x"})",
                                   R"({"file":"a.php","body":"x"})", R"(["a.php", 1])"})
        EXPECT_EQ(d.call("POST", "/v1/sites/shop/changes/comments", body).status, 422) << body;

    // A binary change takes no comments; a long line keeps its first 1,000 characters.
    write_file(shop / "logo.bin", std::string("a\0b\n", 4));
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/shop/changes/comments", R"({"file":"logo.bin","line":1,"body":"x"})", 404),
              "logo.bin isn't one of this site's changed files");
    write_file(shop / "long.txt", std::string(1500, 'x') + "\n");
    EXPECT_EQ(add(d, "long.txt", 1, "long")["lineText"], std::string(1000, 'x'));

    EXPECT_EQ(listed(d).size(), 3u);
}

TEST_F(ChangeComments, BeforeTheFirstCommitACommentHasNoHead) {
    const auto fresh = sites / "fresh";
    write_file(fresh / "a.php", "<?php\necho 1;\n");
    git({"init", "-q", fresh.string()});
    TestDaemon d(options());
    ASSERT_TRUE(d.healthy());
    park(d);
    auto c = ok(d, "POST", "/v1/sites/fresh/changes/comments", R"({"file":"a.php","line":2,"body":"first"})");
    // The field is left out altogether, not sent as null.
    EXPECT_FALSE(c.contains("head")) << c;
    EXPECT_EQ(c["onChange"], true);
    EXPECT_EQ(ok(d, "GET", "/v1/sites/fresh/changes/comments")[0]["state"], "open");

    // The first commit takes the line in: the comment is resolved by it.
    git({"-C", fresh.string(), "add", "."});
    git({"-C", fresh.string(), "commit", "-q", "-m", "first"});
    EXPECT_EQ(ok(d, "GET", "/v1/sites/fresh/changes/comments"), json::array());
    EXPECT_EQ(ok(d, "GET", "/v1/sites/fresh/changes/comments?resolved=true")[0]["resolvedBy"], "a commit");
}

TEST_F(ChangeComments, CommentsFollowTheirLinesOutdateAndResolveByCommit) {
    TestDaemon d(options());
    ASSERT_TRUE(d.healthy());
    park(d);
    write_file(shop / "a.php", "<?php\necho 1;\necho new;\necho 2;\necho 3;\n");
    const auto on_added = add(d, "a.php", 3, "added line")["id"].get<std::string>();
    const auto on_context = add(d, "a.php", 4, "context line")["id"].get<std::string>();
    const auto on_deleted = add(d, "a.php", 5, "goes away")["id"].get<std::string>();

    // Three lines inserted above: every comment moves down by three.
    write_file(shop / "a.php", "<?php\n// one\n// two\n// three\necho 1;\necho new;\necho 2;\necho 3;\n");
    auto now = listed(d);
    EXPECT_EQ(now[on_added]["line"], 6);
    EXPECT_EQ(now[on_added]["lineText"], "echo new;");
    EXPECT_EQ(now[on_context]["line"], 7);
    EXPECT_EQ(now[on_deleted]["line"], 8);
    for (const auto& [id, c] : now) EXPECT_EQ(c["state"], "open") << id;

    // An editor that adds trailing white space, or writes the file with CRLF, changes no line.
    write_file(shop / "a.php", "<?php\r\n// one\r\n// two\r\n// three\r\necho 1;\r\necho new;  \t\r\necho 2;\r\necho 3;\r\n");
    now = listed(d);
    for (const auto& [id, c] : now) EXPECT_EQ(c["state"], "open") << id << " " << c.dump();
    EXPECT_EQ(now[on_added]["line"], 6);
    EXPECT_EQ(now[on_added]["lineText"], "echo new;");
    // The reverse case: the comment is made while the line has trailing white space, its text is
    // stored without it, and it still matches once the file is written clean again.
    const auto on_spaced = add(d, "a.php", 6, "added with its spaces");
    EXPECT_EQ(on_spaced["lineText"], "echo new;");
    write_file(shop / "a.php", "<?php\n// one\n// two\n// three\necho 1;\necho new;\necho 2;\necho 3;\n");
    EXPECT_EQ(listed(d)[on_spaced["id"].get<std::string>()]["state"], "open");
    ok(d, "DELETE", "/v1/sites/shop/changes/comments/" + on_spaced["id"].get<std::string>());

    // Its line deleted: outdated, where it was.
    write_file(shop / "a.php", "<?php\n// one\n// two\n// three\necho 1;\necho new;\necho 2;\n");
    now = listed(d);
    EXPECT_EQ(now[on_deleted]["state"], "outdated");
    // The file has only seven lines now, so 8 is the last known place and not a line that can be
    // looked up.
    EXPECT_EQ(now[on_deleted]["line"], 8);
    EXPECT_EQ(now[on_added]["state"], "open");

    // Committed: the comment on the added line is resolved by the commit and listed only with
    // the resolved ones; the one on a context line stays open at the new head.
    git({"-C", shop.string(), "commit", "-q", "-am", "second"});
    const auto head = git({"-C", shop.string(), "rev-parse", "HEAD"});
    now = listed(d);
    EXPECT_FALSE(now.contains(on_added));
    EXPECT_EQ(now[on_context]["state"], "open");
    EXPECT_EQ(now[on_context]["head"], head.substr(0, head.find('\n')));
    EXPECT_EQ(now[on_deleted]["state"], "outdated");
    auto all = listed(d, true);
    ASSERT_TRUE(all.contains(on_added));
    EXPECT_EQ(all[on_added]["state"], "resolved");
    EXPECT_EQ(all[on_added]["resolvedBy"], "a commit");
    EXPECT_TRUE(all[on_added]["resolvedMs"].is_number());

    // The outdated comment's text coming back within 200 lines opens it again there.
    write_file(shop / "a.php", "<?php\n// one\n// two\n// three\necho 1;\necho new;\necho 2;\necho 3;\n");
    now = listed(d);
    EXPECT_EQ(now[on_deleted]["state"], "open");
    EXPECT_EQ(now[on_deleted]["line"], 8);

    // A deleted file outdates its comments; the listing's own query is checked first.
    fs::remove(shop / "a.php");
    EXPECT_EQ(listed(d)[on_context]["state"], "outdated");
    // The flag takes neither another word nor a repeat, and both give a 400. An unknown site gives
    // a 404.
    EXPECT_EQ(d.call("GET", "/v1/sites/shop/changes/comments?resolved=yes").status, 400);
    EXPECT_EQ(d.call("GET", "/v1/sites/shop/changes/comments?resolved=true&resolved=true").status, 400);
    EXPECT_EQ(d.call("GET", "/v1/sites/nope/changes/comments").status, 404);
}

TEST_F(ChangeComments, EditingKeepingResolvingAndDeleting) {
    TestDaemon d(options());
    ASSERT_TRUE(d.healthy());
    park(d);
    write_file(shop / "a.php", "<?php\necho 1;\necho new;\necho 2;\necho 3;\n");
    const auto id = add(d, "a.php", 3, "first")["id"].get<std::string>();
    const auto path = "/v1/sites/shop/changes/comments/" + id;

    // An edit trims the text as adding does and leaves the line alone.
    auto edited = ok(d, "POST", path, R"({"body":"  second  "})");
    EXPECT_EQ(edited["body"], "second");
    EXPECT_EQ(edited["line"], 3);
    EXPECT_EQ(refusal(d, "POST", path, R"({"body":" "})", 400), "A comment needs some text.");
    // The limit is tested on both sides: 10,001 characters are refused, and exactly 10,000 are
    // stored whole.
    EXPECT_EQ(refusal(d, "POST", path, json({{"body", std::string(10001, 'x')}}).dump(), 400),
              "A comment holds at most 10,000 characters.");
    EXPECT_EQ(ok(d, "POST", path, json({{"body", std::string(10000, 'x')}}).dump())["body"], std::string(10000, 'x'));
    // An unknown comment id gives a 400, unlike an unknown site, which gives a 404.
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/shop/changes/comments/nope", R"({"body":"x"})", 400), "There's no comment nope on shop.");

    // Resolve bodies that can't be read are refused before anything else.
    const std::string refusal_start = R"(Send nothing, or {"agent": true, "by": "name"} for an agent, to resolve a comment)";
    // Neither the site nor the comment exists, yet the answer is a 400 about the body, which shows
    // the order of the checks. A name without the agent flag gets the plain sentence, while a
    // wrong type or trailing text adds a reason in brackets.
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/nope/changes/comments/x/resolve", R"({"by":"Claude"})", 400), refusal_start + ".");
    auto unreadable = refusal(d, "POST", path + "/resolve", R"({"agent":1})", 400);
    EXPECT_TRUE(unreadable.starts_with(refusal_start + " (")) << unreadable;
    EXPECT_TRUE(unreadable.ends_with(").")) << unreadable;
    EXPECT_EQ(refusal(d, "POST", path + "/resolve", R"({"agent":true} x)", 400).substr(0, refusal_start.size()), refusal_start);

    // Trimmed, the name is "you", the word that marks the user's own comments and resolutions. An
    // agent can't take it and is recorded as "an assistant".
    auto resolved = ok(d, "POST", path + "/resolve", R"({"agent":true,"by":" you "})");
    EXPECT_EQ(resolved["state"], "resolved");
    EXPECT_EQ(resolved["resolvedBy"], "an assistant");
    // An empty body would resolve as "you", but the comment is already resolved: the call succeeds
    // and the first resolver and time stay.
    auto again = ok(d, "POST", path + "/resolve", "");
    EXPECT_EQ(again["resolvedBy"], "an assistant");
    EXPECT_EQ(again["resolvedMs"], resolved["resolvedMs"]);
    EXPECT_EQ(refusal(d, "POST", path, R"({"body":"third"})", 400), "That comment is resolved, so it can't be edited.");
    EXPECT_TRUE(listed(d).empty());

    const auto mine = add(d, "a.php", 2, "mine")["id"].get<std::string>();
    // A body of white space counts as sending nothing, so this is the user resolving.
    EXPECT_EQ(ok(d, "POST", "/v1/sites/shop/changes/comments/" + mine + "/resolve", " \n")["resolvedBy"], "you");
    const auto agents = add(d, "a.php", 4, "agent's")["id"].get<std::string>();
    EXPECT_EQ(ok(d, "POST", "/v1/sites/shop/changes/comments/" + agents + "/resolve", R"([true, "  Claude Code "])")["resolvedBy"],
              "Claude Code");

    // Keep and delete take any comment of the site, resolved ones too.
    const auto kept = ok(d, "POST", path + "/keep");
    EXPECT_EQ(kept["kept"], true);
    EXPECT_EQ(kept["state"], "resolved");
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/shop/changes/comments/nope/keep", "", 400), "There's no comment nope on shop.");
    EXPECT_EQ(d.call("DELETE", path).body, R"({"ok":true})");
    EXPECT_EQ(refusal(d, "DELETE", path, "", 400), "There's no comment " + id + " on shop.");
    // Left are the two resolved as "you" and by the named agent. The first comment is gone for
    // good, even from the list with resolved ones.
    EXPECT_EQ(listed(d, true).size(), 2u);
}

TEST_F(ChangeComments, TheOpenCommentLimitAndUpkeep) {
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
    TempFolder home;
    write_file(shop / "a.php", "<?php\necho 1;\necho new;\necho 2;\necho 3;\n");
    {
        // The first daemon is there to create the database and its tables, park the folder and
        // store one real comment. It must have stopped before sqlite3 writes to the file. The
        // second daemon isn't told to park again, so the site has to be remembered in the home.
        TestDaemon d(options(home.path()));
        ASSERT_TRUE(d.healthy());
        park(d);
        add(d, "a.php", 3, "one");
        ASSERT_TRUE(d.stop().has_value());
    }
    // 999 more unresolved ones, and resolved ones that don't count; one resolved long ago, and
    // the open ones of a site that went long ago, for the upkeep.
    std::string sql = "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 998) "
                      "INSERT INTO change_comments (id, site, file, line, line_text, body, by, state, created_ms) "
                      "SELECT printf('%016x', i), 'shop', 'a.php', 1, 'x', 'b', 'you', "
                      "CASE WHEN i % 2 THEN 'open' ELSE 'outdated' END, 1 FROM n;";
    sql += "INSERT INTO change_comments (id, site, file, line, line_text, body, by, state, created_ms, resolved_ms, resolved_by) "
           "VALUES ('old', 'shop', 'a.php', 1, 'x', 'b', 'you', 'resolved', 1, 1, 'you');";
    sql += "INSERT INTO change_comments (id, site, file, line, line_text, body, by, state, created_ms) "
           "VALUES ('gone', 'gone', 'a.php', 1, 'x', 'b', 'you', 'open', 1);";
    sql += "COMMIT;";
    Child filled({.argv = {"/usr/bin/sqlite3", (home.path() / "db" / "wyvel.db").string(), sql}, .env = {}});
    ASSERT_EQ(filled.wait(60s), 0) << filled.err();

    auto opts = options(home.path());
    // Shortens the upkeep cycle to 50 ms so that the test can see it run.
    opts.env["WYVEL_STORE_UPKEEP_CYCLE_MS"] = "50";
    TestDaemon d(opts);
    ASSERT_TRUE(d.healthy());
    // The recursion yields i from 0 to 998, which is 999 rows: 499 open for odd i and 500 outdated
    // for even i. With the real comment that makes 1,000, so outdated comments count towards the
    // limit although the message says open.
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/shop/changes/comments", R"({"file":"a.php","line":3,"body":"two"})", 400),
              "shop has 1,000 open comments. Resolve some, then add more.");
    // Reads the database file directly while the daemon runs. The result keeps sqlite3's newline,
    // hence the "0\n" in the comparisons.
    auto count = [&](const std::string& where) {
        Child counted({.argv = {"/usr/bin/sqlite3", (home.path() / "db" / "wyvel.db").string(),
                                "SELECT COUNT(*) FROM change_comments WHERE " + where},
                         .env = {}});
        EXPECT_EQ(counted.wait(60s), 0) << counted.err();
        return counted.out();
    };
    // Upkeep runs in the daemon's own time, so the rows are polled for. If the deadline passes,
    // the check after the loop reports it.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((count("id IN ('old', 'gone')") != "0\n") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count("id IN ('old', 'gone')"), "0\n");
    // The 1,000 unresolved comments are all still there, although 999 of them carry the same
    // ancient creation time as the removed rows. Age alone doesn't remove a comment of a site that
    // still exists.
    EXPECT_EQ(count("site = 'shop'"), "1000\n");
}

TEST_F(ChangeComments, WithoutTheDatabaseEveryRouteSaysSo) {
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
    TempFolder home;
    // sqlite3 creates the database file but not its folder. A user_version of 99 is enough to keep
    // the daemon from opening it, while the daemon still starts, reports healthy and can park.
    fs::create_directories(home.path() / "db");
    Child made({.argv = {"/usr/bin/sqlite3", (home.path() / "db" / "wyvel.db").string(), "PRAGMA user_version = 99;"}, .env = {}});
    ASSERT_EQ(made.wait(60s), 0) << made.err();
    TestDaemon d(options(home.path()));
    ASSERT_TRUE(d.healthy());
    park(d);
    const std::string text = "Comments need Quenlo's database, which couldn't be opened.";
    // Blank text is refused before the database is needed. With real text the answer is the 500,
    // even though a.php has no change here and would otherwise give a 404, so the database check
    // comes before the look at the changed files.
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/shop/changes/comments", R"({"file":"a.php","line":1,"body":" "})", 400),
              "A comment needs some text.");
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/shop/changes/comments", R"({"file":"a.php","line":1,"body":"x"})", 500), text);
    EXPECT_EQ(refusal(d, "GET", "/v1/sites/shop/changes/comments", "", 500), text);
    // No comment abc exists, but without a database the routes can't know that, so they report the
    // database and not a missing comment.
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/shop/changes/comments/abc/keep", "", 500), text);
    EXPECT_EQ(refusal(d, "DELETE", "/v1/sites/shop/changes/comments/abc", "", 500), text);
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/shop/changes/comments/abc", R"({"body":"x"})", 500), text);
    EXPECT_EQ(refusal(d, "POST", "/v1/sites/shop/changes/comments/abc/resolve", "", 500), text);
}

} // namespace
} // namespace wyvel::e2e
