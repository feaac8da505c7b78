// The daemon's stop with browsers still connected: every open tab on a site holds a keep-alive
// connection to the proxy, over HTTP/1.1 or HTTP/2, plain or TLS, and each way of stopping
// (Ctrl-C, SIGTERM, POST /v1/shutdown) still ends with exit status 0.
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>

namespace wyvel::e2e {
namespace {

const fs::path client_script = fs::path(E2E_SOURCE_DIR) / "proxy_fixtures" / "keep_alive_client.py";

enum class StopBy { sigint, sigterm, shutdown_route };

TEST(DaemonStop, EndsWithStatusZeroWhileKeepAliveClientsAreConnected) {
    TempFolder sites;
    fs::create_directories(sites.path() / "files");
    std::ofstream(sites.path() / "files" / "index.html") << "<p>files</p>";
    const std::string config = "parked = [" + nlohmann::json(sites.path().string()).dump() + "]\n";

    const std::pair<StopBy, const char*> stops[] = {
        {StopBy::sigint, "SIGINT"}, {StopBy::sigterm, "SIGTERM"}, {StopBy::shutdown_route, "POST /v1/shutdown"}};
    const char* protocols[] = {"h1", "h2", "h1-tls", "h2-tls"};
    constexpr int rounds = 3;
    for (const auto& [stop, stop_name] : stops) {
        for (const char* protocol : protocols) {
            for (int round = 0; round < rounds; ++round) {
                SCOPED_TRACE(std::string(stop_name) + " with " + protocol + " clients, round " + std::to_string(round + 1));
                TestDaemon daemon({.config = config});
                ASSERT_TRUE(daemon.healthy());
                const bool tls = std::string_view(protocol).ends_with("-tls");
                const auto port = tls ? daemon.https_port() : daemon.http_port();
                Child clients({{"/usr/bin/python3", client_script.string(), std::to_string(port), "files.test", protocol, "3"}, {}});
                ASSERT_TRUE(clients.wait_for_output("answered 3\n", 30s)) << clients.out() << clients.err();

                auto& process = daemon.process();
                if (stop == StopBy::shutdown_route) {
                    EXPECT_EQ(daemon.call("POST", "/v1/shutdown").status, 200);
                } else {
                    const int sig = stop == StopBy::sigint ? SIGINT : SIGTERM;
                    ASSERT_TRUE(process.wait_catching(sig));
                    process.signal(sig);
                }
                EXPECT_EQ(process.wait(30s), 0) << process.err();
                EXPECT_NE(process.out().find("wyveld stopping"), std::string::npos);
                // The proxy closed them as it stopped, in time, not the process's end.
                EXPECT_EQ(process.out().find("didn't end in time"), std::string::npos) << process.out();
                EXPECT_TRUE(clients.wait_for_output("closed\n", 10s)) << clients.out() << clients.err();
            }
        }
    }
}

} // namespace
} // namespace wyvel::e2e
