#include "core/engine/notifications.hpp"

#include "core/codec/json_codec.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wyvel::engine {
namespace {

using config::Level;

NotificationInput input(std::string key, std::string text = "stopped", std::uint32_t count = 1) {
    NotificationInput in;
    in.key = std::move(key);
    in.text = std::move(text);
    in.count = count;
    return in;
}

TEST(NotificationListTest, OffLevelRecordsNothing) {
    NotificationList list;
    EXPECT_FALSE(list.raise(input("proc:a"), Level::off, 1000));
    EXPECT_TRUE(list.items().empty());
}

TEST(NotificationListTest, RepeatsFoldByKeyAndMoveToFront) {
    NotificationList list;
    auto first = list.raise(input("proc:a", "old", 0), Level::app, 1000);
    list.raise(input("proc:b"), Level::system, 1500);
    auto again = list.raise(input("proc:a", "new", 2), Level::app, 2000);
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->id, "n-1");
    EXPECT_EQ(first->count, 1u);  // an input count of 0 counts as 1
    EXPECT_EQ(again->id, "n-1");
    EXPECT_EQ(again->count, 3u);
    ASSERT_EQ(list.items().size(), 2u);
    EXPECT_EQ(list.items()[0].text, "new");
    EXPECT_EQ(list.items()[0].at_ms, 2000);
    EXPECT_EQ(list.items()[1].id, "n-2");
}

TEST(NotificationListTest, ReadEntriesFoldOnlyWithinTheWindow) {
    struct Case {
        std::int64_t later;
        bool folds;
    };
    for (auto [later, folds] : {Case{notification_fold_ms, true}, Case{notification_fold_ms + 1, false}}) {
        NotificationList list;
        list.raise(input("share:blog"), Level::system, 0);
        ASSERT_TRUE(list.mark_read("n-1"));
        auto next = list.raise(input("share:blog"), Level::system, later);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->id, folds ? "n-1" : "n-2") << later;
        EXPECT_FALSE(next->read);
        EXPECT_EQ(list.items().size(), folds ? 1u : 2u);
    }
}

TEST(NotificationListTest, CountSaturatesAndListIsCapped) {
    NotificationList list;
    list.raise(input("k", "x", std::numeric_limits<std::uint32_t>::max()), Level::app, 0);
    auto folded = list.raise(input("k", "x", 5), Level::app, 1);
    EXPECT_EQ(folded->count, std::numeric_limits<std::uint32_t>::max());

    for (std::size_t i = 0; i < max_notifications + 5; ++i) list.raise(input("key" + std::to_string(i)), Level::app, 2);
    ASSERT_EQ(list.items().size(), max_notifications);
    EXPECT_EQ(list.items().front().id, "n-" + std::to_string(max_notifications + 6));
    EXPECT_EQ(list.items().back().id, "n-7");  // the oldest that still fits
    EXPECT_EQ(list.unread(), max_notifications);
}

TEST(NotificationListTest, JsonLeavesAbsentMembersOut) {
    Notification n;
    n.id = "n-1";
    n.at_ms = 5;
    n.text = "Blog stopped";
    n.actions.push_back({"Logs", config::ActionKind::logs, "proc:blog:web", std::nullopt});
    EXPECT_EQ(codec::encode_json(n).dump(),
              R"({"id":"n-1","atMs":5,"category":"processes","lamp":"warn","text":"Blog stopped",)"
              R"("actions":[{"label":"Logs","kind":"logs","target":"proc:blog:web"}],"read":false,"level":"app","count":1})");
    n.site = "blog";
    n.actions[0].line = 7;
    auto json = codec::encode_json(n);
    EXPECT_EQ(json["site"], "blog");
    EXPECT_EQ(json["actions"][0]["line"], 7);
}

TEST(SeenKeysTest, FirstSeenOnceThenEmptiedWhenFull) {
    SeenKeys seen;
    EXPECT_TRUE(seen.first_seen("trace:1"));
    EXPECT_FALSE(seen.first_seen("trace:1"));
    for (std::size_t i = 1; i < SeenKeys::max_keys; ++i) seen.first_seen("k" + std::to_string(i));
    EXPECT_FALSE(seen.first_seen("trace:1"));  // exactly at the limit: still remembered
    EXPECT_TRUE(seen.first_seen("new"));        // one over the limit now
    EXPECT_TRUE(seen.first_seen("trace:1"));    // so the set was emptied first
}

} // namespace
} // namespace wyvel::engine
