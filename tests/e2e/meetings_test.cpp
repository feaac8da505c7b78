// Meeting notes through the real daemon: a scripted voice helper on its websocket, the meetings
// store, exports, summaries on the local model and `wyvel meetings`.
#include "tests/support/eventually.hpp"
#include "tests/support/model_kit.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// The path climbs out of E2E_SOURCE_DIR with "..", so the script is found next to the test sources
// whatever folder the tests are run from.
const fs::path helper_script = fs::path(E2E_SOURCE_DIR) / "../support/voice_helper.py";

// Builds one scripted step that sends a stretch of transcript lasting two seconds. Callers pass
// "@meeting" instead of an id because a helper's steps are fixed before the daemon has made the
// meeting; the text still turns up under the id that take_notes answers.
std::string segment(const std::string& meeting, const std::string& speaker, std::uint64_t start, const std::string& text) {
    return "send:" + json{{"type", "segment"}, {"meeting", meeting}, {"speaker", speaker}, {"startMs", start},
                          {"endMs", start + 2000}, {"text", text}}
                         .dump();
}

// Fixture for the tests below. A test starts its daemon itself, because settings and environment
// have to be chosen first; it then plays the voice helper through helper() and watches the result
// over HTTP. The daemon works on its own, so tests poll with eventually() for a state before they
// check the details that depend on it.
class Meetings : public ::testing::Test {
protected:
    // The daemon counts as started once it reports healthy. The function returns void because
    // ASSERT macros leave through a bare return. Everything else in the fixture reads `daemon`, so
    // this, or an emplace by hand, has to come first.
    void start(std::map<std::string, std::optional<std::string>> env = {}, std::optional<std::string> config = {}) {
        daemon.emplace(DaemonOptions{.env = std::move(env), .config = std::move(config)});
        ASSERT_TRUE(daemon->healthy());
    }

    // Runs the script with the daemon's socket and the steps as its arguments, so the steps can't
    // change once it runs. The caller owns the process: resetting the pointer is how tests make a
    // helper vanish in the middle of a recording.
    std::unique_ptr<Child> helper(std::vector<std::string> steps) const {
        std::vector<std::string> argv{"/usr/bin/python3", helper_script.string(), daemon->socket().string()};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::make_unique<Child>(ChildOptions{std::move(argv), {}});
    }

    // The messages a helper received, in order.
    static std::vector<std::string> received(const Child& child) {
        // Picks the lines that start with "< " out of the script's output and drops those two
        // characters, so the line < {"type":"end"} yields {"type":"end"}. On a helper that still
        // runs this is what has been printed so far, which is why callers poll or check the size
        // before they index.
        std::vector<std::string> out;
        std::istringstream lines(child.out());
        std::string line;
        while (std::getline(lines, line))
            if (line.starts_with("< ")) out.push_back(line.substr(2));
        return out;
    }

    // Parses without looking at the status, so an answer that isn't JSON throws here. get() below
    // parses without throwing and reports the bad status and body instead.
    json state() const { return json::parse(daemon->call("GET", "/v1/state").body); }
    // For paths that must answer 200. A poll through it fails the test on a single other status,
    // even when a later poll would succeed, so expected refusals go through daemon->call.
    json get(const std::string& path) const {
        auto answer = daemon->call("GET", path);
        EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
        return json::parse(answer.body, nullptr, false);
    }
    // Flips the setting at run time, for tests that start with notes off; the others turn it on in
    // their config text.
    void set_meetings(bool on) const {
        auto set = daemon->call("POST", "/v1/ai/settings", json{{"meetings", on}}.dump());
        ASSERT_EQ(set.status, 200) << set.body;
    }
    void go(const std::string& name) const { std::ofstream(work.path() / name) << "go"; }
    std::string flag(const std::string& name) const { return "wait:" + (work.path() / name).string(); }

    // Starts notes with a connected helper and answers the meeting's id.
    std::string take_notes(const std::string& body = R"({"action":"takeNotes"})") const {
        // The body may also name a title or the call it answers. The daemon must already have a
        // linked helper, since it refuses to start notes without one.
        auto taken = daemon->call("POST", "/v1/meetings/notes", body);
        EXPECT_EQ(taken.status, 200) << taken.body;
        return json::parse(taken.body).value("id", "");
    }

    // A meeting whose transcript is `count` segments of the far side saying `text`, ended by its
    // helper going away.
    std::string recorded_meeting(const std::string& text, std::size_t count = 1) {
        // The steps fix the order: the configuration arrives, then the request for notes, and then
        // the segments go out. The closing "read" keeps the helper connected after its last
        // segment, so the recording ends when this function decides.
        std::vector<std::string> steps{"expect:config", "expect:notes"};
        // Starting at 725000 ms puts the first segment at 725 s, which is 12 min 5 s, the [12:05]
        // that later tests look for. Starts are 3000 ms apart and a segment lasts 2000 ms, so they
        // don't overlap.
        for (std::size_t i = 0; i < count; ++i) steps.push_back(segment("@meeting", "them", 725'000 + i * 3000, text));
        steps.push_back("read");
        auto voice = helper(std::move(steps));
        // Notes are refused while the helper is still connecting, so the request has to wait for
        // the link.
        EXPECT_TRUE(eventually([&] { return state()["voice"].value("connected", false); }, 30s)) << voice->out();
        const std::string id = take_notes();
        // Waits for the full count before the helper is dropped; ending it sooner could cut off
        // segments still on their way.
        EXPECT_TRUE(eventually([&] { return get("/v1/meetings/" + id)["segments"].size() == count; }, 60s)) << voice->out();
        voice.reset();
        // The daemon notices the lost link in its own time. Once endedMs is stored the meeting is
        // over and its summary can be followed.
        EXPECT_TRUE(eventually([&] { return get("/v1/meetings/" + id).contains("endedMs"); }, 30s));
        return id;
    }

    // Answers an empty object while the meeting has no notes yet, so polls can ask for "state"
    // with a default from the very start.
    json notes_of(const std::string& id) const { return get("/v1/meetings/" + id).value("notes", json::object()); }

    // The daemon's variables for the scripted model helper answering `reply`, logging what it is asked
    // to asked.log.
    std::map<std::string, std::optional<std::string>> fake_model(const ModelKit& kit, const std::string& reply) const {
        // Starts from the kit's variables, which the daemon needs for the model, and then swaps in
        // the scripted command. Tests read asked.log afterwards to see which requests reached the
        // model.
        auto env = kit.daemon_env();
        env["WYVEL_LLM_COMMAND"] = (fs::path(E2E_SOURCE_DIR) / "../fakes/fake_wyvel_llm").string();
        env["WYVEL_FAKE_LLM_REPLY"] = reply;
        env["WYVEL_FAKE_LLM_LOG"] = (work.path() / "asked.log").string();
        return env;
    }

    // Runs the real command against this test's daemon by pointing WYVEL_HOME at its home. The
    // working folder is `work`, so a relative output name such as notes.md lands there.
    ChildRun wyvel(std::vector<std::string> args) const {
        args.insert(args.begin(), WYVEL_PATH);
        return run_child({std::move(args), {{"WYVEL_HOME", daemon->home().string()}, {"CLAUDECODE", std::nullopt}}, work.path()},
                         60s);
    }

    // Declared before `daemon` so that it is destroyed after it: the folder has to outlive a
    // daemon whose home, model kit or log may lie inside.
    TempFolder work;
    // Optional because a test builds it after preparing its environment, and because the restart
    // test destroys one daemon and puts another in its place.
    std::optional<TestDaemon> daemon;
};

// Walks one meeting from refusal to export. Starting notes has to pass two gates, the setting and
// a connected helper, and each is tried shut before the recording begins.
TEST_F(Meetings, NotesFromAScriptedHelperBecomeAStoredMeetingAndItsExport) {
    start();
    auto refused = daemon->call("POST", "/v1/meetings/notes", R"({"action":"takeNotes"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body)["error"], "Meeting notes are off. Turn them on in Settings › Meeting notes.");
    set_meetings(true);
    auto starting = daemon->call("POST", "/v1/meetings/notes", R"({"action":"takeNotes"})");
    EXPECT_EQ(starting.status, 400);
    EXPECT_EQ(json::parse(starting.body)["error"], "Quenlo's voice helper is starting. Try again in a moment.");
    // Neither refusal may leave an empty meeting behind.
    EXPECT_EQ(get("/v1/meetings"), json::array());

    // The second "expect:notes" holds back notesDone until the daemon asks for the stop. The
    // segments test the clean-up of text: the padded one is stored trimmed, and the one of blanks
    // is dropped, so three are sent and two are stored.
    auto voice = helper({"expect:config", "expect:notes",
                         R"(send:{"type":"notesStarted","meeting":"@meeting","farSide":true})",
                         segment("@meeting", "you", 1000, "Shall we start with the slides?"),
                         segment("@meeting", "them", 4000, "  Yes, the slides first.  "),
                         segment("@meeting", "you", 9000, "   "), "expect:notes",
                         R"(send:{"type":"notesDone","meeting":"@meeting"})", "read"});
    ASSERT_TRUE(eventually([&] { return state()["voice"].value("connected", false); }, 30s)) << voice->out();
    const std::string id = take_notes();
    // Ids are 16 lower-case hex digits; the tests put them into paths without escaping.
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ASSERT_TRUE(eventually([&] { return get("/v1/meetings/" + id)["segments"].size() == 2; }, 30s)) << voice->out();
    auto messages = received(*voice);
    ASSERT_GE(messages.size(), 2u);
    auto config = json::parse(messages[0]);
    EXPECT_EQ(config["type"], "config");
    // contains() has to come first: on a json object that isn't const, operator[] adds a missing
    // key as null, so is_null() alone would also pass for a member that was never sent.
    EXPECT_TRUE(config.contains("microphone") && config["microphone"].is_null()) << messages[0];
    EXPECT_TRUE(config.contains("model") && config["model"].is_null()) << messages[0];
    EXPECT_EQ(config["meetings"], json({"zoom", "meet", "teams", "slack"}));
    // Compared as text, so the order of members counts too. There is no "only" list here because
    // no call was reported; the next test has one.
    EXPECT_EQ(messages[1], R"({"type":"notes","action":{"kind":"start","meeting":")" + id + R"("}})");

    // While it records: the running meeting is the answer to another start, and it can't go.
    EXPECT_EQ(take_notes(), id);
    auto deleting = daemon->call("DELETE", "/v1/meetings/" + id);
    EXPECT_EQ(deleting.status, 400);
    EXPECT_EQ(json::parse(deleting.body)["error"], "Stop notes before deleting this meeting.");
    auto recording = get("/v1/meetings/" + id);
    EXPECT_FALSE(recording.contains("endedMs"));

    // The stop is a round trip: the daemon tells the helper, the helper answers notesDone, and
    // then the meeting becomes "ready". That is why the state is polled and not read straight
    // after the 200.
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/notes", R"({"action":"stopNotes"})").status, 200);
    ASSERT_TRUE(eventually([&] { return state()["meetings"].contains("ready"); }, 30s)) << voice->out();
    auto meetings = state()["meetings"];
    EXPECT_EQ(meetings["ready"]["id"], id);
    // Notes that ran for a few moments count as 1 minute, not 0.
    EXPECT_EQ(meetings["ready"]["minutes"], 1);
    EXPECT_FALSE(meetings.contains("recording"));
    // Tells whether any meeting is stored; it turns false once all are deleted.
    EXPECT_EQ(meetings["kept"], true);
    auto stored = get("/v1/meetings/" + id);
    EXPECT_EQ(stored["endedReason"], "stopped");
    EXPECT_EQ(stored["farSide"], true);
    // With no title given and no call reported, the meeting falls back to "Call" and has no app.
    EXPECT_EQ(stored["title"], "Call");
    EXPECT_FALSE(stored.contains("app"));

    auto exported = get("/v1/meetings/" + id + "/export");
    const std::string markdown = exported.value("markdown", "");
    EXPECT_TRUE(markdown.starts_with("---\ntitle: \"Call\"\ndate: ")) << markdown;
    // Searched for as a fragment because the date before it differs from run to run. ai_generated
    // is false since no model has written a summary for this meeting.
    EXPECT_NE(markdown.find("\nminutes: 1\ngenerator: \"Quenlo 0.20.0\"\nai_generated: false\n---\n\n# Call\n\n"),
              std::string::npos) << markdown;
    // Segment starts become minutes and seconds, 1000 ms to [00:01] and 4000 ms to [00:04]. The
    // blank segment leaves no line.
    EXPECT_TRUE(markdown.ends_with(
        "## Transcript\n\n- [00:01] You: Shall we start with the slides?\n- [00:04] Them: Yes, the slides first.\n"))
        << markdown;

    // A file export: only a .md path, written whole and private, never into a folder it made.
    const auto target = work.path() / "notes.md";
    // The temporary stream closes at the end of the statement, so the old text is on disk before
    // the export has to replace it.
    std::ofstream(target) << "an older, longer file that the export replaces";
    const std::string export_path = "/v1/meetings/" + id + "/export";
    auto txt = daemon->call("POST", export_path, R"({"path":"/tmp/x/notes.txt"})");
    EXPECT_EQ(txt.status, 400);
    EXPECT_EQ(json::parse(txt.body)["error"], "Export to a .md file.");
    // Refused as well: a bare relative name, one that climbs out of its folder, and an absolute
    // path whose file name is nothing but the extension.
    for (const std::string relative : {"notes.md", "../notes.md", "/tmp/x/.md"}) {
        auto answer = daemon->call("POST", export_path, json{{"path", relative}}.dump());
        EXPECT_EQ(answer.status, 400) << relative;
    }
    auto written = daemon->call("POST", export_path, json{{"path", target.string()}}.dump());
    ASSERT_EQ(written.status, 200) << written.body;
    std::stringstream text;
    text << std::ifstream(target).rdbuf();
    // The file must hold exactly what the GET answered, with nothing left over from the old text.
    EXPECT_EQ(text.str(), markdown);
    // A path that doesn't exist yet, so the mode checked below is the one the export gave the file
    // and not one the test left there.
    const auto fresh = work.path() / "fresh.md";
    ASSERT_EQ(daemon->call("POST", export_path, json{{"path", fresh.string()}}.dump()).status, 200);
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // The mask keeps the nine permission bits and drops the file type: 0600 means the owner can
    // read and write, and others have no access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The upper-case extension passes the .md check, which is why the answer is 500 from the
    // failed write and not 400. The missing folder must still be missing afterwards.
    const auto missing = work.path() / "no-such-folder" / "Notes.MD";
    auto nowhere = daemon->call("POST", export_path, json{{"path", missing.string()}}.dump());
    EXPECT_EQ(nowhere.status, 500);
    EXPECT_TRUE(json::parse(nowhere.body)["error"].get<std::string>().starts_with("Couldn't write " + missing.string() + ": "))
        << nowhere.body;
    EXPECT_FALSE(fs::exists(missing.parent_path()));

    auto unknown = daemon->call("GET", "/v1/meetings/abc");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(json::parse(unknown.body)["error"], "There's no meeting abc");

    // The helper follows the settings; switching notes off stops the notes being taken.
    const std::string second = take_notes();
    set_meetings(false);
    // This stop is stored at once, but the script has no notesDone for a second meeting, so the
    // daemon goes on waiting for the helper and the state shows the recording as finishing.
    ASSERT_TRUE(eventually([&] { return get("/v1/meetings/" + second).value("endedReason", "") == "stopped"; }, 30s));
    EXPECT_EQ(state()["meetings"]["recording"]["finishing"], true);
    // The new configuration comes after the messages about notes, so the last message is polled
    // until it is one. With notes off it has no "meetings" member at all, not an empty list.
    ASSERT_TRUE(eventually([&] { return json::parse(received(*voice).back()).value("type", "") == "config"; }, 30s))
        << voice->out();
    EXPECT_FALSE(json::parse(received(*voice).back()).contains("meetings")) << voice->out();
}

// Follows a detected call through its prompt, from ignored to declined to accepted after all, and
// then drops the helper during the recording.
TEST_F(Meetings, AHelperThatGoesAwayEndsItsRecordingAndItsPrompt) {
    // The unanswered prompt's minute passes in moments.
    start({{"WYVEL_MEETINGS_TIME_SCALE", "1000"}}, "[ai]\nmeetings = true\n");
    // The call is reported right after the configuration, while the segment waits for the notes
    // request, so the prompt can be tested with no recording under way.
    auto voice = helper({"expect:config",
                         R"(send:{"type":"call","app":"zoom","name":"zoom","process":"zoom","active":true})",
                         "expect:notes", segment("@meeting", "them", 0, "hello there"), "read"});
    ASSERT_TRUE(eventually([&] { return state()["meetings"].contains("call"); }, 30s)) << voice->out();
    // A copy taken now, because its sinceMs is what names this call in the answers below.
    auto call = state()["meetings"]["call"];
    EXPECT_EQ(call["question"], "Take notes on this zoom?");
    // At a scale of 1000 the prompt's 60 seconds last 60 ms, so the unanswered prompt soon counts
    // as ignored and stops asking.
    ASSERT_TRUE(eventually([&] { return state()["meetings"]["call"].value("ignored", false); }, 30s));
    EXPECT_EQ(state()["meetings"]["call"]["asking"], false);
    // A late "not this time" still counts: it replaces ignored with declined.
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/notes", R"({"action":"notThisTime"})").status, 200);
    EXPECT_EQ(state()["meetings"]["call"]["declined"], true);
    EXPECT_EQ(state()["meetings"]["call"]["ignored"], false);
    // An answer to an earlier prompt starts nothing.
    auto stale = daemon->call("POST", "/v1/meetings/notes",
                              json{{"action", "takeNotes"}, {"forCall", call["sinceMs"].get<std::uint64_t>() - 1}}.dump());
    EXPECT_EQ(stale.status, 400);
    EXPECT_EQ(json::parse(stale.body)["error"],
              "That call has ended, so notes didn't start. Use Take notes in the menu bar for the call you're in now.");
    // A declined call can still be recorded when forCall equals its sinceMs. The title sent along
    // has no effect for a call, whose meeting is named after the app: it is stored as "Zoom"
    // below.
    const std::string id = take_notes(json{{"action", "takeNotes"}, {"forCall", call["sinceMs"]}, {"title", "ignored"}}.dump());
    ASSERT_TRUE(eventually([&] { return received(*voice).size() >= 2; }, 30s)) << voice->out();
    // For a detected call the start message also names the app in "only", so the helper is told
    // which one the notes are for.
    EXPECT_EQ(received(*voice)[1], R"({"type":"notes","action":{"kind":"start","meeting":")" + id + R"(","only":["zoom"]}})");
    ASSERT_TRUE(eventually([&] { return get("/v1/meetings/" + id)["segments"].size() == 1; }, 30s)) << voice->out();

    voice.reset();  // the helper's process ends
    // Losing the helper takes the call, the recording and the link with it, but the segments
    // already received stay as a finished meeting.
    ASSERT_TRUE(eventually([&] { return state()["meetings"].contains("ready"); }, 30s));
    auto meetings = state()["meetings"];
    EXPECT_FALSE(meetings.contains("call"));
    EXPECT_FALSE(meetings.contains("recording"));
    EXPECT_EQ(state()["voice"]["connected"], false);
    auto stored = get("/v1/meetings/" + id);
    // Sets an ending by a lost helper apart from one the user asked for, which is stored as
    // "stopped".
    EXPECT_EQ(stored["endedReason"], "app_quit");
    EXPECT_EQ(stored["title"], "Zoom");
    EXPECT_EQ(stored["app"], "zoom");
    // Without a chosen model its summary waits, with the reason.
    ASSERT_TRUE(eventually([&] { return get("/v1/meetings/" + id)["notes"].value("error", "") != ""; }, 30s))
        << get("/v1/meetings/" + id).dump();
    auto notes = get("/v1/meetings/" + id)["notes"];
    EXPECT_EQ(notes["state"], "pending");
    EXPECT_EQ(notes["attempts"], 0) << notes.dump();  // no model: the attempt never began
}

// Makes three short meetings and then tests the list, the search, the changes and the deletions on
// them, in that order, since the later steps alter what the earlier ones count.
TEST_F(Meetings, StoredMeetingsAreRenamedKeptSearchedAndDeleted) {
    start({}, "[ai]\nmeetings = true\n");
    std::vector<std::string> ids;
    // The budget titles differ where a search for "50%" would go wrong if % were a wildcard: it
    // would find "Budget 500" too. "a_b" does the same job for the underscore. The transcript says
    // MEETING in capitals so that "meet" has to ignore case.
    for (const std::string title : {"Budget 50% cut", "Budget 500", "a_b review"}) {
        auto voice = helper({"expect:config", "expect:notes", segment("@meeting", "them", 0, "the MEETING notes"), "read"});
        ASSERT_TRUE(eventually([&] { return state()["voice"].value("connected", false); }, 30s)) << voice->out();
        // The spaces around the title are trimmed, as the exact title in the list shows.
        ids.push_back(take_notes(json{{"action", "takeNotes"}, {"title", "  " + title + "  "}}.dump()));
        ASSERT_TRUE(eventually([&] { return get("/v1/meetings/" + ids.back())["segments"].size() == 1; }, 30s));
        voice.reset();
        // The next round must not begin while this recording lasts, because a start during a
        // recording answers the running meeting's id and no third or second meeting would be made.
        ASSERT_TRUE(eventually([&] { return !state()["meetings"].contains("recording"); }, 30s));
    }
    auto listed = get("/v1/meetings");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["id"], ids[2]);  // newest first
    // Notes started with a title but without a call are listed under the app "pair".
    EXPECT_EQ(listed[0]["app"], "pair");
    EXPECT_EQ(listed[2]["title"], "Budget 50% cut");
    // The queries are already percent-encoded: 50%25 reaches the daemon as 50%. A query that is
    // blank after trimming lists all three meetings.
    const struct {
        std::string q;
        std::size_t found;
    } searches[] = {{"50%25", 1}, {"a_b", 1}, {"meet", 3}, {"%20%20", 3},
                   // White space of any script is trimmed: a no-break space alone lists every meeting.
                   {"%C2%A0", 3}, {"%E3%80%80meet%C2%A0", 3}, {"nothing-like-it", 0}};
    for (const auto& s : searches) EXPECT_EQ(get("/v1/meetings?q=" + s.q).size(), s.found) << s.q;
    // A repeated parameter is refused instead of one of the two being picked.
    EXPECT_EQ(daemon->call("GET", "/v1/meetings?q=a&q=b").status, 400);

    const std::string first = "/v1/meetings/" + ids[0];
    // Applied from top to bottom, so the refused titles come before the one that sticks. Length
    // counts after trimming: 120 letters with two spaces on either side pass, 121 letters don't.
    // Cancelling the summary of an unknown meeting is no error, and keep also takes its value as a
    // one-element array. An empty error means that just the status is checked.
    const struct {
        std::string path;
        std::string body;
        int status;
        std::string error;
    } changes[] = {
        {first + "/title", R"({"title":"   "})", 400, "A meeting's name is 1 to 120 characters."},
        {first + "/title", json{{"title", std::string(121, 'x')}}.dump(), 400, "A meeting's name is 1 to 120 characters."},
        {"/v1/meetings/nope/title", R"({"title":"x"})", 400, "There's no meeting nope"},
        {"/v1/meetings/nope/keep", R"({"keep":true})", 400, "There's no meeting nope"},
        {"/v1/meetings/nope/summarize", "{}", 400, "There's no meeting nope"},
        {"/v1/meetings/nope/export", R"({"path":"/tmp/n.md"})", 400, "There's no meeting nope"},
        {"/v1/meetings/nope/cancel-summary", "", 200, ""},
        {first + "/keep", "[true]", 200, ""},
        {first + "/keep", R"({"keep":true})", 200, ""},
        {first + "/title", json{{"title", "  " + std::string(120, 'e') + "  "}}.dump(), 200, ""},
    };
    for (const auto& c : changes) {
        auto answer = daemon->call("POST", c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path << " " << c.body << ": " << answer.body;
        if (!c.error.empty()) {
            EXPECT_EQ(json::parse(answer.body)["error"], c.error) << c.path;
        }
    }
    auto renamed = get(first);
    EXPECT_EQ(renamed["title"], std::string(120, 'e'));
    EXPECT_EQ(renamed["keepTranscript"], true);

    // Deleting an unknown id succeeds, unlike changing one, so a repeated delete does no harm. The
    // count below shows that it removed nothing.
    EXPECT_EQ(daemon->call("DELETE", "/v1/meetings/nope").status, 200);
    EXPECT_EQ(daemon->call("DELETE", first).status, 200);
    EXPECT_EQ(get("/v1/meetings").size(), 2u);
    // Without an id the same verb removes every stored meeting.
    EXPECT_EQ(daemon->call("DELETE", "/v1/meetings").status, 200);
    EXPECT_EQ(get("/v1/meetings"), json::array());
    EXPECT_EQ(state()["meetings"]["kept"], false);
}

// Covers the link itself: a helper is let in while something wants it, a newcomer replaces the one
// before, and the link is given up when the wish ends.
TEST_F(Meetings, OneHelperIsLinkedAtATimeAndOnlyWhileOneIsWanted) {
    start();
    // Nothing wants a helper: it is told to end, and nothing changes.
    auto unwanted = helper({"read"});
    ASSERT_TRUE(unwanted->wait_for_output("closed", 30s)) << unwanted->out();
    // The whole conversation is this one message; not even a configuration is sent to a helper
    // that nothing wants.
    EXPECT_EQ(received(*unwanted), std::vector<std::string>{R"({"type":"end"})"});
    EXPECT_EQ(state()["voice"]["phase"], "off");
    EXPECT_EQ(state()["voice"]["helper"], false);
    auto off = daemon->call("POST", "/v1/voice/dictate", R"({"action":"start"})");
    EXPECT_EQ(off.status, 400);
    EXPECT_EQ(json::parse(off.body)["error"], "Dictation is off. Set it up in Settings › Dictation.");
    auto none = daemon->call("POST", "/v1/voice/last", R"({"paste":true})");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(json::parse(none.body)["error"], "There's no dictation to paste yet.");
    // An action that isn't known is a malformed request and gets 422, while the known ones above
    // were refused with 400 because of the current state.
    EXPECT_EQ(daemon->call("POST", "/v1/voice/dictate", R"({"action":"later"})").status, 422);

    // A sound test asks for a helper; the one that connects is told to test, once.
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/test-audio").status, 200);
    // Asked for twice on purpose: the helper that connects later must still receive one test
    // message, which the exact count of two messages below confirms.
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/test-audio").status, 200);
    EXPECT_EQ(state()["voice"]["helper"], true);
    // Followed before the helper connects, so that the microphone and done events it causes can't
    // be missed.
    auto events = daemon->follow_events(60s);
    auto first = helper({"expect:testSystemAudio", R"(send:{"type":"ready","listeningForShortcut":true,"backend":"cpu"})",
                         R"(send:{"type":"listening","microphone":"mic2","insteadOf":"USB Mic"})",
                         R"(send:{"type":"done","text":"hello","outcome":{"kind":"pasted"},"app":null,"seconds":1,"ms":5})",
                         "read"});
    // The dictation is the last thing the script sends, so once it shows up, the backend from the
    // earlier "ready" has been taken in as well.
    ASSERT_TRUE(eventually([&] { return !state()["voice"]["recent"].empty(); }, 30s)) << first->out();
    auto voice = state()["voice"];
    EXPECT_EQ(voice["recent"][0]["text"], "hello");
    EXPECT_EQ(voice["backend"], "cpu");
    auto messages = received(*first);
    ASSERT_EQ(messages.size(), 2u) << first->out();
    EXPECT_EQ(json::parse(messages[0])["type"], "config");
    EXPECT_EQ(messages[1], R"({"type":"testSystemAudio"})");
    // Live events carry their records' members in the records' order.
    EXPECT_TRUE(events->wait_for_output(
        R"(data: {"type":"voice","kind":"microphone","data":{"using":"mic2","insteadOf":"USB Mic"}})", 30s))
        << events->out();
    // Compared as text: the seconds were sent as 1 and come out as 1.0, while ms stays a whole
    // number.
    EXPECT_TRUE(events->wait_for_output(
        R"(data: {"type":"voice","kind":"done","data":{"text":"hello","outcome":{"kind":"pasted"},"app":null,"seconds":1.0,"ms":5}})",
        30s))
        << events->out();

    // A second helper takes the link over: the first is told to end, and sends go to the second.
    auto second = helper({"expect:config", "expect:copy", R"(send:{"type":"systemAudio","heard":true})", "read"});
    // The old helper is told to end before its link closes, so it can tell being replaced from a
    // lost connection.
    ASSERT_TRUE(first->wait_for_output("closed", 30s)) << first->out();
    EXPECT_EQ(received(*first).back(), R"({"type":"end"})");
    // Once the second helper answers the audio test it is no longer wanted and is let go, so the
    // copy is asked for until one ask is taken, then only awaited.
    bool asked = false;
    ASSERT_TRUE(eventually([&] {
        if (!asked) asked = daemon->call("POST", "/v1/voice/last", R"({"index":0,"paste":false})").status == 200;
        return asked && second->out().find(R"(< {"type":"copy","text":"hello"})") != std::string::npos;
    }, 30s)) << second->out();
    // The answer ends the test, and with it the wish for a helper.
    ASSERT_TRUE(eventually([&] { return state()["voice"]["helper"] == false; }, 30s)) << state()["voice"].dump();
    // With the test answered nothing wants a helper any more, so the second one is dismissed the
    // same way the first was.
    ASSERT_TRUE(second->wait_for_output("closed", 30s)) << second->out();
    EXPECT_EQ(received(*second).back(), R"({"type":"end"})");

    // The message comes from the caller, so its length is limited: of 500 characters the first 300
    // are kept.
    auto failed = daemon->call("POST", "/v1/voice/start-failed", json{{"message", std::string(500, 'x')}}.dump());
    ASSERT_EQ(failed.status, 200);
    EXPECT_EQ(state()["voice"]["error"], std::string(300, 'x'));
}

// Checks the command against the same daemon the HTTP calls use, so its output can be compared
// with what the API answers.
TEST_F(Meetings, TheCommandLineListsAndExportsMeetings) {
    start({}, "[ai]\nmeetings = true\n");
    auto none = wyvel({"meetings", "list"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "No meetings yet.\n");
    const std::string id = recorded_meeting("Let's look at the numbers.");
    auto listed = wyvel({"meetings", "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with(id + "  ")) << listed.out;
    // The date before this part varies, so just the fixed part is searched for. The length is the
    // time the notes ran, not the transcript's times: the segment lies at 12:05, yet the meeting
    // is 1 min long.
    EXPECT_NE(listed.out.find(" UTC  Call  1 min"), std::string::npos) << listed.out;
    // An empty search result has its own wording, apart from the "No meetings yet." of an empty
    // store.
    EXPECT_EQ(wyvel({"meetings", "list", "-q", "no such words"}).out, "No meetings match.\n");
    auto shown = wyvel({"meetings", "show", id});
    // 725000 ms is 725 s, or 12 times 60 plus 5, hence [12:05].
    EXPECT_NE(shown.out.find("\nTranscript\n[12:05] Them: Let's look at the numbers.\n"), std::string::npos) << shown.out;

    auto exported = wyvel({"meetings", "export", id, "-o", "notes.md"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // The confirmation goes to stderr. That leaves stdout for the document itself, which is what
    // the export without -o prints further down.
    EXPECT_EQ(exported.err, "Exported to notes.md\n");
    std::stringstream written;
    written << std::ifstream(work.path() / "notes.md").rdbuf();
    EXPECT_EQ(written.str(), get("/v1/meetings/" + id + "/export")["markdown"].get<std::string>());
    EXPECT_EQ(wyvel({"meetings", "export", id}).out, written.str());

    // A folder in the way stays a folder, with nothing left beside it.
    fs::create_directories(work.path() / "taken.md");
    // The folder has to survive as it was: still a folder, still empty, and the error has to name
    // it.
    auto refused = wyvel({"meetings", "export", id, "-o", "taken.md"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("taken.md"), std::string::npos) << refused.err;
    EXPECT_TRUE(fs::is_directory(work.path() / "taken.md"));
    EXPECT_TRUE(fs::is_empty(work.path() / "taken.md"));
    auto unknown = wyvel({"meetings", "show", "abc"});
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.err.find("There's no meeting abc"), std::string::npos) << unknown.err;
}

TEST_F(Meetings, TheModelsNotesGiveTheTitleAndActionItems) {
    // The tests with a model kit depend on minisign, so without it they are skipped before a kit
    // is made, not failed.
    if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    ModelKit kit(work.path() / "kit");
    // The reply has the layout the daemon takes apart: the Title line becomes the meeting's title,
    // and the two headed sections become the summary and the action items.
    auto env = fake_model(kit, "Title: Weekly sync\n## Summary\nWe went through the slides.\n## Action items\n"
                               "- [12:05] Ana: send the slides\n");
    start(env, "[ai]\nmeetings = true\n");
    // The model has to be in place before the meeting ends; without one the summary would stay
    // pending and nothing would be asked.
    ASSERT_TRUE(kit.install(*daemon));
    const std::string id = recorded_meeting("Ana will send the slides.");
    ASSERT_TRUE(eventually([&] { return notes_of(id).value("state", "") == "done"; }, 60s)) << notes_of(id).dump();
    auto meeting = get("/v1/meetings/" + id);
    EXPECT_EQ(meeting["title"], "Weekly sync");
    EXPECT_EQ(meeting["summaryState"], "done");
    // The line "- [12:05] Ana: send the slides" is split into time, owner and text, with the time
    // turned back into milliseconds: (12 times 60 plus 5) times 1000 is 725000.
    EXPECT_EQ(meeting["notes"]["actions"], json::parse(R"([{"text":"send the slides","owner":"Ana","atMs":725000}])"));
    EXPECT_EQ(meeting["notes"]["summary"], "We went through the slides.");
    EXPECT_EQ(meeting["notes"]["model"], "Tiny Chat");
    EXPECT_EQ(meeting["notes"]["attempts"], 1);
    EXPECT_FALSE(state()["meetings"].contains("summarizing"));
    // Kept as a copy because its size is also the mark that shows below whether the model was
    // asked again.
    auto asked = testing::file_bytes(work.path() / "asked.log");
    EXPECT_NE(asked.find("[12:05] Them: Ana will send the slides."), std::string::npos) << asked;
    EXPECT_NE(asked.find("\"enable_thinking\": false"), std::string::npos) << asked;

    // The user's own title stays when the summary is written again.
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/" + id + "/title", R"({"title":"Mine"})").status, 200);
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/" + id + "/summarize").status, 200);
    // The first run already left "done" and one attempt, so those two alone would be true at once.
    // The grown log is what proves that a second request was made.
    ASSERT_TRUE(eventually([&] { return notes_of(id).value("state", "") == "done" && notes_of(id)["attempts"] == 1 &&
                                        asked.size() < testing::file_bytes(work.path() / "asked.log").size(); }, 60s));
    // The model still answers with "Weekly sync", but a title the user has set is no longer
    // replaced.
    EXPECT_EQ(get("/v1/meetings/" + id)["title"], "Mine");
    auto document = get("/v1/meetings/" + id + "/export")["markdown"].get<std::string>();
    // The front matter now names the model and says ai_generated: true, the counterpart of the
    // export without a summary in the first test.
    EXPECT_NE(document.find("model: \"Tiny Chat\"\nai_generated: true\n"), std::string::npos) << document;
    EXPECT_NE(document.find("## Action items\n\n- [12:05] Ana: send the slides\n"), std::string::npos) << document;
}

// Starts a chat that is tied to a meeting and waits for the answer, then looks in the stored chat
// and in the model's log for proof that the transcript was read.
TEST_F(Meetings, AChatAboutAMeetingReadsItsTranscriptBeforeTheModelAnswers) {
    if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    ModelKit kit(work.path() / "kit");
    auto env = fake_model(kit, "Ana sends the slides.");
    start(env, "[ai]\nmeetings = true\n");
    ASSERT_TRUE(kit.install(*daemon));
    const std::string id = recorded_meeting("Ana will send the slides by Friday.");

    auto started = daemon->call("POST", "/v1/ai/chats", json{{"text", "What did Ana promise?"}, {"meeting", id}}.dump());
    ASSERT_EQ(started.status, 200) << started.body;
    const auto chat = json::parse(started.body)["id"].get<std::string>();
    // Declared outside the poll so that a timeout prints the last chat that was seen.
    json record;
    ASSERT_TRUE(eventually([&] {
        record = get("/v1/ai/chats/" + chat);
        const auto& messages = record["messages"];
        // The chat counts as answered when its last message is the assistant's and has text. An
        // assistant message whose content isn't a string is passed over, so the poll goes on.
        return !messages.empty() && messages.back().value("role", "") == "assistant" &&
               messages.back().value("content", json()).is_string();
    }, 60s)) << record.dump();
    // The meeting was read as a tool call the chat keeps, and the model saw its words.
    EXPECT_NE(record.dump().find("meeting_notes"), std::string::npos) << record.dump();
    auto asked = testing::file_bytes(work.path() / "asked.log");
    EXPECT_NE(asked.find("Ana will send the slides by Friday."), std::string::npos) << asked;

    auto unknown = daemon->call("POST", "/v1/ai/chats", R"({"text":"hi","meeting":"nope"})");
    EXPECT_NE(unknown.status, 500) << unknown.body;
}

// A model that never answers in time: each request ends at its deadline, the job is tried three
// times and then fails with the reason; asking again starts it afresh.
TEST_F(Meetings, ASummaryIsTriedThreeTimesAndThenFailsWithItsReason) {
    if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    ModelKit kit(work.path() / "kit");
    // This reply is for the request after the script has run out, the one made when the user asks
    // again.
    auto env = fake_model(kit, "## Summary\nWe shipped.");
    // One entry for each of the three attempts: the model begins an answer with "Th" and then
    // holds, so a request can end just by running into its deadline.
    std::ofstream(work.path() / "script.json") << R"([{"content":"Th","hold":true},{"content":"Th","hold":true},)"
                                                  R"({"content":"Th","hold":true}])";
    env["WYVEL_FAKE_LLM_SCRIPT"] = (work.path() / "script.json").string();
    // Time runs 200 times faster for the meetings code, so three full deadlines fit into the two
    // minutes the poll below allows.
    env["WYVEL_MEETINGS_TIME_SCALE"] = "200";
    start(env, "[ai]\nmeetings = true\n");
    ASSERT_TRUE(kit.install(*daemon));
    const std::string id = recorded_meeting("We should ship on Friday.");

    // Collects the reasons shown between attempts. Polling can miss such a moment, so the set may
    // stay empty and the loop over it checks what was seen without requiring anything.
    std::set<std::string> waiting;
    ASSERT_TRUE(eventually([&] {
        auto notes = notes_of(id);
        if (notes.value("state", "") == "pending" && notes.contains("error")) waiting.insert(notes["error"].get<std::string>());
        return notes.value("state", "") == "failed";
    }, 120s)) << notes_of(id).dump();
    auto notes = notes_of(id);
    EXPECT_EQ(notes["attempts"], 3);
    EXPECT_EQ(notes["error"], "The model took too long to answer.");
    for (const auto& error : waiting) EXPECT_EQ(error, "The model took too long to answer.");
    EXPECT_FALSE(state()["meetings"].contains("summarizing"));

    // A fresh request starts the count again: attempts goes from 3 back to 1, and the old error
    // disappears once the notes are done.
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/" + id + "/summarize").status, 200);
    ASSERT_TRUE(eventually([&] { return notes_of(id).value("state", "") == "done"; }, 60s)) << notes_of(id).dump();
    notes = notes_of(id);
    EXPECT_EQ(notes["attempts"], 1);
    EXPECT_EQ(notes["summary"], "We shipped.");
    EXPECT_FALSE(notes.contains("error")) << notes.dump();
}

// Stopped half-way through a long call: the notes of the parts written so far are kept, and the
// next run asks only for the rest.
TEST_F(Meetings, ACancelledSummaryKeepsItsPartsAndGoesOnFromThem) {
    if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    ModelKit kit(work.path() / "kit");
    auto env = fake_model(kit, "- a point");
    // The first part is answered in full and the second is held half-way, which gives the test a
    // steady moment to cancel in. Later requests get the plain reply "- a point".
    std::ofstream(work.path() / "script.json") << R"([{"content":"- the first part"},{"content":"- th","hold":true}])";
    env["WYVEL_FAKE_LLM_SCRIPT"] = (work.path() / "script.json").string();
    start(env, "[ai]\nmeetings = true\n");
    ASSERT_TRUE(kit.install(*daemon));
    // 300 lines of about 410 bytes: three parts at the 60000 bytes of a 32768-token model.
    std::string words;
    // The phrase is 20 bytes, so 20 of them make 400; with the time and speaker in front, a line
    // comes to about 410. Times 300 that is roughly 123000 bytes, just over two parts of 60000.
    for (int i = 0; i < 20; ++i) words += "hello world and the ";
    const std::string id = recorded_meeting(words, 300);

    // Reaching part 2 means the answer to part 1 is in, so there is something to keep when the
    // summary is cancelled.
    ASSERT_TRUE(eventually([&] {
        auto meetings = state()["meetings"];
        return meetings.contains("summarizing") && meetings["summarizing"]["part"] == 2;
    }, 60s)) << state()["meetings"].dump();
    // The total is 4 for three parts because the last request, which turns the part notes into the
    // meeting's notes, counts as a step too.
    EXPECT_EQ(state()["meetings"]["summarizing"], (json{{"id", id}, {"part", 2}, {"parts", 4}}));
    ASSERT_EQ(daemon->call("POST", "/v1/meetings/" + id + "/cancel-summary").status, 200);
    ASSERT_TRUE(eventually([&] { return notes_of(id).value("state", "") == "cancelled"; }, 60s)) << notes_of(id).dump();
    auto notes = notes_of(id);
    // Only the finished part is kept; the half answer "- th" is thrown away. Cancelling is the
    // user's choice, so no error is stored with it.
    EXPECT_EQ(notes["parts"], json::array({"- the first part"}));
    EXPECT_FALSE(notes.contains("error")) << notes.dump();
    EXPECT_FALSE(state()["meetings"].contains("summarizing"));

    ASSERT_EQ(daemon->call("POST", "/v1/meetings/" + id + "/summarize").status, 200);
    ASSERT_TRUE(eventually([&] { return notes_of(id).value("state", "") == "done"; }, 60s)) << notes_of(id).dump();
    notes = notes_of(id);
    // The first entry is still the one from before the cancel, and just parts 2 and 3 were written
    // by the second run.
    EXPECT_EQ(notes["parts"], json::array({"- the first part", "- a point", "- a point"})) << notes.dump();
    EXPECT_EQ(notes["attempts"], 1);
    const auto asked = testing::file_bytes(work.path() / "asked.log");
    std::size_t firsts = 0;
    // Counts over the log of both runs, stepping one character past each find. A second hit would
    // mean that the resumed run began from the start.
    for (auto at = asked.find("This is part 1 of 3"); at != std::string::npos; at = asked.find("This is part 1 of 3", at + 1))
        ++firsts;
    EXPECT_EQ(firsts, 1u) << "the first part was asked again";
}

// Part notes longer together than a part are merged in batches before the last request.
TEST_F(Meetings, PartNotesTooLongTogetherAreMergedFirst) {
    if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    ModelKit kit(work.path() / "kit");
    // Each answer is 25000 bytes: three part notes hold 75000, past the 60000 of a part.
    std::string reply = "-";
    while (reply.size() < 25000) reply += " point";
    start(fake_model(kit, reply), "[ai]\nmeetings = true\n");
    ASSERT_TRUE(kit.install(*daemon));
    std::string words;
    for (int i = 0; i < 20; ++i) words += "hello world and the ";
    const std::string id = recorded_meeting(words, 300);
    ASSERT_TRUE(eventually([&] { return notes_of(id).value("state", "") == "done"; }, 120s)) << notes_of(id).dump();
    // Merging doesn't touch what is stored: the three part notes stay as they were written.
    EXPECT_EQ(notes_of(id)["parts"].size(), 3u);

    // Gathers the prompts in the order they were sent, taking the second message of each chat
    // request and passing over other logged operations.
    std::vector<std::string> asked;
    std::istringstream log(testing::file_bytes(work.path() / "asked.log"));
    for (std::string line; std::getline(log, line);) {
        auto op = json::parse(line, nullptr, false);
        if (op.value("op", "") == "chat") asked.push_back(op["request"]["messages"][1]["content"].get<std::string>());
    }
    // Three parts, two merge batches (the first two notes, then the third), then the meeting's notes.
    ASSERT_EQ(asked.size(), 6u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(asked[i].starts_with("This is part " + std::to_string(i + 1) + " of 3")) << i;
    EXPECT_TRUE(asked[3].starts_with("These are notes on consecutive parts of a call."));
    // The reply has no line break of its own, so breaks tell how many notes a batch holds: two for
    // the frame and two for each note, giving 6 for two notes and 4 for one. Two notes of 25000
    // bytes fit into 60000, a third doesn't.
    EXPECT_EQ(std::count(asked[3].begin(), asked[3].end(), '\n'), 6) << "one batch holds the first two notes";
    EXPECT_EQ(std::count(asked[4].begin(), asked[4].end(), '\n'), 4) << "the third note is a batch of its own";
    EXPECT_TRUE(asked[4].starts_with("These are notes on consecutive parts of a call."));
    // The last request opens differently from the merge requests, which shows that merging was
    // over after one round.
    EXPECT_TRUE(asked[5].starts_with("These are notes on each part of a call, in order."));
}

#ifdef WYVEL_LLM_PATH
// Uses the real model helper and kills the daemon while a summary runs, then starts a second
// daemon on the same home to see the job picked up.
TEST_F(Meetings, ASummaryCutOffByAKilledDaemonResumesAtTheNextStart) {
    if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    ModelKit kit(work.path() / "kit");
    auto env = kit.daemon_env();
    env["WYVEL_LLM_COMMAND"] = WYVEL_LLM_PATH;
    env["WYVEL_LLM_THREADS"] = "2";
    env["WYVEL_MEETINGS_TIME_SCALE"] = "100";
    // The home lies in the test's own folder and not with the daemon object, so the stored meeting
    // outlives daemon.reset().
    const auto home = work.path() / "home";
    daemon.emplace(DaemonOptions{.home = home, .env = env, .config = "[ai]\nmeetings = true\n"});
    ASSERT_TRUE(daemon->healthy());
    ASSERT_TRUE(kit.install(*daemon));
    const std::string id = recorded_meeting("We should ship on Friday.");
    // The kill has to hit a running attempt; before that there would be no attempt to cut off and
    // to count.
    ASSERT_TRUE(eventually([&] { return notes_of(id).value("state", "") == "running"; }, 60s)) << notes_of(id).dump();
    // SIGKILL can't be caught, so the daemon gets no chance to tidy up. What the next start knows
    // is what was already on disk.
    daemon->process().signal(SIGKILL);
    // The old process must be gone before another daemon opens the same home.
    daemon->process().wait(20s);
    daemon.reset();

    // No config is passed this time: the settings come from the home the first daemon used.
    daemon.emplace(DaemonOptions{.home = home, .env = env});
    ASSERT_TRUE(daemon->healthy());
    // Stops at either outcome, so a failed summary is reported at once instead of after four
    // minutes.
    ASSERT_TRUE(eventually([&] {
        const auto state = notes_of(id).value("state", "");
        return state == "done" || state == "failed";
    }, 240s)) << notes_of(id).dump();  // a failure shows below with its reason
    auto notes = notes_of(id);
    // The attempt the kill cut off counts; the one after the restart wrote the notes.
    EXPECT_EQ(notes["attempts"], 2) << notes.dump();
    EXPECT_EQ(notes["state"], "done") << notes.dump();
    EXPECT_EQ(notes["model"], "Tiny Chat");
}

// A call longer than one part of the model's context, through the real model helper: notes on
// each part, saved as they come, then the meeting's notes from them.
TEST_F(Meetings, ALongCallIsSummarizedPartByPart) {
    if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    // A model of several MiB whose tokenizer takes the words whole, so a part of 60000 bytes stays
    // well inside its context.
    ModelKit kit(work.path() / "kit", "--word-pieces --embd 256 --layers 2 --ff 512");
    auto env = kit.daemon_env();
    env["WYVEL_LLM_COMMAND"] = WYVEL_LLM_PATH;
    env["WYVEL_LLM_THREADS"] = "2";
    start(env, "[ai]\nmeetings = true\n");
    ASSERT_TRUE(kit.install(*daemon));
    std::string words;
    for (int i = 0; i < 20; ++i) words += "hello world and the ";
    // 360 lines of about 410 bytes are roughly 148000 bytes, which is more than two parts of 60000
    // and less than three full ones.
    const std::string id = recorded_meeting(words, 360);

    // Gathers the distinct pairs of part and total seen while polling. Quick steps can slip by
    // unseen, so the check at the end is on the total alone, which has to be 4 throughout: three
    // parts and the closing request.
    std::set<std::pair<std::uint64_t, std::uint64_t>> shown;
    ASSERT_TRUE(eventually([&] {
        auto meetings = state()["meetings"];
        if (meetings.contains("summarizing"))
            shown.emplace(meetings["summarizing"]["part"].get<std::uint64_t>(), meetings["summarizing"]["parts"].get<std::uint64_t>());
        const auto state = notes_of(id).value("state", "");
        return state == "done" || state == "failed";
    }, 600s)) << notes_of(id).dump();
    auto notes = notes_of(id);
    EXPECT_EQ(notes["state"], "done") << notes.dump();
    // The parts are steps of one attempt, so a long call doesn't use up its tries.
    EXPECT_EQ(notes["attempts"], 1);
    EXPECT_EQ(notes["parts"].size(), 3u) << notes.dump();
    EXPECT_FALSE(notes.value("summary", "").empty()) << notes.dump();
    for (const auto& [part, parts] : shown) EXPECT_EQ(parts, 4u) << part;
    EXPECT_FALSE(state()["meetings"].contains("summarizing"));
}
#endif

} // namespace
} // namespace wyvel::e2e
