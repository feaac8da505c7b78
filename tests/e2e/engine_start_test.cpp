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

struct Answer {
    int status;
    std::string out;
};

Answer curl(const fs::path& home, std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--max-time", "10", "--unix-socket", socket_of(home).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c({argv, {}});
    return {c.wait(15s).value_or(-1), c.out()};
}

bool wait_serving(const fs::path& home) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(socket_of(home)) && curl(home, {"http://wyveld/v1/health"}).status == 0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

ChildOptions daemon_at(const fs::path& home, std::map<std::string, std::optional<std::string>> env) {
    env["WYVEL_HOME"] = home.string();
    env["WYVEL_LOG"] = std::nullopt;
    env["WYVEL_LAUNCHD"] = std::nullopt;
    return {{WYVELD_PATH}, std::move(env)};
}

TEST(EngineStart, LogsItsPortsAndServesTheWholeState) {
    TempDir home;
    const auto http = free_loopback_port();
    Child d(daemon_at(home.path(), {{"WYVEL_HTTP_PORT", std::to_string(http)},
                                    {"WYVEL_HTTPS_PORT", "0"},
                                    {"WYVEL_DNS_PORT", "+5399"}}));
    ASSERT_TRUE(wait_serving(home.path())) << d.out() << d.err();
    const auto out = d.out();
    EXPECT_NE(out.find("engine ready elapsed_ms="), std::string::npos) << out;
    const auto starting = out.find("wyveld starting");
    ASSERT_NE(starting, std::string::npos) << out;
    const auto line = out.substr(starting, out.find('\n', starting) - starting);
    EXPECT_NE(line.find(" http=" + std::to_string(http) + " "), std::string::npos) << line;
    EXPECT_NE(line.find(" https="), std::string::npos) << line;
    EXPECT_EQ(line.find(" https=0 "), std::string::npos) << line;  // the bound port, not the asked one
    EXPECT_NE(line.find(" dns=5399 home=" + home.path().string()), std::string::npos) << line;
    EXPECT_LT(out.find("engine ready"), starting);

    auto state = curl(home.path(), {"http://wyveld/v1/state"});
    ASSERT_EQ(state.status, 0);
    auto json = nlohmann::ordered_json::parse(state.out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    const std::vector<std::string> expected = {
        "core", "sites", "parkedPaths", "services", "runtimes", "mail", "mailUnread", "dumpsCapturing", "otlpPort",
        "laravelDetails", "recording", "preferences", "phpSettings", "phpConfDir", "wyvelCommand", "xdebug",
        "sharing", "runningCount", "newSites", "workspaceJobs", "phpDefault", "setupNeeded", "webhooks",
        "webhookKeepDays", "runtimeUpdates", "notificationsUnread", "notificationSettings", "pairSettings",
        "models", "aiSettings", "llm", "voice", "meetings", "endpoint", "features"};
    EXPECT_EQ(keys, expected) << state.out;
}

TEST(EngineStart, ATakenProxyPortStopsTheStart) {
    TempDir home;
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto port = std::to_string(ntohs(addr.sin_port));

    Child d(daemon_at(home.path(), {{"WYVEL_HTTP_PORT", port}}));
    EXPECT_EQ(d.wait(), 1);
    EXPECT_NE(d.err().find("127.0.0.1:" + port), std::string::npos) << d.err();
    EXPECT_NE(d.out().find("engine ready"), std::string::npos);
    EXPECT_EQ(d.out().find("wyveld starting"), std::string::npos);
    ::close(holder);
}

TEST(EngineStart, PreferencesChangeIsSavedAndAnnounced) {
    TempDir home;
    Child d(daemon_at(home.path(), {}));
    ASSERT_TRUE(wait_serving(home.path())) << d.out() << d.err();
    Child events({{"/usr/bin/curl", "-sSN", "--max-time", "10", "--unix-socket", socket_of(home.path()).string(),
                   "http://wyveld/v1/events"},
                  {}});
    std::this_thread::sleep_for(300ms);  // let the stream subscribe before the change

    auto changed = curl(home.path(), {"-X", "POST", "-H", "Content-Type: application/json", "--data",
                                      R"({"appearance":"dark","pinnedSites":["ignored"]})", "http://wyveld/v1/preferences"});
    EXPECT_EQ(changed.out, R"({"ok":true})");
    EXPECT_TRUE(events.wait_for_output("state", 5s)) << events.out();

    auto state = nlohmann::json::parse(curl(home.path(), {"http://wyveld/v1/state"}).out);
    EXPECT_EQ(state["preferences"]["appearance"], "dark");
    EXPECT_EQ(state["preferences"]["pinnedSites"], nlohmann::json::array());  // changes through its own route
    std::ifstream file(home.path() / "config.toml");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("dark"), std::string::npos) << text.str();

    auto unknown = curl(home.path(), {"-X", "POST", "-H", "Content-Type: application/json", "--data",
                                      R"({"site":"nope","pinned":true})", "http://wyveld/v1/preferences/pinned"});
    EXPECT_EQ(unknown.out, R"({"error":"There's no site called nope"})");
}

} // namespace
} // namespace wyvel::e2e
