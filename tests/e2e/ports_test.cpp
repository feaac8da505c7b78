/*
 * Starts real daemons and checks the rows GET /v1/setup/ports returns for web, HTTPS and DNS, in
 * that order. The first daemon holds its own ports, so its rows are marked ours and carry no
 * holder. Then a Python child binds a UDP port before a second daemon is pointed at it, and the
 * DNS row must name that child by program and pid.
 */
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace wyvel::e2e {
namespace {

// The rows are the ports this daemon uses, which the environment may have chosen; a row whose
// port another program holds names it.
TEST(SetupPorts, RowsAreTheDaemonsPortsAndNameTheProgramHoldingOne) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs /usr/bin/python3";
    {
        // The inner block ends this daemon's life before the child and the second daemon are
        // created.
        TestDaemon d;
        ASSERT_TRUE(d.healthy());
        ASSERT_NE(d.http_port(), 0);
        auto rows = nlohmann::json::parse(d.call("GET", "/v1/setup/ports").body);
        ASSERT_TRUE(rows.is_array() && rows.size() == 3) << rows.dump();
        const std::pair<std::uint16_t, const char*> expected[] = {
            {d.http_port(), "Web traffic"}, {d.https_port(), "HTTPS traffic"}, {d.dns_port(), "Quenlo's DNS server for .test"}};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(rows[i]["what"], "127.0.0.1:" + std::to_string(expected[i].first)) << rows.dump();
            EXPECT_EQ(rows[i]["note"], expected[i].second);
            EXPECT_EQ(rows[i]["ours"], true) << rows.dump();
            EXPECT_FALSE(rows[i].contains("holder")) << rows.dump();
        }
    }

    // Another program on the UDP port the daemon is to answer DNS on.
    Child holder({{"/usr/bin/python3", "-c",
                   "import socket, time\n"
                   "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                   "s.bind(('127.0.0.1', 0))\n"
                   "print(s.getsockname()[1], flush=True)\n"
                   "time.sleep(120)\n"},
                  {}});
    ASSERT_TRUE(holder.wait_for_output("\n")) << holder.err();
    // The child binds port 0, so the system picks a free one. Its newline comes after the bind, so
    // waiting for it ensures the port is taken and the number complete.
    const std::string port = holder.out().substr(0, holder.out().find('\n'));

    // The daemon must still report healthy although its DNS port is taken.
    TestDaemon d({.env = {{"WYVEL_DNS_PORT", port}}, .config = "[ports]\ndns = " + port + "\n"});
    ASSERT_TRUE(d.healthy());
    auto rows = nlohmann::json::parse(d.call("GET", "/v1/setup/ports").body);
    ASSERT_TRUE(rows.is_array() && rows.size() == 3) << rows.dump();
    EXPECT_EQ(rows[2]["what"], "127.0.0.1:" + port);
    EXPECT_EQ(rows[2]["ours"], false);
    ASSERT_TRUE(rows[2].contains("holder")) << rows.dump();
    const auto text = rows[2]["holder"].get<std::string>();
    EXPECT_TRUE(text.starts_with("python")) << text;
    EXPECT_TRUE(text.ends_with(" (pid " + std::to_string(holder.pid()) + ")")) << text;
}

} // namespace
} // namespace wyvel::e2e
