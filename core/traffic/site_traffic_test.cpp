#include "core/traffic/site_traffic.hpp"

#include <gtest/gtest.h>

namespace wyvel::traffic {
namespace {

constexpr std::uint64_t minute_ms = 60'000;

TEST(SiteTraffic, RequestsAreCountedPerMinute) {
    SiteTraffic traffic;
    const std::uint64_t minute = 1000 * 60'000;
    count_traffic_minute(traffic, minute + 1, 200, 5, true);
    count_traffic_minute(traffic, minute + 2, 502, 7, false);
    count_traffic_minute(traffic, minute + 3, 404, 9, true);
    ASSERT_EQ(traffic.minutes.size(), 1u);
    EXPECT_EQ(traffic.minutes[0].count, 3u);
    EXPECT_EQ(traffic.minutes[0].errors, 1u);
    EXPECT_EQ(traffic.minutes[0].durations, (std::vector<double>{5, 9}));
    EXPECT_EQ(traffic.last_error_ms, minute + 2);

    for (int i = 0; i < 1001; ++i) count_traffic_minute(traffic, minute, 200, 1, true);
    EXPECT_EQ(traffic.minutes[0].durations.size(), 1000u);
    EXPECT_EQ(traffic.minutes[0].count, 1004u);

    // A request in an earlier minute still kept lands in its own bucket.
    count_traffic_minute(traffic, minute + 60'000, 200, 1, true);
    count_traffic_minute(traffic, minute + 5, 200, 1, true);
    EXPECT_EQ(traffic.minutes[0].count, 1005u);
    // An hour later every older bucket goes.
    count_traffic_minute(traffic, minute + 61 * 60'000, 200, 1, true);
    ASSERT_EQ(traffic.minutes.size(), 1u);
    EXPECT_EQ(traffic.minutes[0].minute, 1061u);
}

TEST(SiteTraffic, OnlyFinishedChangedMinutesAreSavedAndOnlyOnce) {
    TrafficTable table;
    const std::uint64_t base = 2000 * minute_ms;
    record_request(table, "shop", base + 10, 200, 30, true);
    record_request(table, "shop", base + 20, 200, 10, true);
    record_request(table, "shop", base + minute_ms + 5, 500, 1, true);

    // Halfway through the second minute: the first is saved, the current one is not.
    auto rows = take_rows_to_save(table, base + minute_ms + 30'000, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].site, "shop");
    EXPECT_EQ(rows[0].minute_ms, base);
    EXPECT_EQ(rows[0].count, 2u);
    EXPECT_EQ(rows[0].p95_ms, 30.0);
    EXPECT_EQ(rows[0].median_ms, 10.0);
    EXPECT_TRUE(take_rows_to_save(table, base + minute_ms + 30'000, false).empty());

    // Once it ends the second minute is saved once; `all` takes the current minute too.
    rows = take_rows_to_save(table, base + 2 * minute_ms, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].errors, 1u);
    EXPECT_TRUE(take_rows_to_save(table, base + 2 * minute_ms, false).empty());
    record_request(table, "shop", base + 2 * minute_ms, 200, 4, false);
    rows = take_rows_to_save(table, base + 2 * minute_ms + 1, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].p95_ms);  // no durations, nothing saved before

    // A failed save hands its rows back; the next save writes them again.
    mark_rows_unsaved(table, rows);
    EXPECT_EQ(take_rows_to_save(table, base + 2 * minute_ms + 1, true), rows);
}

TEST(SiteTraffic, SavedRowsComeBackInMinuteOrderWithoutReplacingKeptMinutes) {
    SiteTraffic traffic;
    const std::uint64_t base = 3000 * minute_ms;
    count_traffic_minute(traffic, base + 2 * minute_ms, 200, 8, true);

    auto row = [](std::uint64_t at, std::uint64_t count) {
        TrafficRow out;
        out.minute_ms = at;
        out.count = count;
        return out;
    };
    TrafficRow early = row(base, 4);
    early.errors = 1;
    early.p95_ms = 300;
    early.median_ms = 40;
    early.slow_queries = 2;
    TrafficRow same = row(base + 2 * minute_ms, 99);
    same.errors = 3;  // the kept minute wins, errors and all
    TrafficRow between = row(base + minute_ms, 7);
    restore_traffic_rows(traffic, {early, same, between});
    EXPECT_EQ(traffic.last_error_ms, base);

    ASSERT_EQ(traffic.minutes.size(), 3u);
    EXPECT_EQ(traffic.minutes[0].minute, 3000u);
    EXPECT_EQ(traffic.minutes[0].saved, (SavedPercentiles{300, 40}));
    EXPECT_EQ(traffic.minutes[0].slow_queries, 2u);
    EXPECT_FALSE(traffic.minutes[0].dirty);
    EXPECT_EQ(traffic.minutes[1].count, 7u);
    EXPECT_FALSE(traffic.minutes[1].saved);
    EXPECT_EQ(traffic.minutes[2].count, 1u);  // the live minute stays as counted

    // A restored minute saves its own percentiles again.
    traffic.minutes[0].dirty = true;
    auto rows = traffic_rows_to_save(traffic, base + 10 * minute_ms, false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].p95_ms, 300.0);
    EXPECT_EQ(rows[0].median_ms, 40.0);
}

TEST(SiteTraffic, NearestRank) {
    EXPECT_FALSE(nearest_rank({}, 0.5));
    EXPECT_EQ(nearest_rank({7}, 0.95), 7);
    EXPECT_EQ(nearest_rank({7}, 0.5), 7);
    std::vector<double> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(nearest_rank(ten, 0.95), 10);
    EXPECT_EQ(nearest_rank(ten, 0.5), 5);
}

} // namespace
} // namespace wyvel::traffic
