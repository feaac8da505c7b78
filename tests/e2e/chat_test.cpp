// The local model's chat through the real daemon: a chat streams its answer, runs list_sites on
// the temporary home's sites, limits the tools of one answer, waits for the user before a change,
// and stops; the changes screen's review, Explain, check and commit message draft. The scripted
// helper gives the chosen answers; the real helper on the tiny model shows that a turn streams and ends.
#include "tests/support/eventually.hpp"
#include "tests/support/model_kit.hpp"
#include "tests/support/socket_stand_in.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// Collects the JSON values from lines that begin with the prefix, in the order they stand in the
// text. It serves both the event stream, with "data: " as the prefix, and the helper's log, with
// an empty prefix that lets each line through to the parser.
std::vector<json> json_lines(const std::string& text, const std::string& prefix) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(prefix)) continue;
        // With exceptions turned off, a line that isn't JSON comes back as a discarded value and
        // is skipped. The callers read output that is still growing, so a last line cut off
        // halfway is left out now and picked up whole by a later poll.
        auto value = json::parse(line.substr(prefix.size()), nullptr, false);
        if (!value.is_discarded()) out.push_back(std::move(value));
    }
    return out;
}

// The order of calls matters here. SetUp makes the kit, the git configuration and the two sites; a
// test then prepares its files and calls start or start_scripted once; from then on it talks to
// the daemon and reads what happened from two growing records, the event stream and the helper's
// log. Both records are read again from their beginning on each call, so counts such as ended()
// and chat_ops().size() run over the whole test and not over the latest answer.
class Chat : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so the bodies can use kit_ without asking
        // whether it was made.
        if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
        kit_.emplace(work_.path() / "kit");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before git or the daemon can read it. The same form is used for the other
        // files these tests write.
        std::ofstream(gitconfig()) << "[user]\n\tname = Test\n\temail = test@example.com\n";
        for (const char* site : {"blog", "shop"}) {
            fs::create_directories(work_.path() / "Sites" / site);
            std::ofstream(work_.path() / "Sites" / site / "index.html") << "<p>" << site << "</p>";
        }
    }

    // Starts the daemon on the parked Sites folder and returns once it can take chats. The
    // function returns void because the fatal ASSERT macros need that; helpers that return a
    // value, such as start_chat and add_workspace, use EXPECT instead. With choose false the kit's
    // model isn't installed, which leaves the daemon without a chosen one.
    void start(std::map<std::string, std::optional<std::string>> env, bool choose = true) {
        // emplace leaves a key that is already there alone, so what the test passes in wins over
        // the kit's variables and over the defaults below. A test that passes its own
        // WYVEL_LLM_COMMAND keeps it whatever the kit offers.
        for (auto& [k, v] : kit_->daemon_env()) env.emplace(k, v);
        env.emplace("WYVEL_LLM_THREADS", "2");
        env.emplace("GIT_CONFIG_NOSYSTEM", "1");
        env.emplace("GIT_CONFIG_GLOBAL", gitconfig().string());
        // Dumping the path as a JSON string gives it quotes and escapes that TOML's basic strings
        // also read, so the line comes out as parked = ["/some/folder/Sites"].
        const auto config = "parked = [" + json((work_.path() / "Sites").string()).dump() + "]\n";
        daemon_.emplace(DaemonOptions{.env = std::move(env), .config = config});
        ASSERT_TRUE(daemon_->healthy());
        // A healthy daemon may not have looked through the parked folder yet. Waiting for a site
        // to show up in the state keeps the first request about a site from being answered with a
        // 404.
        ASSERT_TRUE(eventually([&] { return daemon_->call("GET", "/v1/state").body.find("\"shop\"") != std::string::npos; }, 20s));
        if (choose) {
            ASSERT_TRUE(kit_->install(*daemon_));
        }
        // The stream is followed before any test sends its first message, so the events of the
        // first answer are in it from the start. Helpers that read events_ need start to have got
        // this far.
        events_ = daemon_->follow_events(300s);
    }

    // With the scripted helper answering from `answers`.
    void start_scripted(const json& answers) {
        // The script has to be on disk before the daemon can start the helper. The answers are
        // taken in order, one for each request that reaches the model, so a request the daemon
        // refuses by itself must not use one up; many tests below rely on that to know which
        // answer comes next.
        std::ofstream(script()) << answers.dump();
        start({{"WYVEL_LLM_COMMAND", (fs::path(E2E_SOURCE_DIR) / "../fakes/fake_wyvel_llm").string()},
               {"WYVEL_FAKE_LLM_LOG", log().string()},
               {"WYVEL_FAKE_LLM_SCRIPT", script().string()},
               {"WYVEL_TEST_CHAT_EVERY_TOOL", "1"}});
    }

    // blog under git with a.php and logo.png committed; its folder.
    fs::path commit_blog() {
        // Call it after SetUp and before the daemon needs the repository. The index.html from
        // SetUp goes into the commit too, as does whatever else a test has put into the folder
        // before the call.
        const auto blog = work_.path() / "Sites" / "blog";
        std::ofstream(blog / "a.php") << "<?php\necho 'one';\n";
        // The length is given because the bytes hold zeros, at which a plain C string would end:
        // 0x89, P, N, G, two zeros and 0x01 make 7. The zeros are also what makes git treat the
        // file as binary. Tests change the last byte to 0x02 to get a binary change.
        std::ofstream(blog / "logo.png", std::ios::binary) << std::string("\x89PNG\0\0\x01", 7);
        // The variables are part of the prefix, so each git command in a chain joined with &&
        // carries them. They keep the machine's system and user configuration out and give the
        // commit the author from the test's own gitconfig.
        const std::string git = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=" + gitconfig().string() + " git -C " + blog.string() + " ";
        wyvel::testing::shell(git + "init -q -b main && " + git + "add . && " + git + "commit -q -m first");
        return blog;
    }
    fs::path gitconfig() const { return work_.path() / "gitconfig"; }

    // blog's branch workspace fix-x, once its add has ended; its name, empty when it failed.
    std::string add_workspace() {
        // Needs a running daemon and an earlier commit_blog, since the check below looks for the
        // committed a.php in the new folder. The request returns before the work is done, which is
        // why the job is polled. A caller should assert that the name isn't empty before it builds
        // a path from it.
        auto made = daemon_->call("POST", "/v1/sites/blog/workspaces", R"({"branch":"fix-x"})");
        EXPECT_EQ(made.status, 200) << made.body;
        const std::string name = json::parse(made.body, nullptr, false).value("name", "");
        // Until the job appears in the state workspace_job gives an empty string, which simply
        // counts as not done yet. The file is looked for as well, so that a finished job without a
        // checkout doesn't pass.
        bool added = eventually([&] { return workspace_job(name) == "done"; }, 60s) && fs::exists(workspace_folder() / "a.php");
        EXPECT_TRUE(added) << workspace_job(name);
        return added ? name : "";
    }
    fs::path workspace_folder() const { return work_.path() / "Sites" / ".blog-workspaces" / "fix-x"; }
    // The state of the workspace's job, empty when it has none.
    std::string workspace_job(const std::string& name) const {
        // Reads the state afresh on each call, so it can be polled. The name stays tied to its
        // latest listed state: after an add it keeps saying "done", so a later "done" alone
        // doesn't show that a removal has run.
        auto state = json::parse(daemon_->call("GET", "/v1/state").body, nullptr, false);
        for (const auto& job : state.value("workspaceJobs", json::array()))
            if (job["name"] == name) return job["state"];
        return "";
    }

    fs::path log() const { return work_.path() / "helper.log"; }
    fs::path script() const { return work_.path() / "script.json"; }
    std::vector<json> helper_ops() const { return json_lines(wyvel::testing::file_bytes(log()), ""); }
    // Keeps the requests for an answer and leaves out other entries such as "cancel". The number
    // of them tells how often the model was asked, and the last one shows exactly what was sent to
    // it. It returns a new vector by value, so keep a copy of what you take from the result and
    // not a reference into it.
    std::vector<json> chat_ops() const {
        std::vector<json> out;
        for (auto& op : helper_ops())
            if (op.value("op", "") == "chat") out.push_back(op);
        return out;
    }

    std::vector<json> events(const std::string& chat) const {
        // Filters by chat id as well as by type, because the one stream also carries the events of
        // site work, whose type is "assist". The result is oldest first, so back() is the latest
        // event, and it is empty before the chat's first event.
        std::vector<json> out;
        for (auto& e : json_lines(events_->out(), "data: "))
            if (e.value("type", "") == "chat" && e.value("chat", "") == chat) out.push_back(e);
        return out;
    }
    // How many answers of the chat have ended, with "done" or "error".
    std::size_t ended(const std::string& chat) const {
        // The count covers the chat's whole life. For the third answer a test waits for 3, and an
        // answer that failed counts just like one that went well; the test then looks at the last
        // event to tell them apart.
        std::size_t n = 0;
        for (auto& e : events(chat))
            if (e["kind"] == "done" || e["kind"] == "error") ++n;
        return n;
    }
    bool wait_ended(const std::string& chat, std::size_t n, std::chrono::milliseconds limit = 60s) const {
        return eventually([&] { return ended(chat) >= n; }, limit);
    }

    std::string start_chat(const json& body) {
        // Returns as soon as the chat exists, while its answer is still to come. Use wait_ended
        // before looking at the stored answer.
        auto started = daemon_->call("POST", "/v1/ai/chats", body.dump());
        EXPECT_EQ(started.status, 200) << started.body;
        return json::parse(started.body, nullptr, false).value("id", "");
    }
    json chat(const std::string& id) const { return json::parse(daemon_->call("GET", "/v1/ai/chats/" + id).body); }
    Answer post(const std::string& path, const json& body) const { return daemon_->call("POST", path, body.dump()); }

    // Members are destroyed in reverse order, so the event follower goes first, then the daemon,
    // then the kit, and the temporary folder they all work in goes last. Keep this order when
    // adding a member that uses the folder or the daemon.
    TempFolder work_;
    std::optional<ModelKit> kit_;
    std::optional<TestDaemon> daemon_;
    std::unique_ptr<Child> events_;
};

// With downloads off, the list of models Chat offers says so and how to turn them on, not that
// the connection needs a check.
TEST(ChatOffline, TheListOfModelsSaysDownloadsAreOff) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    const std::string off = "Quenlo's builds list couldn't be downloaded. Downloads are off on this machine "
                            "(WYVEL_OFFLINE is set): unset it to download, then try again.";
    // The refresh has to come before the list is read, because the list repeats the error that
    // this attempt left behind.
    auto refreshed = daemon.call("POST", "/v1/ai/models/refresh");
    // The sentence can be looked for in the raw body because it has no character that JSON
    // escapes. Here it may be wrapped in more text, whereas catalogueError below must be exactly
    // the sentence.
    EXPECT_NE(refreshed.body.find(off), std::string::npos) << refreshed.body;
    EXPECT_EQ(json::parse(daemon.call("GET", "/v1/ai/models").body)["catalogueError"], off);
}

// Follows one plain answer through the places it shows up: the events, the request the helper got,
// the stored chat and the list. It begins with messages that must be refused and checks later that
// none of them reached the model.
TEST_F(Chat, AFirstMessageIsStoredStreamedAnsweredAndEnded) {
    start_scripted(json::array({{{"content", "Hello there."}}}));
    // The three cases are blank text, two subjects at once, and changes without a site. The valid
    // text "hi" in the last two makes sure that the refusal is about the other fields.
    const std::pair<json, std::string> refused[] = {
        {{{"text", "   "}}, "Write a message first."},
        {{{"text", "hi"}, {"meeting", "m1"}, {"changes", json::object()}},
         "A chat starts about a meeting or about changes, not both."},
        {{{"text", "hi"}, {"changes", json::object()}}, "Ask in chat needs the site's chat."},
    };
    for (const auto& [body, text] : refused) {
        auto answer = daemon_->call("POST", "/v1/ai/chats", body.dump());
        EXPECT_EQ(answer.status, 400) << body.dump();
        EXPECT_EQ(answer.body, json({{"error", text}}).dump());
    }
    // A site that doesn't exist is a 404, unlike the 400 for a message that can't be used.
    auto nowhere = daemon_->call("POST", "/v1/ai/chats", R"({"text":"hi","site":"nope"})");
    EXPECT_EQ(nowhere.status, 404) << nowhere.body;

    const auto id = start_chat({{"text", "hi"}});
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
    ASSERT_TRUE(wait_ended(id, 1));
    std::vector<std::string> kinds;
    // A message event gets its sequence number appended, so one comparison checks both order and
    // numbering: the user's "hi" gives "message1", the streamed piece "delta", the stored answer
    // "message2", and then comes "done". The stored message must arrive before the end, so that a
    // client that stops at "done" already has it.
    for (auto& e : events(id)) kinds.push_back(e["kind"].get<std::string>() + (e["kind"] == "message" ? std::to_string(e["data"]["seq"].get<int>()) : ""));
    EXPECT_EQ(kinds, (std::vector<std::string>{"message1", "delta", "message2", "done"}));

    auto ops = chat_ops();
    // One request for five posted chats shows that the four refused ones were turned away before
    // the model was asked.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["maxTokens"], 2048);
    EXPECT_EQ(ops[0]["room"], "whole");
    const auto& sampling = ops[0]["sampling"];
    // The tolerance leaves room for a value that went through single precision: 0.7 as a float is
    // about 0.0000000119 lower, far within 0.000001.
    EXPECT_NEAR(sampling["temperature"].get<double>(), 0.7, 1e-6);
    EXPECT_NEAR(sampling["topP"].get<double>(), 0.8, 1e-6);
    EXPECT_EQ(sampling["topK"], 20);
    EXPECT_EQ(sampling["seed"], 0);
    // The request starts with a system message that the stored chat doesn't have. That is why the
    // user's text is at index 1 here, while index 1 of the stored messages further down is already
    // the assistant's answer.
    const auto& sent = ops[0]["request"];
    EXPECT_EQ(sent["messages"][0]["role"], "system");
    EXPECT_EQ(sent["messages"][1], (json{{"content", "hi"}, {"role", "user"}}));
    EXPECT_EQ(sent["parallel_tool_calls"], false);

    auto stored = chat(id);
    EXPECT_EQ(stored["title"], "hi");
    EXPECT_EQ(stored["model"], "tiny");
    EXPECT_EQ(stored["running"], false);
    EXPECT_EQ(stored["pending"], nullptr);
    EXPECT_EQ(stored["messages"][1], (json{{"content", "Hello there."}, {"role", "assistant"}}));
    // The list is meant to be light: it names the chats and leaves their messages to the request
    // for a single one.
    auto listed = json::parse(daemon_->call("GET", "/v1/ai/chats").body);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].contains("messages"));

    EXPECT_EQ(daemon_->call("DELETE", "/v1/ai/chats/" + id).status, 200);
    auto gone = daemon_->call("GET", "/v1/ai/chats/" + id);
    EXPECT_EQ(gone.status, 400);
    EXPECT_EQ(gone.body, json({{"error", "There's no chat " + id}}).dump());
}

// One chat goes through four answers, so the later numbers build on the earlier ones: a tool that
// runs by itself, too many tools, a change the user declines, and a stop. Adding a message in the
// middle shifts the indexes and the call ids of what follows.
TEST_F(Chat, ToolsRunWithinTheirLimitsChangesWaitForTheUserAndAStopEndsTheAnswer) {
    json ten = json::array();
    for (int i = 0; i < 10; ++i) ten.push_back({{"name", "list_sites"}});
    // The seven answers are used up as 2, 2, 2 and 1. A reply with tool calls makes the daemon ask
    // the model again with the results, so each of the first three turns takes one entry for the
    // calls and one for the words. The last entry holds its answer open so that the stop finds it
    // unfinished.
    start_scripted(json::array({
        {{"tool_calls", {{{"name", "list_sites"}}}}},
        {{"content", "Two sites."}},
        {{"tool_calls", ten}},
        {{"content", "Still two."}},
        {{"tool_calls", {{{"name", "start_site"}, {"arguments", {{"site", "blog"}}}}}}},
        {{"content", "Left alone."}},
        {{"content", "Thinking", }, {"hold", true}},
    }));
    const auto id = start_chat({{"text", "what sites do I have?"}});
    ASSERT_TRUE(wait_ended(id, 1));
    auto first = chat(id)["messages"];
    // The four are the user's question, the assistant's tool call, the tool's result and the final
    // words. The id call_1_0 fits that layout: the call stands in the message at index 1 and is
    // the first one there.
    ASSERT_EQ(first.size(), 4u) << first.dump();
    EXPECT_EQ(first[1]["tool_calls"][0]["id"], "call_1_0");
    EXPECT_EQ(first[2]["tool_call_id"], "call_1_0");
    // The model's side of the message is its content; this block beside it records how the call
    // went. Its reason is null when the tool ran and names the cause when it was refused, as
    // "tooMany" does below.
    EXPECT_EQ(first[2]["wyvel"], (json{{"args", json::object()}, {"reason", nullptr}, {"status", "ran"}, {"tool", "list_sites"}}));
    const std::string listed = first[2]["content"];
    EXPECT_NE(listed.find("blog"), std::string::npos) << listed;
    EXPECT_NE(listed.find("shop"), std::string::npos) << listed;
    EXPECT_EQ(first[3]["content"], "Two sites.");
    EXPECT_EQ(chat(id)["tainted"], true);

    // Ten calls in one reply: the 9th and 10th are refused, and the model is told to answer.
    ASSERT_EQ(post("/v1/ai/chats/" + id + "/messages", {{"text", "and again, ten times"}}).status, 200);
    ASSERT_TRUE(wait_ended(id, 2));
    auto second = chat(id)["messages"];
    // Four messages from the first turn, the new question at index 4, the assistant's ten calls at
    // 5, their results at 6 to 15, and the answer at 16 make 17. So result i is at 6 + i and
    // carries the id call_5_i. Refused calls still get a result, which leaves no call without its
    // answer.
    ASSERT_EQ(second.size(), 4u + 1 + 1 + 10 + 1) << second.dump();
    for (int i = 0; i < 10; ++i) {
        const auto& tool = second[6 + i];
        EXPECT_EQ(tool["tool_call_id"], "call_5_" + std::to_string(i));
        EXPECT_EQ(tool["wyvel"]["status"], i < 8 ? "ran" : "refused") << i;
        if (i >= 8) {
            EXPECT_EQ(tool["content"], "That's enough tools for one answer. Answer with what you have.");
            EXPECT_EQ(tool["wyvel"]["reason"], "tooMany");
        }
    }
    // This must be a copy, since chat_ops() returns a temporary vector and a reference into it
    // would dangle. The extra user message checked here is in the request alone: the 17 stored
    // messages counted above have no place for it.
    const auto last_request = chat_ops().back()["request"]["messages"];
    EXPECT_EQ(last_request.back(), (json{{"content", "Quenlo: that was the last tool this answer may use. Answer now in "
                                                      "words with what you have."},
                                         {"role", "user"}}));

    // A change waits for the user, who says no.
    ASSERT_EQ(post("/v1/ai/chats/" + id + "/messages", {{"text", "start blog"}}).status, 200);
    ASSERT_TRUE(eventually([&] { return !chat(id)["pending"].is_null(); }, 30s));
    auto waiting = chat(id);
    EXPECT_EQ(waiting["running"], true);
    // The id is read from the chat and sent back, which ties the user's decision to this one call.
    // While the change waits, the answer still counts as running, so another message is refused
    // until it is stopped or decided.
    const std::string call_id = waiting["pending"]["callId"];
    EXPECT_EQ(waiting["pending"]["tool"], "start_site");
    EXPECT_EQ(waiting["pending"]["args"], (json{{"site", "blog"}}));
    auto busy = post("/v1/ai/chats/" + id + "/messages", {{"text", "hello?"}});
    EXPECT_EQ(busy.status, 400);
    EXPECT_EQ(busy.body, json({{"error", "This chat is still answering. Stop it first."}}).dump());
    // Message 0 is the user's, so call_0_0 can't be the id of a call here. The refusal must leave
    // the real one waiting, and the confirm on the next line proves it by succeeding.
    auto wrong = post("/v1/ai/chats/" + id + "/confirm", {{"callId", "call_0_0"}, {"allow", true}});
    EXPECT_EQ(wrong.body, json({{"error", "That action isn't the one waiting."}}).dump());
    ASSERT_EQ(post("/v1/ai/chats/" + id + "/confirm", {{"callId", call_id}, {"allow", false}}).status, 200);
    ASSERT_TRUE(wait_ended(id, 3));
    auto third = chat(id)["messages"];
    // The last message is the model's closing answer, so the result of the declined call is the
    // one before it. The model gets a sentence that tells it not to try again, and the chat goes
    // on instead of failing.
    const auto& declined = third[third.size() - 2];
    EXPECT_EQ(declined["wyvel"]["status"], "skipped");
    EXPECT_EQ(declined["content"], "The user chose not to run it. Don't try again unless they ask.");
    // A yes sent after the decision has been made must not run the change after all. With nothing
    // waiting the daemon refuses it, even though the id was once right.
    auto idle = post("/v1/ai/chats/" + id + "/confirm", {{"callId", call_id}, {"allow", true}});
    EXPECT_EQ(idle.body, json({{"error", "That chat isn't waiting for anything."}}).dump());

    // A stop while the model writes: the helper is told once, the answer ends well.
    ASSERT_EQ(post("/v1/ai/chats/" + id + "/messages", {{"text", "think hard"}}).status, 200);
    // The last event before this turn was the "done" of the third answer, so a "delta" at the end
    // can only come from the new one. It also means the helper is in the middle of writing when
    // the stop is sent.
    ASSERT_TRUE(eventually([&] { return events(id).back()["kind"] == "delta"; }, 30s));
    auto stopped = daemon_->call("POST", "/v1/ai/chats/" + id + "/stop");
    EXPECT_EQ(stopped.body, R"({"ok":true})");
    ASSERT_TRUE(wait_ended(id, 4));
    EXPECT_EQ(events(id).back()["kind"], "done");
    std::size_t cancels = 0;
    // The comparison adds 1 for each cancel in the log. The answer then ends as "done", because
    // the helper obeyed in time, and the words written so far stay in the chat as its last
    // message.
    for (auto& op : helper_ops()) cancels += op.value("op", "") == "cancel";
    EXPECT_EQ(cancels, 1u);
    EXPECT_EQ(chat(id)["messages"].back()["content"], "Thinking");

    EXPECT_EQ(daemon_->call("DELETE", "/v1/ai/chats").status, 200);
    EXPECT_EQ(daemon_->call("GET", "/v1/ai/chats").body, "[]");
}

// The model hangs in the middle of an answer: a stop isn't heard, so the helper is ended and the
// answer ends as failed rather than running for good; the next message gets a new helper.
TEST_F(Chat, AStopThatAHungModelIgnoresEndsTheAnswerAndTheNextGetsANewHelper) {
    std::ofstream(script()) << json::array({{{"content", "Hello again."}}}).dump();
    const auto marker = work_.path() / "hung.pid";
    // Calls start directly, as start_scripted has no way to pass the two extra variables. The
    // marker receives the process id of the helper that hangs, and the grace of 1000 ms keeps the
    // wait between the unheard stop and the end of the helper short.
    start({{"WYVEL_LLM_COMMAND", (fs::path(E2E_SOURCE_DIR) / "../fakes/fake_wyvel_llm").string()},
           {"WYVEL_FAKE_LLM_LOG", log().string()},
           {"WYVEL_FAKE_LLM_SCRIPT", script().string()},
           {"WYVEL_FAKE_LLM_HANG", marker.string()},
           {"WYVEL_LLM_CANCEL_GRACE_MS", "1000"}});
    const auto id = start_chat({{"text", "hi"}});
    // back() on an empty vector is undefined, so the check for events has to come first; the
    // chat's first event may not have arrived yet.
    ASSERT_TRUE(eventually([&] { return !events(id).empty() && events(id).back()["kind"] == "delta"; }, 30s));
    const int hung = std::atoi(wyvel::testing::file_bytes(marker).c_str());
    // atoi gives 0 for an empty file, and kill with process id 0 would address the test's own
    // process group, which is always there. This check keeps the probe below from asking about the
    // wrong processes.
    ASSERT_GT(hung, 0);
    EXPECT_EQ(daemon_->call("POST", "/v1/ai/chats/" + id + "/stop").body, R"({"ok":true})");
    ASSERT_TRUE(wait_ended(id, 1, 30s));
    const auto end = events(id).back();
    EXPECT_EQ(end["kind"], "error");
    EXPECT_EQ(end["data"], (json{{"message", "Quenlo's model stopped answering, so Quenlo ended it. It starts again "
                                             "with the next request."}}));
    EXPECT_EQ(chat(id)["running"], false);
    // Signal 0 sends nothing and just reports whether the process exists. A process that has ended
    // but hasn't been reaped still counts as existing, so the poll also needs the helper's parent
    // to collect it.
    EXPECT_TRUE(eventually([&] { return ::kill(hung, 0) != 0; }, 20s)) << "the hung helper still runs";

    ASSERT_EQ(post("/v1/ai/chats/" + id + "/messages", {{"text", "hi again"}}).status, 200);
    ASSERT_TRUE(wait_ended(id, 2));
    EXPECT_EQ(events(id).back()["kind"], "done");
    EXPECT_EQ(chat(id)["messages"].back()["content"], "Hello again.");
}

// Shows that a stop doesn't merely give up on a running tool but reaches the git command under it.
// The commit is made to hang in its signing program, and the time the chat takes to end tells the
// two apart.
TEST_F(Chat, AStopReachesTheChangeTheToolIsMaking) {
    const auto blog = commit_blog();
    std::ofstream(blog / "a.php") << "<?php\necho 'two';\n";
    // Signing the commit takes longer than a stop's grace, unless the stop reaches it.
    const auto signing = work_.path() / "signing";
    const auto sign = work_.path() / "slow-sign";
    // The touched file says that signing has begun. The sleep of 30 s is longer than the 20 s the
    // test later allows for the answer to end, so simply waiting for the signer can't pass.
    std::ofstream(sign) << "#!/bin/sh\ntouch '" << signing.string() << "'\nsleep 30\nexit 1\n";
    fs::permissions(sign, fs::perms::owner_all);
    const std::string git = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=" + gitconfig().string() + " git -C " + blog.string() + " ";
    // Signing is switched on here, after commit_blog, because the first commit would otherwise go
    // through the slow signer too. The program's path goes into the repository's own
    // configuration, where the daemon's git finds it as well.
    wyvel::testing::shell(git + "add a.php && " + git + "config commit.gpgsign true && " + git + "config gpg.program " +
                          sign.string());
    const json commit = {{"name", "changes_commit"}, {"arguments", {{"site", "blog"}, {"message", "Say two"}}}};
    start_scripted(json::array({{{"tool_calls", {commit}}}, {{"content", "Stopped."}}}));
    // Trust is given to the view just read: its fingerprint and digest go back unchanged. The git
    // settings above are therefore in place before the view is fetched.
    auto view = json::parse(daemon_->call("GET", "/v1/sites/blog/changes/trust").body);
    ASSERT_EQ(post("/v1/sites/blog/changes/trust", {{"fingerprint", view["fingerprint"]}, {"digest", view["digest"]}}).status, 200);

    const auto id = start_chat({{"text", "Commit it."}, {"site", "blog"}});
    ASSERT_TRUE(eventually([&] { return chat(id)["pending"].is_object(); }, 30s)) << chat(id).dump();
    ASSERT_EQ(post("/v1/ai/chats/" + id + "/confirm", {{"callId", chat(id)["pending"]["callId"]}, {"allow", true}}).status, 200);
    // Confirming starts the commit in the background. Without waiting for the marker the stop
    // could arrive before git runs the signer, and the test would show nothing about a command
    // under way.
    ASSERT_TRUE(eventually([&] { return fs::exists(signing); }, 30s)) << chat(id).dump();
    ASSERT_EQ(post("/v1/ai/chats/" + id + "/stop", json::object()).status, 200);
    ASSERT_TRUE(wait_ended(id, 1, 20s));

    const auto saved = chat(id)["messages"];
    ASSERT_GE(saved.size(), 3u) << saved.dump();
    // Index 2 is the tool's result, after the question and the call. It must come from the tool
    // itself, with status "ran"; the sentence ruled out below is the one for a tool that was left
    // behind unfinished.
    EXPECT_EQ(saved[2]["wyvel"]["status"], "ran") << saved[2].dump();
    EXPECT_NE(saved[2]["content"], "Stopped before the tool finished. Don't run it again unless the user asks.")
        << "the commit went on without the answer";
    // Just the commit from commit_blog is there, so the interrupted one left nothing in the
    // history. The newline belongs to git's output.
    EXPECT_EQ(wyvel::testing::shell(git + "rev-list --count HEAD"), "1\n");
}

// Runs the command without a terminal. The reply asks for a harmless tool and for a change in one
// go: the first runs, the second has nobody to ask and is declined by the command itself, and the
// chat still gets its final answer.
TEST_F(Chat, TheCommandStreamsTheAnswerAndNamesWhatTheChatWantsToChange) {
    start_scripted(json::array({
        {{"tool_calls", {{{"name", "list_sites"}}, {{"name", "stop_site"}, {"arguments", {{"site", "shop\u202e"}}}}}}},
        {{"content", "You have blog and shop."}},
    }));
    auto ran = run_child({{WYVEL_PATH, "ai", "chat", "what sites do I have?"}, {{"WYVEL_HOME", daemon_->home().string()}}}, 90s);
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Standard output has the answer and nothing else, so it can be piped; tool notes, the
    // question and the hint for going on are on standard error.
    EXPECT_EQ(ran.out, "You have blog and shop.\n");
    EXPECT_NE(ran.err.find("Ran list_sites\n"), std::string::npos) << ran.err;
    // The model's text can't reorder the line it shows.
    EXPECT_NE(ran.err.find("Chat wants to run stop_site.\n  site: shop\\u{202e}\n"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("Not run: answer in a terminal or in Quenlo's Chat screen.\n"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("Not run: stop_site (site: shop\\u{202e})\n"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("Continue with: wyvel ai chat --chat "), std::string::npos) << ran.err;

    auto listed = run_child({{WYVEL_PATH, "ai", "chats"}, {{"WYVEL_HOME", daemon_->home().string()}}}, 30s);
    // The mark behind the title comes with the list_sites result, the same kind of result that
    // made the chat "tainted" in the test above.
    EXPECT_NE(listed.out.find("  what sites do I have?  Has outside text\n"), std::string::npos) << listed.out;
}

// At the chat's own prompt Ctrl-C ends it as an interrupt (130); the end of input ends it as done.
TEST_F(Chat, AtThePromptCtrlCEndsTheChatAsAnInterrupt) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
    // No answers are needed, since both runs leave the prompt before they send a message.
    start_scripted(json::array());
    // The terminal's keys come through a pipe the test holds open, so the chat sees no end of input.
    auto at_prompt = [&](bool interrupt) {
        // Each run gets a pipe of its own, as mkfifo fails on a path that already exists.
        const auto keys = work_.path() / (interrupt ? "keys-c" : "keys-d");
        EXPECT_EQ(::mkfifo(keys.c_str(), 0600), 0);
        // Opening a FIFO for reading and writing doesn't block on Linux, whereas the shell's own
        // opening for reading would wait for a writer. The test's descriptor is that writer, and
        // as long as it is open the reader sees no end of input.
        const int held = ::open(keys.c_str(), O_RDWR);
        // The program script gives the command a pseudo-terminal: -e passes on the exit status of
        // the command, -q leaves out its own messages and -c names what to run. The exec puts
        // wyvel in the place of the shell, so keys and status concern it directly.
        Child chat({{"/bin/sh", "-c",
                     "/usr/bin/script -qec \"exec '" + std::string(WYVEL_PATH) + "' ai chat\" /dev/null < '" + keys.string() + "'"},
                    {{"WYVEL_HOME", daemon_->home().string()}}});
        // The key is sent once the prompt is visible, since before that it could hit the command
        // while it is still starting up.
        EXPECT_TRUE(chat.wait_for_output("\u203a ", 30s)) << chat.out();
        // A terminal turns byte 3 into an interrupt and byte 4 on an empty line into the end of
        // input. 130 is the shell convention of 128 plus the signal number, 2 for SIGINT.
        const char key = interrupt ? '\x03' : '\x04';
        EXPECT_EQ(::write(held, &key, 1), 1);
        auto status = chat.wait(30s);
        ::close(held);
        return status;
    };
    EXPECT_EQ(at_prompt(true), 130);
    EXPECT_EQ(at_prompt(false), 0);
}

// At a terminal the change runs on a plain yes only; the answer is typed ahead and the terminal
// holds it until the question reads it.
TEST_F(Chat, AtATerminalOnlyAPlainYesRunsTheChange) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
    // Each run starts a new chat and uses two answers: the first pair belongs to the run that
    // types "YES", the second to the one that types "y". Had "YES" been accepted, the command
    // would have reported the tool as run.
    start_scripted(json::array({
        {{"tool_calls", {{{"name", "stop_site"}, {"arguments", {{"site", "shop"}}}}}}},
        {{"content", "Left it running."}},
        {{"tool_calls", {{{"name", "stop_site"}, {"arguments", {{"site", "shop"}}}}}}},
        {{"content", "Stopped it."}},
    }));
    // The typed text is pasted into a single-quoted printf format, so it must hold no quote and no
    // percent sign.
    auto at_terminal = [&](const std::string& typed) {
        return run_child({{"/bin/sh", "-c",
                           "printf '" + typed + "\\n' | /usr/bin/script -qec \"exec '" + std::string(WYVEL_PATH) +
                               "' ai chat 'stop shop'\" /dev/null"},
                          {{"WYVEL_HOME", daemon_->home().string()}}},
                         90s);
    };
    auto shouted = at_terminal("YES");
    ASSERT_EQ(shouted.status, 0) << shouted.out << shouted.err;
    // With a pseudo-terminal both of the command's streams arrive through script's standard
    // output, so the question is looked for there and not on standard error as in the run without
    // a terminal.
    EXPECT_NE(shouted.out.find("Run it? [y/N] "), std::string::npos) << shouted.out;
    EXPECT_NE(shouted.out.find("Not run: stop_site (site: shop)"), std::string::npos) << shouted.out;
    auto plain = at_terminal("y");
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_NE(plain.out.find("Ran stop_site (site: shop)"), std::string::npos) << plain.out;
}

// Ctrl-C at the question declines the change; the answer goes on to its end.
TEST_F(Chat, CtrlCAtTheQuestionLeavesTheChangeUnrun) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
    start_scripted(json::array({
        {{"tool_calls", {{{"name", "stop_site"}, {"arguments", {{"site", "shop"}}}}}}},
        {{"content", "Left it running."}},
    }));
    const auto keys = work_.path() / "keys";
    ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0);
    const int held = ::open(keys.c_str(), O_RDWR);
    Child chat({{"/bin/sh", "-c",
                 "/usr/bin/script -qec \"exec '" + std::string(WYVEL_PATH) + "' ai chat 'stop shop'\" /dev/null < '" +
                     keys.string() + "'"},
                {{"WYVEL_HOME", daemon_->home().string()}}});
    // Waiting for the question decides what Ctrl-C means. At this point it answers the question;
    // while an answer is being written it asks for a stop, and at the chat's prompt it ends the
    // command.
    ASSERT_TRUE(chat.wait_for_output("Run it? [y/N] ", 60s)) << chat.out();
    const char key = '\x03';
    EXPECT_EQ(::write(held, &key, 1), 1);
    ASSERT_TRUE(chat.wait_for_output("Left it running.", 60s)) << chat.out();
    const auto status = chat.wait(30s);
    ::close(held);
    // The status is 0 and not 130, and "Stopped." is nowhere in the output: the key was used up by
    // the question, and the second scripted answer came through to its end.
    EXPECT_EQ(status, 0) << chat.out();
    EXPECT_NE(chat.out().find("Not run: stop_site (site: shop)"), std::string::npos) << chat.out();
    EXPECT_EQ(chat.out().find("Stopped."), std::string::npos) << chat.out();
}

// Covers review and Explain on one changed file. The first scripted answer serves the review, the
// second an explanation, and the empty third one a model with nothing to say.
TEST_F(Chat, AReviewKeepsTheModelsCommentsOnAddedLinesOnly) {
    const auto blog = commit_blog();
    std::ofstream(blog / "a.php") << "<?php\necho 'one';\necho $_GET['name'];  \n";
    std::ofstream(blog / "logo.png", std::ios::binary) << std::string("\x89PNG\0\0\x02", 7);
    const std::string answer = R"({"comments":[{"line":3,"comment":"Escape the name before echoing it."},{"line":99,"comment":"Not a line of the change."}]})";
    start_scripted(json::array({{{"content", answer}}, {{"content", "It prints the name as given."}}, {{"content", ""}}}));

    auto reviewed = post("/v1/sites/blog/changes/review", {{"path", "a.php"}});
    ASSERT_EQ(reviewed.status, 200) << reviewed.body;
    auto comments = json::parse(reviewed.body);
    ASSERT_EQ(comments.size(), 1u) << comments.dump();
    EXPECT_EQ(comments[0]["by"], "model");
    EXPECT_EQ(comments[0]["kept"], false);
    EXPECT_EQ(comments[0]["line"], 3);
    EXPECT_EQ(comments[0]["body"], "Escape the name before echoing it.");
    // The line ends in spaces; listing the comments again leaves it where the review put it.
    auto listed = json::parse(daemon_->call("GET", "/v1/sites/blog/changes/comments").body);
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["state"], "open");
    // The file's line ends in two spaces and the stored text has none. A comparison of the stored
    // text with the raw line would fail and make the comment look outdated, although nothing has
    // changed since the review.
    EXPECT_EQ(listed[0]["lineText"], "echo $_GET['name'];");
    auto ops = chat_ops();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]["request"]["json_schema"]["properties"]["comments"]["maxItems"], 20);
    EXPECT_NE(ops[0]["request"]["messages"][1]["content"].get<std::string>().find("    3 + echo $_GET['name'];"),
              std::string::npos);

    // Refused before the model is asked. If it weren't, it would use up the second answer and the
    // explanation below would get the wrong one.
    auto binary = post("/v1/sites/blog/changes/review", {{"path", "logo.png"}});
    EXPECT_EQ(binary.status, 400);
    EXPECT_EQ(binary.body, json({{"error", "Review works on text files."}}).dump());

    // Explain streams its pieces as events and answers the whole text.
    auto explained = post("/v1/sites/blog/changes/explain", {{"path", "a.php"}});
    ASSERT_EQ(explained.status, 200) << explained.body;
    EXPECT_EQ(json::parse(explained.body), (json{{"text", "It prints the name as given."}}));
    // This searches the raw stream, so it depends on the daemon writing type, site and kind in
    // that order right next to each other. The answer to the request can arrive before the closing
    // event, hence the wait.
    ASSERT_TRUE(eventually([&] { return events_->out().find(R"("type":"assist","site":"blog","kind":"done")") != std::string::npos; }, 20s))
        << events_->out();
    EXPECT_NE(events_->out().find(R"("kind":"delta","data":{"content":"It prints the name as given."})"), std::string::npos);
    const auto asked = chat_ops().back()["request"]["messages"][1]["content"].get<std::string>();
    EXPECT_TRUE(asked.starts_with("File: a.php\nWhole file\n\n<diff>\n")) << asked;
    auto nothing = post("/v1/sites/blog/changes/explain", json::object());
    EXPECT_EQ(nothing.body, json({{"error", "Choose a changed file to explain."}}).dump());
    // A model that writes nothing is told as such, in the answer and in the closing event.
    const std::string wrote_nothing = "The model wrote nothing. Try again, or choose another model in Settings \u203a Models.";
    auto silent = post("/v1/sites/blog/changes/explain", {{"path", "a.php"}});
    EXPECT_EQ(silent.status, 500) << silent.body;
    EXPECT_EQ(json::parse(silent.body, nullptr, false), (json{{"error", wrote_nothing}}));
    // Counts the closing "done" events in the raw stream by searching on from one place after each
    // hit.
    const auto done_events = [&] {
        const auto out = events_->out();
        std::size_t n = 0;
        const std::string done = R"("type":"assist","site":"blog","kind":"done")";
        for (auto at = out.find(done); at != std::string::npos; at = out.find(done, at + 1)) ++n;
        return n;
    };
    EXPECT_TRUE(eventually([&] { return events_->out().find(R"("type":"assist","site":"blog","kind":"error")") != std::string::npos; },
                           20s))
        << events_->out();
    // Looked at after the "error" has arrived, so the silent explanation is known to be closed.
    // The single "done" is that of the first explanation; a second one would mean that the silent
    // one was closed twice or as a success.
    EXPECT_EQ(done_events(), 1u) << events_->out();
}

// Characters that hide text never reach the user from an explanation, in its pieces or its whole
// text; a piece made only of them is no piece.
TEST_F(Chat, AnExplanationLeavesOutCharactersThatHideText) {
    const auto blog = commit_blog();
    std::ofstream(blog / "a.php") << "<?php\necho 'two';\n";
    // The first answer mixes visible words with U+200B, a zero-width space, and U+202E; the second
    // consists of U+200B and U+2066 alone. After filtering the first reads "It prints two." and
    // the second is empty, which puts it on the path of a model that wrote nothing.
    start_scripted(json::array({{{"content", "It prints\u200b two\u202e."}}, {{"content", "\u200b\u2066"}}}));

    auto explained = post("/v1/sites/blog/changes/explain", {{"path", "a.php"}});
    ASSERT_EQ(explained.status, 200) << explained.body;
    EXPECT_EQ(json::parse(explained.body), (json{{"text", "It prints two."}}));
    // An answer of hidden characters only is no answer.
    auto hidden = post("/v1/sites/blog/changes/explain", {{"path", "a.php"}});
    EXPECT_EQ(hidden.status, 500) << hidden.body;
    EXPECT_EQ(json::parse(hidden.body)["error"],
              "The model wrote nothing. Try again, or choose another model in Settings \u203a Models.");

    std::vector<std::string> pieces;
    ASSERT_TRUE(eventually(
        [&] {
            // The poll may run this lambda many times and each run reads the whole stream again,
            // so the pieces of the run before have to go.
            pieces.clear();
            std::size_t done = 0;
            for (const auto& e : json_lines(events_->out(), "data: ")) {
                if (e.value("type", "") != "assist") continue;
                if (e.value("kind", "") == "delta") pieces.push_back(e["data"]["content"]);
                if (e.value("kind", "") == "done") ++done;
            }
            // One "done" and one "error" mean that both explanations are closed, so no further
            // piece can come. Then a single piece in the list shows that the second explanation
            // sent none.
            return done == 1 && events_->out().find(R"("kind":"error")") != std::string::npos;
        },
        20s))
        << events_->out();
    EXPECT_EQ(pieces, (std::vector<std::string>{"It prints two."}));
}

// A client that drops its explain request drops the explanation: the model is stopped, the site is
// free for the next one at once, and the dropped one sends no closing event.
TEST_F(Chat, AnExplanationEndsWhenItsClientGoesAway) {
    const auto blog = commit_blog();
    std::ofstream(blog / "a.php") << "<?php\necho 'two';\n";
    start_scripted(json::array({{{"content", "Reading it"}, {"hold", true}}, {{"content", "It prints two."}}}));

    // A separate curl process makes the request because it can be killed in the middle, which
    // closes its connection. With --unix-socket the host name in the address isn't used for
    // finding the daemon.
    Child dropped({daemon_->as_daemon_user({"/usr/bin/curl", "-s", "--unix-socket", api_socket(daemon_->home()).string(),
                                             "-X", "POST", "-H", "content-type: application/json", "--data-binary",
                                             R"({"path":"a.php"})", "http://wyveld/v1/sites/blog/changes/explain"}),
                   {}});
    // A piece in the stream proves that the explanation is under way. Killing the client earlier
    // could end the request before the model was ever asked, and the scripted answers would then
    // be off by one.
    ASSERT_TRUE(eventually([&] { return events_->out().find(R"("content":"Reading it")") != std::string::npos; }, 60s))
        << events_->out();
    dropped.signal(SIGKILL);

    Answer next;
    // The daemon may need a moment to notice the closed connection and answers 409 until then. Any
    // other status ends the loop, and next keeps that answer for the checks below.
    ASSERT_TRUE(eventually(
        [&] {
            next = post("/v1/sites/blog/changes/explain", {{"path", "a.php"}});
            return next.status != 409;
        },
        20s))
        << next.body;
    ASSERT_EQ(next.status, 200) << next.body;
    EXPECT_EQ(json::parse(next.body), (json{{"text", "It prints two."}}));
    ASSERT_TRUE(eventually([&] { return events_->out().find(R"("kind":"done")") != std::string::npos; }, 20s)) << events_->out();
    // Read after a "done" has arrived, which must be the second explanation's. A closing event
    // from the dropped one would stand before it in this list.
    std::vector<std::string> closing;
    for (const auto& e : json_lines(events_->out(), "data: "))
        if (e.value("type", "") == "assist" && e.value("kind", "") != "delta") closing.push_back(e["kind"]);
    EXPECT_EQ(closing, (std::vector<std::string>{"done"})) << events_->out();
}

// A dropped draft request ends its draft, so the site takes the next one.
TEST_F(Chat, ADraftEndsWhenItsClientGoesAway) {
    const auto blog = commit_blog();
    std::ofstream(blog / "a.php") << "<?php\necho 'two';\n";
    // A draft describes staged changes, so without this the request would be refused before it
    // reached the model.
    wyvel::testing::shell("GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=" + gitconfig().string() + " git -C " + blog.string() +
                          " add a.php");
    start_scripted(json::array({{{"content", "Print"}, {"hold", true}}, {{"content", "Print two"}}}));

    Child dropped({daemon_->as_daemon_user({"/usr/bin/curl", "-s", "--unix-socket", api_socket(daemon_->home()).string(),
                                             "-X", "POST", "-H", "content-type: application/json", "--data-binary", "{}",
                                             "http://wyveld/v1/sites/blog/changes/draft"}),
                   {}});
    // The helper's log shows that the draft has reached the model, which is holding its answer
    // open when the client is killed.
    ASSERT_TRUE(eventually([&] { return chat_ops().size() == 1; }, 60s));
    dropped.signal(SIGKILL);

    Answer next;
    ASSERT_TRUE(eventually(
        [&] {
            next = post("/v1/sites/blog/changes/draft", json::object());
            return next.status != 409;
        },
        20s))
        << next.body;
    EXPECT_EQ(next.body, R"({"message":"Print two","partial":false})");
}

// A stop while the model writes ends the explanation as "Stopped." with one closing "error"; a
// file with no text changes is refused the same way, after the site's job has begun.
TEST_F(Chat, AStoppedOrBinaryExplanationClosesWithOneError) {
    const auto blog = commit_blog();
    std::ofstream(blog / "a.php") << "<?php\necho 'two';\n";
    std::ofstream(blog / "logo.png", std::ios::binary) << std::string("\x89PNG\0\0\x02", 7);
    // One answer is enough: the binary file is refused without asking the model.
    start_scripted(json::array({{{"content", "Reading it"}, {"hold", true}}}));
    // Gathers what closes a piece of site work, meaning each "assist" event that isn't a "delta".
    // The count grows from 1 to 2 over the test, so two closings for one explanation would show.
    auto closing = [&] {
        std::vector<json> out;
        for (const auto& e : json_lines(events_->out(), "data: "))
            if (e.value("type", "") == "assist" && e.value("kind", "") != "delta") out.push_back(e);
        return out;
    };

    // The request doesn't return until the explanation ends, so it runs on a thread of its own
    // while this one sends the stop. The get() further down then picks up its answer.
    auto held = std::async(std::launch::async, [&] { return post("/v1/sites/blog/changes/explain", {{"path", "a.php"}}); });
    ASSERT_TRUE(eventually([&] { return events_->out().find(R"("content":"Reading it")") != std::string::npos; }, 60s))
        << events_->out();
    EXPECT_EQ(daemon_->call("POST", "/v1/sites/blog/changes/assist/stop").body, R"({"ok":true})");
    auto stopped = held.get();
    EXPECT_EQ(stopped.status, 409);
    EXPECT_EQ(stopped.body, json({{"error", "Stopped."}}).dump());
    ASSERT_TRUE(eventually([&] { return closing().size() == 1; }, 20s)) << events_->out();
    EXPECT_EQ(closing()[0], (json{{"type", "assist"}, {"site", "blog"}, {"kind", "error"}, {"data", {{"message", "Stopped."}}}}));

    auto binary = post("/v1/sites/blog/changes/explain", {{"path", "logo.png"}});
    EXPECT_EQ(binary.status, 409);
    EXPECT_EQ(binary.body, json({{"error", "This file has no text changes to explain."}}).dump());
    ASSERT_TRUE(eventually([&] { return closing().size() == 2; }, 20s)) << events_->out();
    EXPECT_EQ(closing()[1]["data"]["message"], "This file has no text changes to explain.");
}

// The model answers slowly, a piece at a time: the file and the user move on meanwhile.
TEST_F(Chat, AReviewTheFileOutrunsStoresNothingAndOneRunsPerFile) {
    const auto blog = commit_blog();
    const std::string added = "<?php\necho 'one';\necho $_GET['name'];\n";
    std::ofstream(blog / "a.php") << added;
    // The helper gives the same reply to each request and pauses 700 ms between pieces, which
    // leaves time to change, remove or cancel while a review is running.
    start({{"WYVEL_LLM_COMMAND", (fs::path(E2E_SOURCE_DIR) / "../fakes/fake_wyvel_llm").string()},
           {"WYVEL_FAKE_LLM_LOG", log().string()},
           {"WYVEL_FAKE_LLM_REPLY", R"({"comments": [{"line": 3, "comment": "Escape the name."}]})"},
           {"WYVEL_FAKE_LLM_DELAY_MS", "700"}});
    const auto review = [&] {
        return std::async(std::launch::async, [&] { return post("/v1/sites/blog/changes/review", {{"path", "a.php"}}); });
    };
    // Takes the total of requests so far, so the three reviews wait for 1, 2 and 3. The second
    // review of the same file is refused without a request, otherwise the wait for 2 would be over
    // too early.
    const auto answering = [&](std::size_t reviews) {
        return eventually([&] { return chat_ops().size() >= reviews; }, 30s);
    };

    auto edited = review();
    ASSERT_TRUE(answering(1));
    auto twice = post("/v1/sites/blog/changes/review", {{"path", "a.php"}});
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.body, json({{"error", "a.php is being reviewed already."}}).dump());
    std::ofstream(blog / "a.php") << "<?php\necho 'one';\necho htmlspecialchars($_GET['name']);\n";
    auto changed = edited.get();
    EXPECT_EQ(changed.status, 400);
    EXPECT_EQ(changed.body, json({{"error", "a.php changed during the review. Review it again."}}).dump());

    // Puts back the text the reply was made for, so that the next case differs from a good review
    // in the removal alone.
    std::ofstream(blog / "a.php") << added;
    auto removed = review();
    ASSERT_TRUE(answering(2));
    fs::remove(blog / "a.php");
    auto gone = removed.get();
    EXPECT_EQ(gone.status, 400);
    EXPECT_EQ(gone.body, json({{"error", "Quenlo couldn't read a.php after the review, so its earlier suggestions stay. "
                                         "Check the file is still there, then review again."}})
                             .dump());

    std::ofstream(blog / "a.php") << added;
    auto stopped = review();
    ASSERT_TRUE(answering(3));
    // The stop names the file it is for: without it nothing is stopped.
    auto unnamed = daemon_->call("POST", "/v1/sites/blog/changes/review/cancel", "[]");
    // The body is an array where an object is expected, which is a 422 from reading the body and
    // stops nothing. The review is still running afterwards, as the cancel with a path shows.
    EXPECT_EQ(unnamed.status, 422);
    EXPECT_NE(unnamed.body.find("invalid type: sequence, expected struct ReviewCancelBody"), std::string::npos)
        << unnamed.body;
    EXPECT_EQ(post("/v1/sites/blog/changes/review/cancel", {{"path", "a.php"}}).body, R"({"ok":true})");
    auto cancelled = stopped.get();
    // A cancelled review is no error: it answers with an empty list. The stored comments are empty
    // too, so none of the three disturbed reviews left anything behind.
    EXPECT_EQ(cancelled.status, 200);
    EXPECT_EQ(cancelled.body, "[]");
    EXPECT_EQ(daemon_->call("GET", "/v1/sites/blog/changes/comments").body, "[]");

    // Unhindered, the same answer is stored.
    auto kept = post("/v1/sites/blog/changes/review", {{"path", "a.php"}});
    ASSERT_EQ(kept.status, 200) << kept.body;
    ASSERT_EQ(json::parse(kept.body).size(), 1u) << kept.body;
    EXPECT_EQ(json::parse(kept.body)[0]["body"], "Escape the name.");
}

// The check answers 200 even when the work can't be done: ready is false and reason says why, in
// the words the work itself would be refused with. Other statuses are kept for requests that name
// nothing usable, such as an unknown site.
TEST_F(Chat, TheCheckSaysWhetherExplainOrADraftCanRunAndHowLargeItIs) {
    const auto blog = commit_blog();
    std::ofstream(blog / "a.php") << "<?php\necho 'one';\necho 'two';\n";
    std::ofstream(blog / "logo.png", std::ios::binary) << std::string("\x89PNG\0\0\x02", 7);
    start_scripted(json::array());
    const std::string check = "/v1/sites/blog/changes/assist/check";
    const std::string model = "tiny";

    // Without a path the check is about a draft. a.php is changed but not staged, so there is
    // nothing to describe yet.
    auto draft_check = post(check, json::object());
    ASSERT_EQ(draft_check.status, 200) << draft_check.body;
    EXPECT_EQ(draft_check.body, json({{"budget", nullptr}, {"model", model}, {"ready", false},
                                      {"reason", "Nothing is staged. Stage the files to describe first."}})
                                    .dump());

    auto whole = post(check, {{"path", "a.php"}});
    ASSERT_EQ(whole.status, 200) << whole.body;
    // The number of tokens is an estimate and stays out of the comparison; the test checks the
    // text before it and the text after it.
    EXPECT_TRUE(whole.body.starts_with(R"({"budget":{"estimatedTokens":)")) << whole.body;
    EXPECT_NE(whole.body.find(R"("fits":true,"limit":30720},"model":"tiny","ready":true,"reason":null})"),
              std::string::npos) << whole.body;

    const std::pair<json, std::string> refused[] = {
        {{{"path", "a.php"}, {"selection", {{"start", 1}, {"end", 2}}}},
         "The selected lines have no changes. Select changed lines to explain them."},
        {{{"path", "logo.png"}}, "This file has no text changes to explain."},
    };
    for (const auto& [body, reason] : refused) {
        auto answer = post(check, body);
        EXPECT_EQ(answer.status, 200) << body.dump();
        EXPECT_EQ(json::parse(answer.body), (json{{"budget", nullptr}, {"model", model}, {"ready", false}, {"reason", reason}}))
            << body.dump();
    }
    EXPECT_NE(post(check, {{"path", "a.php"}, {"selection", {{"start", 3}, {"end", 3}}}}).body.find(R"("ready":true)"),
              std::string::npos);
    // index.html was committed and not touched since, so it isn't among the changed files.
    EXPECT_EQ(post(check, {{"path", "index.html"}}).status, 404);
    auto no_site = post("/v1/sites/nope/changes/assist/check", json::object());
    EXPECT_EQ(no_site.status, 404);
    EXPECT_EQ(no_site.body, json({{"error", "There's no site called nope"}}).dump());
    EXPECT_EQ(daemon_->call("POST", check, "[1]").status, 422);
    // The check never asks the model.
    EXPECT_TRUE(chat_ops().empty());
}

// A selection is judged and sent as the diff's own lines: a context line that reads like a change
// is no change.
TEST_F(Chat, AnExplainedSelectionIsTheDiffsOwnLinesAndNeedsAChange) {
    const auto folder = work_.path() / "Sites" / "blog";
    fs::create_directories(folder);
    std::ofstream(folder / "b.php") << "<?php\n$a = $b + $c;\n$d = 1;\n";
    const auto blog = commit_blog();
    std::ofstream(blog / "b.php") << "<?php\n$a = $b + $c;\n$d = 2;\n";
    start_scripted(json::array({{{"content", "It sets d."}}}));

    auto context_only = post("/v1/sites/blog/changes/assist/check", {{"path", "b.php"}, {"selection", {{"start", 2}, {"end", 2}}}});
    ASSERT_EQ(context_only.status, 200) << context_only.body;
    EXPECT_EQ(json::parse(context_only.body)["reason"], "The selected lines have no changes. Select changed lines to explain them.")
        << context_only.body;

    auto explained = post("/v1/sites/blog/changes/explain", {{"path", "b.php"}, {"selection", {{"start", 3}, {"end", 3}}}});
    ASSERT_EQ(explained.status, 200) << explained.body;
    EXPECT_EQ(chat_ops().back()["request"]["messages"][1]["content"],
              "File: b.php\nLines 3\u20133\n\n<diff>\n@@ -3,1 +3,1 @@\n-$d = 1;\n+$d = 2;\n\n</diff>");
}

// Takes the draft through its cases in one daemon: nothing staged, a good message, an empty one, a
// stop, and more text than fits. The number of requests so far is used to tell when the third is
// running.
TEST_F(Chat, ADraftDescribesWhatIsStagedOneAtATimeAndStops) {
    const auto blog = commit_blog();
    const std::string git = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=" + gitconfig().string() + " git -C " + blog.string() + " ";
    // The wrapping is part of the test. The code fence around "Add the name" is taken off, a lone
    // fence leaves nothing and counts as an empty answer, and the label and quotes around "Add two
    // large files" go as well.
    start_scripted(json::array({
        {{"content", "```\nAdd the name\n```"}},
        {{"content", "```"}},
        {{"content", "Adding"}, {"hold", true}},
        {{"content", "Commit message: \"Add two large files\""}},
    }));
    const std::string draft = "/v1/sites/blog/changes/draft";

    auto nothing = post(draft, json::object());
    EXPECT_EQ(nothing.status, 409);
    EXPECT_EQ(nothing.body, json({{"error", "Nothing is staged. Stage the files to describe first."}}).dump());

    std::ofstream(blog / "a.php") << "<?php\necho $_GET['name'];\n";
    wyvel::testing::shell(git + "add a.php");
    auto drafted = post(draft, json::object());
    ASSERT_EQ(drafted.status, 200) << drafted.body;
    EXPECT_EQ(drafted.body, R"({"message":"Add the name","partial":false})");
    auto op = chat_ops().back();
    EXPECT_EQ(op["maxTokens"], 160);
    EXPECT_EQ(op["sampling"], (json{{"seed", 0}, {"temperature", 0.2}, {"topK", 20}, {"topP", 0.8}}));
    const auto asked = op["request"]["messages"][1]["content"].get<std::string>();
    EXPECT_TRUE(asked.starts_with("<staged>\ndiff --git a/a.php b/a.php\n")) << asked;
    EXPECT_NE(asked.find("+echo $_GET['name'];\n"), std::string::npos) << asked;

    auto empty = post(draft, json::object());
    EXPECT_EQ(empty.status, 500);
    EXPECT_EQ(empty.body, json({{"error", "The model wrote nothing. Try again, or choose another model in Settings "
                                          "\xe2\x80\xba Models."}})
                              .dump());

    // While one draft runs the site's other model work waits its turn; a stop ends it.
    auto held = std::async(std::launch::async, [&] { return post(draft, json::object()); });
    // The two drafts before this one make 2 requests, so the third entry is the held one. The
    // refusals that follow don't reach the model and leave the count alone.
    ASSERT_TRUE(eventually([&] { return chat_ops().size() == 3; }, 30s));
    const std::string busy = json({{"error", "Quenlo's model is already working on this site's changes. Stop it or wait "
                                             "for it to finish."}})
                                 .dump();
    EXPECT_EQ(post(draft, json::object()).body, busy);
    EXPECT_EQ(post("/v1/sites/blog/changes/explain", {{"path", "a.php"}}).body, busy);
    // Stopping a site that doesn't exist is answered with ok and has no effect on blog, whose
    // draft is still there for the next stop to end.
    EXPECT_EQ(daemon_->call("POST", "/v1/sites/nope/changes/assist/stop").body, R"({"ok":true})");
    EXPECT_EQ(daemon_->call("POST", "/v1/sites/blog/changes/assist/stop").body, R"({"ok":true})");
    auto stopped = held.get();
    EXPECT_EQ(stopped.status, 409);
    EXPECT_EQ(stopped.body, json({{"error", "Stopped."}}).dump());

    // More than the model reads at once: the summary and the first file that fits.
    std::ofstream(blog / "big1.txt") << std::string(50000, 'x') << "\n";
    // Two files of 50000 characters don't fit together. The request then begins with the summary
    // of the staged files instead of the diff, holds big1.txt and leaves out big2.txt, and the
    // answer says partial so that the user knows.
    std::ofstream(blog / "big2.txt") << std::string(50000, 'y') << "\n";
    wyvel::testing::shell(git + "add big1.txt big2.txt");
    auto partial = post(draft, json::object());
    ASSERT_EQ(partial.status, 200) << partial.body;
    EXPECT_EQ(partial.body, R"({"message":"Add two large files","partial":true})");
    const auto cut = chat_ops().back()["request"]["messages"][1]["content"].get<std::string>();
    EXPECT_TRUE(cut.starts_with("<staged>\n a.php    |")) << cut.substr(0, 80);
    EXPECT_NE(cut.find("diff --git a/big1.txt b/big1.txt"), std::string::npos);
    EXPECT_EQ(cut.find("diff --git a/big2.txt"), std::string::npos);
}

// The model may write in the workspace and just to the files named in the request. The test tries
// a protected file, a link that leads outside, a good hand-over, and two folders that have taken
// the workspace's place; one request in the log at the end shows that the refused ones never got
// to the model.
TEST_F(Chat, AHandOverWritesItsFileInTheWorkspaceAndNothingOutsideIt) {
    commit_blog();
    const std::string answer = R"({"files":[{"path":"a.php","content":"<?php\necho 'two';\n"}],"notes":"One is now two."})";
    start_scripted(json::array({{{"content", answer}}}));
    const auto name = add_workspace();
    ASSERT_FALSE(name.empty());
    const auto folder = workspace_folder();
    const auto delegate = "/v1/workspaces/" + name + "/delegate";

    auto toml = post(delegate, {{"task", "t"}, {"write", {"WYVEL.toml"}}});
    EXPECT_EQ(toml.status, 400);
    EXPECT_EQ(toml.body, json({{"error", "WYVEL.toml decides what Quenlo runs for the site, so the model doesn't write it. "
                                         "Change it yourself."}})
                             .dump());
    std::ofstream(work_.path() / "outside.txt") << "mine\n";
    // The link sits inside the workspace and points outside it. Checking the name alone would let
    // it through, and writing to it would change outside.txt, whose content is compared
    // afterwards.
    fs::create_symlink(work_.path() / "outside.txt", folder / "out.txt");
    auto linked = post(delegate, {{"task", "t"}, {"write", {"out.txt"}}});
    EXPECT_EQ(linked.status, 409) << linked.body;
    EXPECT_NE(linked.body.find("goes through a link"), std::string::npos) << linked.body;
    EXPECT_EQ(wyvel::testing::file_bytes(work_.path() / "outside.txt"), "mine\n");

    auto started = post(delegate, {{"task", "Make it say two."}, {"write", {"a.php"}}});
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = json::parse(started.body)["id"];
    json record;
    // Waits for the record to leave its three unfinished states instead of waiting for "done". A
    // hand-over that fails then ends the wait at once, and the check below prints its record.
    ASSERT_TRUE(eventually([&] {
        record = json::parse(daemon_->call("GET", "/v1/local-work/" + id).body);
        return record["state"] != "waiting" && record["state"] != "writing" && record["state"] != "saving";
    }, 60s));
    EXPECT_EQ(record["state"], "done") << record.dump();
    EXPECT_EQ(record["notes"], "One is now two.");
    EXPECT_EQ(record["files"][0], (json{{"created", false}, {"lines", 2}, {"linesBefore", 2}, {"path", "a.php"}, {"unchanged", false}}));
    EXPECT_EQ(wyvel::testing::file_bytes(folder / "a.php"), "<?php\necho 'two';\n");
    // The workspace has its own checkout, so blog's own a.php must still say 'one' after the model
    // has written 'two'.
    EXPECT_EQ(wyvel::testing::file_bytes(work_.path() / "Sites" / "blog" / "a.php"), "<?php\necho 'one';\n");
    const auto sent = chat_ops().back()["request"];
    // The schema lists the permitted paths as an enum, so the model's answer can't name another
    // file.
    EXPECT_EQ(sent["json_schema"]["properties"]["files"]["items"]["properties"]["path"]["enum"], json::array({"a.php"}));
    EXPECT_EQ(chat_ops().back()["room"], "fit");
    EXPECT_NEAR(chat_ops().back()["sampling"]["temperature"].get<double>(), 0.2, 1e-6);

    // Whatever takes the workspace's place, another worktree of the repository or a folder that
    // only claims to be one, the model is never started on it.
    fs::rename(folder, work_.path() / "moved");
    const std::string git = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=" + gitconfig().string() + " git -C " +
                            (work_.path() / "Sites" / "blog").string() + " ";
    const auto elsewhere = work_.path() / "elsewhere";
    wyvel::testing::shell(git + "worktree add -q -b other " + elsewhere.string());
    fs::rename(elsewhere, folder);
    const auto other = wyvel::testing::file_bytes(folder / "a.php");
    const std::string pretender = (work_.path() / "pretender").string();
    fs::create_directories(pretender);
    std::ofstream(pretender + "/.git") << "gitdir: " << (work_.path() / "nowhere").string() << "\n";
    std::ofstream(pretender + "/a.php") << "<?php\n";
    // The empty string stands for the first round, in which the other worktree is already in place
    // from the rename above. The second round swaps in the pretender.
    for (const std::string& stand_in : {std::string(), pretender}) {
        if (!stand_in.empty()) {
            fs::remove_all(folder);
            fs::rename(stand_in, folder);
        }
        auto refused = post(delegate, {{"task", "Make it say three."}, {"write", {"a.php"}}});
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_NE(refused.body.find(name + "'s folder isn't the one Quenlo made for it ("), std::string::npos) << refused.body;
        EXPECT_NE(refused.body.find("), so the model doesn't write there. Remove it with remove_workspace and make it again."),
                  std::string::npos)
            << refused.body;
    }
    EXPECT_EQ(wyvel::testing::file_bytes(folder / "a.php"), "<?php\n");
    EXPECT_EQ(other, "<?php\necho 'one';\n");
    EXPECT_EQ(chat_ops().size(), 1u);
}

// The hand-over's answer is cut off in the middle of its JSON and held open, so it stays in the
// state "writing" until the test stops it. Until then neither a merge nor a removal may touch the
// folder.
TEST_F(Chat, AWorkspaceIsNeitherMergedNorRemovedWhileAHandOverWritesInIt) {
    commit_blog();
    start_scripted(json::array({{{"content", R"({"files":[{"path":"a.php","content":"<?php)"}, {"hold", true}}}));
    const auto name = add_workspace();
    ASSERT_FALSE(name.empty());
    const auto no_such = [](const std::string& id) {
        return json({{"error", "There's no handed-over work " + id +
                                   ". local_work lists what Quenlo has kept since it started."}})
            .dump();
    };
    EXPECT_EQ(daemon_->call("GET", "/v1/local-work").body, "[]");
    // The id has the right form but belongs to no work, and both reading and stopping it give the
    // same 404.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/v1/local-work/0123456789ab"}, {"POST", "/v1/local-work/0123456789ab/stop"}}) {
        auto unknown = daemon_->call(method, path);
        EXPECT_EQ(unknown.status, 404) << path;
        EXPECT_EQ(unknown.body, no_such("0123456789ab")) << path;
    }

    auto started = post("/v1/workspaces/" + name + "/delegate", {{"task", "Make it say two."}, {"write", {"a.php"}}});
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = json::parse(started.body)["id"];
    auto state_of = [&] { return json::parse(daemon_->call("GET", "/v1/local-work/" + id).body).value("state", ""); };
    ASSERT_TRUE(eventually([&] { return state_of() == "writing"; }, 60s)) << state_of();
    const auto busy = [&](const std::string& action) {
        return json({{"error", "The local model is writing in " + name + ", so it can't be " + action +
                                   " yet. Wait for it with local_work, or stop it with stop_local_work."}})
            .dump();
    };
    auto merge = post("/v1/workspaces/" + name + "/merge", json::object());
    EXPECT_EQ(merge.status, 400);
    EXPECT_EQ(merge.body, busy("merged"));
    // Even with force the removal is refused, as it would take the folder away from under the
    // writer. The job still says "done" from the add and the files are there, so no removal was
    // begun.
    auto remove = post("/v1/workspaces/" + name + "/remove", {{"force", true}});
    EXPECT_EQ(remove.status, 400);
    EXPECT_EQ(remove.body, busy("removed"));
    EXPECT_EQ(workspace_job(name), "done");
    EXPECT_TRUE(fs::exists(workspace_folder() / "a.php"));

    // The list keeps the record's order; one record comes in name order. A running one has no end yet.
    auto keys = [](const nlohmann::ordered_json& record) {
        std::vector<std::string> out;
        for (auto it = record.begin(); it != record.end(); ++it) out.push_back(it.key());
        return out;
    };
    // ordered_json keeps the keys as they came, whereas plain json sorts them and would hide the
    // difference between the list's order and that of a single record.
    const auto listed = nlohmann::ordered_json::parse(daemon_->call("GET", "/v1/local-work").body);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(keys(listed[0]), (std::vector<std::string>{"id", "workspace", "site", "task", "read", "write", "model", "state",
                                                          "writtenChars", "files", "startedMs"}));
    const auto one = nlohmann::ordered_json::parse(daemon_->call("GET", "/v1/local-work/" + id).body);
    EXPECT_EQ(keys(one), (std::vector<std::string>{"files", "id", "model", "read", "site", "startedMs", "state", "task",
                                                    "workspace", "write", "writtenChars"}));

    ASSERT_EQ(post("/v1/local-work/" + id + "/stop", json::object()).status, 200);
    ASSERT_TRUE(eventually([&] { return state_of() == "stopped"; }, 60s)) << state_of();
    // A second stop is an error rather than ok, unlike the stop of a site's model work. The record
    // now has endedMs and error, which the running one lacked.
    auto again = post("/v1/local-work/" + id + "/stop", json::object());
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, json({{"error", id + " has already ended, so there's nothing to stop."}}).dump());
    const auto ended = nlohmann::ordered_json::parse(daemon_->call("GET", "/v1/local-work/" + id).body);
    EXPECT_EQ(keys(ended), (std::vector<std::string>{"endedMs", "error", "files", "id", "model", "read", "site", "startedMs",
                                                      "state", "task", "workspace", "write", "writtenChars"}));

    // Ended, it no longer holds the workspace: the merge goes on to its own checks, the removal runs.
    auto nothing = post("/v1/workspaces/" + name + "/merge", json::object());
    // The merge is still refused, but for its own reason: the model wrote nothing that was
    // committed, so the branch has nothing to merge. That shows the hold on the workspace is gone.
    EXPECT_EQ(nothing.status, 400);
    EXPECT_EQ(nothing.body, json({{"error", "fix-x has no commits that main doesn't have."}}).dump());
    auto removed = post("/v1/workspaces/" + name + "/remove", {{"force", true}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    // The job's "done" may still be the one from the add, so the folder has to be gone as well
    // before the removal counts as finished.
    ASSERT_TRUE(eventually([&] { return workspace_job(name) == "done" && !fs::exists(workspace_folder()); }, 60s))
        << workspace_job(name);
}

// Starts with no model chosen and with a list that lacks the recommended one. Chat, check and
// draft have to explain this in the same sentence.
TEST_F(Chat, WithoutAUsableModelTheAnswerSaysWhereToChooseOne) {
    start({{"WYVEL_LLM_COMMAND", (fs::path(E2E_SOURCE_DIR) / "../fakes/fake_wyvel_llm").string()}}, false);
    kit_->publish(false);
    // The list was published after the daemon started, so it has to be fetched again before the
    // chat.
    ASSERT_EQ(daemon_->call("POST", "/v1/ai/models/refresh").status, 200);
    const auto id = start_chat({{"text", "hi"}});
    ASSERT_TRUE(wait_ended(id, 1));
    // Nothing chosen falls back on the recommended model, which this list doesn't have.
    EXPECT_EQ(events(id).back()["kind"], "error");
    EXPECT_EQ(events(id).back()["data"], (json{{"message", "qwen3.5-4b isn't in Quenlo's list of models any more. Choose "
                                                           "another in Settings \xe2\x80\xba Models."}}));
    EXPECT_EQ(chat(id)["running"], false);

    // The sentence is taken from the chat's error and compared with the other two. Nothing is
    // staged in blog either, so getting this sentence instead of the one about staging shows that
    // the model is looked at first.
    const std::string sentence = events(id).back()["data"]["message"];
    auto check = post("/v1/sites/blog/changes/assist/check", json::object());
    EXPECT_EQ(check.body, json({{"budget", nullptr}, {"model", nullptr}, {"ready", false}, {"reason", sentence}}).dump());
    auto draft = post("/v1/sites/blog/changes/draft", json::object());
    EXPECT_EQ(draft.status, 409);
    EXPECT_EQ(draft.body, json({{"error", sentence}}).dump());
}

#ifdef WYVEL_LLM_PATH
// A model of several MiB on the real helper: the schemas the review and the hand-over send hold
// its answers, so random weights still give a review's comments and files the workspace takes.
TEST_F(Chat, TheRealHelperAnswersAReviewAndAHandOverInTheirSchemas) {
    // Replaces the kit from SetUp, which has to happen before start because the daemon gets its
    // environment from the kit.
    kit_.emplace(work_.path() / "several", "--embd 256 --layers 4 --ff 512");
    // 8u << 20 is 8388608 bytes, or 8 MiB, so this checks that the options really gave the larger
    // model.
    ASSERT_GT(kit_->model_size(), 8u << 20);
    const auto blog = commit_blog();
    std::ofstream(blog / "a.php") << "<?php\necho 'one';\necho $_GET['x'];\n";
    start({{"WYVEL_LLM_COMMAND", WYVEL_LLM_PATH}});

    auto reviewed = post("/v1/sites/blog/changes/review", {{"path", "a.php"}});
    ASSERT_EQ(reviewed.status, 200) << reviewed.body;
    for (const auto& comment : json::parse(reviewed.body)) EXPECT_EQ(comment["line"], 3) << comment.dump();

    const auto name = add_workspace();
    ASSERT_FALSE(name.empty());
    auto started = post("/v1/workspaces/" + name + "/delegate", {{"task", "Make it say two."}, {"write", {"a.php"}}});
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id = json::parse(started.body)["id"];
    json record;
    ASSERT_TRUE(eventually([&] {
        record = json::parse(daemon_->call("GET", "/v1/local-work/" + id).body);
        return record["state"] == "done" || record["state"] == "failed" || record["state"] == "stopped";
    }, 240s));
    // A random model may leave the file out and only write notes; whatever it wrote stays in the workspace.
    ASSERT_EQ(record["state"], "done") << record.dump();
    EXPECT_EQ(wyvel::testing::file_bytes(blog / "a.php"), "<?php\necho 'one';\necho $_GET['x'];\n");
    // The new worktree holds the committed a.php without the edit above, so a file the model wrote
    // is compared with the committed text.
    if (!record["files"].empty()) {
        EXPECT_EQ(record["files"][0]["path"], "a.php");
        EXPECT_NE(wyvel::testing::file_bytes(workspace_folder() / "a.php"), "<?php\necho 'one';\n");
    }
}

// Random weights give no predictable words, so the test looks at the shape: the answer ends well
// and an assistant message is stored after the user's. The limit of 240 s allows for the real
// model's speed.
TEST_F(Chat, TheRealHelperStreamsATurnToItsEnd) {
    start({{"WYVEL_LLM_COMMAND", WYVEL_LLM_PATH}});
    const auto id = start_chat({{"text", "hi"}});
    ASSERT_TRUE(wait_ended(id, 1, 240s));
    auto all = events(id);
    EXPECT_EQ(all.back()["kind"], "done") << all.back().dump();
    auto stored = chat(id)["messages"];
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored[1]["role"], "assistant");
}
#endif

// A stop the daemon refuses leaves the answer going on unasked for: the command ends with the
// daemon's words instead of waiting for an end that needn't come. Only a stand-in refuses a stop.
TEST(ChatStop, AStopTheDaemonRefusesEndsTheAnswerWithItsWords) {
    TempFolder home;
    SocketStandIn daemon(home.path(), [](int connection, const std::string& request, const std::atomic<bool>& stopping) {
        if (request.starts_with("POST /v1/ai/chats/c1/stop ")) {
            answer_json(connection, "500 Internal Server Error", R"({"error":"Quenlo couldn't stop that answer."})");
        } else if (request.starts_with("POST /v1/ai/chats ")) {
            answer_json(connection, "200 OK", R"({"id":"c1"})");
        } else if (request.starts_with("GET /v1/events ")) {
            write_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
                                  "data: {\"type\":\"chat\",\"chat\":\"c1\",\"kind\":\"delta\",\"data\":{\"content\":\"Partly\"}}\n\n");
            // The answer goes on and on: nothing more, and no end.
            for (int i = 0; i < 1200 && !stopping; ++i) std::this_thread::sleep_for(50ms);
        } else {
            answer_json(connection, "404 Not Found", "");
        }
    });
    Child chat({{WYVEL_PATH, "ai", "chat", "why is shop slow?"}, {{"WYVEL_HOME", home.path().string()}}});
    // The first piece is shown once the command watches for Ctrl-C.
    ASSERT_TRUE(chat.wait_for_output("Partly", 30s)) << chat.err();
    chat.signal(SIGINT);
    // The limit of 30 s is half the time the stream stays open, so the command can't pass by
    // waiting for the stream to close. The status is 1, a failure, and not the 130 of an
    // interrupt.
    EXPECT_EQ(chat.wait(30s), 1) << chat.err();
    EXPECT_EQ(chat.err(), "Quenlo couldn't stop that answer.\n");
    const auto requests = daemon.requests();
    // Exactly one stop was sent, so the command didn't keep trying after the refusal.
    EXPECT_EQ(std::ranges::count(requests, "POST /v1/ai/chats/c1/stop HTTP/1.1"), 1) << fmt::format("{}", fmt::join(requests, "\n"));
}

} // namespace
} // namespace wyvel::e2e
