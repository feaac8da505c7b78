#include "tests/e2e/child.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace wyvel::e2e {
namespace {

fs::path socket_of(const fs::path& home) { return home / "run" / "wyveld.sock"; }

std::string get(const fs::path& home, const std::string& path) {
    Child c({{"/usr/bin/curl", "-sS", "--max-time", "10", "--unix-socket", socket_of(home).string(), "http://wyveld" + path}, {}});
    return c.wait(15s) == 0 ? c.out() : std::string();
}

// Another program's listener on 127.0.0.1:port, for as long as the object lives. Daemons of tests
// running beside this one take these ports for a moment, so it waits for its turn.
class HeldPort {
public:
    explicit HeldPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 500; ++i) {
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0) {
                held_ = true;
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    bool held() const { return held_; }
    ~HeldPort() { ::close(fd_); }

private:
    int fd_;
    bool held_ = false;
};

TEST(SideListeners, EachFailsAloneAndTheDaemonServesOn) {
    HeldPort dumps(9913), otlp(9914), endpoint(9915);
    ASSERT_TRUE(dumps.held() && otlp.held() && endpoint.held()) << "ports 9913 to 9915 stay taken by others";
    TempDir home;
    std::ofstream(home.path() / "config.toml") << "[ai]\nendpoint = true\n";
    Child d({{WYVELD_PATH}, {{"WYVEL_HOME", home.path().string()}, {"WYVEL_LOG", std::nullopt}, {"WYVEL_LAUNCHD", std::nullopt}}});
    std::string health;
    for (int i = 0; i < 500 && health.empty(); ++i) {
        if (fs::exists(socket_of(home.path()))) health = get(home.path(), "/v1/health");
        if (health.empty()) std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(health.find(R"("ok":true)"), std::string::npos) << d.out() << d.err();
    ASSERT_TRUE(d.wait_for_output("the model endpoint didn't start")) << d.out();

    const auto out = d.out();
    EXPECT_NE(out.find("dump collector listening port="), std::string::npos) << out;
    EXPECT_EQ(out.find("dump collector listening port=9913\n"), std::string::npos) << out;
    EXPECT_NE(out.find("OpenTelemetry endpoint listening port="), std::string::npos) << out;

    auto state = nlohmann::json::parse(get(home.path(), "/v1/state"));
    ASSERT_TRUE(state.contains("otlpPort")) << state.dump();
    EXPECT_NE(state["otlpPort"], 9914);
    EXPECT_EQ(state["endpoint"]["on"], true);
    EXPECT_EQ(state["endpoint"]["listening"], false);
    EXPECT_EQ(state["endpoint"]["error"].get<std::string>().rfind("Port 9915 couldn't be opened (", 0), 0u)
        << state["endpoint"].dump();
}

} // namespace
} // namespace wyvel::e2e
