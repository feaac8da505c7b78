// The task boards and the notification list through the daemon's API, as the app and the agents'
// tools use them, against the daemon's own database.
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// Drives the task boards, the task settings and the notification list over HTTP and checks status
// codes, refusal texts and what later reads show. Each fixture test gets a daemon of its own, so
// task ids start at "1" in each and the steps inside a test build on one another. Requests go
// through one raw call: ok expects 200 and returns the parsed body, refusal expects a given status
// and returns the error text, and activity reads a task's history through ok. The two tests
// outside the fixture start their own daemon because they need a config file or an environment
// variable in place before it runs.
class Tasks : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a daemon that never came up shows
    // as one failure instead of a string of refused calls.
    void SetUp() override { ASSERT_TRUE(daemon.healthy()); }

    // Leaves the status unchecked, for callers that accept more than one outcome or want to stop
    // on a bad one. The claim race calls it from twenty threads at once.
    Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
        return daemon.call(method, path, body);
    }
    // A wrong status is recorded but doesn't stop the test: the caller gets a null value and goes
    // on. Use ASSERT on the result where later steps can't do without it.
    json ok(const std::string& method, const std::string& path, const std::string& body = "") {
        auto a = call(method, path, body);
        EXPECT_EQ(a.status, 200) << method << " " << path << ": " << a.body;
        return a.status == 200 ? json::parse(a.body) : json();
    }
    std::string refusal(const std::string& method, const std::string& path, const std::string& body, int status) {
        auto a = call(method, path, body);
        EXPECT_EQ(a.status, status) << method << " " << path << ": " << a.body;
        // Parsing without exceptions turns a body that isn't JSON into a discarded value, which is
        // no object, so the raw text is returned and plain-text answers can be compared too.
        auto parsed = json::parse(a.body, nullptr, false);
        return parsed.is_object() && parsed.contains("error") ? parsed["error"].get<std::string>() : a.body;
    }
    // Keeps the order the daemon lists, oldest first: tests compare the whole history or take
    // back() as the latest event.
    std::vector<std::string> activity(const std::string& list, const std::string& id) {
        std::vector<std::string> kinds;
        const json detail = ok("GET", "/v1/sites/" + list + "/tasks/" + id);
        for (const auto& e : detail["activity"]) kinds.push_back(e["kind"]);
        return kinds;
    }

    TestDaemon daemon;
    // Holds the site folder that the move test links; the other fixture tests need no folder of
    // their own.
    wyvel::testing::TempFolder work;
};

// One long story about two tasks. Later expectations depend on the earlier steps, so a step added
// or moved changes the history, the order and the counts checked further down.
TEST_F(Tasks, BoardThroughItsWholeLife) {
    auto first = ok("POST", "/v1/sites/@general/tasks", R"({"title": " Write the docs ", "tags": ["#Docs"]})");
    EXPECT_EQ(first["id"], "1");
    // The title is stored trimmed, and the tag loses its # and is lowercased: "#Docs" becomes
    // "docs".
    EXPECT_EQ(first["title"], "Write the docs");
    EXPECT_EQ(first["tags"], json::array({"docs"}));
    EXPECT_EQ(first["addedBy"], "you");
    ok("POST", "/v1/sites/@general/tasks", R"(["Ship it", null, "high"])");
    // No-break and ideographic spaces make no title.
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks", R"({"title": "\u3000\u00a0"})", 400), "A task needs a title");
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks", R"({"title": "x", "priority": "urgent"})", 400),
              R"("urgent" isn't a priority. Use high, normal or low.)");
    // The space inside is what refuses this tag, as capitals and a leading # were accepted above.
    // The message quotes the tag trimmed but otherwise as it was sent.
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks", R"({"title": "x", "tags": [" #Big Tag "]})", 400),
              R"("#Big Tag" isn't a tag. A tag is 1 to 32 characters: a to z, 0 to 9, _, / and -.)");
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks", R"({"title": "x", "by": "A", "addedBy": "B"})", 400),
              "Say who added the task in `by` or `addedBy`, not both.");
    // Adding and editing share this text, and it doesn't matter whether the NUL stands in the
    // middle of the title or at its start.
    const std::string nul = "A task's title can't contain a NUL character. Take it out of the title.";
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks", R"({"title": "Ship\u0000 it"})", 400), nul);
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/1", R"({"title": "\u0000x"})", 400), nul);
    EXPECT_EQ(refusal("GET", "/v1/sites/nowhere/tasks", "", 404), "There's no site called nowhere");
    // Two tasks also shows that none of the refused bodies above left a task behind.
    EXPECT_EQ(ok("GET", "/v1/sites/@general/tasks?archived=1")["tasks"].size(), 2u);
    EXPECT_EQ(refusal("GET", "/v1/tasks?archived=true&archived=1", "", 400),
              "Failed to deserialize query string: duplicate field `archived`");

    // Edits: a stale copy is refused; the order puts task 2 first.
    const std::uint64_t seen = first["updatedMs"];
    // The raw string is cut open so that the stamp goes in as a bare number, not as a quoted
    // string.
    auto edited = ok("POST", "/v1/sites/@general/tasks/1",
                     R"({"notes": "- [ ] outline", "ifUpdatedMs": )" + std::to_string(seen) + "}");
    // The stamp has to grow strictly. If an edit could leave it unchanged, the next request with
    // the old value would pass as current.
    EXPECT_GT(edited["updatedMs"].get<std::uint64_t>(), seen);
    // Same stamp as the edit before, but that edit has moved the task on, so it now counts as
    // stale and answers 409.
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/1", R"({"title": "x", "ifUpdatedMs": )" + std::to_string(seen) + "}",
                      409),
              "This task changed while you were editing.");
    // The order may name just some of the tasks: 2 is put first although 1 isn't mentioned.
    ok("POST", "/v1/sites/@general/tasks/order", R"({"ids": ["2"]})");
    auto board = ok("GET", "/v1/sites/@general/tasks");
    EXPECT_EQ(board["tasks"][0]["id"], "2");
    EXPECT_EQ(board["site"], "@general");

    // An agent claims, blocks; "you" answer; the agent asks for review and "you" send it back.
    ok("POST", "/v1/sites/@general/tasks/1/claim", R"({"by": "Claude Code"})");
    // Another agent meets a live claim and gets 409, a conflict that time resolves; the refusals
    // below that depend on the task's own state answer 400.
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/1/block", R"({"by": "Other", "reason": "x"})", 409),
              "Task 1 is claimed by Claude Code for another 5 min. Pick another task, or wait until the claim runs out.");
    // The claim was made as "Claude Code", so this passes only because agent names match whatever
    // their case.
    ok("POST", "/v1/sites/@general/tasks/1/block", R"({"by": "claude code", "reason": "Which format?"})");
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/1/claim", R"({"by": "Claude Code"})", 400),
              "Task 1 is blocked: Which format? Wait for a reply.");
    // A note from "you" is what answers the question: it adds "note" and then "unblocked" to the
    // history. The agent still has to claim the task again before it goes on.
    ok("POST", "/v1/sites/@general/tasks/1/notes", R"({"by": "you", "text": "Markdown"})");
    ok("POST", "/v1/sites/@general/tasks/1/claim", R"({"by": "Claude Code"})");
    auto review = ok("POST", "/v1/sites/@general/tasks/1/review", R"({"by": "Claude Code", "summary": "Written"})");
    EXPECT_EQ(review["status"], "review");
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/1/review", R"({"by": "Claude Code", "summary": "Again"})", 400),
              "Task 1 is already waiting for review.");
    ok("POST", "/v1/sites/@general/tasks/1/send-back", R"({"text": "Add examples"})");
    // Only these eight steps are recorded. The edit of the notes, the reordering and the refused
    // calls leave no entry.
    EXPECT_EQ(activity("@general", "1"),
              (std::vector<std::string>{"added", "claimed", "blocked", "note", "unblocked", "claimed", "review",
                                        "sent_back"}));

    // Finished, archived by the settings, the archive cleared.
    ok("POST", "/v1/sites/@general/tasks/2", R"({"done": true})");
    // An age of 0 turns archiving off, so the finished task 2 stays on the board and is the one
    // task counted after the delete below.
    auto settings = ok("POST", "/v1/tasks/settings", R"({"reviewAgentWork": true, "archiveDoneDays": 0})");
    EXPECT_EQ(settings["archiveDoneDays"], 0);
    EXPECT_EQ(refusal("POST", "/v1/tasks/settings", R"({"reviewAgentWork": true, "archiveDoneDays": 4000})", 400),
              "Archive done tasks after 0 to 3,650 days; 0 never archives them.");

    // Deleted, restored within the window; restoring one that isn't deleted is refused.
    ok("DELETE", "/v1/sites/@general/tasks/1");
    EXPECT_EQ(ok("GET", "/v1/sites/@general/tasks")["tasks"].size(), 1u);
    // The message calls the list General, its display name, not the @general used in the path.
    EXPECT_EQ(refusal("GET", "/v1/sites/@general/tasks/1", "", 404), "General has no task 1. List the tasks to see their ids.");
    auto restored = ok("POST", "/v1/tasks/restore", R"({"tasks": [{"site": "@general", "id": "1"}]})");
    EXPECT_EQ(restored[0]["id"], "1");
    // An empty site means the general list. The task was restored a moment ago, so a second
    // restore finds nothing deleted.
    EXPECT_EQ(refusal("POST", "/v1/tasks/restore", R"({"tasks": [{"site": "", "id": "1"}]})", 400),
              "Task 1 isn't deleted.");

    // An agent's bulk delete is refused whole.
    EXPECT_EQ(refusal("POST", "/v1/tasks/bulk",
                      R"({"by": "Bot", "changes": [{"site": "", "id": "1", "priority": "low"}, {"site": "", "id": "2", "delete": true}]})",
                      400),
              "Agents can't delete tasks. Ask the person using Quenlo to delete them.");
    auto all = ok("GET", "/v1/tasks");
    ASSERT_EQ(all.size(), 1u);
    // The bulk body's first change, priority low, would be fine alone. Reading normal here shows
    // that it wasn't applied before the delete after it was refused.
    EXPECT_EQ(all[0]["tasks"][0]["priority"], "normal");
}

// An edit made while a task it waits for is deleted can't see that wait, so it keeps it: undoing
// the delete brings the wait back.
TEST_F(Tasks, SettingsKeepWhatABodyLeavesOut) {
    // reviewAgentWork is set to false because a fresh daemon has true: a member that fell back to
    // its default instead of being kept would show in the next two checks.
    ok("POST", "/v1/tasks/settings", R"({"reviewAgentWork": false, "archiveDoneDays": 7})");
    EXPECT_EQ(ok("POST", "/v1/tasks/settings", R"({"archiveDoneDays": 0})"), json::parse(R"({"reviewAgentWork": false, "archiveDoneDays": 0})"));
    // null counts as left out, so the stored false stays.
    EXPECT_EQ(ok("POST", "/v1/tasks/settings", R"({"reviewAgentWork": null})"), json::parse(R"({"reviewAgentWork": false, "archiveDoneDays": 0})"));
    // 3650 is the last age accepted; 3651 in the table below is the first one refused.
    EXPECT_EQ(ok("POST", "/v1/tasks/settings", R"({"archiveDoneDays": 3650})")["archiveDoneDays"], 3650);

    const std::string archive = "Archive done tasks after 0 to 3,650 days; 0 never archives them.";
    // Each pair is a body and its full message. 30.0 and "30" are refused although their value is
    // in range, since the age must be written as a whole number, and these settings have no array
    // form.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"[1]", "Send the task settings as {reviewAgentWork, archiveDoneDays}."},
        {R"({"reviewAgentWork": "true", "archiveDoneDays": 5})", "reviewAgentWork is true or false."},
        {R"({"archiveDoneDays": 3651})", archive},
        {R"({"archiveDoneDays": -1})", archive},
        {R"({"archiveDoneDays": 30.0})", archive},
        {R"({"archiveDoneDays": "30"})", archive},
    };
    for (const auto& [body, text] : refused) EXPECT_EQ(refusal("POST", "/v1/tasks/settings", body, 400), text) << body;
    // Still the last accepted values: no refused body changed anything, not even the one whose
    // archive age of 5 was valid by itself.
    EXPECT_EQ(ok("GET", "/v1/tasks/settings"), json::parse(R"({"reviewAgentWork": false, "archiveDoneDays": 3650})"));
}

TEST_F(Tasks, AWaitOnADeletedTaskOutlivesAnEdit) {
    // Ids follow the order of creation: Ship is 1, Build is 2 and Test is 3.
    for (const char* title : {"Ship", "Build", "Test"})
        ok("POST", "/v1/sites/@general/tasks", std::string(R"({"title": ")") + title + "\"}");
    ok("POST", "/v1/sites/@general/tasks/1", R"({"after": ["2", "3"]})");
    ok("DELETE", "/v1/sites/@general/tasks/2");
    // With task 2 deleted, a client sees only the wait for 3 and sends back just that. The answer
    // shows ["3"] too, while the wait for 2 is kept out of sight.
    auto edited = ok("POST", "/v1/sites/@general/tasks/1", R"({"after": ["3"], "title": "Ship it"})");
    EXPECT_EQ(edited["after"], json::array({"3"}));
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/1", R"({"after": ["1"]})", 400), "Task 1 can't wait for itself.");
    ok("POST", "/v1/tasks/restore", R"({"tasks": [{"site": "@general", "id": "2"}]})");
    // The hidden wait returns behind the ones the edit named, so the original 2, 3 now reads 3, 2.
    EXPECT_EQ(ok("GET", "/v1/sites/@general/tasks/1")["after"], json::array({"3", "2"}));
    // Needs the restore above: task 1 waits for 2 again, so letting 2 wait for 1 would close a
    // circle.
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/2", R"({"after": ["1"]})", 400),
              "Task 2 can't wait for a task that already waits for it.");
}

TEST_F(Tasks, ArrayBodiesStopOnlyWhereTheirMembersMayBeLeftOff) {
    ok("POST", "/v1/sites/@general/tasks", R"({"title": "One"})");
    ok("POST", "/v1/sites/@general/tasks", R"({"title": "Two"})");
    // The outer array is the body, read by position, and its single member is the list of ids; a
    // flat ["2", "1"] would be a different body.
    ok("POST", "/v1/sites/@general/tasks/order", R"([["2", "1"]])");
    EXPECT_EQ(ok("GET", "/v1/sites/@general/tasks")["tasks"][0]["id"], "2");
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/order", "[]", 422),
              "Failed to deserialize the JSON body into the target type: invalid length 0, expected struct TaskOrderBody with 1 "
              "element at line 1 column 2");
    // An empty array lacks the required name. The message counts two members, yet ["Bot"] below is
    // enough, because the seconds may be left off.
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/1/claim", "[]", 422),
              "Failed to deserialize the JSON body into the target type: invalid length 0, expected struct ClaimBody with 2 "
              "elements at line 1 column 2");
    ok("POST", "/v1/sites/@general/tasks/1/claim", R"(["Bot"])");
    EXPECT_EQ(activity("@general", "1").back(), "claimed");
    // Nothing in these two bodies is required, so an empty array is accepted.
    ok("POST", "/v1/notifications/read", "[]");
    ok("POST", "/v1/notifications/clear", "[]");

    // The routes that take the body as a JSON value first say what didn't fit, not that the JSON
    // doesn't parse; the ones read straight into their record keep the framework's answer.
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks", R"(["Three", "", "high", [], null, null, "extra"])", 400),
              "invalid length 7, expected fewer elements in array");
    // The object ends at column 14, a space follows, and the stray x is at column 16.
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/1", R"({"title": "x"} x)", 400),
              "Failed to parse the request body as JSON: trailing characters at line 1 column 16");
    // The claim has two members, so reading stops at the third. Column 13 is the opening quote of
    // "extra", and the answer is 400 although the text is valid JSON.
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/1/claim", R"(["Bot", 60, "extra"])", 400),
              "Failed to parse the request body as JSON: trailing characters at line 1 column 13");
}

TEST_F(Tasks, TwentyAgentsClaimingOneTaskGiveOneWinner) {
    ok("POST", "/v1/sites/@general/tasks", R"({"title": "Contended"})");
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 20; ++i) {
        // launch::async gives each claim its own thread; with the default policy the calls could
        // be put off until get() and run one after another, with no contention. i is captured by
        // value because the loop goes on changing it.
        answers.push_back(std::async(std::launch::async, [this, i] {
            return call("POST", "/v1/sites/@general/tasks/1/claim", R"({"by": "agent-)" + std::to_string(i) + R"("})");
        }));
    }
    int won = 0, refused = 0;
    for (auto& f : answers) {
        auto a = f.get();
        if (a.status == 200) ++won;
        // Any other status is counted in neither total, so 1 and 19 together prove that all twenty
        // got one of the two expected answers.
        if (a.status == 409) {
            ++refused;
            auto text = json::parse(a.body)["error"].get<std::string>();
            // Which agent wins differs from run to run, so only the part of the message after the
            // name is compared.
            EXPECT_TRUE(text.find(" for another 5 min. Pick another task, or wait until the claim runs out.") !=
                        std::string::npos)
                << text;
        }
    }
    EXPECT_EQ(won, 1);
    EXPECT_EQ(refused, 19);
    // One "claimed" entry shows that the nineteen losers left no trace in the history.
    EXPECT_EQ(activity("@general", "1"), (std::vector<std::string>{"added", "claimed"}));
}

TEST_F(Tasks, ARunOutClaimEndsAndRaisesItsNotification) {
    ok("POST", "/v1/sites/@general/tasks", R"({"title": "Short claim"})");
    ok("POST", "/v1/sites/@general/tasks/1/claim", R"({"by": "Bot", "seconds": 0})");  // ends after one second
    // 100 ms past the end of the claim. The board is read once, without retrying, so the claim
    // must be over by then.
    std::this_thread::sleep_for(1100ms);
    auto board = ok("GET", "/v1/sites/@general/tasks");
    EXPECT_EQ(board["tasks"][0]["status"], "todo");
    // An ended claim drops the member altogether instead of leaving it null or empty.
    EXPECT_FALSE(board["tasks"][0].contains("claimedBy"));
    EXPECT_EQ(activity("@general", "1").back(), "claim_ran_out");

    auto list = ok("GET", "/v1/notifications");
    // Exactly one item: adding and claiming the task raised no notification of their own.
    ASSERT_EQ(list["items"].size(), 1u);
    EXPECT_EQ(list["items"][0]["text"], "Bot's claim on \u201cShort claim\u201d ran out");
    EXPECT_EQ(list["unread"], 1);
    // Marking as read only has to bring the unread count to 0; emptying the list is the separate
    // clear call below.
    EXPECT_EQ(ok("POST", "/v1/notifications/read", "{}")["unread"], 0);
    ok("POST", "/v1/notifications/clear", "{}");
    EXPECT_TRUE(ok("GET", "/v1/notifications")["items"].empty());
}

TEST_F(Tasks, AgentsDayListsWhoWorkedToday) {
    EXPECT_EQ(ok("GET", "/v1/tasks/agents"), json::array());
    ok("POST", "/v1/sites/@general/tasks", R"({"title": "One"})");
    ok("POST", "/v1/sites/@general/tasks/1/claim", R"({"by": "Claude Code"})");
    // The other spelling must count for the same agent: the day below has one entry, under the
    // name as first written.
    ok("POST", "/v1/sites/@general/tasks/1/block", R"({"by": "claude code", "reason": "Which?"})");
    auto day = ok("GET", "/v1/tasks/agents");
    ASSERT_EQ(day.size(), 1u);
    EXPECT_GT(day[0]["lastMs"].get<std::int64_t>(), 0);
    // The time differs on every run, so it is checked for being set and then removed, which lets
    // the rest be compared as a whole object.
    day[0].erase("lastMs");
    // A blocked task counts as claimed and blocked but not as working. "you", who added the task,
    // isn't listed among the agents.
    EXPECT_EQ(day[0], json::parse(R"({"name": "Claude Code", "claimed": 1, "done": 0, "blocked": 1, "review": 0,
                                      "working": 0})"));
}

TEST_F(Tasks, MovedTasksKeepTheirHistory) {
    const auto shop = work.path() / "shop";
    wyvel::testing::write_file(shop / "index.html", "shop");
    // The link is asserted with its answer, since every step after it needs the shop site to
    // exist.
    auto linked = call("POST", "/v1/link", R"({"name": "shop", "path": ")" + shop.string() + R"("})");
    ASSERT_EQ(linked.status, 200) << linked.body;
    ok("POST", "/v1/sites/shop/tasks", R"({"title": "Move me"})");
    // An empty target means the general list, where the task is then read under the id returned
    // here.
    auto moved = ok("POST", "/v1/sites/shop/tasks/move", R"({"ids": ["1"], "to": ""})");
    EXPECT_EQ(moved[0]["id"], "1");
    EXPECT_EQ(activity("@general", "1"), (std::vector<std::string>{"added", "moved"}));
    EXPECT_TRUE(ok("GET", "/v1/sites/shop/tasks")["tasks"].empty());
    // Here the target is the list the task is already in, which is refused instead of being
    // recorded as another move.
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/move", R"({"ids": ["1"], "to": "@general"})", 400),
              "Those tasks are already in that list.");
}

// Release, block, review, send-back and note bodies are read as a JSON value first: one that
// doesn't fit answers 400 with the reader's message, before the list is looked at. The claim's
// body is read straight into its record and keeps the framework's 422.
TEST_F(Tasks, ChangeBodiesThatDontFitAnswerTheReadersMessage) {
    // Task 1 takes the bodies that don't fit and is later claimed and blocked; task 2 stays free
    // for the release at the end.
    ok("POST", "/v1/sites/@general/tasks", R"({"title": "One"})");
    ok("POST", "/v1/sites/@general/tasks", R"({"title": "Two"})");
    struct Case {
        std::string path, body;
        int status;
        std::string says;
    };
    // The row for nosuch shows the order of the checks: it answers 400 about the missing reason,
    // not 404 about the site. The claim is the one row with 422.
    const Case cases[] = {
        {"/v1/sites/@general/tasks/1/claim", R"({"by": 5})", 422, "Failed to deserialize the JSON body"},
        {"/v1/sites/@general/tasks/1/block", R"({"by": 5, "reason": "x"})", 400, "by: invalid type: integer `5`"},
        {"/v1/sites/nosuch/tasks/1/block", R"({"by": "Bot"})", 400, "missing field `reason`"},
        {"/v1/sites/@general/tasks/1/block", R"(["Bot"])", 400, "invalid length 1, expected struct BlockBody with 2 elements"},
        {"/v1/sites/@general/tasks/1/review", R"(["Bot"])", 400, "invalid length 1, expected struct TaskReviewBody with 3 elements"},
        {"/v1/sites/@general/tasks/1/send-back", "[]", 400, "invalid length 0, expected struct SendBackBody with 1 element"},
        {"/v1/sites/@general/tasks/1/release", "7", 400, "expected"},
        {"/v1/sites/@general/tasks/1/review", R"({"by": "Bot"})", 400, "missing field `summary`"},
        {"/v1/sites/@general/tasks/1/send-back", "{}", 400, "missing field `text`"},
        {"/v1/sites/@general/tasks/1/notes", R"({"by": "you"})", 400, "missing field `text`"},
    };
    for (const auto& c : cases) {
        const auto said = refusal("POST", c.path, c.body, c.status);
        EXPECT_NE(said.find(c.says), std::string::npos) << c.path << " " << c.body << ": " << said;
        // Compares two truth values, so it checks both ways: the framework's prefix must be absent
        // from each 400 and present in the 422.
        EXPECT_EQ(said.find("Failed to deserialize") == std::string::npos, c.status == 400) << said;
    }
    // The array forms still read by position.
    ok("POST", "/v1/sites/@general/tasks/1/claim", R"(["Bot"])");
    ok("POST", "/v1/sites/@general/tasks/1/block", R"(["Bot", "Which format?"])");
    ok("POST", "/v1/sites/@general/tasks/2/claim", R"(["Bot"])");
    EXPECT_EQ(ok("POST", "/v1/sites/@general/tasks/2/release", R"(["Bot"])")["status"], "todo");
    // Bot did claim task 1, but blocking it ended that claim, so there is nothing left to release.
    EXPECT_EQ(refusal("POST", "/v1/sites/@general/tasks/1/release", R"({"by": "Bot"})", 400),
              "Task 1 isn't claimed by Bot. Claim it first.");
}

// With the database open, done tasks that grew old are archived by the store's upkeep, pass by
// pass, not only by the task sweep's slow round.
// An archive age past the longest is run with the longest; the file keeps what the user wrote,
// also after the start's own settings changes (the mail catcher recorded as on).
TEST(TaskSettings, AnArchiveAgeOutOfRangeIsHeldWithoutRewritingTheFile) {
    // 5000 days is past the longest age of 3650. The text is kept in a variable because the file
    // has to match it byte for byte later, and the free port keeps mail off a port already in use.
    const std::string written = "[tasks]\narchive_done_days = 5000\n\n[services.mail]\nenabled = true\nport = " +
                                std::to_string(free_loopback_port()) + "\n";
    TestDaemon daemon({.config = written});
    ASSERT_TRUE(daemon.healthy());
    // The age in force is the held 3650, not the 5000 from the file; reviewAgentWork isn't in the
    // file and shows its default.
    EXPECT_EQ(json::parse(daemon.call("GET", "/v1/tasks/settings").body),
              json::parse(R"({"reviewAgentWork": true, "archiveDoneDays": 3650})"));
    // A failed start counts as much as a running one: what matters is that the daemon got as far
    // as trying mail. An answer that doesn't parse counts as not yet, so the wait goes on.
    auto mail_tried = [&] {
        const auto state = json::parse(daemon.call("GET", "/v1/state").body, nullptr, false);
        if (!state.is_object()) return false;
        for (const auto& service : state.value("services", json::array()))
            if (service.value("id", "") == "mail")
                return service.value("state", "") == "failed" || service.value("state", "") == "running";
        return false;
    };
    // Has to come before the file is read; an earlier look could pass simply because the start
    // hadn't reached its own settings changes.
    ASSERT_TRUE(eventually(mail_tried, 60s));
    std::ifstream file(daemon.home() / "config.toml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), written);
    EXPECT_NE(daemon.process().out().find("tasks archive_done_days in config.toml is out of range days=5000 kept=3650"),
              std::string::npos);
}

TEST(TaskUpkeep, ADoneTaskThatGrewOldIsArchivedByTheStoresUpkeep) {
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
    // A 200 ms upkeep cycle lets passes come round many times within the 30 second wait below.
    TestDaemon daemon({.env = {{"WYVEL_STORE_UPKEEP_CYCLE_MS", "200"}}});
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(daemon.call("POST", "/v1/sites/@general/tasks", R"({"title": "Old"})").status, 200);
    ASSERT_EQ(daemon.call("POST", "/v1/sites/@general/tasks/1", R"({"done": true})").status, 200);
    // An answer that isn't an object reads as 0, so the wait at the end tries again instead of
    // throwing.
    auto archived = [&] {
        const auto board = json::parse(daemon.call("GET", "/v1/sites/@general/tasks").body, nullptr, false);
        return board.is_object() ? board.value("archivedCount", 0) : 0;
    };
    // A task finished just now isn't archived, so the 1 expected later can come only from its
    // changed age.
    EXPECT_EQ(archived(), 0);
    // Finished 40 days ago, past the default 30.
    Child aged({{"/usr/bin/sqlite3", (daemon.home() / "db" / "wyvel.db").string(),
                 "UPDATE tasks SET done_at_ms = done_at_ms - 40 * 86400000, updated_ms = updated_ms - 40 * 86400000;"},
                {}});
    // The ages must be written before the wait starts. 40 times 86,400,000 ms moves the finish
    // back 3,456,000,000 ms, ten days beyond the default limit.
    ASSERT_EQ(aged.wait(), 0) << aged.err();
    EXPECT_TRUE(eventually([&] { return archived() == 1; }, 30s));
}

} // namespace
} // namespace wyvel::e2e
