#include "core/webhooks/definitions.hpp"
#include "core/webhooks/notices.hpp"
#include "core/webhooks/pipeline.hpp"

#include <gtest/gtest.h>

namespace wyvel::webhooks {
namespace {

TEST(ForwardPaths, JoinTheDestinationAndTheRequest) {
    struct Case {
        std::string_view destination;
        std::string_view target;
        std::string_view sent;
    };
    for (auto [destination, target, sent] : {
             Case{"/hooks/", "/stripe?x=1", "/hooks/stripe?x=1"},
             Case{"/hooks/", "/", "/hooks/"},
             Case{"/hooks/", "/?", "/hooks/"},
             Case{"/hooks/", "/?x=1", "/hooks/?x=1"},
             Case{"/stripe/webhook", "/orders?x=1", "/stripe/webhook/orders?x=1"},
             Case{"/hooks/", "/a/", "/hooks/a/"},
             Case{"/", "/a", "/a"},
             Case{"/stripe/webhook", "?x=1", "/stripe/webhook?x=1"},
         })
        EXPECT_EQ(forward_path(destination, target), sent) << destination << " " << target;
}

TEST(Answers, CannedRepliesSayWhatTheyHold) {
    auto type_of = [](std::string body) { return canned_reply(Reply{200, std::move(body), 0}).headers.at(0).second; };
    EXPECT_EQ(type_of(" [1,2]"), "application/json");
    EXPECT_EQ(type_of("{}"), "application/json");
    EXPECT_EQ(type_of("ok"), "text/plain; charset=utf-8");
    EXPECT_EQ(type_of(""), "text/plain; charset=utf-8");
    auto text = text_answer(401, "Signature check failed. Not forwarded.");
    EXPECT_EQ(text.status, 401);
    EXPECT_EQ(text.headers, (HeaderPairs{{"Content-Type", "text/plain; charset=utf-8"}}));
}

TEST(Names, WebhookNamesPathsAndFixtureStems) {
    EXPECT_FALSE(webhook_name_error(std::string(40, 'a')));
    EXPECT_TRUE(webhook_name_error(std::string(41, 'a')));
    EXPECT_FALSE(webhook_name_error("a"));
    EXPECT_FALSE(webhook_name_error("a--b"));
    for (std::string_view bad : {"-a", "a-", "Shop", "a.b", "a_b", "", "../../x"}) EXPECT_TRUE(webhook_name_error(bad)) << bad;
    EXPECT_FALSE(site_path_error("/"));
    for (std::string_view bad : {"stripe", "/a b", "/x/../y"})
        EXPECT_EQ(site_path_error(bad), std::string(bad) + " isn't a path on a site. Use one like /stripe/webhook");
    EXPECT_EQ(fixture_file_stem("order paid (test)"), "order_paid__test_");
    EXPECT_EQ(fixture_file_stem("caf\xc3\xa9/x"), "caf__x");
    EXPECT_EQ(fixture_file_stem("delivery-42.json_copy"), "delivery-42.json_copy");
    EXPECT_EQ(secret_hint("  s3cr3t-abcd "), "abcd");
    EXPECT_EQ(secret_hint("\xc3\xa9t\xc3\xa9s"), "\xc3\xa9t\xc3\xa9s");
    EXPECT_EQ(secret_hint("x\xc3\xa9t\xc3\xa9s"), "\xc3\xa9t\xc3\xa9s");
}

} // namespace
} // namespace wyvel::webhooks
