#include "core/store/records/chat_rows.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;

class ChatRows : public TempFolderTest {
protected:
    void SetUp() override {
        conn = testing::migrated_open(dir / "wyvel.db");
        ASSERT_TRUE(conn);
    }
    void add(const std::string& id, std::optional<std::string> site, std::int64_t updated) {
        auto r = conn.execute(
            "INSERT INTO chats (id, title, model, tainted, created_ms, updated_ms, site) VALUES (?1, ?2, ?3, "
            "?4, 5, ?5, ?6)",
            id, "chat " + id, std::optional<std::string>(id == "a" ? "qwen" : std::optional<std::string>{}),
            id == "b", updated, site);
        ASSERT_TRUE(r) << r.error().text();
    }
    std::vector<std::string> ids(const std::optional<std::string>& site) {
        auto rows = select_chats(conn, site);
        EXPECT_TRUE(rows) << rows.error().text();
        std::vector<std::string> out;
        for (const auto& r : rows.value_or(std::vector<ChatRow>{})) out.push_back(r.id);
        return out;
    }
    Connection conn;
};

TEST_F(ChatRows, ListsNewestFirstAndMatchesTheSiteExactly) {
    EXPECT_TRUE(ids(std::nullopt).empty());
    EXPECT_TRUE(ids("shop").empty());
    add("a", std::nullopt, 10);
    add("b", "shop", 30);
    add("c", "shop2", 20);
    add("d", "Shop", 40);
    add("e", "", 50);
    EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"e", "d", "b", "c", "a"}));
    EXPECT_EQ(ids("shop"), std::vector<std::string>{"b"});
    EXPECT_EQ(ids(""), std::vector<std::string>{"e"});
}

TEST_F(ChatRows, ReadsEveryColumn) {
    add("a", std::nullopt, 10);
    add("b", "shop", 30);
    auto rows = select_chats(conn, std::nullopt);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0], (ChatRow{"b", "chat b", std::nullopt, "shop", true, 5, 30}));
    EXPECT_EQ((*rows)[1], (ChatRow{"a", "chat a", "qwen", std::nullopt, false, 5, 10}));
}

TEST_F(ChatRows, ALibraryFailureIsTheStoreError) {
    testing::exec(conn, "ALTER TABLE chats RENAME TO chats_old");
    auto rows = select_chats(conn, std::nullopt);
    ASSERT_FALSE(rows);
    EXPECT_NE(rows.error().text().find("no such table: chats"), std::string::npos) << rows.error().text();
}

} // namespace
} // namespace wyvel::store
