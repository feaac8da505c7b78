#include "cli/work/task_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"
#include "core/codec/json_codec.hpp"
#include "core/api/records/task_record.hpp"
#include "core/tasks/task_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>

namespace wyvel::cli {
namespace {

// The stand-in daemon and its captured console.
using namespace testing;

// The refusals are spelled out here in full, so a changed word in the command's text fails these
// tests.
const std::string say_who = "Say who you are in `by`, e.g. \"Claude Code\"; \"you\" is the person using Quenlo.";
const std::string chat = "\u201cQuenlo chat\u201d is Quenlo's own chat. Say who you are in `by`, e.g. \"Claude Code\".";
const std::string plain = "Agent names use plain letters, digits and punctuation.";

// Folds both outcomes into one string, so a single EXPECT_EQ checks which came back and its text.
// The "!" marks a refusal: an accepted name can't pass for one by having the same words.
std::string by_text(const std::expected<std::string, std::string>& named) { return named ? *named : "!" + named.error(); }

TEST(TaskClock, MillisecondsSince1970AndARefusalForAClockBeforeIt) {
    using std::chrono::system_clock;
    // 1970 itself is accepted; the refusal starts strictly before it.
    EXPECT_EQ(task_clock_ms(system_clock::time_point{}), 0u);
    // 1,500,999 microseconds are 1500.999 ms, and the fraction is dropped, not rounded up to 1501.
    EXPECT_EQ(task_clock_ms(system_clock::time_point{std::chrono::microseconds(1'500'999)}), 1500u);
    // A duration_cast to milliseconds turns -1 ns into 0, so a sign check made after such a cast
    // would let this clock through.
    const auto before = task_clock_ms(system_clock::time_point{std::chrono::nanoseconds(-1)});
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(),
              "This computer's clock reads a time before 1970, so task claims can't be timed. Set the clock, then "
              "try again.");
}

// Unsetting the variable first keeps the result independent of the shell that started the tests,
// which may itself run under an agent.
TEST(TaskNames, YouUnlessAnAgentNamesItselfAndStrictlySoUnderClaudeCode) {
    ::unsetenv("CLAUDECODE");
    EXPECT_EQ(by_text(resolve_task_by(std::nullopt)), "you");
    // The reserved names match without regard to case or outer spaces, and this one comes back as
    // plain "you".
    EXPECT_EQ(by_text(resolve_task_by(" YOU ")), "you");
    // An agent's own name loses its outer spaces but keeps its capitals.
    EXPECT_EQ(by_text(resolve_task_by(" Claude Code ")), "Claude Code");
    EXPECT_EQ(by_text(resolve_task_by(" quenlo CHAT ")), "!" + chat);
    // 60 characters is the longest name accepted; one more gets the "say who you are" refusal, not
    // the one about plain letters.
    EXPECT_EQ(by_text(resolve_task_by(std::string(60, 'a'))), std::string(60, 'a'));
    EXPECT_EQ(by_text(resolve_task_by(std::string(61, 'a'))), "!" + say_who);
    // A letter beyond ASCII, a control character and an invisible zero-width space, each inside
    // the name where trimming can't remove it.
    for (const std::string name : {"Jos\u00e9", "a\tb", "a\u200Bb"}) EXPECT_EQ(by_text(resolve_task_by(name)), "!" + plain);
    // Spaces beyond ASCII are trimmed too, and the limit counts characters, not bytes.
    EXPECT_EQ(by_text(resolve_task_by("\u3000Claude\u00a0")), "Claude");
    EXPECT_EQ(by_text(resolve_task_by("\u2003you\u0085")), "you");
    EXPECT_EQ(by_text(resolve_task_by("Quenlo chat\u3000")), "!" + chat);
    std::string accented;
    // 31 two-byte letters make 62 bytes. Counted in bytes they would pass the limit of 60 and get
    // the length refusal; counted as characters they fit, so the refusal is about the letters.
    for (int i = 0; i < 31; ++i) accented += "\u00e9";
    EXPECT_EQ(by_text(resolve_task_by(accented)), "!" + plain);
    // Neither "true" nor "1" with a space after it turns on the strict rule; the value has to be
    // exactly "1".
    for (const char* value : {"true", "1 "}) {
        ::setenv("CLAUDECODE", value, 1);
        EXPECT_EQ(by_text(resolve_task_by(std::nullopt)), "you") << value;
    }
    ::setenv("CLAUDECODE", "1", 1);
    // Under the strict rule a missing name and a typed "You" are refused alike, so an agent can't
    // act under the person's name either way.
    EXPECT_EQ(by_text(resolve_task_by(std::nullopt)), "!" + say_who);
    EXPECT_EQ(by_text(resolve_task_by("You")), "!" + say_who);
    EXPECT_EQ(by_text(resolve_task_by("Claude Code")), "Claude Code");
    ::unsetenv("CLAUDECODE");
    // The variable is unset again here, yet "you" and a missing name are still refused: this check
    // doesn't depend on the environment.
    EXPECT_EQ(by_text(check_task_name_arg(std::nullopt)), "!" + say_who);
    EXPECT_EQ(by_text(check_task_name_arg("you")), "!" + say_who);
    EXPECT_EQ(by_text(check_task_name_arg("Quenlo Chat")), "!" + chat);
}

std::string task_answer(std::string id, std::string title, std::string status = "todo") {
    store::Task task;
    task.id = std::move(id);
    task.title = std::move(title);
    task.status = status == "review" ? store::TaskStatus::review
                  : status == "done" ? store::TaskStatus::done
                                     : store::TaskStatus::todo;
    return codec::encode_json(task).dump();
}

// Each test gets a fresh daemon with no requests recorded, and CLAUDECODE unset so that a missing
// `--by` means "you".
class TaskCommand : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("CLAUDECODE");
        daemon.answer("GET /v1/state", testing::state_answer({testing::site_in("shop", "/srv/shop")}));
    }
    // Takes the words by value because it puts "task" in front of them. The caller passes the
    // console, so it can read the output after the command ends.
    CommandResult run(std::vector<std::string> words, CapturedConsole& console) {
        words.insert(words.begin(), "task");
        return run_handler(run_task_command, parsed(words), daemon, console, "/srv/shop");
    }
    // Needs at least one recorded request, since back() on an empty list is undefined. A body that
    // isn't JSON throws.
    nlohmann::json last_body() const { return nlohmann::json::parse(daemon.sent().back().body); }
    StandInDaemon daemon;
};

TEST_F(TaskCommand, EachChangeSendsItsBodyAndPrintsItsSentence) {
    // The title ends in U+202E, which reverses the direction of text after it. The expected
    // sentences don't have it, so it must be dropped before printing.
    daemon.answer("POST /v1/sites/shop/tasks", task_answer("7", "Fix the cart\u202E"));
    daemon.answer("POST /v1/sites/shop/tasks/7/notes", task_answer("7", "Fix the cart"));
    daemon.answer("POST /v1/sites/shop/tasks/7/release", task_answer("7", "Fix the cart"));
    daemon.answer("POST /v1/sites/shop/tasks/7/review", task_answer("7", "Fix the cart", "review"));
    // `done` and `status` both post here and get this answer. That is why `status 7 doing` is
    // expected to print "Done": the sentence follows the status that came back, not the one asked
    // for.
    daemon.answer("POST /v1/sites/shop/tasks/7", task_answer("7", "Fix the cart", "done"));
    daemon.answer("POST /v1/sites/shop/tasks/7/claim", task_answer("7", "Fix the cart"));
    // The slash in the id has to travel as %2F, or it would split the path into another segment.
    daemon.answer("POST /v1/sites/shop/tasks/a%2Fb/claim", task_answer("a/b", "Odd"));
    struct Case {
        std::vector<std::string> words;
        std::string body;
        std::string out;
    };
    // Without `--by`, add leaves the member out while note, status and done send "you"; an absent
    // text or workspace goes as null. A claim lasts 5 minutes by default, sent as 5 * 60 = 300
    // seconds. The largest 64-bit number of minutes would overflow when multiplied by 60, so the
    // seconds stay at that maximum instead of wrapping, while the sentence repeats the minutes
    // typed.
    const Case cases[] = {
        {{"add", "Fix the cart"}, R"({"title":"Fix the cart","notes":"","priority":"normal","tags":[]})",
         "Added task 7 to shop.test: Fix the cart\n"},
        {{"add", "Fix", "--tag", "cart", "--tag", "ui", "--priority", "high", "--by", " Claude Code "},
         R"({"title":"Fix","notes":"","priority":"high","tags":["cart","ui"],"by":"Claude Code"})",
         "Added task 7 to shop.test: Fix the cart\n"},
        {{"note", "7", "Looked at it"}, R"({"by":"you","text":"Looked at it"})", "Added a note to task 7: Fix the cart\n"},
        {{"release", "7", "--by", "Codex"}, R"({"by":"Codex","text":null})", "Released task 7: Fix the cart\n"},
        {{"review", "7", "Done it", "--by", "Codex"}, R"({"by":"Codex","summary":"Done it","workspace":null})",
         "Waiting for review: Fix the cart\n"},
        {{"done", "7"}, R"({"done":true,"by":"you"})", "Done: Fix the cart\n"},
        {{"status", "7", "doing"}, R"({"status":"doing","by":"you"})", "Done: Fix the cart\n"},
        {{"claim", "7", "--by", "Codex"}, R"({"by":"Codex","seconds":300})", "Claimed task 7 for 5 min: Fix the cart\n"},
        {{"claim", "7", "--by", "Codex", "--minutes", "0"}, R"({"by":"Codex","seconds":0})",
         "Claimed task 7 for 0 min: Fix the cart\n"},
        {{"claim", "7", "--by", "Codex", "--minutes", "18446744073709551615"},
         R"({"by":"Codex","seconds":18446744073709551615})", "Claimed task 7 for 18446744073709551615 min: Fix the cart\n"},
        {{"claim", "a/b", "--by", "Codex"}, R"({"by":"Codex","seconds":300})", "Claimed task a/b for 5 min: Odd\n"},
    };
    for (const auto& c : cases) {
        CapturedConsole console;
        auto result = run(c.words, console);
        ASSERT_TRUE(result) << c.out << failure(result);
        EXPECT_EQ(console.out, c.out);
        // Both sides are parsed, so the order of members and the spacing don't matter.
        EXPECT_EQ(last_body(), nlohmann::json::parse(c.body)) << c.out;
    }
}

TEST_F(TaskCommand, NameRefusalsComeBeforeAnyRequest) {
    CapturedConsole console;
    EXPECT_EQ(failure(run({"block", "7", "Need keys"}, console)), say_who);
    // Not even the state request was made, so a bad name is refused without a running daemon.
    EXPECT_TRUE(daemon.sent().empty());
    // A note without `--by` is allowed, so this one reaches the daemon, whose own error sentence
    // must come through unchanged.
    daemon.answer("POST /v1/sites/shop/tasks/9/notes", 404, R"({"error":"shop.test has no task 9. List the tasks to see their ids."})");
    EXPECT_EQ(failure(run({"note", "9", "x"}, console)), "shop.test has no task 9. List the tasks to see their ids.");
}

TEST_F(TaskCommand, ListAndShow) {
    tasks::SiteTasks board;
    board.site = "shop";
    // With agents off, the list adds the paragraph on how to turn them on, even when there are no
    // tasks.
    board.agents = false;
    CapturedConsole empty;
    daemon.answer("GET /v1/sites/shop/tasks", codec::encode_json(board).dump());
    ASSERT_EQ(run({"list"}, empty), 0);
    EXPECT_EQ(empty.out, "shop.test has no tasks. Add one with: wyvel task add \"…\"\n\nAI agents can't use these tasks. "
                         "Turn on shop.test under Lists agents can use, in Quenlo's Task settings.\n");

    store::Task zero_width;
    zero_width.id = "1";
    // The zero-width space must vanish from the text list but survive in `--json`, where programs
    // need the title as stored.
    zero_width.title = "a\u200Bb";
    board.agents = true;
    board.tasks = {zero_width};
    // The same request is answered anew, so the next list shows this board and not the empty one.
    daemon.answer("GET /v1/sites/shop/tasks", codec::encode_json(board).dump());
    CapturedConsole text;
    ASSERT_EQ(run({"list"}, text), 0);
    EXPECT_EQ(text.out, "[ ]    1  ab\n");
    CapturedConsole json;
    ASSERT_EQ(run({"list", "--json"}, json), 0);
    // Searching the raw output shows the character is written as an ASCII escape; parsing it below
    // shows the value is intact.
    EXPECT_NE(json.out.find(R"("title": "a\u200bb")"), std::string::npos) << json.out;
    EXPECT_EQ(nlohmann::json::parse(json.out)["tasks"][0]["title"], "a\u200Bb");

    // A task's detail is the encoded task with its steps and activity beside the other members, so
    // it is built by adding those here.
    auto detail = nlohmann::json::parse(codec::encode_json(zero_width).dump());
    detail["steps"] = nlohmann::json::array();
    detail["activity"] = nlohmann::json::array();
    detail["activityKept"] = true;
    daemon.answer("GET /v1/sites/shop/tasks/1", detail.dump());
    CapturedConsole shown;
    ASSERT_EQ(run({"show", "1"}, shown), 0);
    EXPECT_EQ(shown.out, "[ ]    1  ab\nAdded by you.\n");
    // An array where an object belongs must end as a failure that names the expected type, not as
    // an empty task.
    daemon.answer("GET /v1/sites/shop/tasks/2", "[]");
    EXPECT_NE(failure(run({"show", "2"}, shown)).find("expected struct TaskDetail"), std::string::npos);
}

} // namespace
} // namespace wyvel::cli
