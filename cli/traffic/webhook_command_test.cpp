#include "cli/traffic/webhook_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;
// The stand-in daemon and its captured console.
using namespace testing;

CommandResult webhook(std::vector<std::string> words, const StandInDaemon& daemon, CapturedConsole& console) {
    words.insert(words.begin(), "webhook");
    return run_handler(run_webhook_command, parsed(words), daemon, console);
}

const char* hooks = R"([
    {"id":"w1","name":"stripe","state":"live","url":"https://a.example/w1",
     "destinations":[{"site":"shop","path":"/hooks"},{"site":"blog"}]},
    {"id":"w2","state":"stopped"}])";

TEST(WebhookText, TableAndDeliveryLines) {
    EXPECT_EQ(webhook_table(Json::parse(hooks)),
              "stripe               live       https://a.example/w1                             shop.test/hooks, blog.test\n"
              "w2                   stopped    -                                                just catches\n");
    EXPECT_EQ(webhook_table(Json::array()), "No webhooks yet. Add one on the Webhooks screen.\n");
    struct Case {
        const char* delivery;
        std::string line;
    };
    const Case cases[] = {
        {R"({"id":3,"event":"charge.paid","verdict":"verified","outcome":"forwarded","status":200,"durationMs":12.6,"attempt":1})",
         "3      charge.paid                              verified     200            13 ms\n"},
        {R"({"id":4,"verdict":"failed","outcome":"forwarded","attempt":3})",
         "4      (no event type)                          FAILED       sent            0 ms  attempt 3\n"},
        {R"({"id":5,"event":"e","verdict":"notChecked","outcome":"held","durationMs":2})",
         "5      e                                        not checked  held            2 ms\n"},
        {R"({"id":6,"event":"e"})", "6      e                                        not checked                  0 ms\n"},
        // Past the range of a 64-bit integer the duration is still the number, rounded.
        {R"({"id":7,"event":"e","durationMs":1e20})",
         "7      e                                        not checked             100000000000000000000 ms\n"},
        {R"({"id":8,"event":"e","durationMs":18446744073709551615})",
         "8      e                                        not checked             18446744073709551615 ms\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(delivery_line(Json::parse(c.delivery)), c.line) << c.delivery;
}

TEST(WebhookCommand, DeliveriesOfANamedWebhookOldestFirst) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/webhooks", hooks);
    daemon.answer("GET /v1/webhooks/w1/deliveries?limit=30",
                  R"([{"id":2,"event":"b","outcome":"held"},{"id":1,"event":"a","outcome":"held"}])");
    CapturedConsole console;
    ASSERT_EQ(webhook({"deliveries", "stripe"}, daemon, console), 0);
    EXPECT_TRUE(console.out.starts_with("1      a ")) << console.out;
    EXPECT_NE(console.out.find("\n2      b "), std::string::npos) << console.out;
    CapturedConsole missing;
    EXPECT_EQ(failure(webhook({"deliveries", "Stripe"}, daemon, missing)), "There's no webhook called Stripe");
    EXPECT_EQ(daemon.targets().back(), "GET /v1/webhooks");
}

TEST(WebhookCommand, ActionsAndTheirSentences) {
    StandInDaemon daemon;
    daemon.answer("POST /v1/webhooks/my%20hook/start", R"({"ok":true})");
    daemon.answer("POST /v1/webhooks/stripe/stop", R"({"ok":true})");
    daemon.answer("POST /v1/webhooks/stripe/release", R"({"released":4})");
    daemon.answer("POST /v1/deliveries/9/resend",
                  R"({"id":10,"event":"e","signature":{"verdict":"verified"},"outcome":"forwarded","replies":[{"status":204}],
                      "durationMs":3,"attempt":2})");
    daemon.answer("GET /v1/deliveries/9", R"({"z":1,"a":2})");
    CapturedConsole console;
    ASSERT_EQ(webhook({"start", "my hook"}, daemon, console), 0);
    ASSERT_EQ(webhook({"stop", "stripe"}, daemon, console), 0);
    ASSERT_EQ(webhook({"release", "stripe"}, daemon, console), 0);
    ASSERT_EQ(webhook({"resend", "9"}, daemon, console), 0);
    ASSERT_EQ(webhook({"show", "9"}, daemon, console), 0);
    EXPECT_EQ(console.out, "Starting my hook. Its address shows in wyvel webhook list.\nStopped stripe\nReleased 4 deliveries\n"
                           "10     e                                        verified     204             3 ms  attempt 2\n"
                           "{\n  \"a\": 2,\n  \"z\": 1\n}\n");
    daemon.answer("POST /v1/webhooks/nosuch/start", 404, R"({"error":"There's no webhook called nosuch."})");
    EXPECT_EQ(failure(webhook({"start", "nosuch"}, daemon, console)), "There's no webhook called nosuch.");
}

} // namespace
} // namespace wyvel::cli
