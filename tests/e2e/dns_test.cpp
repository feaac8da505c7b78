/*
 * Runs real daemons with their DNS server on a loopback port and checks them from two sides: what
 * dig gets back, and what the HTTP API says about the same server. The fixture picks a free port,
 * the daemon receives it through its environment, and a test then compares the answers on that
 * port with the DNS item in `/v1/state`. Tests that follow a change of port or a failed bind wait
 * for the daemon's log line or poll the state first, since health alone says nothing about the DNS
 * server. The later tests drive the set-up route, which moves the server off port 53 and back.
 */
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

namespace wyvel::e2e {
namespace {

// What a finished program left: its exit status and standard output. A status of -1 means there
// was no exit status to take.
struct Output {
    int status = -1;
    std::string out;
};

// Waits before reading the output, so `out` holds all the program printed. `wait` gives an empty
// optional when the time runs out, which becomes status -1 here.
Output run(std::vector<std::string> argv, std::chrono::milliseconds limit = 15s) {
    Child c({std::move(argv), {}});
    Output o;
    o.status = c.wait(limit).value_or(-1);
    o.out = c.out();
    return o;
}

// A daemon answering DNS on `port`.
DaemonOptions serving_dns(std::uint16_t port) {
    return {.env = {{"WYVEL_DNS_PORT", std::to_string(port)}}};
}

// Gives JSON null when the body can't be parsed, isn't an object or has no core item with the id
// `dns`. Parsing with exceptions off lets callers poll in a loop without a bad answer ending the
// test.
nlohmann::json dns_entry(const TestDaemon& d) {
    auto state = nlohmann::json::parse(d.call("GET", "/v1/state").body, nullptr, false);
    if (!state.is_object()) return {};
    for (const auto& item : state["core"]) {
        if (item["id"] == "dns") return item;
    }
    return {};
}

// Asks once and waits at most two seconds, well inside the 15 seconds `run` allows. `extra` goes
// after the defaults, so a caller's `+time=1` comes later than `+time=2` and wins.
Output dig(std::uint16_t port, const std::string& name, const std::string& type, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"/usr/bin/dig", "@127.0.0.1", "-p", std::to_string(port), name, type, "+time=2",
                                  "+tries=1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run(std::move(argv));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Dns : public ::testing::Test {
protected:
    // Skipping or failing here keeps the test body from running, so each body can rely on dig
    // being there and on `port` being nonzero.
    void SetUp() override {
        if (!fs::exists("/usr/bin/dig")) GTEST_SKIP() << "dig is not installed";
        port = free_loopback_port();
        ASSERT_NE(port, 0);
    }
    std::uint16_t port = 0;
};

TEST_F(Dns, AnswersTheLocalDomainOverUdpAndTcp) {
    TestDaemon d(serving_dns(port));
    ASSERT_TRUE(d.healthy());
    ASSERT_TRUE(d.process().wait_for_output("dns listening addr=127.0.0.1:" + std::to_string(port) + " tld=test"))
        << d.process().out();

    // Both transports go through the same checks, so the UDP and TCP answers can't drift apart.
    // `+notcp` and `+tcp` pin the choice instead of leaving it to dig.
    for (const auto& transport : {std::string("+notcp"), std::string("+tcp")}) {
        SCOPED_TRACE(transport);
        auto short_a = dig(port, "shop.test", "A", {transport, "+short"});
        EXPECT_EQ(short_a.out, "127.0.0.1\n");

        // The name is asked in mixed case: it has to match `shop.test`, and the answer has to
        // repeat the spelling of the question.
        auto a = dig(port, "Shop.Test", "A", {transport});
        EXPECT_TRUE(contains(a.out, "status: NOERROR")) << a.out;
        // The semicolon right after `rd` rules out further flags, so `ra` isn't set: the server
        // offers no recursion. `aa` marks the answer as authoritative.
        EXPECT_TRUE(contains(a.out, ";; flags: qr aa rd; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0")) << a.out;
        // The 5 is the record's lifetime in seconds, which bounds how long a resolver may keep the
        // address.
        EXPECT_TRUE(contains(a.out, "Shop.Test.\t\t5\tIN\tA\t127.0.0.1")) << a.out;

        // A name outside `.test` is turned away rather than looked up elsewhere, but the reply
        // still carries the question.
        auto refused = dig(port, "example.com", "A", {transport});
        EXPECT_TRUE(contains(refused.out, "status: REFUSED")) << refused.out;
        EXPECT_TRUE(contains(refused.out, ";example.com.\t\t\tIN\tA")) << refused.out;
        EXPECT_TRUE(contains(refused.out, "ANSWER: 0")) << refused.out;

        // A known name without a record of the asked type gives NOERROR with no answers. NXDOMAIN
        // would tell a resolver that the name itself doesn't exist, A record included.
        auto mx = dig(port, "shop.test", "MX", {transport});
        EXPECT_TRUE(contains(mx.out, "status: NOERROR")) << mx.out;
        EXPECT_TRUE(contains(mx.out, "ANSWER: 0")) << mx.out;

        // The site proxy listens on 127.0.0.1 only, so there is no IPv6 address to give.
        auto aaaa = dig(port, "shop.test", "AAAA", {transport});
        EXPECT_TRUE(contains(aaaa.out, "status: NOERROR")) << aaaa.out;
        EXPECT_TRUE(contains(aaaa.out, "ANSWER: 0")) << aaaa.out;
    }

    auto entry = dns_entry(d);
    EXPECT_EQ(entry["state"], "running") << entry.dump();
    EXPECT_EQ(entry["detail"], "*.test :" + std::to_string(port)) << entry.dump();
}

// Takes the port for UDP and TCP alike, and prints only after both are bound. The flush matters
// because Python buffers output that goes to a pipe, and the test waits for that word.
constexpr const char* hold_both = R"(
import socket, sys, time
port = int(sys.argv[1])
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("127.0.0.1", port))
t = socket.socket(socket.AF_INET, socket.SOCK_STREAM); t.bind(("127.0.0.1", port)); t.listen(1)
print("holding", flush=True)
time.sleep(120)
)";

TEST_F(Dns, AHeldPortIsShownAndARetryServesOnceItIsFree) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    // Held by pointer so that the test can end the program halfway through, which is how the port
    // becomes free.
    auto holder = std::make_unique<Child>(ChildOptions{{"/usr/bin/python3", "-c", hold_both, std::to_string(port)}, {}});
    ASSERT_TRUE(holder->wait_for_output("holding")) << holder->err();

    TestDaemon d(serving_dns(port));
    ASSERT_TRUE(d.healthy());
    nlohmann::json entry;
    // Up to 250 rounds of 20 ms, about 5 seconds plus the calls. `entry` starts as null, so its
    // type is checked before its state.
    for (int i = 0; i < 250 && !(entry.is_object() && entry["state"] == "failed"); ++i) {
        std::this_thread::sleep_for(20ms);
        entry = dns_entry(d);
    }
    ASSERT_EQ(entry["state"], "failed") << entry.dump();
    EXPECT_EQ(entry["label"], "DNS");
    EXPECT_EQ(entry["detail"], "Port in use");
    // A reference into `entry`: it must not be used once `entry` is assigned again further down.
    const auto& problem = entry["problem"];
    EXPECT_EQ(problem["port"], port);
    EXPECT_EQ(problem["retryInSecs"], 10);
    EXPECT_EQ(problem["holder"]["pid"], holder->pid()) << problem.dump();
    EXPECT_EQ(problem["holder"]["name"], "python3");
    EXPECT_EQ(problem["holder"]["wyvel"], false);
    EXPECT_EQ(problem["holder"]["own"], false);
    EXPECT_EQ(problem["message"], "Port " + std::to_string(port) + " is in use by python3 (PID " +
                                      std::to_string(holder->pid()) +
                                      "). Close or stop it; Quenlo tries again every 10 seconds and starts DNS as "
                                      "soon as the port is free.");
    // The holder has the UDP socket but doesn't reply, so dig gives up after its one second and
    // prints no address.
    EXPECT_NE(dig(port, "shop.test", "A", {"+short", "+time=1"}).out, "127.0.0.1\n");

    // The proxy is running, so its retry is refused with a message while the DNS item stays as it
    // was.
    auto other = d.call("POST", "/v1/core/proxy/retry");
    EXPECT_EQ(other.body, R"({"error":"There's nothing to retry for proxy"})");

    // The port has to be free before the retry is asked for; the other way round, the retry would
    // find it still held. The clock starts between the two, so it measures from the request on.
    holder.reset();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(d.call("POST", "/v1/core/dns/retry").body, R"({"ok":true})");
    std::string answer;
    // Each round runs dig afresh and stops at the first right answer, because the retry's `ok`
    // doesn't promise that the server is listening yet.
    for (int i = 0; i < 100 && answer != "127.0.0.1\n"; ++i) {
        answer = dig(port, "shop.test", "A", {"+short", "+time=1"}).out;
    }
    EXPECT_EQ(answer, "127.0.0.1\n") << d.process().out();
    // Served well before the server's own next check would have come.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    entry = dns_entry(d);
    EXPECT_EQ(entry["state"], "running") << entry.dump();
    // A recovered item drops its `problem` member altogether instead of keeping an empty one.
    EXPECT_FALSE(entry.contains("problem")) << entry.dump();
}

TEST_F(Dns, AnotherDaemonOnThePortIsReportedNotEnded) {
    TestDaemon first(serving_dns(port));
    ASSERT_TRUE(first.healthy());
    // The first daemon must hold the port before the second starts, or either of them could win
    // it.
    ASSERT_TRUE(first.process().wait_for_output("dns listening"));

    TestDaemon second(serving_dns(port));
    ASSERT_TRUE(second.healthy());
    nlohmann::json entry;
    for (int i = 0; i < 250 && !(entry.is_object() && entry["state"] == "failed"); ++i) {
        std::this_thread::sleep_for(20ms);
        entry = dns_entry(second);
    }
    ASSERT_EQ(entry["state"], "failed") << entry.dump();
    EXPECT_EQ(entry["problem"]["holder"]["pid"], first.process().pid()) << entry.dump();
    // The holder is reported with `wyvel` false although it runs the same program.
    EXPECT_EQ(entry["problem"]["holder"]["wyvel"], false) << entry.dump();
    // An empty result after 200 ms means the first daemon is still running.
    EXPECT_FALSE(first.process().wait(200ms)) << "the other daemon was ended";
    EXPECT_EQ(dig(port, "shop.test", "A", {"+short"}).out, "127.0.0.1\n");
}

// Reads the file whole. One that can't be opened gives an empty string, so a search in it finds
// nothing and the check fails with empty text.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A resolver that needs port 53 (NetworkManager's dnsmasq) gets it: set-up moves a server on the
// default port to a free one while the daemon runs, and Remove gives it port 53 again.
TEST_F(Dns, SetupMovesTheDefaultPortForTheResolverAndRemoveGivesItBack) {
    // Port 53 from the settings, as after an install; an unprivileged daemon can't bind it.
    TestDaemon d({.env = {{"WYVEL_DNS_PORT", std::nullopt}}, .unprivileged = true});
    // The empty optional takes WYVEL_DNS_PORT out of the daemon's environment, where
    // free_ports.cpp puts 0. With the variable set, the port would not come from the settings.
    ASSERT_TRUE(d.healthy());
    auto moved = d.call("POST", "/v1/setup/dns-port", "{}");
    ASSERT_EQ(moved.status, 200) << moved.body;
    const auto answer = nlohmann::json::parse(moved.body);
    EXPECT_EQ(answer["moved"], true);
    // Hides the fixture's `port`: from here on the name means the port that set-up chose.
    const int port = answer["port"];
    // Ports up to 1023 need privileges this daemon lacks.
    EXPECT_GT(port, 1023);

    ASSERT_TRUE(d.process().wait_for_output("dns listening addr=127.0.0.1:" + std::to_string(port))) << d.process().out();
    EXPECT_EQ(dig(port, "shop.test", "A", {"+short"}).out, "127.0.0.1\n");
    auto entry = dns_entry(d);
    EXPECT_EQ(entry["state"], "running") << entry.dump();
    EXPECT_EQ(entry["detail"], "*.test :" + std::to_string(port)) << entry.dump();
    // The move has to reach the settings file too, or a restart would go back to the old port.
    EXPECT_NE(read_text(d.home() / "config.toml").find("dns = " + std::to_string(port)), std::string::npos)
        << read_text(d.home() / "config.toml");
    // The daemon's other work went on.
    EXPECT_EQ(d.call("GET", "/v1/health").status, 200);

    // Asking twice is harmless: the server is already off port 53, so the same port comes back
    // with `moved` false.
    auto again = d.call("POST", "/v1/setup/dns-port", "{}");
    EXPECT_EQ(nlohmann::json::parse(again.body), (nlohmann::json{{"port", port}, {"moved", false}})) << again.body;

    auto back = d.call("DELETE", "/v1/setup/dns-port");
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(nlohmann::json::parse(back.body)["port"], 53);
    EXPECT_NE(read_text(d.home() / "config.toml").find("dns = 53"), std::string::npos) << read_text(d.home() / "config.toml");
    EXPECT_NE(dig(port, "shop.test", "A", {"+short", "+time=1"}).out, "127.0.0.1\n") << "the moved server still answers";
    // Only the old port is ruled out here. What state the item ends in isn't checked, because this
    // daemon can't bind port 53.
    EXPECT_NE(dns_entry(d)["detail"], "*.test :" + std::to_string(port));
    // Nothing of set-up's is left to take back.
    EXPECT_EQ(nlohmann::json::parse(d.call("DELETE", "/v1/setup/dns-port").body)["port"], 53);
}

// The port set-up moves the server to is the daemon's own from then on: a site pointed at it is
// refused instead of sent into the DNS server.
TEST_F(Dns, TheProxyRefusesTheMovedPortAsItsOwn) {
    TempFolder work;
    // The daemon runs as another user, who reads the parked folder.
    fs::permissions(work.path(), fs::perms(0755));
    fs::create_directories(work.path() / "sites" / "itself");
    // The site's target is written into the settings before set-up picks a port, so the test has
    // to assume the choice. It is skipped below when the choice turns out different.
    constexpr int first_moved = 1053;
    // The folder path is written as a JSON string, whose quotes and escapes TOML reads the same
    // way.
    TestDaemon d({.env = {{"WYVEL_DNS_PORT", std::nullopt}},
                  .config = "parked = [" + nlohmann::json((work.path() / "sites").string()).dump() +
                            "]\n[sites.itself]\nproxy_to = " + std::to_string(first_moved) + "\n",
                  .unprivileged = true});
    ASSERT_TRUE(d.healthy());
    auto moved = d.call("POST", "/v1/setup/dns-port", "{}");
    ASSERT_EQ(moved.status, 200) << moved.body;
    const int port = nlohmann::json::parse(moved.body)["port"];
    if (port != first_moved) GTEST_SKIP() << "another program holds port " << first_moved;
    ASSERT_TRUE(d.process().wait_for_output("dns listening addr=127.0.0.1:" + std::to_string(port))) << d.process().out();

    const auto http = std::to_string(d.http_port());
    // `--resolve` sends the site's name to the loopback address without any DNS lookup. `-w` adds
    // a line break and the status code after the body, so one string shows both.
    Child c({{"/usr/bin/curl", "-sS", "--max-time", "30", "-w", "\n%{http_code}", "--resolve",
              "itself.test:" + http + ":127.0.0.1", "http://itself.test:" + http + "/"},
             {}});
    // Longer than curl's own 30 seconds, so curl reports its time-out itself.
    c.wait(40s);
    EXPECT_TRUE(c.out().ends_with("\n502")) << c.out();
    EXPECT_NE(c.out().find("Port " + std::to_string(port) + " is Quenlo's own."), std::string::npos) << c.out();
}

// Port 53 the user gave through the environment is theirs: set-up says what to change instead.
TEST_F(Dns, SetupLeavesAPortTheUserSet) {
    TestDaemon d({.env = {{"WYVEL_DNS_PORT", "53"}}, .unprivileged = true});
    ASSERT_TRUE(d.healthy());
    auto refused = d.call("POST", "/v1/setup/dns-port", "{}");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(nlohmann::json::parse(refused.body)["error"],
              "Quenlo's DNS server listens on port 53 because WYVEL_DNS_PORT says so, and NetworkManager's dnsmasq "
              "needs that port. Set WYVEL_DNS_PORT to a free port above 1023, restart Quenlo and run setup again.");
    // A refused move leaves no record in the set-up folder, so there is nothing for a later
    // removal to undo.
    EXPECT_FALSE(fs::exists(d.home() / "setup" / "dns-port"));

    // Any other port is left as it is: the resolver can forward to it.
    TestDaemon other(serving_dns(port));
    ASSERT_TRUE(other.healthy());
    // This port also comes from the environment, yet the call succeeds: only port 53 is in the
    // resolver's way.
    EXPECT_EQ(nlohmann::json::parse(other.call("POST", "/v1/setup/dns-port", "{}").body),
              (nlohmann::json{{"port", port}, {"moved", false}}));
}

} // namespace
} // namespace wyvel::e2e
