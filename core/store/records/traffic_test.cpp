#include "core/store/records/traffic.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/connection_settings.hpp"
#include "core/store/schema.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;

using namespace store::testing;

class Traffic : public TempFolderTest {
protected:
    void SetUp() override {
        auto opened = apply_pragmas(dir / "wyvel.db");
        ASSERT_TRUE(opened);
        conn = std::move(*opened);
        ASSERT_TRUE(migrate(conn, {}));
    }
    std::vector<TrafficMinute> all() { return load_traffic_minutes(conn, 0).value_or(std::vector<TrafficMinute>{}); }
    Connection conn;
};

TEST_F(Traffic, SavesReplaceTheSameMinuteAndReadBack) {
    TrafficMinute a{"shop", 60'000, 10, 1, 12.5, 8.0, 2};
    TrafficMinute b{"blog", 120'000, UINT64_MAX, 0, std::nullopt, std::nullopt, 0};
    ASSERT_TRUE(save_traffic_minutes(conn, {a, b}));
    a.count = 11;
    ASSERT_TRUE(save_traffic_minutes(conn, {a}));
    ASSERT_TRUE(save_traffic_minutes(conn, {}));
    auto rows = all();
    b.count = 9'223'372'036'854'775'807u;  // stored clamped
    EXPECT_EQ(rows, (std::vector<TrafficMinute>{a, b}));

    exec(conn, "UPDATE traffic_minutes SET count = -5 WHERE site = 'shop';");
    EXPECT_EQ(all().at(0).count, 0u);
    EXPECT_EQ(load_last_hour(conn, 120'000 + 3'600'000).value_or(std::vector<TrafficMinute>{}).size(), 1u);
}

TEST_F(Traffic, AFailedSaveStoresNoneOfItsRows) {
    exec(conn, "CREATE TRIGGER no_blog BEFORE INSERT ON traffic_minutes WHEN new.site = 'blog' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto saved = save_traffic_minutes(conn, {{"shop", 0, 1, 0, {}, {}, 0}, {"blog", 0, 1, 0, {}, {}, 0}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "refused");
    EXPECT_TRUE(all().empty());
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(Traffic, PruneAndClearDeleteWhatTheyShould) {
    ASSERT_TRUE(save_traffic_minutes(conn, {{"shop", 60'000, 1, 0, {}, {}, 0},
                                            {"shop", 120'000, 1, 0, {}, {}, 0},
                                            {"blog", 120'000, 1, 0, {}, {}, 0}}));
    EXPECT_EQ(prune_traffic_minutes(conn, 0), 0u);
    EXPECT_EQ(prune_traffic_minutes(conn, 120'000), 1u);
    ASSERT_TRUE(clear_traffic_minutes(conn, "nowhere"));
    EXPECT_EQ(all().size(), 2u);
    ASSERT_TRUE(clear_traffic_minutes(conn, "shop"));
    EXPECT_EQ(all().size(), 1u);
    ASSERT_TRUE(clear_traffic_minutes(conn, std::nullopt));
    EXPECT_TRUE(all().empty());
}

} // namespace
} // namespace wyvel::store
