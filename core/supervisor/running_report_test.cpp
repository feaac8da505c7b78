/*
 * Checks how process keys become panel rows, using one shared context that has a match for each
 * kind of key. The first test goes through the kinds and through keys that must give no row; the
 * second covers the other states, the memory lookup and the JSON text. The helpers below supply
 * fixed values that both tests rely on.
 */
#include "core/supervisor/running_report.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace wyvel::supervisor {
namespace {

using namespace std::chrono_literals;

// Every entry has process id 42 and has been up for 90 seconds, which the uptime and memory checks
// depend on.
Supervisor::LiveProcess live(std::string key, ProcessStatus status = ProcessStatus::running()) {
    return {std::move(key), std::move(status), 42u, 90s};
}

RunningContext context() {
    RunningContext c;
    // Five sites on PHP 8.3 are enough to pass the limit of three listed domains and reach the
    // "and 3 more" form.
    for (int i = 0; i < 5; ++i)
        c.sites.push_back({"s" + std::to_string(i), "s" + std::to_string(i) + ".test", "8.3", "", {}, std::nullopt});
    c.sites.push_back({"shop", "shop.test", std::nullopt, "Vite", {{"queue", "Queue worker", "x", true, false, false}},
                       "https://https://abc.trycloudflare.com"});
    c.services.push_back({"mail", "Mailpit 1.2", 1025});
    c.webhooks.push_back({"w1", "", std::nullopt});
    c.named_tunnel_zone = "example.com";
    c.named_shares = 1;
    c.site_ports["shop"] = 5173;
    return c;
}

TEST(RunningReport, ItemsByKind) {
    auto c = context();
    struct Case {
        std::string key;
        std::string group, name, detail, stop;
    } cases[] = {
        {"php:8.3", "sites", "PHP 8.3", "s0.test, s1.test and 3 more", "Stop"},
        {"php:8.3:debug", "sites", "PHP 8.3 with Xdebug", "s0.test, s1.test and 3 more", "Stop"},
        {"php:8.1", "sites", "PHP 8.1", "No sites use it now", "Stop"},
        {"site:shop", "sites", "shop.test", "Vite on :5173", "Stop"},
        {"proc:shop:queue", "processes", "Queue worker", "shop.test", "Stop"},
        {"share:named", "sharing", "Tunnel to example.com", "1 site shared", "Stop sharing"},
        {"share:shop", "sharing", "shop.test", "abc.trycloudflare.com", "Stop sharing"},
        {"webhook:w1", "sharing", "Webhook Unnamed webhook", "Connecting to Cloudflare", "Stop"},
        {"service:mail", "services", "Mailpit 1.2", "127.0.0.1:1025", "Turn off"},
    };
    for (const auto& k : cases) {
        auto item = running_item(c, live(k.key));
        ASSERT_TRUE(item) << k.key;
        EXPECT_EQ(item->group, k.group) << k.key;
        EXPECT_EQ(item->name, k.name) << k.key;
        EXPECT_EQ(item->detail, k.detail) << k.key;
        EXPECT_EQ(item->stop_label, k.stop) << k.key;
        EXPECT_EQ(item->state, "running");
        EXPECT_EQ(item->uptime_secs, 90u);
        // The context has no memory figures yet, so looking up id 42 finds nothing.
        EXPECT_FALSE(item->memory);
    }
    // Each key fails at a different point, such as the '#' mark, an unknown process id, a missing
    // second colon, an unknown kind or no colon at all.
    for (std::string key : {"php:8.4#2", "proc:shop:gone", "proc:shop", "site:none", "webhook:w2", "service:db",
                            "other:x", "plain"})
        EXPECT_FALSE(running_item(c, live(key))) << key;
}

TEST(RunningReport, StatesAndJson) {
    auto c = context();
    c.named_shares = 0;
    c.memory[42] = 1000;
    // The first entry gives no row, so items[0] belongs to the queue process and items[1] to the
    // tunnel.
    auto items = running_items(c, {live("php:8.4#2"), live("proc:shop:queue", ProcessStatus::restarting("boom", 4)),
                                   live("share:named", ProcessStatus::starting())});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].state, "restarting");
    // The restart text has replaced the site domain that a running process would show.
    EXPECT_EQ(items[0].detail, "Exited, restarting in 4 s: boom");
    EXPECT_EQ(items[1].state, "starting");
    EXPECT_EQ(items[1].detail, "0 sites shared");
    EXPECT_EQ(to_json(items[1]).dump(),
              R"({"id":"share:named","group":"sharing","name":"Tunnel to example.com","detail":"0 sites shared",)"
              R"("state":"starting","memory":1000,"uptimeSecs":90,"stopLabel":"Stop sharing"})");
}

} // namespace
} // namespace wyvel::supervisor
