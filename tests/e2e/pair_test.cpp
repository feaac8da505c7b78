// Pair calls on the real daemon: hosting through the tunnel stand-in, the call record in the
// state, and scripted guests knocking on the share listener as the call's tunnel delivers them.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>

namespace wyvel::e2e {
namespace {

using nlohmann::json;
using testing::write_file;

const fs::path stand_in = fs::path(E2E_SOURCE_DIR) / ".." / "support" / "cloudflared_stand_in.py";
const fs::path guest_script = fs::path(E2E_SOURCE_DIR) / "pair_fixtures" / "guest.py";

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

    auto running = json::parse(daemon->call("GET", "/v1/running").body, nullptr, false);
    std::string process;
    for (const auto& item : running)
        if (item.value("id", "").starts_with("pair:")) process = item["id"];
    EXPECT_TRUE(std::regex_match(process, std::regex("pair:[0-9a-f]{8}"))) << running.dump();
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
            for (const auto& item : json::parse(daemon->call("GET", "/v1/running").body, nullptr, false))
                if (item.value("id", "") == process && item.value("status", "") != "stopped") return false;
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
    EXPECT_EQ(received(*stranger), std::vector<json>{json{{"t", "inviteEnded"}}});

    const auto admitted_file = work.path() / "admitted";
    auto x = guest(host, {hello(code(), "x\u202E"), "expect:waiting", "expect:admitted", "read"});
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
    EXPECT_EQ(received(*late), std::vector<json>{json{{"t", "full"}}});

    // Ending says bye to everyone.
    ASSERT_EQ(post("/v1/pair/end").status, 200);
    ASSERT_TRUE(x->wait_for_output("closed", 30s)) << x->out();
    EXPECT_EQ(received(*x).back(), json{{"t", "bye"}});
}

TEST_F(Pair, AGuestThatStopsReadingIsCutOffAlone) {
    const auto host = start_live();
    auto slow = guest(host, {hello(code(), "slow"), "expect:admitted", "stall"});
    ASSERT_TRUE(slow->wait_for_output(R"({"t":"waiting"})", 30s)) << slow->out() << slow->err();
    ASSERT_EQ(post("/v1/pair/knocks/1/admit").status, 200);
    ASSERT_TRUE(slow->wait_for_output(R"("t":"admitted")", 30s));

    // The other guest floods the slow one with offers; the host relays them until the slow
    // guest's queue passes its bound, then drops only that link.
    const std::string offer = json{{"t", "offer"}, {"from", 2}, {"to", 1}, {"sdp", std::string(200'000, 'v')}}.dump();
    const auto go = work.path() / "go";
    auto busy = guest(host, {hello(code(), "busy"), "expect:admitted", "flood:200:" + offer, "send:{\"t\":\"ping\"}",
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

} // namespace
} // namespace wyvel::e2e
