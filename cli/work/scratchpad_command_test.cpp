#include "cli/work/scratchpad_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;
// The stand-in daemon and its captured console.
using namespace testing;

class ScratchpadCommand : public ::testing::Test {
protected:
    void SetUp() override { daemon.answer("GET /v1/state", state_answer({site_in("shop", folder.path().string())})); }
    CommandResult run(std::vector<std::string> words, CapturedConsole& console) {
        words.insert(words.begin(), "scratchpad");
        return run_handler(run_scratchpad_command, parsed(words), daemon, console, folder.path());
    }
    void outcome(const std::string& status, Json events) {
        daemon.answer("POST /v1/sites/shop/run",
                      Json{{"status", status}, {"durationMs", 12}, {"driver", "laravel"}, {"events", events}}.dump());
    }
    StandInDaemon daemon;
    wyvel::testing::TempFolder folder;
};

TEST_F(ScratchpadCommand, EventsArePrintedOnTheirStreams) {
    outcome("done", Json::parse(R"([
        {"type":"boot"},
        {"type":"context","driver":"laravel","version":"Laravel 11"},
        {"type":"context","driver":"laravel"},
        {"type":"context","driver":"laravel","version":""},
        {"type":"output","stream":"stdout","text":"no newline"},
        {"type":"output","stream":"stderr","text":"warn\n"},
        {"type":"result","text":"42","label":"int","class":""},
        {"type":"dump","kind":"query","file":"x","line":1,"values":[]},
        {"type":"dump","kind":"dump","file":"app.php","line":7,"values":["a","b"],"meta":"m"},
        {"type":"error","class":"E","message":"ignored when done","file":"Scratchpad","line":3},
        {"type":"note","text":"a note"},
        {"type":"timing","bootMs":1,"runMs":2}])"));
    CapturedConsole console;
    ASSERT_EQ(run({"run", "--code", "", "--site", "shop"}, console), 0);
    EXPECT_EQ(console.out, "no newline42\ndump app.php:7\na\nb\n");
    EXPECT_EQ(console.err, "Laravel 11\nlaravel\n\nwarn\nquery   \na note\n");
    EXPECT_EQ(Json::parse(daemon.sent().back().body), Json::parse(R"({"code":"","timeout":60})"));
}

TEST_F(ScratchpadCommand, HowARunThatDidNotFinishFails) {
    struct Case {
        std::string status;
        std::string events;
        std::vector<std::string> extra;
        std::string error;
    };
    const Case cases[] = {
        {"failed",
         R"([{"type":"error","class":"A","message":"first","file":"","line":0},
             {"type":"error","class":"TypeError","message":"bad","file":"Scratchpad","line":3}])",
         {}, "TypeError on line 3: bad"},
        {"failed", R"([{"type":"error","class":"E","message":"m","file":"app/User.php","line":9}])", {}, "E in app/User.php:9: m"},
        {"failed", R"([{"type":"error","class":"E","message":"m","file":"app/User.php","line":9}])", {"--json"}, "The run failed."},
        {"timedOut", R"([{"type":"note","text":"It ran out of time in a loop."}])", {}, "It ran out of time in a loop."},
        {"timedOut", "[]", {"--timeout", "5"}, "The run was stopped after 5 seconds."},
        {"stopped", "[]", {}, "The run was stopped."},
    };
    for (const auto& c : cases) {
        outcome(c.status, Json::parse(c.events));
        std::vector<std::string> words{"run", "--code", "User::count()"};
        words.insert(words.end(), c.extra.begin(), c.extra.end());
        CapturedConsole console;
        EXPECT_EQ(failure(run(words, console)), c.error);
        EXPECT_EQ(console.err, "") << "a timed-out run's note is not printed";
    }
}

TEST_F(ScratchpadCommand, CodeFromAFileAndItsFailure) {
    wyvel::testing::write_file(folder / "snippet.php", "echo 1;");
    outcome("done", Json::array());
    CapturedConsole console;
    ASSERT_EQ(run({"run", "snippet.php", "--timeout", "9"}, console), 0);
    EXPECT_EQ(Json::parse(daemon.sent().back().body), Json::parse(R"({"code":"echo 1;","timeout":9})"));
    const auto before = daemon.sent().size();
    EXPECT_EQ(failure(run({"run", "missing.php"}, console)), "Couldn't read missing.php: No such file or directory");
    EXPECT_EQ(daemon.sent().size(), before) << "nothing is sent";
}

TEST_F(ScratchpadCommand, ListShowsTheFirstLineOfCode) {
    daemon.answer("GET /v1/scratchpads?site=shop", "[]");
    CapturedConsole empty;
    ASSERT_EQ(run({"list"}, empty), 0);
    EXPECT_EQ(empty.out, "shop.test has no scratchpads. Run code with: wyvel scratchpad run --code \"…\"\n");
    daemon.answer("GET /v1/scratchpads?site=shop",
                  R"([{"id":"a1","site":"shop","title":"Users","code":"\n  \n  User::count();\nmore","createdMs":1,)"
                  R"("updatedMs":2,"running":false},
                      {"id":"long-id-1","site":"shop","title":"A title longer than twenty-four","code":"  \n",)"
                  R"("createdMs":1,"updatedMs":2,"running":true,"last":{"run":1,"startedMs":1,"durationMs":3,"status":"done"}}])");
    CapturedConsole listed;
    ASSERT_EQ(run({"list"}, listed), 0);
    EXPECT_EQ(listed.out, "a1     Users                    User::count();\nlong-id-1 A title longer than twenty-four \n");
}

// An answer that isn't the whole record is refused, never read as a run that ended well.
TEST_F(ScratchpadCommand, AnAnswerWithoutItsMembersIsAnError) {
    const std::pair<std::string, std::string> runs[] = {
        {"{}", "couldn't talk to Quenlo: missing field `status`"},
        {R"({"status":"done"})", "couldn't talk to Quenlo: missing field `durationMs`"},
        {R"({"status":"done","durationMs":1,"driver":"php"})", "couldn't talk to Quenlo: missing field `events`"},
        {R"({"status":"finished","durationMs":1,"driver":"php","events":[]})",
         "couldn't talk to Quenlo: unknown variant `finished`, expected one of `running`, `done`, `failed`, "
         "`stopped`, `timedOut`"},
        {R"({"status":"done","durationMs":1,"driver":"php","events":[{"type":"output","text":"hi"}]})",
         "couldn't talk to Quenlo: missing field `stream`"},
        {"[]", "couldn't talk to Quenlo: invalid length 0, expected struct RunOutcome with 4 elements"},
        {"5", "couldn't talk to Quenlo: invalid type: integer `5`, expected struct RunOutcome"},
    };
    for (const auto& [answer, error] : runs) {
        daemon.answer("POST /v1/sites/shop/run", answer);
        CapturedConsole console;
        EXPECT_EQ(failure(run({"run", "--code", "1"}, console)), error) << answer;
        EXPECT_EQ(console.out, "") << answer;
    }
    // The array form is the same record.
    daemon.answer("POST /v1/sites/shop/run", R"(["done",3,"php",[["output","stdout","hi\n"]]])");
    CapturedConsole console;
    EXPECT_EQ(run({"run", "--code", "1"}, console), 0);
    EXPECT_EQ(console.out, "hi\n");

    daemon.answer("GET /v1/scratchpads?site=shop", R"([{"id":"a1","title":"Users","code":"1"}])");
    CapturedConsole listed;
    EXPECT_EQ(failure(run({"list"}, listed)), "couldn't talk to Quenlo: missing field `site`");
    EXPECT_EQ(listed.out, "");
    // Nested deeper, the reader's words still name no member path.
    daemon.answer("GET /v1/scratchpads?site=shop",
                  R"([{"id":"a1","site":"shop","title":"Users","code":"1","createdMs":1,"updatedMs":2,"running":false,)"
                  R"("last":{"run":1,"startedMs":1,"durationMs":3,"status":"paused"}}])");
    EXPECT_EQ(failure(run({"list"}, listed)), "couldn't talk to Quenlo: unknown variant `paused`, expected one of "
                                              "`running`, `done`, `failed`, `stopped`, `timedOut`");
}

} // namespace
} // namespace wyvel::cli
