#include "cli/work/pair_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"
#include "core/api/records/pair_records.hpp"
#include "core/codec/json_codec.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;
// The stand-in daemon and its captured console.
using namespace testing;

std::string state_with_call(const Json& pair) {
    auto state = Json::parse(state_answer({}));
    if (pair.is_null()) return state.dump();
    // The members a test names over a call record the state reader accepts.
    auto call = Json::parse(codec::encode_json(api::pair::PairView{}).dump());
    call.update(pair);
    state["pair"] = std::move(call);
    return state.dump();
}

CommandResult pair(std::vector<std::string> words, const StandInDaemon& daemon, CapturedConsole& console) {
    words.insert(words.begin(), "pair");
    return run_handler(run_pair_command, parsed(words), daemon, console);
}

TEST(PairCommand, StartWaitsUntilTheCallIsLive) {
    StandInDaemon daemon;
    daemon.answer("POST /v1/pair/start", R"({"ok":true})");
    daemon.answer_in_turn("GET /v1/state", {state_with_call(nullptr), state_with_call({{"state", "Live"}}),
                                            state_with_call({{"state", "live"}, {"invite", "https://x.test/#k"}})});
    CapturedConsole console;
    ASSERT_EQ(pair({"start"}, daemon, console), 0);
    EXPECT_EQ(console.out, "Connecting to Cloudflare…\nInvite: https://x.test/#k\n"
                           "Send it to up to three people, then let them in with wyvel pair let-in or in the app.\n"
                           "The call is voice only. Share your screen with wyvel pair share.\n");
    EXPECT_EQ(Json::parse(daemon.sent()[0].body), Json::parse(R"({"share":false})"));

    daemon.answer("GET /v1/state", state_with_call({{"state", "live"}}));
    CapturedConsole shared;
    ASSERT_EQ(pair({"start", "--share"}, daemon, shared), 0);
    EXPECT_EQ(shared.out, "Connecting to Cloudflare…\nInvite: \n"
                          "Send it to up to three people, then let them in with wyvel pair let-in or in the app.\n");

    daemon.answer("GET /v1/state", state_with_call({{"state", "failed"}, {"message", "The tunnel closed."}}));
    CapturedConsole failed;
    EXPECT_EQ(failure(pair({"start"}, daemon, failed)), "Pairing failed: The tunnel closed.");
}

TEST(PairCommand, StatusNamesTheScreenTheWaitingAndThePeople) {
    const Json call = Json::parse(R"({"state":"live","you":0,"invite":"https://x.test/#k","message":"Two people are in.",
        "sharing":true,"waiting":[{"id":7,"name":"Sam"}],
        "people":[{"id":1,"name":"Ada","link":"direct"},{"id":12,"name":"Bo","link":"relayed"}],"control":12})");
    EXPECT_EQ(pair_status_text(call), "Your call: live\nInvite: https://x.test/#k\nTwo people are in.\nScreen: shared\n"
                                      "waiting    7  Sam\nin         1  Ada  (Direct)\nin        12  Bo  (Relayed, has control)\n");
    EXPECT_EQ(pair_status_text(Json::parse(R"({"state":"live","you":2})")), "Guest in a call: live\n");
    EXPECT_EQ(pair_status_text(Json::parse(R"({"state":"live","you":0,"sharer":1,"sharing":true})")),
              "Your call: live\nScreen: a guest is sharing theirs\n");
    EXPECT_EQ(pair_status_text(Json::parse(R"({"state":"connecting","you":0,"picking":true})")),
              "Your call: connecting\nScreen: waiting for you to pick one\n");

    StandInDaemon daemon;
    daemon.answer("GET /v1/state", state_with_call(nullptr));
    CapturedConsole none, json;
    ASSERT_EQ(pair({"status"}, daemon, none), 0);
    EXPECT_EQ(none.out, "No Rova call. Start one with wyvel pair start.\n");
    ASSERT_EQ(pair({"status", "--json"}, daemon, json), 0);
    EXPECT_EQ(json.out, "null\n");

    // A call prints as the daemon writes it: its members in their order, two spaces deep.
    const auto live = state_with_call({{"state", "live"}, {"name", "Ann"}, {"call", 7}});
    daemon.answer("GET /v1/state", live);
    CapturedConsole shown;
    ASSERT_EQ(pair({"status", "--json"}, daemon, shown), 0);
    auto read = codec::decode_json<api::pair::PairView>(Json::parse(live)["pair"].dump());
    ASSERT_TRUE(read) << read.error().detail();
    EXPECT_EQ(shown.out, codec::encode_json(*read).dump(2) + "\n");
    EXPECT_TRUE(shown.out.starts_with("{\n  \"role\": \"host\",\n  \"state\": \"live\",\n")) << shown.out;
}

TEST(PairCommand, EachActionPostsItsRoute) {
    StandInDaemon daemon;
    struct Case {
        std::vector<std::string> words;
        std::string request;
        std::string body;
        std::string out;
    };
    const Case cases[] = {
        {{"share"}, "POST /v1/pair/share", R"({"on":true})", "Sharing your screen. On a Mac, pick it in the system's picker that opened.\n"},
        {{"stop-sharing"}, "POST /v1/pair/share", R"({"on":false})", "Sharing stopped. The call goes on with voice.\n"},
        {{"let-in", "7"}, "POST /v1/pair/knocks/7/admit", "{}",
         "Let in. Give them control with wyvel pair give-control once your screen is shared.\n"},
        {{"give-control", "2"}, "POST /v1/pair/people/2/control", "{}",
         "They have control. Move your mouse or touch a key to take it back.\n"},
        {{"take-back"}, "POST /v1/pair/take-back", "{}", "You have control again.\n"},
        {{"join", "https://x.test/#k"}, "POST /v1/pair/join", R"({"invite":"https://x.test/#k"})",
         "Asked to join. The host lets you in; the Quenlo app shows the call.\n"},
        {{"end"}, "POST /v1/pair/end", "{}", "Call ended. The invite no longer works.\n"},
    };
    for (const auto& c : cases) {
        daemon.answer(c.request, R"({"ok":true})");
        CapturedConsole console;
        ASSERT_EQ(pair(c.words, daemon, console), 0) << c.request;
        EXPECT_EQ(console.out, c.out);
        EXPECT_EQ(daemon.targets().back(), c.request);
        EXPECT_EQ(Json::parse(daemon.sent().back().body), Json::parse(c.body)) << c.request;
    }
    daemon.answer("POST /v1/pair/end", 409, R"({"error":"There's no call to end."})");
    CapturedConsole console;
    EXPECT_EQ(failure(pair({"end"}, daemon, console)), "There's no call to end.");
}

} // namespace
} // namespace wyvel::cli
