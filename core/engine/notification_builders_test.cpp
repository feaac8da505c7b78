#include "core/engine/notification_builders.hpp"

#include <gtest/gtest.h>

namespace wyvel::engine {
namespace {


TEST(SqlTableName, FindsTheTableAfterFrom) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"select * from `shop`.`orders` where id = ?", "orders"},
        {"SELECT id FROM \"users\",roles", "users"},
        {"select 1 From [Logs];", "Logs"},
        {"delete from\tjobs", std::nullopt},  // a tab is not the blank the search needs
        {"select count(*) from\xC2\xA0items", std::nullopt},
        {"select * from \xE2\x80\x83items", "items"},
        {"update t set a = 1", std::nullopt},
        {"select * from ``", std::nullopt},
    };
    for (const auto& [sql, table] : cases) EXPECT_EQ(sql_table_name(sql), table) << sql;
}

TEST(NotificationBuilders, TextsKeysAndActions) {
    auto exit = notify_process_exit("shop", "shop.test", "proc:shop:queue", "Queue", std::nullopt);
    EXPECT_EQ(exit.text, "Queue for shop.test was killed. Run it again or open its logs.");
    EXPECT_EQ(exit.key, "stopped:proc:shop:queue");
    ASSERT_EQ(exit.actions.size(), 2u);
    EXPECT_EQ(exit.actions[0].kind, config::ActionKind::start);
    EXPECT_EQ(exit.actions[1].kind, config::ActionKind::logs);
    EXPECT_EQ(exit.site, "shop");
    EXPECT_EQ(notify_process_exit("a", "a.test", "k", "Job", -1).text,
              "Job for a.test failed with exit status -1. Run it again or open its logs.");

    EXPECT_EQ(notify_slow_query("a", "a.test", 12.5, 7).text, "A query on a.test took 13 ms. Open it in Dumps to explain it.");
    EXPECT_EQ(notify_slow_route("a", "a.test", "GET /x", 1234, 9).text,
              "GET /x on a.test took 1.23 s. Open its trace to see where the time went.");
    EXPECT_EQ(notify_share_stopped("a", "a.test", " tunnel closed... ").text,
              "Sharing a.test stopped: tunnel closed. Share it again.");
    EXPECT_EQ(notify_share_stopped("a", "a.test", " . .").text, "Sharing a.test stopped. Share it again.");
    EXPECT_EQ(notify_share_stopped("a", "a.test", " ...").text, "Sharing a.test stopped. Share it again.");
    EXPECT_EQ(notify_terminal("a", "a.test", "t1", "Tests", "").text,
              "Tests in a.test rang its bell. Open it to see what it needs.");
    EXPECT_EQ(notify_terminal("a", "a.test", "t1", "Tests", "done").text, "Tests in a.test: done");

    auto service = notify_service_stopped("service:redis", "Redis 7", false);
    EXPECT_EQ(service.actions.size(), 1u);
    EXPECT_FALSE(service.site);
    EXPECT_EQ(notify_service_stopped("service:redis", "Redis 7", true).actions.size(), 2u);

    auto port = port_problem_notification("Port 53 is in use.", "core:dns");
    EXPECT_EQ(port.key, "port:core:dns");
    ASSERT_EQ(port.actions.size(), 1u);
    EXPECT_EQ(port.actions[0].label, "Open");
    EXPECT_EQ(port.actions[0].target, "core:dns");
    EXPECT_EQ(port.category, config::NotificationCategory::processes);
}

TEST(NotificationBuilders, ExceptionMessagesAreCutByCharacters) {
    std::string message;
    for (int i = 0; i < 300; ++i) message += "\xC3\xA9";  // é, two bytes each
    const auto text = notify_exception("a", "a.test", "  " + message, 3).text;
    const std::string expected = "a.test logged an error: " + message.substr(0, 280) + ". Open it in Dumps to see where.";
    EXPECT_EQ(text, expected);
}

TEST(NotificationBuilders, NewMailNamesTheSiteTheCountOrTheSubject) {
    struct Case {
        std::optional<std::string_view> site;
        std::uint64_t count;
        std::string_view subject;
        std::string_view text;
    };
    const Case cases[] = {
        {"shop", 1, "  Welcome \t", "New mail for shop.test: “Welcome”. Open Mail to read it."},
        {"shop", 1, "   ", "New mail for shop.test. Open Mail to read it."},
        // No-break and ideographic spaces are white space too.
        {"shop", 1, "\u00a0Welcome\u3000", "New mail for shop.test: “Welcome”. Open Mail to read it."},
        {"shop", 1, "\u2003\u00a0", "New mail for shop.test. Open Mail to read it."},
        {"shop", 3, "Welcome", "3 new emails for shop.test. Open Mail to read them."},
        {std::nullopt, 1, "Hi", "New mail: “Hi”. Open Mail to read it."},
        {std::nullopt, 0, "", "New mail. Open Mail to read it."},
    };
    for (const auto& c : cases) {
        auto notice = notify_new_mail(c.site, "shop.test", c.count, c.subject);
        EXPECT_EQ(notice.text, c.text);
        EXPECT_EQ(notice.key, c.site ? "mail:shop" : "mail:");
        EXPECT_EQ(notice.site, c.site ? std::optional<std::string>("shop") : std::nullopt);
        EXPECT_EQ(notice.category, config::NotificationCategory::mail);
        EXPECT_EQ(notice.detail, std::nullopt);
        ASSERT_EQ(notice.actions.size(), 1u);
        EXPECT_EQ(notice.actions[0].label, "Open Mail");
        EXPECT_EQ(notice.actions[0].target, "mail");
    }
}

TEST(NotificationList, TheRecentCountIsTheEntryARepeatWouldFoldInto) {
    NotificationList list;
    EXPECT_EQ(list.recent_count("mail:shop", 0), 0u);
    NotificationInput input;
    input.key = "mail:shop";
    input.count = 2;
    ASSERT_TRUE(list.raise(input, config::Level::app, 1000));
    EXPECT_EQ(list.recent_count("mail:shop", 500000), 2u) << "unread counts whatever its age";
    EXPECT_EQ(list.recent_count("mail:", 1000), 0u);
    list.mark_read(std::nullopt, std::nullopt);
    EXPECT_EQ(list.recent_count("mail:shop", 1000 + notification_fold_ms), 2u);
    EXPECT_EQ(list.recent_count("mail:shop", 1001 + notification_fold_ms), 0u);
}

} // namespace
} // namespace wyvel::engine
