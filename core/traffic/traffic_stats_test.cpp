#include "core/traffic/traffic_stats.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace wyvel::traffic {
namespace {

constexpr std::uint64_t now = 5000 * 60'000 + 15'000;  // 15 s into a minute

SiteTraffic one_request_at(std::uint64_t started, std::uint16_t status = 200) {
    SiteTraffic traffic;
    count_traffic_minute(traffic, started, status, 12, true);
    return traffic;
}

TEST(TrafficStats, RequestsLandInTheirFiveMinuteBucket) {
    struct Case {
        std::uint64_t ago_ms;
        std::optional<std::size_t> bucket;
    };
    // The bucket follows the minute's start, so the ages are of minute starts.
    for (auto [ago, bucket] : {Case{4 * 60'000 + 59'000, 11}, Case{5 * 60'000, 10}, Case{59 * 60'000 + 59'000, 0},
                               Case{60 * 60'000, std::nullopt}}) {
        SiteTraffic traffic;
        TrafficMinute minute;
        minute.minute = (now - ago) / 60'000;
        minute.count = 1;
        minute.durations = {5};
        traffic.minutes.push_back(minute);
        auto stats = traffic_stats(traffic, minute.minute * 60'000 + ago);
        std::array<std::uint64_t, bucket_count> want{};
        if (bucket) want[*bucket] = 1;
        EXPECT_EQ(stats.requests_5m, want) << ago;
        EXPECT_EQ(stats.requests_hour, bucket ? 1u : 0u) << ago;
    }
}

TEST(TrafficStats, TheRateAddsTheRestOfThePreviousMinute) {
    SiteTraffic traffic;
    for (int i = 0; i < 10; ++i) count_traffic_minute(traffic, now - 60'000, 200, 1, true);
    count_traffic_minute(traffic, now - 1, 200, 1, true);
    // 10 x 0.75 = 7.5 goes to 8, plus the one request of this minute.
    EXPECT_EQ(traffic_stats(traffic, now).per_minute_now, 9u);
}

TEST(TrafficStats, SavedMinutesGiveTheirPercentiles) {
    SiteTraffic traffic;
    TrafficMinute saved;
    saved.minute = now / 60'000 - 3;
    saved.count = 20;
    saved.saved = SavedPercentiles{300, 40};
    traffic.minutes.push_back(saved);
    auto stats = traffic_stats(traffic, now);
    EXPECT_EQ(stats.p95_ms, 300);
    EXPECT_EQ(stats.median_ms, 40);
    EXPECT_EQ(stats.p95_5m[11], 300);

    // Requests without durations count but leave their bucket's p95 at 0.
    SiteTraffic unmeasured;
    count_traffic_minute(unmeasured, now, 200, 5, false);
    stats = traffic_stats(unmeasured, now);
    EXPECT_EQ(stats.requests_5m[11], 1u);
    EXPECT_EQ(stats.p95_5m[11], 0);
    EXPECT_FALSE(stats.p95_ms);
}

TEST(TrafficStats, AnErrorCountsForAnHour) {
    auto recent = traffic_stats(one_request_at(now - 59 * 60'000, 503), now);
    EXPECT_EQ(recent.errors_hour, 1u);
    EXPECT_EQ(recent.last_error_ms, now - 59 * 60'000);
    auto old = traffic_stats(one_request_at(now - 61 * 60'000, 503), now);
    EXPECT_EQ(old.errors_hour, 0u);
    EXPECT_FALSE(old.last_error_ms);
    EXPECT_EQ(traffic_stats(one_request_at(now, 404), now).errors_hour, 0u);
}

TEST(TrafficStats, AnIdleSiteWritesZerosAndLeavesTheRestOut) {
    TrafficTable table;
    const auto json = stats_json(traffic_stats_for_site(table, "shop", now));
    const std::string zeros = "[0,0,0,0,0,0,0,0,0,0,0,0]";
    EXPECT_EQ(json.dump(), R"({"requestsHour":0,"perMinuteNow":0,"requests5m":)" + zeros + R"(,"errorsHour":0,"errors5m":)" +
                               zeros + R"(,"p955m":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"slowQueriesHour":0,)" +
                               R"("slow5m":)" + zeros + "}");

    record_request(table, "shop", now - 1000, 500, 12.5, true);
    const auto busy = stats_json(traffic_stats_for_site(table, "shop", now));
    EXPECT_EQ(busy["lastErrorMs"], now - 1000);
    EXPECT_EQ(busy["p95Ms"], 12.5);
    EXPECT_EQ(busy["medianMs"], 12.5);
    EXPECT_FALSE(busy.contains("slowest"));
}

TEST(TrafficStats, SlowQueriesOfTheHourNameTheSlowestRequest) {
    Stats stats = traffic_stats(SiteTraffic{}, now);
    add_slow_queries(stats,
                     {{now - 1000, 120.5, "GET /orders?page=2"},
                      {now - 10 * 60'000, 300, "GET /reports"},
                      {now - 20 * 60'000, 300, "POST /later-tie"},
                      {now - 61 * 60'000, 900, "GET /too-old"},
                      {now + 1, 900, "GET /future"},
                      {now - 2000, 50, "import:products"}},
                     now);
    EXPECT_EQ(stats.slow_queries_hour, 4u);
    EXPECT_EQ(stats.slow_5m[11], 2u);
    EXPECT_EQ(stats.slow_5m[9], 1u);
    EXPECT_EQ(stats.slow_5m[7], 1u);
    EXPECT_EQ(stats.slowest, (SlowestRequest{300, "/reports"}));
    EXPECT_EQ(stats_json(stats)["slowest"], nlohmann::json::parse(R"({"ms":300.0,"path":"/reports"})"));

    // A name without a blank is its own path.
    Stats command = traffic_stats(SiteTraffic{}, now);
    add_slow_queries(command, {{now, 250, "import:products"}}, now);
    EXPECT_EQ(command.slowest, (SlowestRequest{250, "import:products"}));
}

} // namespace
} // namespace wyvel::traffic
