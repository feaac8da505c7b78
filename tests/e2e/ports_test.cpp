#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace wyvel::e2e {
namespace {

TEST(SetupPorts, RowsNameTheProgramHoldingTheSettingsDnsPort) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs /usr/bin/python3";
    // Another program on a UDP port that the settings name as the DNS port.
    Child holder({{"/usr/bin/python3", "-c",
                   "import socket, time\n"
                   "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                   "s.bind(('127.0.0.1', 0))\n"
                   "print(s.getsockname()[1], flush=True)\n"
                   "time.sleep(120)\n"},
                  {}});
    ASSERT_TRUE(holder.wait_for_output("\n")) << holder.err();
    const std::string port = holder.out().substr(0, holder.out().find('\n'));

    TestDaemon d({.config = "[ports]\ndns = " + port + "\n"});
    ASSERT_TRUE(d.healthy());

    auto rows = nlohmann::json::parse(d.call("GET", "/v1/setup/ports").body);
    ASSERT_TRUE(rows.is_array() && rows.size() == 3) << rows.dump();
    EXPECT_EQ(rows[0]["what"], "127.0.0.1:80");
    EXPECT_EQ(rows[0]["note"], "Web traffic");
    EXPECT_EQ(rows[1]["what"], "127.0.0.1:443");
    EXPECT_EQ(rows[1]["note"], "HTTPS traffic");
    EXPECT_EQ(rows[2]["what"], "127.0.0.1:" + port);
    EXPECT_EQ(rows[2]["note"], "Quenlo's DNS server for .test");
    EXPECT_EQ(rows[2]["ours"], false);
    ASSERT_TRUE(rows[2].contains("holder")) << rows.dump();
    const auto text = rows[2]["holder"].get<std::string>();
    EXPECT_TRUE(text.starts_with("python")) << text;
    EXPECT_TRUE(text.ends_with(" (pid " + std::to_string(holder.pid()) + ")")) << text;
}

} // namespace
} // namespace wyvel::e2e
