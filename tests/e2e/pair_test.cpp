// Pair calls on the real daemon: hosting through the tunnel stand-in, the call record in the
// state, and scripted guests knocking on the share listener as the call's tunnel delivers them.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/pair_daemons.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <unistd.h>
#include <regex>
#include <sstream>

namespace wyvel::e2e {
namespace {

using nlohmann::json;
using testing::write_file;

const fs::path stand_in = fs::path(E2E_SOURCE_DIR) / ".." / "support" / "cloudflared_stand_in.py";
const fs::path fixtures = fs::path(E2E_SOURCE_DIR) / "pair_fixtures";
const fs::path guest_script = fixtures / "guest.py";

constexpr std::string_view no_call = "There's no Rova call. Start one or join with an invite.";

std::string error_of(const Answer& answer) {
    auto body = json::parse(answer.body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : answer.body;
}

class Pair : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home.path() / "bin");
        fs::copy_file(stand_in, home.path() / "bin" / "cloudflared");
        fs::permissions(home.path() / "bin" / "cloudflared", fs::perms(0755));
        // Nobody answers on the resolver's port: publication can't be checked, so addresses show.
        json publishers = {{"tunnelResolver", "127.0.0.1:" + std::to_string(free_loopback_port())}};
        write_file(work.path() / "publishers.json", publishers.dump());
        daemon.emplace(DaemonOptions{.home = home.path(),
                                     .env = {{"WYVEL_PUBLISHERS", (work.path() / "publishers.json").string()},
                                             {"WYVEL_PAIR_LINK_QUEUE_BYTES", "262144"},
                                             {"USER", "ana"}}});
        ASSERT_TRUE(daemon->healthy());
        ASSERT_TRUE(eventually([&] { return daemon->share_port() != 0; }, 10s));
    }

    json state() const { return json::parse(daemon->call("GET", "/v1/state").body, nullptr, false); }
    json pair() const {
        auto s = state();
        return s.contains("pair") ? s["pair"] : json();
    }
    Answer post(const std::string& path, const std::string& body = "") const { return daemon->call("POST", path, body); }

    // Starts a call and waits until it is live; the tunnel's host header, as the stand-in got it.
    std::string start_live() {
        auto started = post("/v1/pair/start");
        EXPECT_EQ(started.status, 200) << started.body;
        EXPECT_EQ(started.body, R"({"ok":true})");
        EXPECT_TRUE(eventually([&] { return pair().value("state", "") == "live"; }, 30s)) << pair().dump();
        std::istringstream lines(read_calls());
        std::string line, host;
        while (std::getline(lines, line)) {
            auto args = json::parse(line)["args"];
            for (std::size_t i = 0; i + 1 < args.size(); ++i)
                if (args[i] == "--http-host-header") host = args[i + 1];
        }
        return host;
    }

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

    std::unique_ptr<Child> guest(const std::string& host, std::vector<std::string> steps) const {
        std::vector<std::string> argv{"/usr/bin/python3", guest_script.string(), std::to_string(daemon->share_port()),
                                      host};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::make_unique<Child>(ChildOptions{std::move(argv), {}});
    }

    std::unique_ptr<Child> helper(std::vector<std::string> steps) const {
        std::vector<std::string> argv{"/usr/bin/python3", guest_script.string(), daemon->socket().string(), "-"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::make_unique<Child>(ChildOptions{std::move(argv), {}});
    }

    static std::string hello(const std::string& token, const std::string& name) {
        return "send:" + json{{"t", "hello"}, {"token", token}, {"name", name}}.dump();
    }

    // The messages a guest printed, in order.
    static std::vector<json> received(const Child& child) {
        std::vector<json> out;
        std::istringstream lines(child.out());
        std::string line;
        while (std::getline(lines, line))
            if (line.starts_with("< ")) out.push_back(json::parse(line.substr(2), nullptr, false));
        return out;
    }

    TempFolder home;
    TempFolder work;
    std::optional<TestDaemon> daemon;
};

TEST_F(Pair, WithoutACallTheStateHasTheSettingsOnly) {
    auto s = state();
    EXPECT_FALSE(s.contains("pair")) << s.dump();
    const auto& settings = s["pairSettings"];
    EXPECT_EQ(settings["startMuted"], false);
    EXPECT_EQ(settings["cameraLayout"], "row");
    EXPECT_EQ(settings["relayKey"], false);
    EXPECT_EQ(settings["avatar"], false);
    EXPECT_EQ(settings["defaultName"], "ana");
    for (const char* path : {"/v1/pair/end", "/v1/pair/invite", "/v1/pair/knocks/1/admit", "/v1/pair/people/1/remove"}) {
        auto refused = post(path);
        EXPECT_EQ(refused.status, 400) << path;
        EXPECT_EQ(error_of(refused), no_call) << path;
    }
    auto bad_id = post("/v1/pair/knocks/4294967296/admit");
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_EQ(error_of(bad_id), "Invalid URL: Cannot parse `4294967296` to a `u32`");
    auto bad_body = post("/v1/pair/start", R"({"share":"yes"})");
    EXPECT_EQ(bad_body.status, 400);
    EXPECT_TRUE(error_of(bad_body).starts_with("Send {\"share\": true} or nothing to start a call (")) << bad_body.body;
    EXPECT_FALSE(state().contains("pair"));
}

TEST_F(Pair, HostingGoesLiveWithAnInviteAndEnds) {
    auto started = post("/v1/pair/start", R"({"share":true,"other":1})");
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(started.body, R"({"ok":true})");
    auto first = pair();
    EXPECT_EQ(first["role"], "host");
    EXPECT_EQ(first["you"], 0);
    EXPECT_EQ(first["waiting"], json::array());
    EXPECT_EQ(first["hostSharing"], true);
    EXPECT_EQ(first["name"], "ana");
    ASSERT_TRUE(eventually([&] { return pair().value("state", "") == "live"; }, 30s)) << pair().dump();
    const std::string invite = pair()["invite"];
    EXPECT_TRUE(std::regex_match(invite, std::regex(R"(https://[0-9a-f]{8}-quick-stand-in\.trycloudflare\.com/#[0-9a-f]{32})")))
        << invite;

    // The tunnel runs as a supervised process whose output the daemon keeps.
    const auto sources = [&] { return json::parse(daemon->call("GET", "/v1/logs/sources?detail=1").body, nullptr, false); };
    std::string process;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& item : sources())
                if (item.value("id", "").starts_with("pair:") && item.value("live", false)) process = item["id"];
            return !process.empty();
        },
        30s))
        << sources().dump();
    EXPECT_TRUE(std::regex_match(process, std::regex("pair:[0-9a-f]{8}"))) << process;
    auto args = json::parse(read_calls().substr(0, read_calls().find('\n')))["args"];
    EXPECT_EQ(args[4], "--http-host-header");
    EXPECT_EQ(args[5], process.substr(5) + ".pair.wyvel.invalid");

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
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto& item : sources())
                if (item.value("id", "") == process && item.value("live", true)) return false;
            return true;
        },
        20s));
}

TEST_F(Pair, GuestsKnockAndAreLetIn) {
    const auto host = start_live();
    ASSERT_FALSE(host.empty());
    auto events = daemon->follow_events(60s);
    ASSERT_TRUE(eventually([&] { return events->out().find("event: ") != std::string::npos; }, 30s));

    auto stranger = guest(host, {hello("00000000000000000000000000000000", "y"), "read"});
    ASSERT_TRUE(stranger->wait_for_output("closed", 30s)) << stranger->out() << stranger->err();
    EXPECT_EQ(received(*stranger), (std::vector<json>{json{{"t", "inviteEnded"}}}));

    const auto admitted_file = work.path() / "admitted";
    auto x = guest(host, {hello(code(), "x\u202E"), "expect:waiting", "expect:admitted",
                          R"(send:{"t":"muted","from":1,"muted":true})", "read"});
    ASSERT_TRUE(x->wait_for_output(R"({"t":"waiting"})", 30s)) << x->out() << x->err();
    EXPECT_EQ(pair()["waiting"], json::parse(R"([{"id":1,"name":"x"}])"));
    EXPECT_TRUE(eventually([&] { return events->out().find("x wants to join your Rova call.") != std::string::npos; }, 30s))
        << events->out();

    auto admit = post("/v1/pair/knocks/1/admit");
    ASSERT_EQ(admit.status, 200) << admit.body;
    ASSERT_TRUE(x->wait_for_output(R"("t":"admitted")", 30s)) << x->out();
    json admitted;
    for (const auto& message : received(*x))
        if (message["t"] == "admitted") admitted = message;
    EXPECT_EQ(admitted["you"], 1);
    EXPECT_TRUE(std::regex_match(admitted.value("rejoin", ""), std::regex("[0-9a-f]{32}"))) << admitted.dump();
    EXPECT_EQ(admitted["peers"], json::parse(R"([[0,"ana"]])"));
    EXPECT_EQ(admitted["ice_servers"][0]["urls"][0], "stun:stun.cloudflare.com:3478");
    auto twice = post("/v1/pair/knocks/1/admit");
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(error_of(twice), "That person isn't waiting to join any more.");
    auto people = pair()["people"];
    ASSERT_EQ(people.size(), 1u) << people.dump();
    EXPECT_EQ(people[0]["id"], 1);
    EXPECT_EQ(people[0]["link"], "connecting");
    EXPECT_EQ(pair()["waiting"], json::array());

    // Two more fill the call; the next one is told it's full.
    std::vector<std::unique_ptr<Child>> others;
    for (std::uint32_t knock = 2; knock <= 3; ++knock) {
        others.push_back(guest(host, {hello(code(), "g"), "expect:admitted", "read"}));
        ASSERT_TRUE(others.back()->wait_for_output(R"({"t":"waiting"})", 30s)) << others.back()->out();
        ASSERT_EQ(post("/v1/pair/knocks/" + std::to_string(knock) + "/admit").status, 200);
        ASSERT_TRUE(others.back()->wait_for_output(R"("t":"admitted")", 30s));
    }
    // The first guest heard of both newcomers.
    ASSERT_TRUE(eventually([&] { return x->out().find(R"({"t":"joined","peer":3,"name":"g"})") != std::string::npos; }, 30s))
        << x->out();
    auto late = guest(host, {hello(code(), "late"), "read"});
    ASSERT_TRUE(late->wait_for_output("closed", 30s)) << late->out();
    EXPECT_EQ(received(*late), (std::vector<json>{json{{"t", "full"}}}));

    // The host's helper starts with the people in the call.
    auto media = helper({"read"});
    ASSERT_TRUE(media->wait_for_output("< ", 30s)) << media->out() << media->err();
    const auto start = received(*media).at(0);
    EXPECT_EQ(start["t"], "start");
    EXPECT_EQ(start["role"], "host");
    EXPECT_EQ(start["peers"], json::parse(R"([[1,"x"],[2,"g"],[3,"g"]])"));
    EXPECT_TRUE(eventually([&] { return pair().value("helper", false); }, 30s));

    // Six asks a minute; the seventh is refused, whatever it asks.
    ASSERT_TRUE(eventually([&] { return pair()["people"][0].value("muted", false); }, 30s)) << pair().dump();
    for (const char* what : {"camera", "screen"})
        for (int peer = 1; peer <= 3; ++peer) {
            auto asked = post("/v1/pair/people/" + std::to_string(peer) + "/ask", json{{"what", what}}.dump());
            EXPECT_EQ(asked.status, 200) << what << " " << peer << ": " << asked.body;
        }
    ASSERT_TRUE(x->wait_for_output(R"({"t":"ask","from":0,"to":1,"what":"camera"})", 30s)) << x->out();
    EXPECT_EQ(pair()["people"][0]["asked"], json::parse(R"(["camera","screen"])"));
    auto seventh = post("/v1/pair/people/1/ask", R"({"what":"mic"})");
    EXPECT_EQ(seventh.status, 400);
    EXPECT_EQ(error_of(seventh), "That's a lot of asks. Wait a minute, then ask again.");
    EXPECT_EQ(error_of(post("/v1/pair/people/2/ask", R"({"what":"control"})")),
              "Control is asked of whoever shares their screen.");

    // Ending says bye to everyone and ends the helper.
    ASSERT_EQ(post("/v1/pair/end").status, 200);
    ASSERT_TRUE(x->wait_for_output("closed", 30s)) << x->out();
    EXPECT_EQ(received(*x).back(), (json{{"t", "bye"}}));
    ASSERT_TRUE(media->wait_for_output("closed", 30s)) << media->out();
    EXPECT_NE(media->out().find("< {\"t\":\"end\"}\nclosed"), std::string::npos) << media->out();
}

TEST_F(Pair, AGuestThatStopsReadingIsCutOffAlone) {
    const auto host = start_live();
    auto slow = guest(host, {hello(code(), "slow"), "expect:admitted", "stall"});
    ASSERT_TRUE(slow->wait_for_output(R"({"t":"waiting"})", 30s)) << slow->out() << slow->err();
    ASSERT_EQ(post("/v1/pair/knocks/1/admit").status, 200);
    ASSERT_TRUE(slow->wait_for_output(R"("t":"admitted")", 30s));

    // The other guest floods the slow one with offers; the host relays them until the slow
    // guest's queue passes its bound, then drops only that link.
    const std::string offer = json{{"t", "offer"}, {"from", 2}, {"to", 1}, {"sdp", std::string(100'000, 'v')}}.dump();
    const auto go = work.path() / "go";
    auto busy = guest(host, {hello(code(), "busy"), "expect:admitted", "flood:400:" + offer, "send:{\"t\":\"ping\"}",
                             "expect:pong", "wait:" + go.string(), "send:{\"t\":\"ping\"}", "expect:pong"});
    ASSERT_TRUE(busy->wait_for_output(R"({"t":"waiting"})", 30s)) << busy->out() << busy->err();
    ASSERT_EQ(post("/v1/pair/knocks/2/admit").status, 200);
    ASSERT_TRUE(eventually(
        [&] {
            auto people = pair()["people"];
            return people.size() == 2 && people[0]["away"] == true;
        },
        60s))
        << pair().dump() << busy->out();
    EXPECT_EQ(pair()["people"][1]["away"], false);
    write_file(go, "");
    EXPECT_TRUE(busy->wait_for_output("done", 30s)) << busy->out();
}

std::string run_python(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = run_child(ChildOptions{argv, {}}, 30s);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out.substr(0, run.out.find_last_not_of('\n') + 1);
}

TEST_F(Pair, InvitesPicturesAndRelayKeysAreChecked) {
    const std::string code31(31, 'a');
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
    EXPECT_FALSE(state().contains("pair"));

    auto gif = post("/v1/pair/avatar", json{{"data", run_python({(fixtures / "picture.py").string(), "gif"})}}.dump());
    EXPECT_EQ(gif.status, 400);
    EXPECT_EQ(error_of(gif), "Quenlo can't read that picture. Choose a PNG, JPEG or WebP.");
    EXPECT_EQ(error_of(post("/v1/pair/avatar", R"({"data":"not base64"})")).rfind("Send the picture as base64: ", 0), 0u);
    auto png = post("/v1/pair/avatar",
                    json{{"data", run_python({(fixtures / "picture.py").string(), "png", "200", "100"})}}.dump());
    ASSERT_EQ(png.status, 200) << png.body;
    const std::string avatar = json::parse(png.body)["avatar"];
    EXPECT_TRUE(avatar.starts_with("data:image/jpeg;base64,/9j/")) << avatar.substr(0, 40);
    const auto size = run_python({(fixtures / "picture.py").string(), "jpeg", (home.path() / "pair" / "avatar.jpg").string()});
    std::istringstream dims(size);
    int width = 0, height = 0, bytes = 0;
    dims >> width >> height >> bytes;
    EXPECT_EQ(width, 96) << size;
    EXPECT_EQ(height, 96) << size;
    EXPECT_LE(bytes, 16384);
    EXPECT_EQ(state()["pairSettings"]["avatar"], true);
    EXPECT_EQ(json::parse(daemon->call("GET", "/v1/pair/avatar").body)["avatar"], avatar);
    ASSERT_EQ(daemon->call("DELETE", "/v1/pair/avatar").status, 200);
    EXPECT_EQ(state()["pairSettings"]["avatar"], false);

    const std::string token = "tok-5ecret-never-shown";
    auto bad_id = post("/v1/pair/relay", json{{"id", "bad id"}, {"token", token}}.dump());
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_EQ(error_of(bad_id), "That Key ID doesn't look right: it's letters and digits, like 3f9a…");
    EXPECT_EQ(error_of(post("/v1/pair/relay", json{{"id", "3f9a"}, {"token", "  "}}.dump())),
              "Paste both the Key ID and the Key token.");
    auto every_call = post("/v1/pair/settings", R"({"relayEveryCall":true})");
    EXPECT_EQ(every_call.status, 400);
    EXPECT_EQ(error_of(every_call),
              "Relaying every call needs a TURN key. Add one in Settings › Sharing › Relay for pairing.");
    ASSERT_EQ(post("/v1/pair/settings", R"({"startMuted":true,"cameraLayout":"grid"})").status, 200);
    EXPECT_NE(error_of(post("/v1/pair/settings", R"({"cameraLayout":"circle"})")).find("unknown variant `circle`"),
              std::string::npos);
    EXPECT_EQ(error_of(post("/v1/pair/settings", "[1]")), "Send the Rova settings as an object");
    const auto settings = state()["pairSettings"];
    EXPECT_EQ(settings["startMuted"], true);
    EXPECT_EQ(settings["cameraLayout"], "grid");
    EXPECT_EQ(settings["relayKey"], false);

    // A helper that connects while there is no call is told to end at once.
    auto media = helper({"read"});
    ASSERT_TRUE(media->wait_for_output("closed", 30s)) << media->out() << media->err();
    EXPECT_EQ(media->out(), "open\n< {\"t\":\"end\"}\nclosed\n");

    EXPECT_EQ(state().dump().find(token), std::string::npos);
    EXPECT_EQ(daemon->process().out().find(token), std::string::npos);
    EXPECT_EQ(daemon->process().err().find(token), std::string::npos);
}

// Two daemons on this machine: the host's call reaches the guest's daemon through a tunnel
// stand-in that serves TLS for the test domain with a certificate of the test's own CA.
class PairBetweenDaemons : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(start_pair_daemons(daemons, fs::path(E2E_SOURCE_DIR) / "..", {{"WYVEL_TERMINAL_SHELL", "/bin/sh"}}), "");
    }
    std::string tunnel_host_header() const { return e2e::tunnel_host_header(daemons); }

    PairDaemons daemons;
    TempFolder& work = daemons.work;
    std::uint16_t& tls_port = daemons.tls_port;
    std::string& hostname = daemons.hostname;
    std::optional<TestDaemon>& host = daemons.host;
    std::optional<TestDaemon>& guest = daemons.guest;
};

TEST_F(PairBetweenDaemons, AGuestJoinsIsLetInSeesTheTerminalAndHearsTheEnd) {
    ASSERT_EQ(host->call("POST", "/v1/pair/start").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*host).value("state", "") == "live"; }, 30s)) << pair_of(*host).dump();
    const std::string invite = pair_of(*host)["invite"];
    EXPECT_TRUE(std::regex_match(invite, std::regex(R"(https://c0ffee42\.pair\.test/#[0-9a-f]{32})"))) << invite;

    auto joined = guest->call("POST", "/v1/pair/join", json{{"invite", invite}}.dump());
    ASSERT_EQ(joined.status, 200) << joined.body;
    EXPECT_EQ(joined.body, R"({"ok":true})");
    EXPECT_EQ(pair_of(*guest)["role"], "guest");
    ASSERT_TRUE(eventually([&] { return pair_of(*guest).value("state", "") == "waiting"; }, 60s))
        << pair_of(*guest).dump() << guest->process().err();
    ASSERT_EQ(pair_of(*host)["waiting"], json::parse(R"([{"id":1,"name":"gil"}])"));
    auto again = guest->call("POST", "/v1/pair/join", json{{"invite", invite}}.dump());
    EXPECT_EQ(error_of(again), "You're already in a Rova call. Leave it first.");

    ASSERT_EQ(host->call("POST", "/v1/pair/knocks/1/admit").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*guest).value("state", "") == "in"; }, 30s)) << pair_of(*guest).dump();
    EXPECT_EQ(pair_of(*guest)["you"], 1);
    EXPECT_EQ(pair_of(*guest)["people"][0]["name"], "hana");

    // A browser guest comes in beside the app guest.
    auto browser = std::make_unique<Child>(ChildOptions{
        {"/usr/bin/python3", guest_script.string(), std::to_string(host->share_port()),
         tunnel_host_header(),
         "send:" + json{{"t", "hello"}, {"token", invite.substr(invite.find('#') + 1)}, {"name", "web"}, {"browser", true}}.dump(),
         "expect:admitted", "read"},
        {}});
    ASSERT_TRUE(browser->wait_for_output(R"({"t":"waiting"})", 30s)) << browser->out() << browser->err();
    ASSERT_EQ(host->call("POST", "/v1/pair/knocks/2/admit").status, 200);
    ASSERT_TRUE(browser->wait_for_output(R"("t":"admitted")", 30s)) << browser->out();

    // The host shares a terminal: its output reaches the app guest only.
    fs::create_directories(work.path() / "Sites" / "blog");
    ASSERT_EQ(host->call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump()).status, 200);
    auto opened = host->call("POST", "/v1/sites/blog/terminals", R"({"cols":80,"rows":24})");
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string id = json::parse(opened.body)["id"];
    auto shared = host->call("POST", "/v1/pair/terminal", json{{"id", id}}.dump());
    ASSERT_EQ(shared.status, 200) << shared.body;
    ASSERT_EQ(host->call("POST", "/v1/terminals/" + id + "/input", json{{"data", "ZWNobyBwYWlyLW1hcmsK"}}.dump()).status,
              200);  // "echo pair-mark\n"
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

    // The invite opens in a browser as the host's page, over the tunnel's TLS.
    if (::access("/usr/bin/chromium", X_OK) == 0) {
        const auto spki = run_python({"-c",
                                      "import subprocess,sys,base64,hashlib;"
                                      "der=subprocess.run(['openssl','x509','-in',sys.argv[1],'-pubkey','-noout'],"
                                      "capture_output=True).stdout;"
                                      "key=subprocess.run(['openssl','pkey','-pubin','-outform','der'],input=der,"
                                      "capture_output=True).stdout;"
                                      "print(base64.b64encode(hashlib.sha256(key).digest()).decode())",
                                      (work.path() / "site.pem").string()});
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
        ADD_FAILURE() << "chromium isn't installed (scripts/install-deps installs it)";
    }

    ASSERT_EQ(host->call("POST", "/v1/pair/end").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*guest).value("state", "") == "ended"; }, 30s)) << pair_of(*guest).dump();
    EXPECT_EQ(pair_of(*guest)["message"], "The host ended the call.");
    ASSERT_TRUE(browser->wait_for_output("closed", 30s)) << browser->out();
    EXPECT_NE(browser->out().find(R"("t":"termShared")"), std::string::npos) << browser->out();
    EXPECT_EQ(browser->out().find(R"("t":"termOutput")"), std::string::npos) << browser->out();
}

} // namespace
} // namespace wyvel::e2e
