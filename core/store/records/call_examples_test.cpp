#include "core/store/records/call_examples.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;

class CallExamples : public TempFolderTest {
protected:
    void SetUp() override {
        conn = testing::migrated_open(dir / "wyvel.db");
        ASSERT_TRUE(conn);
        testing::exec(conn, "INSERT INTO calls (id, site, name, definition, created_ms, updated_ms) "
                            "VALUES ('c1', 'shop', 'list', '{}', 1, 1), ('c2', 'shop', 'show', '{}', 1, 1)");
    }

    void save(const std::string& call, std::uint64_t n, std::string body = "{}") {
        auto saved = insert_call_example(conn, {call, n, 200, std::move(body), 1000 + n}, "[]");
        ASSERT_TRUE(saved) << saved.error().text();
    }

    std::string numbers(const std::string& call) {
        return testing::value_of<std::string>(
            conn, "SELECT coalesce(group_concat(n, ','), '') FROM (SELECT n FROM call_examples WHERE call = '" + call +
                      "' ORDER BY n)");
    }

    Connection conn;
};

TEST_F(CallExamples, KeepsTheFiveNewestOfEachCall) {
    for (std::uint64_t n : {3, 1, 4, 2, 5}) save("c1", n);
    save("c2", 1);
    EXPECT_EQ(numbers("c1"), "1,2,3,4,5");
    save("c1", 6);
    EXPECT_EQ(numbers("c1"), "2,3,4,5,6");
    // An older number than all kept ones is saved and dropped at once.
    save("c1", 1);
    EXPECT_EQ(numbers("c1"), "2,3,4,5,6");
    EXPECT_EQ(numbers("c2"), "1");
}

TEST_F(CallExamples, ASameNumberReplacesAndAGoneCallSavesNothing) {
    save("c1", 7, "first");
    save("c1", 7, "second");
    EXPECT_EQ(testing::value_of<std::string>(conn, "SELECT group_concat(body) FROM call_examples"), "second");

    save("gone", 1);
    EXPECT_EQ(testing::value_of<std::int64_t>(conn, "SELECT count(*) FROM call_examples"), 1);
}

TEST_F(CallExamples, StoresHeadersTextAndClampsHugeNumbers) {
    const auto huge = std::numeric_limits<std::uint64_t>::max();
    auto saved = insert_call_example(conn, {"c1", huge, 404, "missing", huge},
                                     R"([["Content-Type","text/plain"]])");
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(testing::value_of<std::string>(conn, "SELECT headers FROM call_examples"),
              R"([["Content-Type","text/plain"]])");
    EXPECT_EQ(testing::value_of<std::int64_t>(conn, "SELECT n FROM call_examples"), sqlite::int64_max);
    EXPECT_EQ(testing::value_of<std::int64_t>(conn, "SELECT saved_ms FROM call_examples"), sqlite::int64_max);
}

TEST_F(CallExamples, AFailureLeavesTheTableAsItWas) {
    save("c1", 1);
    // A trigger stands in for a statement that fails after the insert.
    testing::exec(conn, "CREATE TRIGGER refuse BEFORE DELETE ON call_examples BEGIN SELECT RAISE(ABORT, 'no'); END");
    for (std::uint64_t n = 2; n <= 5; ++n) save("c1", n);
    auto failed = insert_call_example(conn, {"c1", 6, 200, "{}", 1}, "[]");
    EXPECT_FALSE(failed);
    EXPECT_EQ(numbers("c1"), "1,2,3,4,5");
    EXPECT_FALSE(conn.in_transaction());
}

} // namespace
} // namespace wyvel::store
