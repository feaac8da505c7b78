#include "tests/e2e/child.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <thread>

namespace wyvel::e2e {
namespace {

fs::path socket_of(const fs::path& home) { return home / "run" / "wyveld.sock"; }

std::string get(const fs::path& home, const std::string& path) {
    Child c({{"/usr/bin/curl", "-sS", "--max-time", "10", "--unix-socket", socket_of(home).string(), "http://wyveld" + path}, {}});
    return c.wait(15s) == 0 ? c.out() : std::string();
}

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

    TempDir home;
    std::ofstream(home.path() / "config.toml") << "[ports]\ndns = " << port << "\n";
    Child d({{WYVELD_PATH},
             {{"WYVEL_HOME", home.path().string()}, {"WYVEL_LOG", std::nullopt}, {"WYVEL_LAUNCHD", std::nullopt}}});
    std::string health;
    for (int i = 0; i < 500 && health.empty(); ++i) {
        if (fs::exists(socket_of(home.path()))) health = get(home.path(), "/v1/health");
        if (health.empty()) std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(health.find(R"("ok":true)"), std::string::npos) << d.out() << d.err();

    auto rows = nlohmann::json::parse(get(home.path(), "/v1/setup/ports"));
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
