// A call whose network link goes away for a while and comes back: two helpers in two network
// namespaces joined by a veth pair, the link taken down and up again under them.

#include "tests/fakes/pair_daemon/fake_pair_daemon.hpp"
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>
#include <unistd.h>

namespace wyvel::pair_helper {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::eventually;

const std::string helper = WYVEL_PAIR_PATH;
const std::string ip = "/usr/sbin/ip";

bool run(std::vector<std::string> argv) { return e2e::run_child({std::move(argv), {}, {}}, 20s).status == 0; }

// Two namespaces, "a" at 10.231.7.1 and "b" at 10.231.7.2, each end of one veth pair.
struct NetworkPair {
    std::string a = "wyvel-a-" + std::to_string(::getpid()), b = "wyvel-b-" + std::to_string(::getpid());
    std::string end_a = "wva" + std::to_string(::getpid() % 100000), end_b = "wvb" + std::to_string(::getpid() % 100000);
    bool ready = false;

    NetworkPair() {
        if (::geteuid() != 0 || !std::filesystem::exists(ip)) return;
        // Link-local addresses still being checked when the helpers gather their candidates would stall ICE.
        auto no_address_checks = [&](const std::string& ns) {
            return run({ip, "netns", "exec", ns, "/bin/sh", "-c",
                        "echo 0 > /proc/sys/net/ipv6/conf/all/accept_dad && echo 0 > /proc/sys/net/ipv6/conf/default/accept_dad"});
        };
        ready = run({ip, "netns", "add", a}) && run({ip, "netns", "add", b}) && no_address_checks(a) && no_address_checks(b) &&
                run({ip, "link", "add", end_a, "netns", a, "type", "veth", "peer", "name", end_b, "netns", b}) &&
                run({ip, "-n", a, "addr", "add", "10.231.7.1/24", "dev", end_a}) &&
                run({ip, "-n", b, "addr", "add", "10.231.7.2/24", "dev", end_b}) && run({ip, "-n", a, "link", "set", end_a, "up"}) &&
                run({ip, "-n", b, "link", "set", end_b, "up"});
        // Addresses still appearing while a helper gathers its candidates leave the gathering stuck.
        std::this_thread::sleep_for(2s);
    }
    ~NetworkPair() {
        run({ip, "netns", "del", a});
        run({ip, "netns", "del", b});
    }
    bool set_link(bool up) { return run({ip, "-n", a, "link", "set", end_a, up ? "up" : "down"}); }
};

TEST(HelperLink, ADroppedLinkReconnectsWhenItComesBack) {
    NetworkPair network;
    if (!network.ready) GTEST_SKIP() << "needs root and iproute2 for network namespaces";
    wyvel::testing::TempFolder temp;
    fakes::FakePairDaemon daemon;
    const auto host_socket = daemon.add_side(
        "host", temp.path(), R"({"t":"start","role":"host","you":0,"peers":[[1,"Bo"]],"iceServers":[],"hostSharing":true,"shareSeq":1})");
    const auto guest_socket = daemon.add_side(
        "guest", temp.path(), R"({"t":"start","role":"guest","you":1,"peers":[[0,"Ada"]],"iceServers":[],"hostSharing":true})");
    daemon.relay("host", "guest");
    auto env = [](const std::filesystem::path& socket) {
        return std::map<std::string, std::optional<std::string>>{
            {"WYVEL_SOCKET", socket.string()}, {"WYVEL_LOG", "wyvel_pair=info,warn"}, {"DISPLAY", std::nullopt}};
    };
    auto host_env = env(host_socket);
    host_env["WYVEL_PAIR_TEST_PATTERN"] = "";
    Child host({{ip, "netns", "exec", network.a, helper}, host_env, {}});
    Child guest({{ip, "netns", "exec", network.b, helper}, env(guest_socket), {}});

    const auto direct = nlohmann::json::parse(R"({"t":"link","peer":1,"link":"direct"})");
    const auto connecting = nlohmann::json::parse(R"({"t":"link","peer":1,"link":"connecting"})");
    auto count = [&](const nlohmann::json& wanted) {
        const auto all = daemon.reports("host");
        return std::ranges::count_if(all, [&](const std::string& t) { return nlohmann::json::parse(t, nullptr, false) == wanted; });
    };
    ASSERT_TRUE(eventually([&] { return count(direct) == 1; }, 60s)) << host.err() << guest.err();
    // A link in use that merely carries little is not taken for a dropped one.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(host.err().find("connection dropped"), std::string::npos) << host.err();
    const auto connecting_before = count(connecting);

    ASSERT_TRUE(network.set_link(false));
    const auto down = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return count(connecting) > connecting_before; }, 10s)) << host.err();
    EXPECT_NE(host.err().find("INFO wyvel_pair::call: connection dropped peer=1"), std::string::npos) << host.err();
    std::this_thread::sleep_until(down + 10s);
    ASSERT_TRUE(network.set_link(true));
    EXPECT_TRUE(eventually([&] { return count(direct) == 2; }, 60s)) << host.err();
    const auto reports = daemon.reports("host");
    EXPECT_EQ(std::ranges::count(reports, std::string(R"({"t":"link","peer":1,"link":"failed"})")), 0);

    daemon.send("host", R"({"t":"end"})");
    daemon.send("guest", R"({"t":"end"})");
    EXPECT_EQ(host.wait(20s), 0) << host.err();
    EXPECT_EQ(guest.wait(20s), 0) << guest.err();
}

} // namespace
} // namespace wyvel::pair_helper
