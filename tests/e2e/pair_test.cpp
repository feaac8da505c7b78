// Pair calls on the real daemon: hosting through the tunnel stand-in, the call record in the
// state, and scripted guests knocking on the share listener as the call's tunnel delivers them.
#include "core/base/text/base64.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/pair_daemons.hpp"
#include "tests/support/test_daemon.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <regex>
#include <sstream>

namespace wyvel::e2e {
namespace {

using nlohmann::json;
using testing::write_file;

// SetUp copies this script into the daemon's home as bin/cloudflared, so a call started by the
// daemon runs the script and no real tunnel is opened.
const fs::path stand_in = fs::path(E2E_SOURCE_DIR) / ".." / "support" / "cloudflared_stand_in.py";
const fs::path fixtures = fs::path(E2E_SOURCE_DIR) / "pair_fixtures";
// One script plays both roles. Its first argument is a port number for a guest or a socket path
// for a helper, the second is the host header or "-", and the rest are steps carried out in the
// order given.
const fs::path guest_script = fixtures / "guest.py";

// Compared as exact text. The daemon gives this answer when there is no call, and also when the
// host uses a route meant for guests during a live call, so seeing it doesn't by itself prove that
// the call is gone.
constexpr std::string_view no_call = "There's no Rova call. Start one or join with an invite.";

// Parsing with exceptions turned off gives a discarded value for bad JSON, which is not an object.
// Such an answer comes back as its raw body, so a failed comparison prints what the daemon really
// sent instead of ending the test with an exception.
std::string error_of(const Answer& answer) {
    auto body = json::parse(answer.body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : answer.body;
}

// The messages a scripted guest or helper printed, in order.
std::vector<json> received(const Child& child) {
    // Lines that start with "< " are messages; the others, such as "open" and "closed", are the
    // script's own words. From "open", "< {"t":"end"}", "closed" the result has one element. A
    // line that isn't valid JSON stays in the list as a discarded value, so the positions still
    // follow the printed order.
    std::vector<json> out;
    std::istringstream lines(child.out());
    std::string line;
    // Works on the output as it stood when the stream was built, so callers first wait for the
    // last text they need, often "closed", before they compare whole lists.
    while (std::getline(lines, line))
        if (line.starts_with("< ")) out.push_back(json::parse(line.substr(2), nullptr, false));
    return out;
}

// One daemon with a home and a work folder of its own. GoogleTest builds a new fixture for each
// test, so knock numbers and guest ids start at 1 again and the tests can use literal ids in their
// paths.
class Pair : public ::testing::Test {
protected:
    // The script and the publishers file are put in place before the daemon starts, because the
    // daemon gets the publishers' path in its environment.
    void SetUp() override {
        fs::create_directories(home.path() / "bin");
        // The script's record of its calls, cloudflared.calls, appears next to this copy, which is
        // where read_calls looks. copy_file reports an error if the target exists, so this needs a
        // fresh home.
        fs::copy_file(stand_in, home.path() / "bin" / "cloudflared");
        // copy_file keeps the mode of the source, so the execute bit is set here explicitly rather
        // than relying on how the sources were checked out.
        fs::permissions(home.path() / "bin" / "cloudflared", fs::perms(0755));
        // Nobody answers on the resolver's port: publication can't be checked, so addresses show.
        json publishers = {{"tunnelResolver", "127.0.0.1:" + std::to_string(free_loopback_port())}};
        write_file(work.path() / "publishers.json", publishers.dump());
        // Built here rather than as a plain member, since its options need the folders' paths. The
        // queue bound of 262144 bytes is small on purpose for the slow guest's test: three offers
        // of 100,000 characters already exceed it. USER is the source of the default name the
        // tests expect.
        daemon.emplace(DaemonOptions{.home = home.path(),
                                     .env = {{"WYVEL_PUBLISHERS", (work.path() / "publishers.json").string()},
                                             {"WYVEL_PAIR_LINK_QUEUE_BYTES", "262144"},
                                             {"USER", "ana"}}});
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // take a running daemon for granted.
        ASSERT_TRUE(daemon->healthy());
        // guest() puts the share port on the script's command line as it is at that moment.
        // Without this wait a guest could be told to connect to port 0.
        ASSERT_TRUE(eventually([&] { return daemon->share_port() != 0; }, 10s));
    }

    // Each call is a fresh request, so two reads in a row can show different moments. An answer
    // that isn't JSON gives a discarded value, on which contains() is false.
    json state() const { return json::parse(daemon->call("GET", "/v1/state").body, nullptr, false); }
    // Gives null when the state has no call. value() on null throws in nlohmann::json, so use it
    // where a call is expected, and test for the end of a call with state().contains("pair")
    // instead.
    json pair() const {
        auto s = state();
        return s.contains("pair") ? s["pair"] : json();
    }
    Answer post(const std::string& path, const std::string& body = "") const { return daemon->call("POST", path, body); }

    // Starts a call and waits until it is live; the tunnel's host header, as the stand-in got it.
    std::string start_live() {
        // These are EXPECT and not ASSERT because GoogleTest's fatal assertions need a function
        // that returns void. A failure here is recorded and the function still returns, perhaps
        // with an empty host.
        auto started = post("/v1/pair/start");
        EXPECT_EQ(started.status, 200) << started.body;
        EXPECT_EQ(started.body, R"({"ok":true})");
        EXPECT_TRUE(eventually([&] { return pair().value("state", "") == "live"; }, 30s)) << pair().dump();
        // The record has one JSON object per line, one line per run of the script. Later lines
        // overwrite host, so with several calls in one test the newest call's header is returned;
        // with no such argument the result is empty.
        std::istringstream lines(read_calls());
        std::string line, host;
        while (std::getline(lines, line)) {
            auto args = json::parse(line)["args"];
            // The header's value is the argument after the flag, so the loop stops one short of
            // the end. Writing i + 1 < size() rather than i < size() - 1 also keeps an empty list
            // from wrapping round to a huge unsigned bound.
            for (std::size_t i = 0; i + 1 < args.size(); ++i)
                if (args[i] == "--http-host-header") host = args[i + 1];
        }
        return host;
    }

    // A record that doesn't exist yet reads as an empty string, so start_live then finds no lines
    // and returns an empty host.
    std::string read_calls() const {
        std::ifstream in(home.path() / "bin" / "cloudflared.calls");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    std::string code() const {
        const std::string invite = pair().value("invite", "");
        return invite.substr(invite.find('#') + 1);
    }

    // Connects straight to the share listener and names the call by the tunnel's host header, as
    // start_live returned it. The caller owns the child: resetting the pointer ends the script and
    // drops that guest's link, which some tests do on purpose.
    std::unique_ptr<Child> guest(const std::string& host, std::vector<std::string> steps) const {
        std::vector<std::string> argv{"/usr/bin/python3", guest_script.string(), std::to_string(daemon->share_port()),
                                      host};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::make_unique<Child>(ChildOptions{std::move(argv), {}});
    }

    // The same script on the daemon's own socket, where it plays the media helper. "-" fills the
    // place of the host header. As with guest(), the link lasts as long as the returned child
    // does.
    std::unique_ptr<Child> helper(std::vector<std::string> steps) const {
        std::vector<std::string> argv{"/usr/bin/python3", guest_script.string(), daemon->socket().string(), "-"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::make_unique<Child>(ChildOptions{std::move(argv), {}});
    }

    // Building the message through json escapes whatever the name holds, so names with quotes or
    // unusual characters still arrive as one well-formed message.
    static std::string hello(const std::string& token, const std::string& name) {
        return "send:" + json{{"t", "hello"}, {"token", token}, {"name", name}}.dump();
    }

    // Members are destroyed in reverse order, so the daemon goes before the two folders that hold
    // its home and its publishers file. Keep the folders declared above it.
    TempFolder home;
    TempFolder work;
    std::optional<TestDaemon> daemon;
};

// Checks that an idle daemon reports settings but no call, and that refused requests don't create
// one. Ids and bodies are also refused for their form, ahead of the question whether there is a
// call.
TEST_F(Pair, WithoutACallTheStateHasTheSettingsOnly) {
    auto s = state();
    EXPECT_FALSE(s.contains("pair")) << s.dump();
    const auto& settings = s["pairSettings"];
    EXPECT_EQ(settings["startMuted"], false);
    EXPECT_EQ(settings["cameraLayout"], "row");
    EXPECT_EQ(settings["relayKey"], false);
    EXPECT_EQ(settings["avatar"], false);
    EXPECT_EQ(settings["defaultName"], "ana");
    // The ids in these paths are well formed, so what gets refused is the missing call and nothing
    // else.
    for (const char* path : {"/v1/pair/end", "/v1/pair/invite", "/v1/pair/knocks/1/admit", "/v1/pair/people/1/remove"}) {
        auto refused = post(path);
        EXPECT_EQ(refused.status, 400) << path;
        EXPECT_EQ(error_of(refused), no_call) << path;
    }
    // 4294967296 is 2^32, one more than an unsigned 32-bit number holds. The answer is about the
    // number and not about the missing call, which shows that the id is parsed first.
    auto bad_id = post("/v1/pair/knocks/4294967296/admit");
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_EQ(error_of(bad_id), "Invalid URL: Cannot parse `4294967296` to a `u32`");
    // The text is compared up to the opening parenthesis; what follows is the parser's own detail,
    // which this test leaves open.
    auto bad_body = post("/v1/pair/start", R"({"share":"yes"})");
    EXPECT_EQ(bad_body.status, 400);
    EXPECT_TRUE(error_of(bad_body).starts_with("Send {\"share\": true} or nothing to start a call (")) << bad_body.body;
    EXPECT_FALSE(state().contains("pair"));
}

// Started without a login environment, the daemon still names its user: a guest never joins as "Host".
TEST(PairName, WithoutALoginEnvironmentIsTheAccountsName) {
    TestDaemon daemon(DaemonOptions{.env = {{"USER", std::nullopt}, {"USERNAME", std::nullopt}}});
    ASSERT_TRUE(daemon.healthy());
    auto s = json::parse(daemon.call("GET", "/v1/state").body, nullptr, false);
    // getpwuid looks the name up by user id and takes nothing from the environment, so the
    // expected value can't be affected by USER or USERNAME.
    EXPECT_EQ(s["pairSettings"]["defaultName"], ::getpwuid(::getuid())->pw_name);
}

// Follows one call through its whole life: start, live with an invite, a second start refused, a
// new invite, the end, and the tunnel process stopping. A second call then shows how an unshared
// screen is written.
TEST_F(Pair, HostingGoesLiveWithAnInviteAndEnds) {
    // The member "other" is unknown to the daemon and is passed over, so the start succeeds.
    auto started = post("/v1/pair/start", R"({"share":true,"other":1})");
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.body, R"({"ok":true})");
    // Read straight after the start without waiting for "live": role, ids, name and the sharing
    // flag are in the record from the beginning. The host is 0, and guests get ids from 1.
    auto first = pair();
    EXPECT_EQ(first["role"], "host");
    EXPECT_EQ(first["you"], 0);
    EXPECT_EQ(first["waiting"], json::array());
    EXPECT_EQ(first["hostSharing"], true);
    EXPECT_EQ(first["name"], "ana");
    ASSERT_TRUE(eventually([&] { return pair().value("state", "") == "live"; }, 30s)) << pair().dump();
    // Eight hex digits begin the host name and 32 follow the '#'. A browser doesn't send the part
    // after '#' with its request, so opening the link doesn't by itself put the code into the
    // request line.
    const std::string invite = pair()["invite"];
    EXPECT_TRUE(std::regex_match(invite, std::regex(R"(https://[0-9a-f]{8}-quick-stand-in\.trycloudflare\.com/#[0-9a-f]{32})")))
        << invite;

    // The tunnel runs as a supervised process whose output the daemon keeps.
    const auto sources = [&] { return json::parse(daemon->call("GET", "/v1/logs/sources?detail=1").body, nullptr, false); };
    std::string process;
    // The process may show up in the log sources after the call is live, so the list is fetched
    // again on each attempt. The predicate also keeps the id it found, which the later checks
    // need.
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& item : sources())
                if (item.value("id", "").starts_with("pair:") && item.value("live", false)) process = item["id"];
            return !process.empty();
        },
        30s))
        << sources().dump();
    // The id and the host header share the same eight digits: substr(5) cuts "pair:", so
    // "pair:1a2b3c4d" must go with "1a2b3c4d.pair.wyvel.invalid". The top-level name "invalid" is
    // reserved and resolves nowhere, so this header names the call without being a real address.
    EXPECT_TRUE(std::regex_match(process, std::regex("pair:[0-9a-f]{8}"))) << process;
    auto args = json::parse(read_calls().substr(0, read_calls().find('\n')))["args"];
    EXPECT_EQ(args[4], "--http-host-header");
    EXPECT_EQ(args[5], process.substr(5) + ".pair.wyvel.invalid");

    // The refusal must leave the running call as it was, which the next steps rely on.
    auto again = post("/v1/pair/start");
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(error_of(again), "You're already hosting a Rova call. End it first.");

    // A new invite changes the code and keeps the call live.
    ASSERT_EQ(post("/v1/pair/invite").status, 200);
    EXPECT_NE(pair()["invite"], invite);

    auto ended = post("/v1/pair/end");
    EXPECT_EQ(ended.status, 200) << ended.body;
    EXPECT_EQ(ended.body, R"({"ok":true})");
    EXPECT_FALSE(state().contains("pair"));
    auto ended_again = post("/v1/pair/end");
    EXPECT_EQ(ended_again.status, 400);
    EXPECT_EQ(error_of(ended_again), no_call);
    // The end is answered before the process has to be gone, hence the wait. A missing "live"
    // counts as true, so an entry without that member isn't mistaken for a stopped one, while an
    // entry that has left the list altogether does count as stopped.
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& item : sources())
                if (item.value("id", "") == process && item.value("live", true)) return false;
            return true;
        },
        20s));

    // A call that doesn't share still writes that it doesn't, and its number.
    ASSERT_EQ(post("/v1/pair/start").status, 200);
    const auto unshared = pair();
    // Tested before it is read: operator[] on a const json needs the key to be there. It also
    // tells an explicit false from a missing member, which value() with a default would hide.
    ASSERT_TRUE(unshared.contains("hostSharing")) << unshared.dump();
    EXPECT_EQ(unshared["hostSharing"], false);
    EXPECT_TRUE(unshared.contains("call")) << unshared.dump();
    ASSERT_EQ(post("/v1/pair/end").status, 200);
}

// `wyvel pair` drives the same call from a terminal: it waits for the tunnel, then says how to go on.
TEST_F(Pair, TheCommandLineStartsShowsAndEndsACall) {
    // Runs the real command with its home set to the fixture's, so it talks to the same daemon as
    // the requests here. The wait is long because "start" returns after the tunnel is up.
    auto wyvel = [&](std::vector<std::string> words) {
        words.insert(words.begin(), WYVEL_PATH);
        auto child = std::make_unique<Child>(ChildOptions{std::move(words), {{"WYVEL_HOME", home.path().string()}}});
        EXPECT_EQ(child->wait(60s), 0) << child->err();
        return child->out();
    };
    const std::string started = wyvel({"pair", "start"});
    // The command has already returned, so no further wait is needed. The invite goes into the
    // expected texts below, which would prove little if it were empty.
    const std::string invite = pair().value("invite", "");
    ASSERT_FALSE(invite.empty()) << pair().dump();
    EXPECT_EQ(started, "Connecting to Cloudflare\u2026\nInvite: " + invite +
                           "\nSend it to up to three people, then let them in with wyvel pair let-in or in the app.\n"
                           "The call is voice only. Share your screen with wyvel pair share.\n");
    EXPECT_EQ(wyvel({"pair", "status"}), "Your call: live\nInvite: " + invite + "\nScreen: not shared (voice only)\n");
    // The call is idle between the two reads, so the printed JSON and the record in the state have
    // to be equal as a whole.
    EXPECT_EQ(json::parse(wyvel({"pair", "status", "--json"})), pair());
    EXPECT_EQ(wyvel({"pair", "end"}), "Call ended. The invite no longer works.\n");
    EXPECT_EQ(wyvel({"pair", "status"}), "No Rova call. Start one with wyvel pair start.\n");
}

// Brings in guests one after another: one with a wrong code, x as knock 1, two more as knocks 2
// and 3, and one too many. Each knock is waited for before it is let in, because the number in the
// path has to exist by then.
TEST_F(Pair, GuestsKnockAndAreLetIn) {
    const auto host = start_live();
    ASSERT_FALSE(host.empty());
    // Followed before anyone knocks, so that the notice about x can't go out unheard.
    auto events = daemon->follow_events(60s);

    // A code that doesn't belong to the call gets one message and a closed link. It also uses up
    // no knock number: x, who comes next, is still number 1.
    auto stranger = guest(host, {hello("00000000000000000000000000000000", "y"), "read"});
    ASSERT_TRUE(stranger->wait_for_output("closed", 30s)) << stranger->out() << stranger->err();
    EXPECT_EQ(received(*stranger), (std::vector<json>{json{{"t", "inviteEnded"}}}));

    const auto admitted_file = work.path() / "admitted";
    // The name ends with U+202E, which turns the direction of the text after it. The waiting list
    // and the notice show a plain "x", so the character is removed on the way in.
    // "expect:admitted" holds the muted message back until x is in the call.
    auto x = guest(host, {hello(code(), "x\u202E"), "expect:waiting", "expect:admitted",
                          R"(send:{"t":"muted","from":1,"muted":true})", "read"});
    ASSERT_TRUE(x->wait_for_output(R"({"t":"waiting"})", 30s)) << x->out() << x->err();
    EXPECT_EQ(pair()["waiting"], json::parse(R"([{"id":1,"name":"x"}])"));
    EXPECT_TRUE(eventually([&] { return events->out().find("x wants to join your Rova call.") != std::string::npos; }, 30s))
        << events->out();

    auto admit = post("/v1/pair/knocks/1/admit");
    ASSERT_EQ(admit.status, 200) << admit.body;
    ASSERT_TRUE(x->wait_for_output(R"("t":"admitted")", 30s)) << x->out();
    // The script prints several messages, so the right one is picked by its type. It carries what
    // a guest needs from then on: its own id, a 32-digit rejoin code, the people present as [id,
    // name] pairs and the ICE servers.
    json admitted;
    for (const auto& message : received(*x))
        if (message["t"] == "admitted") admitted = message;
    EXPECT_EQ(admitted["you"], 1);
    EXPECT_TRUE(std::regex_match(admitted.value("rejoin", ""), std::regex("[0-9a-f]{32}"))) << admitted.dump();
    EXPECT_EQ(admitted["peers"], json::parse(R"([[0,"ana"]])"));
    EXPECT_EQ(admitted["ice_servers"][0]["urls"][0], "stun:stun.cloudflare.com:3478");
    // Letting someone in takes the knock away, so the same number can't be used twice.
    auto twice = post("/v1/pair/knocks/1/admit");
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(error_of(twice), "That person isn't waiting to join any more.");
    auto people = pair()["people"];
    ASSERT_EQ(people.size(), 1u) << people.dump();
    EXPECT_EQ(people[0]["id"], 1);
    // No helper has connected yet to report on the media link, so the person is in the call while
    // their link is still "connecting".
    EXPECT_EQ(people[0]["link"], "connecting");
    EXPECT_EQ(pair()["waiting"], json::array());

    // Two more fill the call; the next one is told it's full.
    std::vector<std::unique_ptr<Child>> others;
    // The children are kept in the vector because a guest whose script ended would no longer take
    // up a place. With these two there are three guests beside the host, which is the limit.
    for (std::uint32_t knock = 2; knock <= 3; ++knock) {
        others.push_back(guest(host, {hello(code(), "g"), "expect:admitted", "read"}));
        ASSERT_TRUE(others.back()->wait_for_output(R"({"t":"waiting"})", 30s)) << others.back()->out();
        ASSERT_EQ(post("/v1/pair/knocks/" + std::to_string(knock) + "/admit").status, 200);
        ASSERT_TRUE(others.back()->wait_for_output(R"("t":"admitted")", 30s));
    }
    // The first guest heard of both newcomers.
    ASSERT_TRUE(eventually([&] { return x->out().find(R"({"t":"joined","peer":3,"name":"g"})") != std::string::npos; }, 30s))
        << x->out();
    // This code is right, so the answer is "full" and not "inviteEnded", and the guest never joins
    // the waiting list.
    auto late = guest(host, {hello(code(), "late"), "read"});
    ASSERT_TRUE(late->wait_for_output("closed", 30s)) << late->out();
    EXPECT_EQ(received(*late), (std::vector<json>{json{{"t", "full"}}}));

    // The host's helper starts with the people in the call.
    auto media = helper({"read"});
    ASSERT_TRUE(media->wait_for_output("< ", 30s)) << media->out() << media->err();
    // A helper that connects late gets the whole list of people as [id, name] in its first
    // message, so it has no need of the earlier "joined" messages.
    const auto start = received(*media).at(0);
    EXPECT_EQ(start["t"], "start");
    EXPECT_EQ(start["role"], "host");
    EXPECT_EQ(start["peers"], json::parse(R"([[1,"x"],[2,"g"],[3,"g"]])"));
    EXPECT_TRUE(eventually([&] { return pair().value("helper", false); }, 30s));

    // Six asks a minute; the seventh is refused, whatever it asks.
    ASSERT_TRUE(eventually([&] { return pair()["people"][0].value("muted", false); }, 30s)) << pair().dump();
    // Two kinds for three people make six asks, exactly the limit. It counts for the host as a
    // whole: the seventh goes to person 1, who had only two, and is refused all the same.
    for (const char* what : {"camera", "screen"})
        for (int peer = 1; peer <= 3; ++peer) {
            auto asked = post("/v1/pair/people/" + std::to_string(peer) + "/ask", json{{"what", what}}.dump());
            EXPECT_EQ(asked.status, 200) << what << " " << peer << ": " << asked.body;
        }
    ASSERT_TRUE(x->wait_for_output(R"({"t":"ask","from":0,"to":1,"what":"camera"})", 30s)) << x->out();
    // Each person's open asks are listed in the order they were made.
    EXPECT_EQ(pair()["people"][0]["asked"], json::parse(R"(["camera","screen"])"));
    auto seventh = post("/v1/pair/people/1/ask", R"({"what":"mic"})");
    EXPECT_EQ(seventh.status, 400);
    EXPECT_EQ(error_of(seventh), "That's a lot of asks. Wait a minute, then ask again.");
    // The limit is already used up here, yet the answer is about control, so this rule is looked
    // at before the count.
    EXPECT_EQ(error_of(post("/v1/pair/people/2/ask", R"({"what":"control"})")),
              "Control is asked of whoever shares their screen.");

    // Ending says bye to everyone and ends the helper.
    ASSERT_EQ(post("/v1/pair/end").status, 200);
    ASSERT_TRUE(x->wait_for_output("closed", 30s)) << x->out();
    // The script has printed "closed" by now, so the last message it received is known and can be
    // taken with back().
    EXPECT_EQ(received(*x).back(), (json{{"t", "bye"}}));
    ASSERT_TRUE(media->wait_for_output("closed", 30s)) << media->out();
    // The two lines are looked for together, which shows that nothing came between the "end"
    // message and the closing of the link.
    EXPECT_NE(media->out().find("< {\"t\":\"end\"}\nclosed"), std::string::npos) << media->out();
}

// Whether `wanted` appear in `got` in this order, others in between.
bool in_order(const std::vector<json>& got, const std::vector<json>& wanted) {
    // Walks both lists once and moves on in wanted at each match. For got a, b, a, c and wanted a,
    // c, next goes to 1 at the first a, stays there for b and a, and reaches 2 at c. Messages must
    // be equal as a whole, members included, and an empty wanted list is met by anything.
    std::size_t next = 0;
    for (const auto& message : got)
        if (next < wanted.size() && message == wanted[next]) ++next;
    return next == wanted.size();
}

// Moves control and the screen turn back and forth, then compares the complete order of what one
// guest and the helper heard. x is guest 1 and g is guest 2.
TEST_F(Pair, TheHostHandsOutControlAndTheScreenTurn) {
    const auto host = start_live();
    auto events = daemon->follow_events(120s);
    // The file doesn't exist yet. Both scripts stop at their "wait:" step until it is written, so
    // what they send after that arrives while g has the screen turn.
    const auto go = work.path() / "go";
    // x asks for control twice, to show that it is announced once. After the wait it claims to
    // hand out control of its own screen although the turn is g's; that must have no effect.
    auto x = guest(host, {hello(code(), "x"), "expect:admitted", R"(send:{"t":"askControl"})",
                          R"(send:{"t":"askControl"})", "wait:" + go.string(),
                          R"(send:{"t":"controlOf","peer":0,"of":1})", R"(send:{"t":"askShare","ask":true})", "read"});
    ASSERT_TRUE(x->wait_for_output(R"({"t":"waiting"})", 30s)) << x->out();
    ASSERT_EQ(post("/v1/pair/knocks/1/admit").status, 200);
    ASSERT_TRUE(eventually([&] { return pair()["people"][0].value("asksControl", false); }, 30s)) << pair().dump();
    auto g = guest(host, {hello(code(), "g"), "expect:admitted", "wait:" + go.string(),
                          R"(send:{"t":"controlOf","peer":0,"of":2})", "read"});
    ASSERT_TRUE(g->wait_for_output(R"({"t":"waiting"})", 30s)) << g->out();
    ASSERT_EQ(post("/v1/pair/knocks/2/admit").status, 200);
    ASSERT_TRUE(g->wait_for_output(R"("t":"admitted")", 30s)) << g->out();

    // Control needs a screen the helper shares.
    EXPECT_EQ(error_of(post("/v1/pair/people/1/control")), "Share your screen first: a guest controls what they can see.");
    auto media = helper({R"(send:{"t":"sharing","on":true})", "read"});
    ASSERT_TRUE(eventually([&] { return pair().value("sharing", false); }, 30s)) << pair().dump();
    // 0 is the host, who can't be given control by themselves, and 9 is nobody; both get the same
    // answer.
    for (const char* id : {"0", "9"})
        EXPECT_EQ(error_of(post(std::string("/v1/pair/people/") + id + "/control")), "That person isn't in the call.");
    // 256 is one more than eight bits hold. Here the number itself is refused, and just the status
    // is compared.
    EXPECT_EQ(post("/v1/pair/people/256/control").status, 400);
    // Asking for control is a guest's request. On the host it gets the answer for no call,
    // although one is live.
    EXPECT_EQ(error_of(post("/v1/pair/ask-control")), no_call);

    ASSERT_EQ(post("/v1/pair/share", R"({"on":true})").status, 200);
    ASSERT_EQ(post("/v1/pair/people/1/control").status, 200);
    // Giving control also settles the person's ask for it, and the end of the host's share takes
    // control away again. "control" then leaves the record altogether instead of turning null.
    EXPECT_EQ(pair()["control"], 1);
    EXPECT_FALSE(pair()["people"][0].value("asksControl", true));
    ASSERT_EQ(post("/v1/pair/share", R"({"on":false})").status, 200);
    EXPECT_FALSE(pair().contains("control")) << pair().dump();

    // A guest's turn ends control of the host's screen; then only that guest hands out control.
    ASSERT_EQ(post("/v1/pair/people/2/share").status, 200);
    EXPECT_EQ(pair()["sharer"], 2);
    EXPECT_EQ(error_of(post("/v1/pair/people/1/control")),
              "Whoever shares their screen gives control of it. Share yours again to give control of it.");
    EXPECT_EQ(error_of(post("/v1/pair/people/7/share")), "They aren't in the call.");
    // Releases both guests at once. g's message counts because g has the turn, while x's claim
    // over its own screen is ignored.
    write_file(go, "");
    // The host's id is 0, so the default must be something else: -1 keeps a missing "control" from
    // looking like control in the host's hands. Here the host controls the screen of guest 2.
    ASSERT_TRUE(eventually([&] { return pair().value("control", -1) == 0; }, 30s)) << pair().dump();
    EXPECT_EQ(pair()["controlOf"], 2);
    ASSERT_TRUE(eventually([&] { return pair()["people"][0].value("asksShare", false); }, 30s)) << pair().dump();
    // Taking the screen back clears the guest's turn and the control that went with it in one
    // step.
    ASSERT_EQ(post("/v1/pair/share-back").status, 200);
    EXPECT_FALSE(pair().contains("sharer"));
    EXPECT_FALSE(pair().contains("control"));

    // This is the last of the expected messages, so the lists compared next are complete once it
    // has come. A "sharer" message without a peer is about the host's own screen.
    ASSERT_TRUE(eventually([&] { return x->out().find(R"({"t":"sharer","screen":true})") != std::string::npos; }, 30s))
        << x->out();
    // Every guest heard each change, in order; the one who asked twice was announced once.
    EXPECT_TRUE(in_order(received(*x), {json{{"t", "sharer"}, {"screen", true}}, json{{"t", "control"}, {"peer", 1}},
                                        json{{"t", "control"}, {"peer", nullptr}}, json{{"t", "sharer"}, {"screen", false}},
                                        json{{"t", "sharer"}, {"peer", 2}, {"screen", false}},
                                        json{{"t", "controlOf"}, {"peer", 0}, {"of", 2}},
                                        json{{"t", "controlOf"}, {"peer", nullptr}, {"of", 2}},
                                        json{{"t", "sharer"}, {"screen", false}}, json{{"t", "sharer"}, {"screen", true}}}))
        << x->out();
    // Each change of the host's share has the next number: on is 2, off is 3, and taking the turn
    // back switches it on again as 4.
    ASSERT_TRUE(media->wait_for_output(R"({"t":"share","on":true,"seq":4})", 30s)) << media->out();
    // The helper hears the same story in its own form: its "sharer" message for the host has a
    // null peer, where a guest's has no peer at all.
    EXPECT_TRUE(in_order(received(*media),
                         {json{{"t", "share"}, {"on", true}, {"seq", 2}}, json{{"t", "control"}, {"peer", 1}},
                          json{{"t", "control"}, {"peer", nullptr}}, json{{"t", "share"}, {"on", false}, {"seq", 3}},
                          json{{"t", "sharer"}, {"peer", 2}, {"screen", false}},
                          json{{"t", "controlOf"}, {"peer", 0}, {"of", 2}}, json{{"t", "controlOf"}, {"peer", nullptr}, {"of", 2}},
                          json{{"t", "sharer"}, {"peer", nullptr}, {"screen", false}}}))
        << media->out();
    const auto said = events->out();
    EXPECT_NE(said.find("x asks for control."), std::string::npos) << said;
    // The first and the last place are the same, so with the line above the notice appears exactly
    // once although x asked twice.
    EXPECT_EQ(said.find("x asks for control."), said.rfind("x asks for control."));
    EXPECT_NE(said.find("g gave you control of their screen."), std::string::npos) << said;
    EXPECT_EQ(said.find("x gave you control"), std::string::npos) << said;
    EXPECT_NE(said.find("x asks to share their screen."), std::string::npos) << said;

    ASSERT_EQ(post("/v1/pair/end").status, 200);
    // The end of the call withdraws all of these routes, including those the host couldn't use
    // during it.
    for (const char* path : {"/v1/pair/take-back", "/v1/pair/share-back", "/v1/pair/ask-control", "/v1/pair/people/1/control"})
        EXPECT_EQ(error_of(post(path)), no_call) << path;
    EXPECT_EQ(error_of(post("/v1/pair/ask-share", R"({"ask":true})")), no_call);
}

// Goes through the host's own switches, first without a call and then in one, and compares what
// the helper and the guest were told.
TEST_F(Pair, CamerasMicrophonesAndMarksOfTheHost) {
    // The bodies are valid, so each refusal comes from the missing call.
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/v1/pair/mute", R"({"muted":false})"},
             {"/v1/pair/camera", R"({"on":true})"},
             {"/v1/pair/draw", R"({"on":false})"},
             {"/v1/pair/clear-marks", ""},
             {"/v1/pair/stop-sharing", ""}})
        EXPECT_EQ(error_of(post(path, body)), no_call) << path;
    // Putting the hint away works without a call, unlike the routes above.
    EXPECT_EQ(post("/v1/pair/muted-hint/done", "{}").status, 200);

    const auto host = start_live();
    const auto go = work.path() / "go";
    // The wait puts x's two asks after the host has muted itself, so the ask for the microphone is
    // about something that really is off.
    auto x = guest(host, {hello(code(), "x"), "expect:admitted", "wait:" + go.string(),
                          R"(send:{"t":"ask","from":1,"to":0,"what":"camera"})",
                          R"(send:{"t":"ask","from":1,"to":0,"what":"mic"})", "read"});
    ASSERT_TRUE(x->wait_for_output(R"({"t":"waiting"})", 30s)) << x->out();
    ASSERT_EQ(post("/v1/pair/knocks/1/admit").status, 200);
    const auto camera_off = work.path() / "camera-off";
    // Acts out the helper: it reports that guest 1 is drawing, and after the second file appears
    // that the camera has stopped.
    auto media = helper({R"(send:{"t":"marks","peer":1,"on":true})", "wait:" + camera_off.string(),
                         R"(send:{"t":"cameraOff"})", "read"});
    ASSERT_TRUE(eventually([&] { return pair()["marking"] == json::parse("[1]"); }, 30s)) << pair().dump();
    ASSERT_EQ(post("/v1/pair/mute", R"({"muted":true})").status, 200);
    write_file(go, "");
    ASSERT_TRUE(eventually([&] { return pair()["asks"].size() == 2; }, 30s)) << pair().dump();

    // Doing what was asked settles the ask, whichever way it is done.
    ASSERT_EQ(post("/v1/pair/camera", R"({"on":true})").status, 200);
    // The camera was switched on by its own route, not by answering. That alone removes the camera
    // ask, and the one for the microphone remains.
    EXPECT_TRUE(pair().value("camera", false));
    ASSERT_EQ(pair()["asks"].size(), 1u) << pair().dump();
    EXPECT_EQ(pair()["asks"][0]["what"], "mic");
    // A yes does what was asked, so it also unmutes the host. With no asks left the member "asks"
    // is gone, and a second answer to the same ask comes too late.
    ASSERT_EQ(post("/v1/pair/asks/1/answer", R"({"yes":true,"what":"mic"})").status, 200);
    EXPECT_FALSE(pair().value("muted", true));
    EXPECT_FALSE(pair().contains("asks")) << pair().dump();
    EXPECT_EQ(error_of(post("/v1/pair/asks/1/answer", R"({"yes":false,"what":"mic"})")),
              "That ask has run out. They can ask again.");

    // Drawing is on someone else's screen.
    EXPECT_EQ(error_of(post("/v1/pair/draw", R"({"on":true})")), "You can draw while someone else shares their screen.");
    // Switching drawing off is accepted at any time in a call, while switching it on needs someone
    // else's screen to draw on. The next step gives guest 1 the turn for that reason.
    EXPECT_EQ(post("/v1/pair/draw", R"({"on":false})").status, 200);
    ASSERT_EQ(post("/v1/pair/people/1/share").status, 200);
    ASSERT_EQ(post("/v1/pair/draw", R"({"on":true})").status, 200);
    EXPECT_TRUE(pair().value("drawing", false));
    // Clearing also forgets who was drawing, as the helper had reported it.
    ASSERT_EQ(post("/v1/pair/clear-marks").status, 200);
    EXPECT_FALSE(pair().contains("marking"));
    EXPECT_EQ(error_of(post("/v1/pair/stop-sharing")), no_call);

    // The helper's word that the camera stopped goes to everyone.
    write_file(camera_off, "");
    // A camera that is off has no member in the record, so the wait is for it to go away rather
    // than for false.
    ASSERT_TRUE(eventually([&] { return !pair().contains("camera"); }, 30s)) << pair().dump();
    ASSERT_TRUE(x->wait_for_output(R"({"t":"camera","from":0,"on":false})", 30s)) << x->out();

    // Device and camera choices are settings, and the helper hears of them.
    EXPECT_EQ(error_of(post("/v1/pair/device", R"({"kind":"camera","device":{"id":"","name":"x"}})")),
              "That device's name or ID doesn't look right. Choose it again from the list.");
    // A device with an empty id was refused just before; this one has both and is stored. The same
    // choices then have to show up in the settings and in what the helper receives.
    ASSERT_EQ(post("/v1/pair/device", R"({"kind":"camera","device":{"id":"cam-1","name":"Front"}})").status, 200);
    ASSERT_EQ(post("/v1/pair/cameras", R"({"layout":"grid","hideOwn":true})").status, 200);
    const auto settings = state()["pairSettings"];
    // One choice has three spellings: "hideOwn" in the request, "hideOwnCamera" in the settings
    // and "hide_own" in the message to the helper. A rename on one side needs the others looked at
    // too.
    EXPECT_EQ(settings["camera"], json::parse(R"({"id":"cam-1","name":"Front"})")) << settings.dump();
    EXPECT_EQ(settings["cameraLayout"], "grid");
    EXPECT_EQ(settings["hideOwnCamera"], true);
    ASSERT_TRUE(media->wait_for_output(R"({"t":"cameras","layout":"grid","hide_own":true})", 30s)) << media->out();
    EXPECT_NE(media->out().find(R"({"t":"devices","camera":{"id":"cam-1","name":"Front"}})"),
              std::string::npos)
        << media->out();
    // The switch for the app's own windows travels under the name the helper reads.
    ASSERT_EQ(post("/v1/pair/settings", R"({"hideWyvel":false,"hiddenApps":["keepassxc"]})").status, 200);
    // The request says "hideWyvel" and the helper gets "wyvel" with the same value, here false.
    ASSERT_TRUE(media->wait_for_output(R"({"t":"hidden","apps":["keepassxc"],"wyvel":false})", 30s)) << media->out();
    ASSERT_TRUE(media->wait_for_output(R"({"t":"clearMarks"})", 30s)) << media->out();
    // The settings' messages come in between and are passed over. The second "mute" comes from the
    // yes to the ask, not from a mute request.
    EXPECT_TRUE(in_order(received(*media), {json{{"t", "mute"}, {"muted", true}}, json{{"t", "camera"}, {"on", true}},
                                            json{{"t", "mute"}, {"muted", false}}, json{{"t", "draw"}, {"on", false}},
                                            json{{"t", "draw"}, {"on", true}}, json{{"t", "clearMarks"}}}))
        << media->out();
    EXPECT_TRUE(in_order(received(*x), {json{{"t", "muted"}, {"from", 0}, {"muted", true}},
                                        json{{"t", "camera"}, {"from", 0}, {"on", true}},
                                        json{{"t", "muted"}, {"from", 0}, {"muted", false}},
                                        json{{"t", "askAnswer"}, {"from", 0}, {"to", 1}, {"what", "mic"}, {"yes", true}}}))
        << x->out();
}

// Covers what the host may choose while its screen is shared: the source, single windows and
// picking by hand. The conditions come one by one: a call, a helper, a running share, and the
// host's own turn.
TEST_F(Pair, TheSharerChoosesWhatItsHelperShows) {
    EXPECT_EQ(error_of(post("/v1/pair/windows/pick", R"({"on":false})")), no_call);
    const auto host = start_live();
    constexpr std::string_view not_capturing = "You aren't sharing your screen right now. Share it first, then hide a window.";
    // Three different refusals in a live call: picking needs a running share, a source needs a
    // helper, and switching picking off is always fine while a call is on.
    EXPECT_EQ(error_of(post("/v1/pair/windows/pick", R"({"on":true})")), not_capturing);
    EXPECT_EQ(error_of(post("/v1/pair/source", R"({"source":null})")), "Rova is still starting. Try again in a moment.");
    EXPECT_EQ(post("/v1/pair/windows/pick", R"({"on":false})").status, 200);

    EXPECT_EQ(error_of(daemon->call("GET", "/v1/pair/sources")), "Rova is still starting. Try again in a moment.");
    // The list of sources comes from the helper. This script waits for "listSources" and then
    // answers with one screen and one window marked hidden, so the request below is answered from
    // this reply.
    auto media = helper({R"(send:{"t":"sharing","on":true})", "expect:listSources",
                         R"(send:{"t":"sources","list":[{"kind":"screen","id":1,"title":"Screen 1"},)"
                         R"({"kind":"window","id":7,"title":"a","app":"b","hidden":true}]})",
                         "read"});
    ASSERT_TRUE(eventually([&] { return pair().value("sharing", false); }, 30s)) << pair().dump();
    auto listed = daemon->call("GET", "/v1/pair/sources");
    ASSERT_EQ(listed.status, 200) << listed.body;
    // The helper's list is handed on unchanged, with the "hidden" mark in it.
    EXPECT_EQ(json::parse(listed.body), json::parse(R"([{"kind":"screen","id":1,"title":"Screen 1"},)"
                                                    R"({"kind":"window","id":7,"title":"a","app":"b","hidden":true}])"));
    EXPECT_EQ(error_of(post("/v1/pair/source", R"({"source":{"kind":"window","id":7,"title":"a","app":"b","hidden":true}})")),
              "That app is hidden in Settings › Rova, so it can't be shared.");
    ASSERT_EQ(post("/v1/pair/source", R"({"source":null})").status, 200);
    ASSERT_EQ(post("/v1/pair/source", R"({"source":{"kind":"window","id":7,"title":"a"}})").status, 200);

    // Overrides are bounded; going back to a window's default always goes through.
    for (int window = 1; window <= 256; ++window)
        ASSERT_EQ(post("/v1/pair/windows/" + std::to_string(window), R"({"shown":false})").status, 200) << window;
    EXPECT_EQ(pair()["windowOverrides"], 256);
    EXPECT_EQ(error_of(post("/v1/pair/windows/257", R"({"shown":false})")),
              "One call shows or hides up to 256 windows. To hide an app's windows in every call, add it in Settings › Rova.");
    // Window 256 already has its entry, so setting it again adds nothing and passes at the limit.
    // Window 1 goes back to being shown, which is its default: its entry is removed and 256
    // becomes 255.
    ASSERT_EQ(post("/v1/pair/windows/256", R"({"shown":false})").status, 200);
    ASSERT_EQ(post("/v1/pair/windows/1", R"({"shown":true})").status, 200);
    EXPECT_EQ(pair()["windowOverrides"], 255);
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds.
    EXPECT_EQ(post("/v1/pair/windows/18446744073709551616", R"({"shown":true})").status, 400);
    ASSERT_EQ(post("/v1/pair/windows/pick", R"({"on":true})").status, 200);
    EXPECT_TRUE(pair().value("pickingWindow", false));

    // A guest's screen turn ends the host's choices.
    auto x = guest(host, {hello(code(), "x"), "expect:admitted", "read"});
    // The host keeps its picks and overrides until guest 1 gets the screen turn. Both members then
    // leave the record, and new choices are refused until the host shares again.
    ASSERT_TRUE(x->wait_for_output(R"({"t":"waiting"})", 30s)) << x->out();
    ASSERT_EQ(post("/v1/pair/knocks/1/admit").status, 200);
    ASSERT_EQ(post("/v1/pair/people/1/share").status, 200);
    EXPECT_FALSE(pair().contains("windowOverrides")) << pair().dump();
    EXPECT_FALSE(pair().contains("pickingWindow"));
    EXPECT_EQ(error_of(post("/v1/pair/source", R"({"source":null})")), "You aren't sharing your screen right now.");
    EXPECT_EQ(error_of(post("/v1/pair/windows/5", R"({"shown":false})")), not_capturing);

    ASSERT_TRUE(media->wait_for_output(R"({"t":"pickWindow","on":false})", 30s)) << media->out();
    // Two empty lists are how the helper is told to drop all the hand-made choices; merely sending
    // nothing would leave it with the old ones.
    const json no_overrides = {{"t", "windows"}, {"shown", json::array()}, {"hidden", json::array()}};
    // The first "windows" message has window 1 alone, since each choice sends the lists as they
    // stand. The end of the order shows that the choices are reset before picking is switched off.
    EXPECT_TRUE(in_order(received(*media), {json{{"t", "useSource"}, {"source", nullptr}},
                                            json{{"t", "useSource"}, {"source", {{"kind", "window"}, {"id", 7}, {"title", "a"}}}},
                                            json{{"t", "windows"}, {"shown", json::array()}, {"hidden", json::array({1})}},
                                            json{{"t", "pickWindow"}, {"on", true}}, no_overrides,
                                            json{{"t", "pickWindow"}, {"on", false}}}))
        << media->out().substr(0, 2000);
}

// Feeds the daemon a helper's reports in three batches and checks what each does to the call. The
// two files decide when the next batch is sent.
TEST_F(Pair, TheHelpersReportsKeepTheCallInStep) {
    const auto host = start_live();
    auto x = guest(host, {hello(code(), "x"), "expect:admitted", "read"});
    ASSERT_TRUE(x->wait_for_output(R"({"t":"waiting"})", 30s)) << x->out();
    ASSERT_EQ(post("/v1/pair/knocks/1/admit").status, 200);
    const auto go = work.path() / "go", again = work.path() / "again";
    const std::string devices = R"({"microphones":[{"id":"m1","name":"Desk"}],"cameras":[],"defaultMicrophone":"m1"})";
    // The first batch ends with certificate "a", the second repeats it and the third brings "b". A
    // "talkingMuted" report after each of the last two marks that the certificate before it has
    // been dealt with.
    auto media = helper({R"(send:{"t":"sharing","on":true})", R"(send:{"t":"devices","devices":)" + devices + "}",
                         R"(send:{"t":"hiddenBySettings","windows":[5,9]})", R"(send:{"t":"window","id":6,"shown":false})",
                         R"(send:{"t":"connected","peer":1,"certificate":"a"})", "wait:" + go.string(),
                         R"(send:{"t":"connected","peer":1,"certificate":"a"})",
                         R"(send:{"t":"talkingMuted","on":true})", "wait:" + again.string(),
                         R"(send:{"t":"connected","peer":1,"certificate":"b"})",
                         R"(send:{"t":"talkingMuted","on":true})", "read"});
    // Reports on one link are handled in order, so once the override for window 6 counts, the
    // devices sent before it are in the record too.
    ASSERT_TRUE(eventually([&] { return pair().value("windowOverrides", 0) == 1; }, 30s)) << pair().dump();
    EXPECT_EQ(pair()["devices"], json::parse(devices));

    // The settings hide window 5 already: hiding it is no override, showing it is.
    ASSERT_EQ(post("/v1/pair/windows/5", R"({"shown":false})").status, 200);
    // Still just window 6. Showing window 5 goes against the settings and adds a second entry,
    // hence 2 below.
    EXPECT_EQ(pair()["windowOverrides"], 1);
    ASSERT_EQ(post("/v1/pair/windows/5", R"({"shown":true})").status, 200);
    EXPECT_EQ(pair()["windowOverrides"], 2);

    // The same certificate again keeps control; a new one ends it. Talking while muted hints once.
    ASSERT_EQ(post("/v1/pair/share", R"({"on":true})").status, 200);
    ASSERT_EQ(post("/v1/pair/people/1/control").status, 200);
    // Muted before the next batch, because the hint is about talking while muted.
    ASSERT_EQ(post("/v1/pair/mute", R"({"muted":true})").status, 200);
    write_file(go, "");
    ASSERT_TRUE(eventually([&] { return pair().value("talkingMuted", false); }, 30s)) << pair().dump();
    // The hint was sent after the repeated certificate. Seeing it while control is still 1 proves
    // that the repeat changed nothing.
    EXPECT_EQ(pair()["control"], 1);
    ASSERT_EQ(post("/v1/pair/muted-hint/done").status, 200);
    write_file(again, "");
    ASSERT_TRUE(eventually([&] { return !pair().contains("control"); }, 30s)) << pair().dump();
    // The guest hears of the loss as well: control with a null peer means that nobody has it.
    ASSERT_TRUE(eventually([&] {
        return in_order(received(*x), {json{{"t", "control"}, {"peer", 1}}, json{{"t", "control"}, {"peer", nullptr}}});
    }, 30s)) << x->out();
    EXPECT_FALSE(pair().value("talkingMuted", false)) << "a second hint within two minutes";
    EXPECT_NE(daemon->process().out().find("pair control taken back: new connection"), std::string::npos);

    // Control of a guest's screen whose controller drops names the screen's owner.
    auto g = guest(host, {hello(code(), "g"), "expect:admitted", "expect:sharer",
                          R"(send:{"t":"controlOf","peer":1,"of":2})", "read"});
    // g waits for a "sharer" message before it hands out control, as that is only its right once
    // it has the screen turn. It then gives x control of its own screen.
    ASSERT_TRUE(g->wait_for_output(R"({"t":"waiting"})", 30s)) << g->out();
    ASSERT_EQ(post("/v1/pair/knocks/2/admit").status, 200);
    ASSERT_TRUE(g->wait_for_output(R"("t":"admitted")", 30s)) << g->out();
    ASSERT_EQ(post("/v1/pair/people/2/share").status, 200);
    // Both values are asked for in one condition, with -1 as a default that is nobody's id.
    ASSERT_TRUE(eventually([&] { return pair().value("control", -1) == 1 && pair().value("controlOf", -1) == 2; }, 30s))
        << pair().dump();
    // Ends x's script, and with it the link of the guest who has control. No request is made, so
    // what follows is the daemon's own doing.
    x.reset();
    ASSERT_TRUE(g->wait_for_output(R"({"t":"controlOf","peer":null,"of":2})", 30s)) << g->out();
    EXPECT_FALSE(pair().contains("control")) << pair().dump();
}

// Voice activity comes many times a second: only a change of who speaks makes clients read again.
TEST_F(Pair, OnlyAChangeOfWhoSpeaksReachesTheClients) {
    start_live();
    auto events = daemon->follow_events(120s);
    // The listener has to be connected before the reports start, or state events could go by
    // uncounted.
    ASSERT_TRUE(events->wait_for_output("connected", 30s)) << events->out();
    // Sends the same report 60 times and then a notice. The notice marks the end: the link keeps
    // its order, so every event the reports caused comes before it.
    auto media = helper({"expect:start", R"(flood:60:{"t":"speaking","peers":[0]})",
                         R"(send:{"t":"notice","text":"after the speaking reports"})", "read"});
    ASSERT_TRUE(events->wait_for_output("after the speaking reports", 30s)) << events->out().substr(0, 2000);
    const auto before = events->out().substr(0, events->out().find("after the speaking reports"));
    std::size_t states = 0;
    // Counts the state events up to the marker by searching on from one place after the last hit.
    // One event per report would give at least 60; up to 6 leaves room for the helper connecting
    // and the one real change.
    for (auto at = before.find(R"("type":"state")"); at != std::string::npos; at = before.find(R"("type":"state")", at + 1)) ++states;
    EXPECT_LE(states, 6u) << before.substr(0, 2000);
    // Peer 0 is the host, so the flag is in the call's record itself and not under "people".
    EXPECT_TRUE(pair().value("speaking", false)) << pair().dump();
}

// Replaces one helper with another. The second must be told about the choices made with the first,
// its malformed reports must be dropped whole, and its devices must vanish when it leaves.
TEST_F(Pair, AHelperLinkIsCaughtUpItsReportsAreCheckedAndItsDevicesGoWithIt) {
    const auto host = start_live();
    auto x = guest(host, {hello(code(), "x"), "expect:admitted", "read"});
    ASSERT_TRUE(x->wait_for_output(R"({"t":"waiting"})", 30s)) << x->out();
    ASSERT_EQ(post("/v1/pair/knocks/1/admit").status, 200);
    // Hand-made window choices made with one helper reach the next one.
    auto first = helper({R"(send:{"t":"sharing","on":true})", "read"});
    // The helper has to be in the record first, and the share must be running before a window can
    // be hidden.
    ASSERT_TRUE(eventually([&] { return pair().value("helper", false); }, 30s)) << pair().dump();
    ASSERT_EQ(post("/v1/pair/share", R"({"on":true})").status, 200);
    ASSERT_TRUE(eventually([&] { return pair().value("sharing", false); }, 30s)) << pair().dump();
    auto hidden = post("/v1/pair/windows/7", R"({"shown":false})");
    ASSERT_EQ(hidden.status, 200) << hidden.body;
    first.reset();
    // The default is true, so a record without "helper" counts as still connected: the wait ends
    // on an explicit false.
    ASSERT_TRUE(eventually([&] { return !pair().value("helper", true); }, 30s)) << pair().dump();
    auto events = daemon->follow_events(60s);

    const auto go = work.path() / "go";
    const std::string devices = R"({"microphones":[{"id":"m1","name":"Desk"}],"cameras":[]})";
    // The first report names a peer 256 that no id can have, and the fourth has "link" twice. They
    // are written out as text because a json object couldn't hold the same key twice.
    auto media = helper({R"(send:{"t":"devices","devices":)" + devices + "}", R"(send:{"t":"speaking","peers":[1,256]})",
                         R"(send:{"t":"link","peer":1,"link":"failed"})",
                         R"(send:{"t":"link","peer":1,"link":"direct","link":"relayed"})", "wait:" + go.string(),
                         R"(send:{"t":"speaking","peers":[1]})", "read"});
    // The notice comes from the link report sent after the bad "speaking" one, so by now the bad
    // one has been handled and its lack of effect can be checked.
    ASSERT_TRUE(events->wait_for_output("Couldn't connect to x directly. One of your networks blocks direct calls.", 30s))
        << events->out().substr(0, 3000);
    EXPECT_EQ(pair()["people"][0]["link"], "failed");
    EXPECT_EQ(pair()["devices"], json::parse(devices));
    EXPECT_FALSE(pair()["people"][0].value("speaking", false)) << "a report naming peer 256 is dropped whole";
    write_file(go, "");
    // This report was sent after the one with the doubled member, so once it shows, that one has
    // been dealt with as well.
    ASSERT_TRUE(eventually([&] { return pair()["people"][0].value("speaking", false); }, 30s)) << pair().dump();
    // A member given twice is refused whole and said so, not read as its last value.
    EXPECT_EQ(pair()["people"][0]["link"], "failed");
    const auto log = daemon->process().out();
    // The first dropped report is the one with peer 256. Searching on from there finds the reason
    // given for the doubled member.
    const auto dropped = log.find("pair helper report dropped");
    ASSERT_NE(dropped, std::string::npos) << log;
    EXPECT_NE(log.find("duplicate field `link`", dropped), std::string::npos) << log.substr(dropped, 300);
    // Sent without a new request: the second helper is told of window 7, which was hidden while
    // the first was connected.
    ASSERT_TRUE(media->wait_for_output(R"({"t":"windows","shown":[],"hidden":[7]})", 30s)) << media->out();

    // The device list belongs to the helper that reported it, so the record loses it when that
    // helper goes.
    media.reset();
    ASSERT_TRUE(eventually([&] { return !pair().contains("devices"); }, 30s)) << pair().dump();
}

// Lets one guest stop reading while another sends it far more than its queue may hold, and shows
// that the second guest's link and its place in the call survive.
TEST_F(Pair, AGuestThatStopsReadingIsCutOffAlone) {
    const auto host = start_live();
    // "stall" keeps the link open without reading from it, so what is sent to this guest piles up
    // on the daemon's side.
    auto slow = guest(host, {hello(code(), "slow"), "expect:admitted", "stall"});
    ASSERT_TRUE(slow->wait_for_output(R"({"t":"waiting"})", 30s)) << slow->out() << slow->err();
    ASSERT_EQ(post("/v1/pair/knocks/1/admit").status, 200);
    ASSERT_TRUE(slow->wait_for_output(R"("t":"admitted")", 30s));

    // The other guest floods the slow one with offers; the host relays them until the slow
    // guest's queue passes its bound, then drops only that link.
    const std::string offer = json{{"t", "offer"}, {"from", 2}, {"to", 1}, {"sdp", std::string(100'000, 'v')}}.dump();
    const auto go = work.path() / "go";
    // 400 offers of 100,000 characters come to some 40 MB, far beyond the 256 KiB bound. The first
    // ping shows that the sender's link survived the flood, and the second, held back by the file,
    // that it still works after the other was cut off.
    auto busy = guest(host, {hello(code(), "busy"), "expect:admitted", "flood:400:" + offer, "send:{\"t\":\"ping\"}",
                             "expect:pong", "wait:" + go.string(), "send:{\"t\":\"ping\"}", "expect:pong"});
    ASSERT_TRUE(busy->wait_for_output(R"({"t":"waiting"})", 30s)) << busy->out() << busy->err();
    ASSERT_EQ(post("/v1/pair/knocks/2/admit").status, 200);
    ASSERT_TRUE(eventually(
        [&] {
            // Read once into a copy, so the size and the flag are from the same moment. The slow
            // guest stays on the list as "away": the link is dropped and not the person.
            auto people = pair()["people"];
            return people.size() == 2 && people[0]["away"] == true;
        },
        60s))
        << pair().dump() << busy->out();
    EXPECT_EQ(pair()["people"][1]["away"], false);
    write_file(go, "");
    // The script prints "done" after its last step, so the second "pong" must have come.
    EXPECT_TRUE(busy->wait_for_output("done", 30s)) << busy->out();
}

// Runs a script to its end and returns what it printed without trailing newlines: "abc\n" gives
// "abc". For output of nothing but newlines find_last_not_of returns npos, adding 1 gives 0, and
// the result is empty. A failed run is recorded and its partial output still returned.
std::string run_python(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_child(ChildOptions{argv, {}}, 30s);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out.substr(0, run.out.find_last_not_of('\n') + 1);
}

// Input that must be refused before it has any effect: invites that don't qualify, pictures, relay
// keys and settings. After the refusals the state is read again, to see that nothing of them was
// kept.
TEST_F(Pair, InvitesPicturesAndRelayKeysAreChecked) {
    const std::string code31(31, 'a');
    // Each link has one thing wrong: the scheme, the scheme in capitals, a code of 31 instead of
    // 32 characters, no code, a port, a '_' in the host name, another domain. The expected error
    // tells which rule caught it.
    const struct {
        std::string invite;
        std::string error;
    } invites[] = {
        {"http://x", "This isn't a Quenlo invite: invites start with https://."},
        {"HTTPS://ab.trycloudflare.com/#" + std::string(32, 'a'), "This isn't a Quenlo invite: invites start with https://."},
        {"https://ab.trycloudflare.com/#" + code31, "This invite's code is incomplete. Copy the whole link again."},
        {"https://ab.trycloudflare.com", "This invite's code is incomplete. Copy the whole link again."},
        {"https://ab.trycloudflare.com:8443/#" + std::string(32, 'a'), "This isn't a Quenlo invite: the address has extra parts."},
        {"https://a_b.trycloudflare.com/#" + std::string(32, 'a'),
         "Quenlo only opens invites on trycloudflare.com addresses. Ask for a new invite."},
        {"https://ab.example.com/#" + std::string(32, 'a'),
         "Quenlo only opens invites on trycloudflare.com addresses. Ask for a new invite."},
    };
    for (const auto& c : invites) {
        auto refused = post("/v1/pair/join", json{{"invite", c.invite}}.dump());
        EXPECT_EQ(refused.status, 400) << c.invite;
        EXPECT_EQ(error_of(refused), c.error) << c.invite;
    }
    // A refused invite doesn't even begin a call, so none is left in the state.
    EXPECT_FALSE(state().contains("pair"));

    auto gif = post("/v1/pair/avatar", json{{"data", run_python({(fixtures / "picture.py").string(), "gif"})}}.dump());
    EXPECT_EQ(gif.status, 400);
    EXPECT_EQ(error_of(gif), "Quenlo can't read that picture. Choose a PNG, JPEG or WebP.");
    // rfind with start 0 can match just at the beginning, so this asks whether the text starts
    // with these words. The rest is the decoder's detail.
    EXPECT_EQ(error_of(post("/v1/pair/avatar", R"({"data":"not base64"})")).rfind("Send the picture as base64: ", 0), 0u);
    // 200 x 100 isn't square, while the stored picture has to be 96 x 96, so both a change of size
    // and of shape are needed.
    auto png = post("/v1/pair/avatar",
                    json{{"data", run_python({(fixtures / "picture.py").string(), "png", "200", "100"})}}.dump());
    ASSERT_EQ(png.status, 200) << png.body;
    const std::string avatar = json::parse(png.body)["avatar"];
    EXPECT_TRUE(avatar.starts_with("data:image/jpeg;base64,/9j/")) << avatar.substr(0, 40);
    // Measures the file saved in the daemon's home and not the answer, so it covers what is kept
    // on disk. The script prints width, height and size in bytes.
    const auto size = run_python({(fixtures / "picture.py").string(), "jpeg", (home.path() / "pair" / "avatar.jpg").string()});
    std::istringstream dims(size);
    // The zeros make a short or unreadable output fail the size checks below.
    int width = 0, height = 0, bytes = 0;
    dims >> width >> height >> bytes;
    EXPECT_EQ(width, 96) << size;
    EXPECT_EQ(height, 96) << size;
    // 16384 bytes are 16 KiB, the most a stored picture may take.
    EXPECT_LE(bytes, 16384);
    EXPECT_EQ(state()["pairSettings"]["avatar"], true);
    EXPECT_EQ(json::parse(daemon->call("GET", "/v1/pair/avatar").body)["avatar"], avatar);
    ASSERT_EQ(daemon->call("DELETE", "/v1/pair/avatar").status, 200);
    EXPECT_EQ(state()["pairSettings"]["avatar"], false);

    // An unmistakable text that is searched for at the end in the state and in everything the
    // daemon printed.
    const std::string token = "tok-5ecret-never-shown";
    auto bad_id = post("/v1/pair/relay", json{{"id", "bad id"}, {"token", token}}.dump());
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_EQ(error_of(bad_id), "That Key ID doesn't look right: it's letters and digits, like 3f9a…");
    // A token of spaces counts as missing.
    EXPECT_EQ(error_of(post("/v1/pair/relay", json{{"id", "3f9a"}, {"token", "  "}}.dump())),
              "Paste both the Key ID and the Key token.");
    auto every_call = post("/v1/pair/settings", R"({"relayEveryCall":true})");
    EXPECT_EQ(every_call.status, 400);
    EXPECT_EQ(error_of(every_call),
              "Relaying every call needs a TURN key. Add one in Settings › Sharing › Relay for pairing.");
    // Two settings are sent and the others keep their values. The refused layout and the refused
    // list after it must not disturb the two stored here, which the read below confirms.
    ASSERT_EQ(post("/v1/pair/settings", R"({"startMuted":true,"cameraLayout":"grid"})").status, 200);
    EXPECT_NE(error_of(post("/v1/pair/settings", R"({"cameraLayout":"circle"})")).find("unknown variant `circle`"),
              std::string::npos);
    EXPECT_EQ(error_of(post("/v1/pair/settings", "[1]")), "Send the Rova settings as an object");
    const auto settings = state()["pairSettings"];
    EXPECT_EQ(settings["startMuted"], true);
    EXPECT_EQ(settings["cameraLayout"], "grid");
    // Both attempts to save a key were refused, so there must be no key.
    EXPECT_EQ(settings["relayKey"], false);

    // A helper that connects while there is no call is told to end at once.
    auto media = helper({"read"});
    ASSERT_TRUE(media->wait_for_output("closed", 30s)) << media->out() << media->err();
    // The whole output is compared: the link opens, "end" is the one message, and the link closes.
    EXPECT_EQ(media->out(), "open\n< {\"t\":\"end\"}\nclosed\n");

    EXPECT_EQ(state().dump().find(token), std::string::npos);
    EXPECT_EQ(daemon->process().out().find(token), std::string::npos);
    EXPECT_EQ(daemon->process().err().find(token), std::string::npos);
}

// Two daemons on this machine: the host's call reaches the guest's daemon through a tunnel
// stand-in that serves TLS for the test domain with a certificate of the test's own CA.
class PairBetweenDaemons : public ::testing::Test {
protected:
    // start_pair_daemons returns a description of what went wrong, empty on success, so a failure
    // shows the reason. The shell is fixed so that the terminal tests don't depend on the
    // account's own.
    void SetUp() override {
        ASSERT_EQ(start_pair_daemons(daemons, fs::path(E2E_SOURCE_DIR) / "..", {{"WYVEL_TERMINAL_SHELL", "/bin/sh"}}), "");
    }
    // The qualified name is needed: inside the class the plain one means this member and would
    // hide the free function.
    std::string tunnel_host_header() const { return e2e::tunnel_host_header(daemons); }
    // What Chromium is told to trust the tunnel's certificate by.
    std::string tunnel_key_pin() const {
        // Takes the public key out of the certificate, turns it into DER, hashes it with SHA-256
        // and prints the hash as base64. That is the form Chromium's list of accepted keys takes.
        return run_python({"-c",
                           "import subprocess,sys,base64,hashlib;"
                           "der=subprocess.run(['openssl','x509','-in',sys.argv[1],'-pubkey','-noout'],"
                           "capture_output=True).stdout;"
                           "key=subprocess.run(['openssl','pkey','-pubin','-outform','der'],input=der,"
                           "capture_output=True).stdout;"
                           "print(base64.b64encode(hashlib.sha256(key).digest()).decode())",
                           (work.path() / "site.pem").string()});
    }

    // The references below point into this object, so it has to stay declared above them. The two
    // optionals are empty at first and filled in SetUp; a reference to an optional stays good
    // through that.
    PairDaemons daemons;
    TempFolder& work = daemons.work;
    std::uint16_t& tls_port = daemons.tls_port;
    std::string& hostname = daemons.hostname;
    std::optional<TestDaemon>& host = daemons.host;
    std::optional<TestDaemon>& guest = daemons.guest;
};

// Walks through a whole call with an app guest and a browser guest: letting in, a shared terminal,
// the keyboard, the screen turn, the invite page and the end. The app guest is 1 and the browser
// guest is 2.
TEST_F(PairBetweenDaemons, AGuestJoinsIsLetInSeesTheTerminalAndHearsTheEnd) {
    ASSERT_EQ(host->call("POST", "/v1/pair/start").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*host).value("state", "") == "live"; }, 30s)) << pair_of(*host).dump();
    const std::string invite = pair_of(*host)["invite"];
    EXPECT_TRUE(std::regex_match(invite, std::regex(R"(https://c0ffee42\.pair\.test/#[0-9a-f]{32})"))) << invite;

    auto joined = guest->call("POST", "/v1/pair/join", json{{"invite", invite}}.dump());
    ASSERT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(joined.body, R"({"ok":true})");
    EXPECT_EQ(pair_of(*guest)["role"], "guest");
    // The guest's daemon reports "waiting" once its knock has arrived, so the host's list can be
    // compared right after this without another wait.
    ASSERT_TRUE(eventually([&] { return pair_of(*guest).value("state", "") == "waiting"; }, 60s))
        << pair_of(*guest).dump() << guest->process().err();
    ASSERT_EQ(pair_of(*host)["waiting"], json::parse(R"([{"id":1,"name":"gil"}])"));
    auto again = guest->call("POST", "/v1/pair/join", json{{"invite", invite}}.dump());
    EXPECT_EQ(error_of(again), "You're already in a Rova call. Leave it first.");

    ASSERT_EQ(host->call("POST", "/v1/pair/knocks/1/admit").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*guest).value("state", "") == "in"; }, 30s)) << pair_of(*guest).dump();
    EXPECT_EQ(pair_of(*guest)["you"], 1);
    // On the guest's side the host is the first of the people, and "you" is the guest's own id.
    EXPECT_EQ(pair_of(*guest)["people"][0]["name"], "hana");

    // A browser guest comes in beside the app guest.
    auto browser = std::make_unique<Child>(ChildOptions{
        {"/usr/bin/python3", guest_script.string(), std::to_string(host->share_port()),
         tunnel_host_header(),
         "send:" + json{{"t", "hello"}, {"token", invite.substr(invite.find('#') + 1)}, {"name", "web"}, {"browser", true}}.dump(),
         "expect:admitted", "read"},
        {}});
    // The hello says it is a browser. That mark decides what the host may hand over later: this
    // guest gets neither the keyboard nor the screen turn.
    ASSERT_TRUE(browser->wait_for_output(R"({"t":"waiting"})", 30s)) << browser->out() << browser->err();
    ASSERT_EQ(host->call("POST", "/v1/pair/knocks/2/admit").status, 200);
    ASSERT_TRUE(browser->wait_for_output(R"("t":"admitted")", 30s)) << browser->out();

    // The host shares a terminal: its output reaches the app guest only.
    fs::create_directories(work.path() / "Sites" / "blog");
    // The folder "blog" below the parked one becomes the site of that name, which the terminal is
    // then opened in.
    ASSERT_EQ(host->call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump()).status, 200);
    auto opened = host->call("POST", "/v1/sites/blog/terminals", R"({"cols":80,"rows":24})");
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string id = json::parse(opened.body)["id"];
    auto shared = host->call("POST", "/v1/pair/terminal", json{{"id", id}}.dump());
    ASSERT_EQ(shared.status, 200) << shared.body;
    ASSERT_EQ(host->call("POST", "/v1/terminals/" + id + "/input", json{{"data", "ZWNobyBwYWlyLW1hcmsK"}}.dump()).status,
              200);  // "echo pair-mark\n"
    // The output is base64 and arrives a little later. Decoding as latin-1 can't fail on any byte,
    // so terminal control bytes don't stop the search.
    ASSERT_TRUE(eventually(
        [&] {
            auto output = json::parse(guest->call("GET", "/v1/pair/terminal/output").body, nullptr, false);
            if (!output.is_object() || !output.contains("data")) return false;
            return run_python({"-c", "import base64,sys; print(base64.b64decode(sys.argv[1]).decode('latin-1'))",
                               output["data"].get<std::string>()})
                       .find("pair-mark") != std::string::npos;
        },
        30s))
        << guest->call("GET", "/v1/pair/terminal/output").body;
    EXPECT_EQ(pair_of(*guest)["terminal"]["id"], id);

    // The keyboard goes to one app guest at a time; their typing reaches the host's terminal.
    constexpr std::string_view only_host = "Only the host types in this terminal. Ask them for the keyboard.";
    const std::string typed = R"({"data":"ZWNobyB0eXBlZC1ieS1ndWVzdAo="})";  // "echo typed-by-guest\n"
    // The terminal is shared, but the keyboard hasn't been handed over. The same request must pass
    // later without any change to its body.
    EXPECT_EQ(error_of(guest->call("POST", "/v1/pair/terminal/input", typed)), only_host);
    // This route is for a guest's typing. The host gets the answer for no call although its call
    // is live.
    EXPECT_EQ(error_of(host->call("POST", "/v1/pair/terminal/input", typed)),
              "There's no Rova call. Start one or join with an invite.");
    EXPECT_EQ(error_of(host->call("POST", "/v1/pair/terminal/keys", R"({"peer":2})")),
              "They joined from a browser, which can watch, talk and show their camera. To give them more, they open "
              "the invite in Quenlo.");
    EXPECT_EQ(error_of(host->call("POST", "/v1/pair/terminal/keys", R"({"peer":9})")), "They aren't in the call.");
    ASSERT_EQ(host->call("POST", "/v1/pair/terminal/keys", R"({"peer":1})").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*guest)["terminal"].value("keys", -1) == 1; }, 30s))
        << pair_of(*guest).dump();
    // The guest has the keyboard now, so this refusal is about the data itself.
    EXPECT_EQ(guest->call("POST", "/v1/pair/terminal/input", R"({"data":"not base64!"})").status, 400);
    ASSERT_EQ(guest->call("POST", "/v1/pair/terminal/input", typed).status, 200);
    // Reads the terminal on the host's side. The text may be found in the answer as it is or after
    // decoding.
    ASSERT_TRUE(eventually(
        [&] {
            auto output = json::parse(host->call("GET", "/v1/terminals/" + id + "/output").body, nullptr, false);
            return output.dump().find("typed-by-guest") != std::string::npos ||
                   run_python({"-c", "import base64,sys; print(base64.b64decode(sys.argv[1]).decode('latin-1'))",
                               output.value("data", "")})
                           .find("typed-by-guest") != std::string::npos;
        },
        30s))
        << host->call("GET", "/v1/terminals/" + id + "/output").body;
    ASSERT_EQ(host->call("POST", "/v1/pair/terminal/keys", R"({"peer":null})").status, 200);
    // The default is 1, so a missing "keys" doesn't pass for null: the wait ends when the member
    // is there and empty.
    ASSERT_TRUE(eventually([&] { return pair_of(*guest)["terminal"].value("keys", json(1)).is_null(); }, 30s)) << pair_of(*guest).dump();
    EXPECT_EQ(error_of(guest->call("POST", "/v1/pair/terminal/input", typed)), only_host);

    // The guest asks through its own daemon; the host decides, and the guest's view follows.
    const auto guest_error = [&](const std::string& path, const std::string& body = "") {
        return error_of(guest->call("POST", path, body));
    };
    // Two different refusals for a guest: control can be handed out for one's own shared screen
    // only, and the route to switch the host's share isn't a guest's at all.
    EXPECT_EQ(guest_error("/v1/pair/people/0/control"), "Share your screen first: control is of the screen you share.");
    EXPECT_EQ(guest_error("/v1/pair/share", R"({"on":true})"), "There's no Rova call. Start one or join with an invite.");
    ASSERT_EQ(guest->call("POST", "/v1/pair/ask-control").status, 200);
    ASSERT_EQ(guest->call("POST", "/v1/pair/ask-share", R"({"ask":true})").status, 200);
    EXPECT_TRUE(pair_of(*guest).value("askedShare", false));
    ASSERT_TRUE(eventually(
        [&] {
            // One copy of the person is used for both flags, so they belong to the same state.
            auto person = pair_of(*host)["people"][0];
            return person.value("asksControl", false) && person.value("asksShare", false);
        },
        30s))
        << pair_of(*host).dump();
    EXPECT_EQ(error_of(host->call("POST", "/v1/pair/people/2/share")),
              "They joined from a browser, which can watch, talk and show their camera. To give them more, they open "
              "the invite in Quenlo.");
    ASSERT_EQ(host->call("POST", "/v1/pair/people/1/share").status, 200);
    // The guest's own id is 1, so the turn is its own. Getting it settles the ask on both sides,
    // as the next two lines check.
    ASSERT_TRUE(eventually([&] { return pair_of(*guest).value("sharer", -1) == 1; }, 30s)) << pair_of(*guest).dump();
    EXPECT_FALSE(pair_of(*guest).value("askedShare", false));
    EXPECT_FALSE(pair_of(*host)["people"][0].value("asksShare", true));
    // Accepted although this guest hasn't given control to anyone.
    ASSERT_EQ(guest->call("POST", "/v1/pair/take-back").status, 200);
    ASSERT_EQ(host->call("POST", "/v1/pair/share-back").status, 200);
    ASSERT_TRUE(eventually([&] { return !pair_of(*guest).contains("sharer"); }, 30s)) << pair_of(*guest).dump();
    EXPECT_TRUE(pair_of(*guest).value("hostSharing", false));

    // The invite opens in a browser as the host's page, over the tunnel's TLS.
    if (::access("/usr/bin/chromium", X_OK) == 0) {
        const auto spki = tunnel_key_pin();
        // The rule sends the tunnel's host name to the test's local TLS port, and the key pin lets
        // the browser accept the certificate of the test's own authority. With --dump-dom the page
        // is printed as it stands after loading, and the invite comes last as the address.
        auto page = run_child(
            ChildOptions{{"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                          "--user-data-dir=" + (work.path() / "chromium").string(),
                          "--host-resolver-rules=MAP " + hostname + ":443 127.0.0.1:" + std::to_string(tls_port),
                          "--ignore-certificate-errors-spki-list=" + spki, "--dump-dom", invite},
                         {}},
            60s);
        EXPECT_NE(page.out.find("hana invited you to pair"), std::string::npos) << page.out << page.err;
        EXPECT_NE(page.out.find("Join in this browser"), std::string::npos);
    } else {
        // A missing browser counts as a failure and not as a skip. The test goes on, so the end of
        // the call is still covered.
        ADD_FAILURE() << "chromium isn't installed (scripts/install-deps installs it)";
    }

    ASSERT_EQ(host->call("POST", "/v1/pair/end").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*guest).value("state", "") == "ended"; }, 30s)) << pair_of(*guest).dump();
    EXPECT_EQ(pair_of(*guest)["message"], "The host ended the call.");
    ASSERT_TRUE(browser->wait_for_output("closed", 30s)) << browser->out();
    // The browser guest was told that a terminal is shared but got none of its output, which shows
    // that the output goes to the app guest alone.
    EXPECT_NE(browser->out().find(R"("t":"termShared")"), std::string::npos) << browser->out();
    EXPECT_EQ(browser->out().find(R"("t":"termOutput")"), std::string::npos) << browser->out();
}

// Shares a terminal with a long history before the guest joins. The guest must get the newest part
// of it once, then the live output, without its link being dropped over the amount.
TEST_F(PairBetweenDaemons, AJoiningGuestGetsTheLastOfALongTerminalOnceThenFollowsIt) {
    fs::create_directories(work.path() / "Sites" / "blog");
    ASSERT_EQ(host->call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump()).status, 200);
    auto opened = host->call("POST", "/v1/sites/blog/terminals", R"({"cols":80,"rows":24})");
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string id = json::parse(opened.body)["id"];
    // The input route takes base64, so plain text is encoded here and the callers stay readable.
    const auto type_on_host = [&](std::string_view text) {
        return host->call("POST", "/v1/terminals/" + id + "/input", json{{"data", base64_encode(text)}}.dump()).status;
    };
    // Gives an empty string for anything that isn't terminal output yet, so a poll simply tries
    // again.
    const auto decoded = [](const TestDaemon& d, const std::string& path) {
        auto output = json::parse(d.call("GET", path).body, nullptr, false);
        if (!output.is_object() || !output.contains("data")) return std::string();
        return base64_decode_strict(output.value("data", "")).value_or("");
    };
    // About 300 KB of output before anyone joins: more than a replay carries and more than a
    // guest's link takes in one message.
    ASSERT_EQ(type_on_host("yes " + std::string(100, '7') + " | head -n 3000; echo END-$((6*7))\n"), 200);
    const std::string host_output = "/v1/terminals/" + id + "/output";
    // The command asks for 6*7, so "END-42" can't come from the echo of the typed line, which has
    // the formula in it. It appears when the shell has run the command, after the 3000 lines.
    ASSERT_TRUE(eventually([&] { return decoded(*host, host_output).find("END-42") != std::string::npos; }, 60s));
    // 3000 lines of 100 digits and a newline are 303,000 bytes before the terminal adds anything
    // to them.
    ASSERT_GT(decoded(*host, host_output).size(), 300'000u);

    ASSERT_EQ(host->call("POST", "/v1/pair/start").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*host).value("state", "") == "live"; }, 30s)) << pair_of(*host).dump();
    ASSERT_EQ(host->call("POST", "/v1/pair/terminal", json{{"id", id}}.dump()).status, 200);
    // Followed before the guest joins, so that no terminal event is missed.
    auto guest_events = guest->follow_events(120s);
    ASSERT_EQ(guest->call("POST", "/v1/pair/join", json{{"invite", pair_of(*host)["invite"]}}.dump()).status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*host).value("waiting", json::array()).size() == 1; }, 60s));
    ASSERT_EQ(host->call("POST", "/v1/pair/knocks/1/admit").status, 200);

    const std::string guest_output = "/v1/pair/terminal/output";
    ASSERT_TRUE(eventually([&] { return decoded(*guest, guest_output).find("END-42") != std::string::npos; }, 60s))
        << guest->call("GET", guest_output).body.substr(0, 300) << pair_of(*guest).dump();
    const auto replay = decoded(*guest, guest_output);
    // 131072 bytes are 128 KiB, the most a replay holds. It may fall short by less than 200
    // because it begins at the start of a line, and the cut line is about 100 characters long.
    EXPECT_LE(replay.size(), 131072u);
    EXPECT_GT(replay.size(), 131072u - 200);
    EXPECT_EQ(replay.substr(0, 100), std::string(100, '7'));  // from the start of a line
    // Kept for comparison: the number must be the same after live output, which shows that the
    // output was added to this run and no new one begun.
    const auto first_run = pair_of(*guest)["terminal"].value("run", 0);
    EXPECT_GE(first_run, 1);

    // Live output reaches the guest's app as events, after the replay and only once.
    ASSERT_EQ(type_on_host("echo live-$((40+2))\n"), 200);
    // The typed line has 40+2 in it, so "live-42" is the shell's answer and not its echo.
    ASSERT_TRUE(guest_events->wait_for_output("\"id\":\"pair\"", 30s)) << guest_events->out().substr(0, 2000);
    ASSERT_TRUE(eventually([&] { return decoded(*guest, guest_output).find("live-42") != std::string::npos; }, 30s));
    EXPECT_EQ(pair_of(*guest)["terminal"].value("run", 0), first_run);
    EXPECT_NE(guest_events->out().find("\"type\":\"terminalOutput\""), std::string::npos);

    // A rename reaches the guest; closing the terminal ends the share there.
    ASSERT_EQ(host->call("POST", "/v1/terminals/" + id + "/rename", R"({"title":"build log"})").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*guest)["terminal"].value("title", "") == "build log"; }, 30s))
        << pair_of(*guest).dump();
    ASSERT_EQ(host->call("DELETE", "/v1/terminals/" + id).status, 200);
    ASSERT_TRUE(eventually([&] { return !pair_of(*guest).contains("terminal"); }, 30s)) << pair_of(*guest).dump();
    // Closing the terminal also ends the share on the host. Ending a share that isn't there is
    // still answered with success, so a client can do it without looking first.
    EXPECT_FALSE(pair_of(*host).contains("terminal"));
    EXPECT_EQ(error_of(guest->call("GET", guest_output)), "The host isn't sharing a terminal with the call.");
    auto unshared = host->call("DELETE", "/v1/pair/terminal");
    EXPECT_EQ(unshared.status, 200);
    EXPECT_EQ(unshared.body, R"({"ok":true})");

    // The guest came in once: the replay never made its link give up and knock again.
    const auto log = guest->process().out() + guest->process().err();
    std::size_t admissions = 0;
    // Counts how often the guest's daemon logged being let in. A link given up because of the long
    // replay and made again would show as a second time.
    for (auto at = log.find("let into the pair session"); at != std::string::npos;
         at = log.find("let into the pair session", at + 1))
        ++admissions;
    EXPECT_EQ(admissions, 1u) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_EQ(pair_of(*guest).value("state", ""), "in");
}

// Both sides change their microphone and camera, and each must see it in its own record of the
// other. The same changes settle the asks that were made about them.
TEST_F(PairBetweenDaemons, TheGuestSeesWhoIsMutedOnCameraAndPicturedAndAsksReachTheHost) {
    // The picture is stored before the two are paired, so it has to reach the guest along with the
    // call.
    auto picture = host->call("POST", "/v1/pair/avatar",
                              json{{"data", run_python({(fixtures / "picture.py").string(), "png", "200", "100"})}}.dump());
    ASSERT_EQ(picture.status, 200) << picture.body;
    auto host_events = host->follow_events(120s);
    ASSERT_EQ(pair_up(daemons), "");
    // These fetch the state on each use, so a poll sees changes. After pairing each side has the
    // other as its only person.
    const auto host_seen_by_guest = [&] { return pair_of(*guest)["people"][0]; };
    const auto guest_seen_by_host = [&] { return pair_of(*host)["people"][0]; };
    // Compared without a wait: the picture is already there when the guest is in the call.
    EXPECT_EQ(host_seen_by_guest().value("avatar", "").rfind("data:image/jpeg;base64,/9j/", 0), 0u)
        << host_seen_by_guest().dump();

    ASSERT_EQ(host->call("POST", "/v1/pair/mute", R"({"muted":true})").status, 200);
    ASSERT_EQ(host->call("POST", "/v1/pair/camera", R"({"on":true})").status, 200);
    ASSERT_TRUE(eventually([&] { return host_seen_by_guest().value("muted", false) && host_seen_by_guest().value("camera", false); },
                           30s))
        << pair_of(*guest).dump();

    // The guest's ask reaches the host's user as a notice.
    ASSERT_EQ(guest->call("POST", "/v1/pair/people/0/ask", R"({"what":"mic"})").status, 200);
    ASSERT_TRUE(host_events->wait_for_output("gil asks you to unmute.", 30s)) << host_events->out().substr(0, 3000);

    // The host's asks end once the guest does what was asked.
    ASSERT_EQ(guest->call("POST", "/v1/pair/mute", R"({"muted":true})").status, 200);
    // The guest is muted first, so that the ask to unmute has something to change. The host must
    // see it before it asks.
    ASSERT_TRUE(eventually([&] { return guest_seen_by_host().value("muted", false); }, 30s)) << pair_of(*host).dump();
    ASSERT_EQ(host->call("POST", "/v1/pair/people/1/ask", R"({"what":"mic"})").status, 200);
    ASSERT_EQ(host->call("POST", "/v1/pair/people/1/ask", R"({"what":"camera"})").status, 200);
    ASSERT_TRUE(eventually([&] { return guest_seen_by_host()["asked"].size() == 2; }, 30s)) << pair_of(*host).dump();
    ASSERT_EQ(guest->call("POST", "/v1/pair/mute", R"({"muted":false})").status, 200);
    ASSERT_EQ(guest->call("POST", "/v1/pair/camera", R"({"on":true})").status, 200);
    // Nobody answered an ask here. Unmuting and switching the camera on were enough to empty the
    // list.
    ASSERT_TRUE(eventually([&] { return guest_seen_by_host()["asked"].empty() && guest_seen_by_host().value("camera", false); },
                           30s))
        << pair_of(*host).dump();
    EXPECT_FALSE(guest_seen_by_host().value("muted", false));

    ASSERT_EQ(host->call("POST", "/v1/pair/mute", R"({"muted":false})").status, 200);
    ASSERT_EQ(host->call("POST", "/v1/pair/camera", R"({"on":false})").status, 200);
    ASSERT_TRUE(eventually([&] { return !host_seen_by_guest().value("muted", false) && !host_seen_by_guest().value("camera", false); },
                           30s))
        << pair_of(*guest).dump();
    // The guest's side has to forget the asks too, or its user would go on being asked for
    // something already done.
    EXPECT_FALSE(pair_of(*guest).contains("asks")) << pair_of(*guest).dump();
}

// Follows the link to a shared site: the guest's daemon gets an address that works once, the
// browser trades it for a cookie, and the cookie opens the site until the share changes.
TEST_F(PairBetweenDaemons, AGuestOpensTheSharedSiteOnceThroughTheCall) {
    fs::create_directories(work.path() / "Sites" / "blog");
    write_file(work.path() / "Sites" / "blog" / "index.html", "<p>blog-page-mark</p>");
    ASSERT_EQ(host->call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump()).status, 200);
    ASSERT_EQ(pair_up(daemons), "");
    // Requests a path through the tunnel's TLS port with the test's own authority as the trusted
    // one. The answer comes as JSON with status, headers and body, and the cookie is added when
    // there is one.
    const auto fetch = [&](const std::string& path, const std::string& cookie = "") {
        std::vector<std::string> args{(fixtures / "fetch.py").string(), std::to_string(tls_port), hostname,
                                      (work.path() / "ca.pem").string(), path};
        if (!cookie.empty()) args.push_back(cookie);
        return json::parse(run_python(args), nullptr, false);
    };
    // Headers are [name, value] pairs. The first with exactly this name counts, and a missing one
    // gives an empty string.
    const auto header = [](const json& answer, const std::string& name) {
        for (const auto& h : answer["headers"])
            if (h[0] == name) return h[1].get<std::string>();
        return std::string();
    };

    EXPECT_EQ(error_of(guest->call("POST", "/v1/pair/site/open")), "The host isn't sharing a site with the call.");
    // An unknown site and a body without "site" are refused in different ways, and neither starts
    // a share.
    auto missing = host->call("POST", "/v1/pair/site", R"({"site":"nope.test"})");
    EXPECT_EQ(missing.status, 404) << missing.body;
    EXPECT_EQ(host->call("POST", "/v1/pair/site", R"({"name":"blog"})").status, 422);
    // The full domain is accepted and stored as the site's name, "blog". Further down the same
    // site is shared by that name alone.
    auto shared = host->call("POST", "/v1/pair/site", R"({"site":"blog.test.test"})");
    ASSERT_EQ(shared.status, 200) << shared.body;
    EXPECT_EQ(shared.body, R"({"ok":true})");
    EXPECT_EQ(pair_of(*host)["site"], "blog");
    ASSERT_TRUE(eventually([&] { return pair_of(*guest).value("site", "") == "blog"; }, 30s)) << pair_of(*guest).dump();

    // The guest's daemon gets its own link; the browser trades it once for a cookie.
    auto opened = guest->call("POST", "/v1/pair/site/open");
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string url = json::parse(opened.body)["url"];
    const std::string prefix = "https://" + hostname + "/.wyvel/pair-site/";
    ASSERT_TRUE(std::regex_match(url, std::regex(prefix + "[0-9a-f]{32}"))) << url;
    const std::string path = url.substr(url.find("/.wyvel/"));
    // The added query doesn't get in the way of the link. 303 makes the browser go on with a GET
    // for "/", so the spent address isn't what it loads again.
    auto traded = fetch(path + "?from=app");
    ASSERT_EQ(traded["status"], 303) << traded.dump();
    EXPECT_EQ(header(traded, "location"), "/");
    const auto set_cookie = header(traded, "set-cookie");
    // HttpOnly keeps the cookie from the page's scripts, Secure keeps it to TLS, and Lax still
    // sends it when the user follows a link to the site.
    ASSERT_TRUE(std::regex_match(set_cookie, std::regex("wyvel_pair=[0-9a-f]{32}; Path=/; HttpOnly; Secure; SameSite=Lax")))
        << set_cookie;
    // Everything from the first ';' on is attributes for the browser. What goes back to the server
    // is just name and value.
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

    // The cookie stands behind another one and has extra spaces round it, so the header has to be
    // taken apart properly and not compared as a whole.
    auto page = fetch("/", "theme=dark;  " + cookie + " ");
    EXPECT_EQ(page["status"], 200) << page.dump();
    EXPECT_NE(page["body"].get<std::string>().find("blog-page-mark"), std::string::npos) << page.dump();

    // Spent, made up or bare links are gone; without the cookie the call's own page answers.
    for (const std::string& spent : {path, std::string("/.wyvel/pair-site/") + std::string(32, '0'),
                                     std::string("/.wyvel/pair-site/")}) {
        // 410 says the address is gone for good. Used, invented and empty codes get the same
        // answer, so it doesn't tell which of them ever existed.
        auto refused = fetch(spent);
        EXPECT_EQ(refused["status"], 410) << spent;
        EXPECT_NE(refused["body"].get<std::string>().find("This link has been used"), std::string::npos) << spent;
    }
    EXPECT_NE(fetch("/")["body"].get<std::string>().find("hana invited you to pair"), std::string::npos);
    // "wyvel_pair=" is 11 characters, so substr(11) is the bare value. With a space before the '='
    // the name isn't the same, and the visitor gets the invite page.
    EXPECT_NE(fetch("/", "wyvel_pair =" + cookie.substr(11))["body"].get<std::string>().find("invited you to pair"),
              std::string::npos);

    // A new share starts afresh: the old cookie opens nothing, and stopping tells the guest.
    ASSERT_EQ(host->call("POST", "/v1/pair/site", R"({"site":"blog"})").status, 200);
    // Even sharing the same site again makes the old cookie worthless, so someone let in under the
    // earlier share needs a new link.
    EXPECT_NE(fetch("/", cookie)["body"].get<std::string>().find("invited you to pair"), std::string::npos);
    ASSERT_EQ(host->call("DELETE", "/v1/pair/site").status, 200);
    EXPECT_FALSE(pair_of(*host).contains("site"));
    ASSERT_TRUE(eventually([&] { return !pair_of(*guest).contains("site"); }, 30s)) << pair_of(*guest).dump();
    // Stopping twice is fine.
    EXPECT_EQ(host->call("DELETE", "/v1/pair/site").status, 200);
    EXPECT_EQ(error_of(guest->call("POST", "/v1/pair/site/open")), "The host isn't sharing a site with the call.");
}

// A real browser goes from the invite page into the call. The script prints a line at each stage,
// and the test acts on the host between those lines.
TEST_F(PairBetweenDaemons, ABrowserGuestJoinsFromTheInvitePage) {
    if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_FAIL() << "chromium isn't installed (scripts/install-deps installs it)";
    fs::create_directories(work.path() / "Sites" / "blog");
    ASSERT_EQ(host->call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump()).status, 200);
    ASSERT_EQ(host->call("POST", "/v1/pair/start").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*host).value("state", "") == "live"; }, 30s)) << pair_of(*host).dump();
    const std::string invite = pair_of(*host)["invite"];
    // Gets the invite, the host name with the local TLS port to reach it by, and the key pin that
    // lets it accept the test's certificate.
    Child page(ChildOptions{{"/usr/bin/node", (fixtures / "browser_guest.mjs").string(), invite, hostname,
                             std::to_string(tls_port), tunnel_key_pin()},
                            {}});
    // The newline is part of the text waited for, so the word has to end its line.
    ASSERT_TRUE(page.wait_for_output("waiting\n", 90s)) << page.out() << page.err();
    ASSERT_TRUE(eventually([&] { return pair_of(*host).value("waiting", json::array()).size() == 1; }, 30s));
    EXPECT_EQ(pair_of(*host)["waiting"][0]["name"], "Web Guest");
    ASSERT_EQ(host->call("POST", "/v1/pair/knocks/1/admit").status, 200);
    ASSERT_TRUE(page.wait_for_output("in call\n", 90s)) << page.out() << page.err();
    // The host's record marks this person as a browser guest, the same mark the scripted guest
    // sets by hand in its hello.
    ASSERT_TRUE(eventually([&] { return pair_of(*host)["people"][0].value("browser", false); }, 30s)) << pair_of(*host).dump();
    ASSERT_EQ(host->call("POST", "/v1/pair/site", R"({"site":"blog"})").status, 200);
    ASSERT_TRUE(page.wait_for_output("shared\n", 90s)) << page.out() << page.err();
    ASSERT_EQ(host->call("POST", "/v1/pair/end").status, 200);
    ASSERT_TRUE(page.wait_for_output("done\n", 90s)) << page.out() << page.err();
}

// A guest's helper negotiates the guest's own media and nothing else: what it sends in another
// person's name, or beyond media, never reaches the host.
TEST_F(PairBetweenDaemons, AGuestsHelperSpeaksUpOnlyForItsOwnMedia) {
    ASSERT_EQ(pair_up(daemons), "");
    // Like the other fixture's helper(), but for a given daemon, since here either side can have
    // one. The script's path is at namespace scope and needs no capture.
    const auto helper_of = [](const TestDaemon& daemon, std::vector<std::string> steps) {
        std::vector<std::string> argv{"/usr/bin/python3", guest_script.string(), daemon.socket().string(), "-"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::make_unique<Child>(ChildOptions{std::move(argv), {}});
    };
    // A helper's messages for other people travel inside a "signal" message. This wraps one as a
    // step for the script.
    const auto signal = [](const json& inner) { return "send:" + json{{"t", "signal"}, {"signal", inner}}.dump(); };
    auto host_helper = helper_of(*host, {"read"});
    ASSERT_TRUE(host_helper->wait_for_output(R"({"t":"start")", 30s)) << host_helper->out() << host_helper->err();
    // The guest is 1. The two signals that must be dropped come first and the permitted one last,
    // so when "mine" reaches the host's helper the others have been through the guest's daemon
    // before it.
    auto guest_helper = helper_of(*guest, {"expect:start", signal({{"t", "muted"}, {"from", 1}, {"muted", true}}),
                                           signal({{"t", "offer"}, {"from", 2}, {"to", 0}, {"sdp", "not-mine"}}),
                                           signal({{"t", "offer"}, {"from", 1}, {"to", 0}, {"sdp", "mine"}}), "read"});
    ASSERT_TRUE(host_helper->wait_for_output(R"("sdp":"mine")", 30s)) << host_helper->out() << guest_helper->out();
    EXPECT_EQ(host_helper->out().find("not-mine"), std::string::npos) << host_helper->out();
    EXPECT_EQ(host_helper->out().find(R"("muted":true)"), std::string::npos) << host_helper->out();
    EXPECT_FALSE(pair_of(*host)["people"][0].value("muted", false)) << pair_of(*host).dump();
}

// The guest answers the host's asks from its own daemon: yes unmutes it, no holds the same ask back.
TEST_F(PairBetweenDaemons, TheGuestAnswersTheHostsAsks) {
    // The guest is muted first so that the later yes has an effect the host can see.
    ASSERT_EQ(pair_up(daemons), "");
    const auto guest_seen_by_host = [&] { return pair_of(*host)["people"][0]; };
    ASSERT_EQ(guest->call("POST", "/v1/pair/mute", R"({"muted":true})").status, 200);
    ASSERT_TRUE(eventually([&] { return guest_seen_by_host().value("muted", false); }, 30s)) << pair_of(*host).dump();
    // There is no ask yet, so an answer is refused the same way as one that comes after an ask ran
    // out.
    EXPECT_EQ(error_of(guest->call("POST", "/v1/pair/asks/0/answer", R"({"yes":true,"what":"mic"})")),
              "That ask has run out. They can ask again.");

    ASSERT_EQ(host->call("POST", "/v1/pair/people/1/ask", R"({"what":"mic"})").status, 200);
    ASSERT_EQ(host->call("POST", "/v1/pair/people/1/ask", R"({"what":"camera"})").status, 200);
    // Answering needs the asks to have arrived. 0 in the path is the one who asked, the host.
    ASSERT_TRUE(eventually([&] { return pair_of(*guest).value("asks", json::array()).size() == 2; }, 30s)) << pair_of(*guest).dump();
    auto yes = guest->call("POST", "/v1/pair/asks/0/answer", R"({"yes":true,"what":"mic"})");
    ASSERT_EQ(yes.status, 200) << yes.body;
    // Read without a wait: the guest's own daemon has unmuted it by the time it answers. The host
    // hears of it a moment later.
    EXPECT_FALSE(pair_of(*guest).value("muted", true));
    ASSERT_TRUE(eventually([&] { return !guest_seen_by_host().value("muted", true); }, 30s)) << pair_of(*host).dump();
    auto no = guest->call("POST", "/v1/pair/asks/0/answer", R"({"yes":false,"what":"camera"})");
    ASSERT_EQ(no.status, 200) << no.body;
    // One ask was granted and one declined, and both leave the host's list.
    ASSERT_TRUE(eventually([&] { return guest_seen_by_host()["asked"].empty(); }, 30s)) << pair_of(*host).dump();
    EXPECT_FALSE(pair_of(*guest).contains("asks")) << pair_of(*guest).dump();
    // The declined kind is held back for a while, so the host can't go on asking for the camera
    // straight away.
    EXPECT_EQ(error_of(host->call("POST", "/v1/pair/people/1/ask", R"({"what":"camera"})")),
              "They said not now. Ask again in a little while.");
}

// A guest's helper that connects after the host gave control is caught up with it; a second helper
// of the same guest has every partner drop its media with the guest and start again.
TEST_F(PairBetweenDaemons, AGuestsHelperIsCaughtUpAndAnotherOneStartsItsPartnersAfresh) {
    ASSERT_EQ(pair_up(daemons), "");
    const auto helper_of = [](const TestDaemon& daemon, std::vector<std::string> steps) {
        std::vector<std::string> argv{"/usr/bin/python3", guest_script.string(), daemon.socket().string(), "-"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::make_unique<Child>(ChildOptions{std::move(argv), {}});
    };
    // The host must be sharing before it can give control, so its helper connects first and
    // reports that it shares.
    auto host_helper = helper_of(*host, {R"(send:{"t":"sharing","on":true})", "read"});
    ASSERT_TRUE(eventually([&] { return pair_of(*host).value("helper", false); }, 30s)) << pair_of(*host).dump();
    ASSERT_EQ(host->call("POST", "/v1/pair/share", R"({"on":true})").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*host).value("sharing", false); }, 30s)) << pair_of(*host).dump();
    auto given = host->call("POST", "/v1/pair/people/1/control");
    ASSERT_EQ(given.status, 200) << given.body;
    // The default is null, which doesn't equal 1, so a missing member keeps the wait going.
    // Control is with the guest before its first helper exists.
    ASSERT_TRUE(eventually([&] { return pair_of(*guest).value("control", json()) == 1; }, 30s)) << pair_of(*guest).dump();

    // This script ends when "control" arrives, so its exit also closes the first helper's link.
    // Its list must be just the start and the control that was given earlier.
    auto first = helper_of(*guest, {"expect:control"});
    ASSERT_EQ(first->wait(60s), 0) << first->out() << first->err();
    const auto caught_up = received(*first);
    ASSERT_EQ(caught_up.size(), 2u) << first->out();
    EXPECT_EQ(caught_up[0].value("t", ""), "start");
    EXPECT_EQ(caught_up[0].value("you", 0), 1);
    EXPECT_EQ(caught_up[1], json::parse(R"({"t":"control","peer":1})"));
    // The first helper has to be gone from the record, or the next one would not be its successor.
    ASSERT_TRUE(eventually([&] { return !pair_of(*guest).value("helper", true); }, 30s)) << pair_of(*guest).dump();

    auto second = helper_of(*guest, {"expect:start", "read"});
    // The second helper sends nothing itself. Its connecting alone makes the host's helper get
    // "recall" from 1, the sign to drop that guest's media and begin anew.
    ASSERT_TRUE(host_helper->wait_for_output(R"("signal":{"t":"recall","from":1,"to":0})", 30s)) << host_helper->out();
    ASSERT_EQ(host->call("POST", "/v1/pair/end").status, 200);
    EXPECT_EQ(second->wait(30s), 0) << second->out();
}

// Both helpers real, each on an X display of its own: control the host gives reaches the guest's
// helper through the guest's daemon, and the guest's typing reaches the host's window.
// A real pair helper for one side of the call, on that side's display.
std::unique_ptr<Child> helper_for(const TestDaemon& daemon, const VirtualDisplay& display) {
    // The log level is set so that the helper reports when media flows, which a test waits for on
    // its error output. The display has to outlive the returned child, so declare it first.
    return std::make_unique<Child>(ChildOptions{
        {WYVEL_PAIR_PATH}, {{"WYVEL_SOCKET", daemon.socket().string()}, {"DISPLAY", display.name()}, {"WYVEL_LOG", "wyvel_pair=info"}}, {}});
}

// A key press travels the whole way: from the guest's display through the viewer and both helpers
// into a window on the host's display. It is skipped where the tools or displays aren't available.
TEST_F(PairBetweenDaemons, TheGuestsHelperDrivesTheHostsScreenOnceGivenControl) {
    if (::access("/usr/bin/xterm", X_OK) != 0 || ::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "needs xterm and xdotool";
    VirtualDisplay host_display, guest_display;
    if (!host_display.ready() || !guest_display.ready()) GTEST_SKIP() << host_display.problem() << guest_display.problem();
    // Runs xdotool on one of the two displays and returns what it printed. The exit status isn't
    // looked at: a search without a match just prints nothing.
    const auto on = [](const VirtualDisplay& display, std::vector<std::string> xdotool) {
        xdotool.insert(xdotool.begin(), "/usr/bin/xdotool");
        return run_child({std::move(xdotool), {{"DISPLAY", display.name()}}, {}}, 20s).out;
    };
    // A search can list several windows, one per line, and the first is taken. An empty result
    // means that there is none yet, which the polls build on.
    const auto window = [&](const VirtualDisplay& display, const std::string& name) {
        auto out = on(display, {"search", "--name", name});
        return out.substr(0, out.find('\n'));
    };
    // The terminal keeps the first three typed bytes.
    const auto typed = work.path() / "typed";
    // "stty -icanon -echo" hands over each byte without waiting for Enter. head ends after three
    // bytes, and sleep keeps the window open. The argument after the script of "sh -c" becomes $0,
    // which is how the file's path gets in without quoting.
    Child xterm({{"/usr/bin/xterm", "-T", "typing-target", "-e", "sh", "-c", "stty -icanon -echo; head -c 3 > \"$0\"; sleep 600",
                  typed.string()},
                 {{"DISPLAY", host_display.name()}},
                 {}});
    ASSERT_TRUE(eventually([&] { return !window(host_display, "^typing-target$").empty(); }, 20s));
    // Typed keys go to the active window, so the target is made active before anyone has control.
    on(host_display, {"windowactivate", "--sync", window(host_display, "^typing-target$")});

    ASSERT_EQ(pair_up(daemons), "");
    auto host_helper = helper_for(*host, host_display);
    auto guest_helper = helper_for(*guest, guest_display);
    ASSERT_EQ(host->call("POST", "/v1/pair/share", R"({"on":true})").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*host).value("sharing", false); }, 60s)) << pair_of(*host).dump() << host_helper->err();
    std::string viewer;
    // The id is kept by the assignment inside the condition. It stays good when the title changes
    // later on.
    ASSERT_TRUE(eventually([&] { return !(viewer = window(guest_display, "^hana's screen$")).empty(); }, 90s)) << guest_helper->err();
    // Control is given once pictures flow to guest 1, so the guest can see what it types into.
    ASSERT_TRUE(eventually([&] { return host_helper->err().find("flowing peer=1") != std::string::npos; }, 60s)) << host_helper->err();

    auto given = host->call("POST", "/v1/pair/people/1/control");
    ASSERT_EQ(given.status, 200) << given.body;
    // The guest's viewer shows the change in its title. The pattern is anchored at both ends, so
    // the plain title doesn't match it.
    ASSERT_TRUE(eventually([&] { return !window(guest_display, "^hana's screen: you have control$").empty(); }, 30s))
        << pair_of(*guest).dump() << guest_helper->err();
    // Makes the viewer active and moves the pointer into it before typing, so that the keys go to
    // the viewer.
    on(guest_display, {"windowactivate", "--sync", viewer});
    on(guest_display, {"mousemove", "--window", viewer, "--sync", "320", "220"});
    on(guest_display, {"type", "abc"});
    // A file that doesn't exist yet reads as empty, so the poll can begin before the first key
    // arrives.
    const auto read_typed = [&] {
        std::ifstream in(typed);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(eventually([&] { return read_typed() == "abc"; }, 30s)) << "typed: " << read_typed() << "\n" << host_helper->err();

    // Taking control back reaches the guest's helper the same way.
    ASSERT_EQ(host->call("POST", "/v1/pair/take-back").status, 200);
    // The title without the note about control is back. The anchored pattern would not match while
    // the note is still there.
    EXPECT_TRUE(eventually([&] { return !window(guest_display, "^hana's screen$").empty(); }, 30s)) << guest_helper->err();
    ASSERT_EQ(host->call("POST", "/v1/pair/end").status, 200);
    // Both real helpers are expected to leave by themselves with status 0 when the call ends.
    EXPECT_EQ(guest_helper->wait(30s), 0) << guest_helper->err();
    EXPECT_EQ(host_helper->wait(30s), 0) << host_helper->err();
}

#ifdef QUENLO_APP_PATH
// The app's own window is hatched out of the shared screen while "Hide Quenlo" is on, and the guest
// sees it once the host turns the switch off; the host's sharing frame never reaches the guest.
TEST_F(PairBetweenDaemons, TheAppsOwnWindowAndTheSharingFrameAreHiddenFromTheGuest) {
    // Needs xwininfo for the window's place and ImageMagick to take and cut pictures of the
    // screen.
    if (::access("/usr/bin/xwininfo", X_OK) != 0 || ::access("/usr/bin/import", X_OK) != 0) GTEST_SKIP() << "needs xwininfo and ImageMagick";
    VirtualDisplay host_display, guest_display;
    if (!host_display.ready() || !guest_display.ready()) GTEST_SKIP() << host_display.problem() << guest_display.problem();
    const auto on = [](const VirtualDisplay& display, std::vector<std::string> argv) {
        return run_child({std::move(argv), {{"DISPLAY", display.name()}}, {}}, 20s).out;
    };
    // The app keeps a daemon of its own in a home of its own, so only its window takes part in the call.
    TempFolder app_home;
    // Stops the daemon that the app started in its home. It is declared after the folder and
    // before the app, and destruction runs backwards: the app goes first, then its daemon, then
    // the folder.
    struct StopsTheAppsDaemon {
        fs::path home;
        ~StopsTheAppsDaemon() { (void)api_call(home, "POST", "/v1/shutdown"); }
    } stops{app_home.path()};
    // Its home, ports and runtime folder are kept apart from those of the two daemons in the call,
    // so that it doesn't run into them.
    Child app({{QUENLO_APP_PATH},
               {{"DISPLAY", host_display.name()}, {"WYVEL_HOME", app_home.path().string()}, {"HOME", app_home.path().string()},
                {"XDG_RUNTIME_DIR", std::nullopt}, {"NO_AT_BRIDGE", "1"}, {"WYVEL_HTTP_PORT", "0"}, {"WYVEL_HTTPS_PORT", "0"},
                {"WYVEL_DNS_PORT", std::to_string(free_loopback_port())}},
               {}});
    std::string app_window;
    // Visible windows only, since the window is going to be measured and photographed.
    ASSERT_TRUE(eventually([&] {
        auto out = on(host_display, {"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Quenlo$"});
        return !(app_window = out.substr(0, out.find('\n'))).empty();
    }, 60s)) << app.err();
    // A point in the window manager's title bar over the app's window, on the host's screen.
    const auto info = on(host_display, {"/usr/bin/xwininfo", "-id", app_window});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Absolute upper-left X:\s+(\d+)\s+Absolute upper-left Y:\s+(\d+))"))) << info;
    // Ten rows above the window's own area lies the title bar. For a window at (200, 100) this is
    // (350, 90), which the scaling further down turns into (233, 100) in the viewer.
    const int x = std::stoi(m[1]) + 150, y = std::stoi(m[2]) - 10;
    // -1 is no possible colour value, so a picture that couldn't be taken differs from a real
    // reading.
    struct Colour {
        int r = -1, g = -1, b = -1;
    };
    // The average of `width` pixels in a row from (px, py) on, as the window shows them now.
    const auto pixel = [&](const VirtualDisplay& display, const std::string& window, int px, int py, int width = 1) {
        // Takes the whole window, cuts a strip one row high and asks for raw bytes, three for each
        // pixel: a width of 12 needs 36. Fewer mean that the strip lay outside the picture or the
        // tool failed, and the result is the colour of -1.
        const auto file = (work.path() / "shot.png").string();
        if (run_child({{"/usr/bin/import", "-display", display.name(), "-window", window, file}, {}, {}}, 20s).status != 0) return Colour{};
        auto rgb = run_child({{"/usr/bin/convert", file, "-crop", std::to_string(width) + "x1+" + std::to_string(px) + "+" + std::to_string(py),
                               "+repage", "-depth", "8", "rgb:-"},
                              {},
                              {}},
                             20s);
        if (rgb.out.size() < 3u * static_cast<unsigned>(width)) return Colour{};
        Colour sum{0, 0, 0};
        for (int at = 0; at < 3 * width; at += 3) {
            // char may be signed, and 245 would then count as -11. The cast keeps the sums right.
            sum.r += static_cast<unsigned char>(rgb.out[at]);
            sum.g += static_cast<unsigned char>(rgb.out[at + 1]);
            sum.b += static_cast<unsigned char>(rgb.out[at + 2]);
        }
        return Colour{sum.r / width, sum.g / width, sum.b / width};
    };
    // Each channel has to be within the slack, so one channel that is far off can't be made up for
    // by the others.
    const auto near = [](Colour c, Colour want, int slack) {
        return std::abs(c.r - want.r) <= slack && std::abs(c.g - want.g) <= slack && std::abs(c.b - want.b) <= slack;
    };
    // The title bar's true colour is taken before the call, as the value to expect once it is no
    // longer hidden. It has to differ clearly from the hatch, or the later checks couldn't tell
    // the two apart.
    const Colour bar = pixel(host_display, "root", x, y), hatch{245, 242, 237};
    ASSERT_FALSE(near(bar, hatch, 40)) << bar.r << "," << bar.g << "," << bar.b;

    ASSERT_EQ(pair_up(daemons), "");
    auto host_helper = helper_for(*host, host_display);
    auto guest_helper = helper_for(*guest, guest_display);
    ASSERT_EQ(host->call("POST", "/v1/pair/share", R"({"on":true})").status, 200);
    std::string viewer;
    ASSERT_TRUE(eventually([&] {
        auto out = on(guest_display, {"/usr/bin/xdotool", "search", "--name", "^hana's screen$"});
        return !(viewer = out.substr(0, out.find('\n'))).empty();
    }, 90s)) << guest_helper->err();
    // The viewer fits the 1920 x 1080 screen into its 1280 x 800 inside: two thirds, 40 rows down.
    const int vx = x * 2 / 3, vy = 40 + y * 2 / 3;
    // The hatch's faint lines lie some seven viewer pixels apart and one pixel may sit on a line:
    // a strip wider than that reads as the hatch wherever it falls.
    const auto hatch_strip = [&] { return pixel(guest_display, viewer, vx - 6, vy, 12); };
    // Assigned inside the conditions below, so a failure message can print the last colour that
    // was read.
    Colour seen;
    EXPECT_TRUE(eventually([&] { return near(seen = hatch_strip(), hatch, 20); }, 60s))
        << seen.r << "," << seen.g << "," << seen.b << "\n" << host_helper->err();
    // The sharing frame's corner brackets are for the host's eyes: the guest sees the desktop there.
    const Colour desktop = pixel(host_display, "root", 8, 8);
    // The picture begins at row 40 of the viewer, so (1, 41) is its very corner, about (1.5, 1.5)
    // on the host's screen. The desktop's colour is read from the host at (8, 8).
    EXPECT_TRUE(near(seen = pixel(guest_display, viewer, 1, 41), desktop, 30))
        << seen.r << "," << seen.g << "," << seen.b << " want " << desktop.r << "," << desktop.g << "," << desktop.b;

    ASSERT_EQ(host->call("POST", "/v1/pair/settings", R"({"hideWyvel":false})").status, 200);
    // One pixel is enough here, as the title bar has no lines to avoid. The slack allows for what
    // scaling and video coding do to the colour.
    EXPECT_TRUE(eventually([&] { return near(seen = pixel(guest_display, viewer, vx, vy), bar, 30); }, 30s))
        << seen.r << "," << seen.g << "," << seen.b << " want " << bar.r << "," << bar.g << "," << bar.b << "\n" << host_helper->err();
    // Switched on again during the same share, so the hiding has to work both ways without a
    // restart of the helper.
    ASSERT_EQ(host->call("POST", "/v1/pair/settings", R"({"hideWyvel":true})").status, 200);
    EXPECT_TRUE(eventually([&] { return near(seen = hatch_strip(), hatch, 20); }, 30s))
        << seen.r << "," << seen.g << "," << seen.b << "\n" << host_helper->err();

    ASSERT_EQ(host->call("POST", "/v1/pair/end").status, 200);
    EXPECT_EQ(guest_helper->wait(30s), 0) << guest_helper->err();
    EXPECT_EQ(host_helper->wait(30s), 0) << host_helper->err();
}
#endif

} // namespace
} // namespace wyvel::e2e
