#include "core/monitor/dumps.hpp"

#include <gtest/gtest.h>

namespace wyvel::monitor {
namespace {

Dump dump_of(std::string kind, std::string site = "shop") {
    Dump d;
    d.kind = std::move(kind);
    d.site = std::move(site);
    d.values = {"v"};
    return d;
}

TEST(DumpBuffer, BoundsEachKindAndSetsWhatTheSenderMayNot) {
    DumpBuffer buffer;
    push_dump(buffer, dump_of("dd"));
    for (std::size_t i = 0; i < dumps_per_kind + 1; ++i) push_dump(buffer, dump_of("query"));
    const auto all = collect_ring_entries(buffer, std::nullopt, SIZE_MAX);
    ASSERT_EQ(all.size(), dumps_per_kind + 1);
    EXPECT_EQ(all.back().kind, "dd");
    EXPECT_GT(all.front().id, all[1].id);

    auto posted = dump_of("dump");
    posted.id = 1;
    posted.explainable = true;
    posted.query = api::QueryInfo{};
    posted.values = {std::string(dump_value_limit + 1, 'x'), std::string(dump_value_limit, 'y')};
    push_dump(buffer, posted);
    const auto kept = collect_ring_entries(buffer, std::nullopt, 1).front();
    EXPECT_NE(kept.id, 1u);
    EXPECT_FALSE(kept.explainable);
    EXPECT_FALSE(kept.query);
    EXPECT_EQ(kept.values[0].size(), dump_value_limit + 20);
    EXPECT_EQ(kept.values[1].size(), dump_value_limit);

    buffer.enabled = false;
    push_dump(buffer, dump_of("dd", "blog"));
    EXPECT_TRUE(collect_ring_entries(buffer, "blog", SIZE_MAX).empty());
    clear_dumps(buffer, "shop");
    EXPECT_TRUE(collect_ring_entries(buffer, std::nullopt, SIZE_MAX).empty());
}

TEST(DumpBuffer, DerivesTheDumpsOfABatch) {
    Batch b;
    b.site = "shop";
    b.execution.name = "GET /x";
    b.execution.request_id = 5;
    ExecutionEvent dd;
    dd.kind = "dd";
    dd.attrs["values"] = nlohmann::json::array({"a", 1, true});
    dd.attrs["text"] = "shown";
    ExecutionEvent query;
    query.kind = "query";
    query.name = "select 1";
    query.duration_us = 12500;
    query.attrs["query"] = {{"driver", "mysql"}};
    query.attrs["bindings"] = nlohmann::json::array({1});
    ExecutionEvent cache;
    cache.kind = "cache";
    // As the PHP agents send an uncaught exception: its class as the name, its message apart.
    ExecutionEvent thrown;
    thrown.kind = "exception";
    thrown.name = "RuntimeException";
    thrown.attrs["message"] = "Order 7 has no lines";
    ExecutionEvent unsaid = thrown;
    unsaid.attrs["message"] = "";
    b.events = {dd, query, cache, thrown, unsaid};
    const auto dumps = derive_batch_dumps(b);
    ASSERT_EQ(dumps.size(), 4u);
    EXPECT_EQ(dumps[2].values, (std::vector<std::string>{"RuntimeException: Order 7 has no lines"}));
    EXPECT_EQ(dumps[3].values, (std::vector<std::string>{"RuntimeException"}));
    EXPECT_EQ(dumps[0].values, (std::vector<std::string>{"a", "1", "true"}));
    EXPECT_EQ(dumps[0].request_id, 5u);
    EXPECT_FALSE(b.events[0].attrs.contains("text"));
    EXPECT_EQ(dumps[1].meta, "12.50 ms");
    ASSERT_TRUE(dumps[1].query);
    EXPECT_EQ(dumps[1].query->sql, "select 1");
    ASSERT_TRUE(dumps[1].query->bindings);
    EXPECT_EQ(dumps[1].query->bindings->text, "[1]");
}

TEST(DumpBuffer, ReadsSlowQueriesOfOneSite) {
    struct Case {
        const char* kind;
        bool slow;
        std::optional<std::string> meta;
        std::optional<double> ms;
    };
    for (const auto& [kind, slow, meta, ms] :
         {Case{"query", true, " 12.5 ms ", 12.5}, Case{"query", true, "12.5ms", 12.5}, Case{"query", true, "1.2 s", {}},
          Case{"query", true, "ms", {}}, Case{"query", true, std::nullopt, {}}, Case{"query", false, "900 ms", {}},
          Case{"log", true, "900 ms", {}}}) {
        auto d = dump_of(kind);
        d.slow = slow;
        d.meta = meta;
        d.request = "GET /orders";
        const auto query = slow_query_of(d);
        ASSERT_EQ(query.has_value(), ms.has_value()) << meta.value_or("(none)");
        if (ms) {
            EXPECT_EQ(query->ms, *ms);
        }
    }

    DumpBuffer buffer;
    for (const char* site : {"shop", "blog", "shop"}) {
        auto d = dump_of("query", site);
        d.slow = true;
        d.meta = "150 ms";
        d.request = "GET /" + std::to_string(buffer.entries.size());
        push_dump(buffer, d);
    }
    // Oldest first, the other site's left out.
    const auto shop = slow_queries_of_site(buffer, "shop");
    ASSERT_EQ(shop.size(), 2u);
    EXPECT_EQ(shop[0].request, "GET /0");
    EXPECT_EQ(shop[1].request, "GET /2");
}

TEST(DumpBuffer, SlowQueriesAndExceptionsCallForANotification) {
    struct Case {
        const char* kind;
        bool slow;
        std::optional<std::string> meta;
        std::vector<std::string> values;
        std::string key;  // empty: no notification
        std::string text;
    };
    const Case cases[] = {
        {"query", false, "499.9ms", {"select 1"}, "", ""},
        {"query", false, "500ms", {"select 1"}, "slow:shop", "A query on shop.test took 500 ms. Open it in Dumps to explain it."},
        {"query", true, " 812.5 ms ", {"select 1"}, "slow:shop", "A query on shop.test took 813 ms. Open it in Dumps to explain it."},
        {"query", true, "2s", {"select 1"}, "", ""},
        {"query", true, std::nullopt, {"select 1"}, "", ""},
        {"log", true, "error", {"Division by zero\r\n#0 index.php(3)"}, "exception:shop",
         "shop.test logged an error: Division by zero. Open it in Dumps to see where."},
        {"log", false, "error", {"Division by zero\r\n#0 index.php(3)"}, "", ""},
        {"dump", true, "900 ms", {"x"}, "", ""},
    };
    for (const auto& c : cases) {
        auto d = dump_of(c.kind);
        d.id = 42;
        d.slow = c.slow;
        d.meta = c.meta;
        d.values = c.values;
        const auto notice = dump_notification(d, "shop.test");
        SCOPED_TRACE(std::string(c.kind) + " " + c.meta.value_or("(none)"));
        if (c.key.empty()) {
            EXPECT_FALSE(notice) << notice->text;
            continue;
        }
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->key, c.key);
        EXPECT_EQ(notice->text, c.text);
        EXPECT_EQ(notice->site, "shop");
        ASSERT_EQ(notice->actions.size(), 1u);
        EXPECT_EQ(notice->actions[0].target, "dump:42");
    }
    // A log record without a value names no line.
    auto empty = dump_of("log");
    empty.slow = true;
    empty.values.clear();
    ASSERT_TRUE(dump_notification(empty, "shop.test"));
}

} // namespace
} // namespace wyvel::monitor
