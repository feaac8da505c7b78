/*
 * Follows a daemon through its start and checks what it logs, which ports it reports and what it
 * serves afterwards. Each test starts its own daemon and holds its captured output against the
 * API's answers. The start has an order that the log shows: leftovers are stopped, then ports are
 * bound, and the engine is ready before the `wyveld starting` line. A taken proxy port ends the
 * process before that last line.
 */
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::e2e {
namespace {

TEST(EngineStart, LogsItsPortsAndServesTheWholeState) {
    const auto http = free_loopback_port();
    // HTTPS asks for port 0, so the system picks one and the log has to name the port really
    // bound. The DNS port is given as `+5399` and has to come out as 5399.
    TestDaemon d(
        {.env = {{"WYVEL_HTTP_PORT", std::to_string(http)}, {"WYVEL_HTTPS_PORT", "0"}, {"WYVEL_DNS_PORT", "+5399"}}});
    ASSERT_TRUE(d.healthy());
    const auto out = d.process().out();
    EXPECT_NE(out.find("stopped leftovers elapsed_ms="), std::string::npos) << out;
    EXPECT_NE(out.find("engine ready elapsed_ms="), std::string::npos) << out;
    const auto starting = out.find("wyveld starting");
    ASSERT_NE(starting, std::string::npos) << out;
    // Cuts out one log line, so the port checks can't match text elsewhere. If no line break has
    // arrived yet, `find` gives `npos` and `substr` simply takes the rest.
    const auto line = out.substr(starting, out.find('\n', starting) - starting);
    EXPECT_NE(line.find(" http=" + std::to_string(http) + " "), std::string::npos) << line;
    EXPECT_NE(line.find(" https="), std::string::npos) << line;
    EXPECT_EQ(line.find(" https=0 "), std::string::npos) << line;  // the bound port, not the asked one
    EXPECT_NE(line.find(" dns=5399 home=" + d.home().string()), std::string::npos) << line;
    EXPECT_LT(out.find("stopped leftovers"), out.find("ports bound"));
    EXPECT_LT(out.find("engine ready"), starting);

    // The side listeners start after the API; `otlpPort` is listed once its listener is up.
    ASSERT_TRUE(d.process().wait_for_output("OpenTelemetry endpoint listening")) << d.process().out();
    auto state = d.call("GET", "/v1/state");
    ASSERT_EQ(state.status, 200);
    // `ordered_json` keeps the members in the order they were sent; plain `json` would sort them
    // by name and hide a change of order.
    auto json = nlohmann::ordered_json::parse(state.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    const std::vector<std::string> expected = {
        "core", "sites", "parkedPaths", "services", "runtimes", "mail", "mailUnread", "dumpsCapturing", "otlpPort",
        "laravelDetails", "recording", "preferences", "phpSettings", "phpConfDir", "wyvelCommand", "xdebug",
        "sharing", "runningCount", "newSites", "workspaceJobs", "phpDefault", "setupNeeded", "setup", "webhooks",
        "webhookKeepDays", "runtimeUpdates", "notificationsUnread", "notificationSettings", "pairSettings",
        "models", "aiSettings", "llm", "voice", "meetings", "endpoint", "features"};
    EXPECT_EQ(keys, expected) << state.body;

    // The core items: the proxy on its bound ports, DNS, the certificates.
    const auto core = json["core"];
    ASSERT_EQ(core.size(), 3u) << core.dump();
    EXPECT_EQ(core[0], nlohmann::ordered_json::parse(R"({"id":"proxy","label":"Proxy","detail":"127.0.0.1:)" +
                                                     std::to_string(http) + ", :" + std::to_string(d.https_port()) +
                                                     R"(","state":"running"})"));
    // Only the id is compared, since another program may hold the fixed port 5399 and change this
    // item's state.
    EXPECT_EQ(core[1]["id"], "dns");
    EXPECT_EQ(core[2], nlohmann::ordered_json::parse(
                           R"({"id":"ca","label":"Certificates","detail":"Quenlo CA","state":"running"})"));
}

TEST(EngineStart, ATakenProxyPortStopsTheStart) {
    // Keeps the port bound for as long as the object lives, so it has to outlive the daemon's
    // attempt to bind.
    HeldPort holder;
    ASSERT_NE(holder.port(), 0);
    const auto port = std::to_string(holder.port());

    // This daemon is meant to end before it is healthy, so the constructor mustn't wait for that.
    TestDaemon d({.env = {{"WYVEL_HTTP_PORT", port}}, .wait_healthy = false});
    EXPECT_EQ(d.process().wait(), 1);
    EXPECT_NE(d.process().err().find("127.0.0.1:" + port), std::string::npos) << d.process().err();
    // The engine gets ready before the failed bind stops the start, so the first message is in the
    // log and the `wyveld starting` line isn't.
    EXPECT_NE(d.process().out().find("engine ready"), std::string::npos);
    EXPECT_EQ(d.process().out().find("wyveld starting"), std::string::npos);
}

TEST(EngineStart, PreferencesChangeIsSavedAndAnnounced) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    // The follower is opened before the change, or the event could pass before anyone listens.
    auto events = d.follow_events(10s);

    // `pinnedSites` is sent along to show that this route leaves it alone: the call succeeds and
    // the list stays empty.
    auto changed = d.call("POST", "/v1/preferences", R"({"appearance":"dark","pinnedSites":["ignored"]})");
    EXPECT_EQ(changed.body, R"({"ok":true})");
    EXPECT_TRUE(events->wait_for_output("state", 5s)) << events->out();

    auto state = nlohmann::json::parse(d.call("GET", "/v1/state").body);
    EXPECT_EQ(state["preferences"]["appearance"], "dark");
    EXPECT_EQ(state["preferences"]["pinnedSites"], nlohmann::json::array());  // changes through its own route
    const auto text = testing::read_file(d.home() / "config.toml");
    EXPECT_NE(text.find("dark"), std::string::npos) << text;

    auto unknown = d.call("POST", "/v1/preferences/pinned", R"({"site":"nope","pinned":true})");
    EXPECT_EQ(unknown.body, R"({"error":"There's no site called nope"})");
}

} // namespace
} // namespace wyvel::e2e
