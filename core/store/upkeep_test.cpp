/*
 * Drives the upkeep against a real SQLite file with a cycle of 1 ms and checks which step ran in
 * which pass. The host's callbacks and a statement trace on the connection write into one shared
 * Watch. Its cycle number goes up when the upkeep asks for traffic, so that request has to come
 * first in a pass for the labels to be right. Once the number reaches last_cycle, the store
 * callback answers none and the loop ends. The tests then read the events, the captured log and
 * the table.
 */
#include "core/store/upkeep.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/connection_settings.hpp"
#include "core/store/recovery.hpp"
#include "core/store/schema.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;

namespace fs = std::filesystem;
using namespace store::testing;
using namespace std::chrono_literals;

// Watches the upkeep from the outside: which cycle it is in, and what ran on the database.
struct Watch {
    // Guards events, which are added to both by the trace, on the thread that runs the SQL, and by
    // the upkeep's callbacks.
    std::mutex mutex;
    std::vector<std::string> events;  // "cycle: what"
    std::atomic<int> cycle = 0;
    std::atomic<int> last_cycle = 1'000;  // the store goes away after this one

    void note(std::string what) {
        std::lock_guard lock(mutex);
        events.push_back(fmt::format("{}: {}", cycle.load(), what));
    }
    // Matches anywhere in the event, so "1: " also finds those of cycles 11 and 61. A caller that
    // wants a single cycle has to filter by the start as well.
    std::vector<std::string> matching(std::string_view part) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.find(part) != std::string::npos) out.push_back(e);
        return out;
    }
};

// SQLite calls this as a statement starts, with the registered Watch as ctx and the statement's
// text as sql. The watched prefix is noted rather than the full text, so column lists and the
// copy's path stay out of the expected events.
int trace_statement(unsigned, void* ctx, void*, void* sql) {
    std::string_view text = static_cast<const char*>(sql);
    for (std::string_view watched : {"DELETE FROM traffic_minutes", "INSERT OR REPLACE INTO traffic_minutes",
                                     "PRAGMA incremental_vacuum", "VACUUM INTO", "PRAGMA optimize;"}) {
        if (text.starts_with(watched)) static_cast<Watch*>(ctx)->note(std::string(watched));
    }
    return 0;
}

// Takes the text by value, because an awaitable starts only when it is awaited and a reference to
// the caller's temporary could be dangling by then.
asio::awaitable<void> note_step(Watch* watch, std::string what) {
    watch->note(std::move(what));
    co_return;
}

// Turns the void coroutine into one with a Status, which gives run_upkeep something to assert on.
asio::awaitable<Status> run_maintenance(std::weak_ptr<UpkeepHost> host) {
    co_await store_maintenance(std::move(host));
    co_return Status{};
}

class Upkeep : public TempFolderTest {
protected:
    void SetUp() override {
        auto conn = apply_pragmas(dir / "wyvel.db");
        ASSERT_TRUE(conn);
        ASSERT_TRUE(migrate(*conn, {}));
        // Makes SQLite refuse any row of the site "bad", which gives the tests a save that fails
        // with a known message.
        exec(*conn, "CREATE TRIGGER refuse_bad BEFORE INSERT ON traffic_minutes WHEN new.site = 'bad' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        // Set after the migration, so that the setup's own statements aren't recorded, and before
        // the connection moves into the store.
        sqlite3_trace_v2(conn->raw(), SQLITE_TRACE_STMT, trace_statement, &watch);
        store = start_store_thread(std::move(*conn), dir, "wyvel db");

        // Recent minutes, so that the day's retention keeps them.
        const std::uint64_t minute = static_cast<std::uint64_t>(now_ms() / 60'000 * 60'000);
        host = std::make_shared<UpkeepHost>();
        host->cycle = 1ms;
        host->store = [this]() -> std::optional<StoreHandle> {
            // Asked before the pass is counted: with last_cycle 4, passes 1 to 4 run and the fifth
            // finds no store.
            if (watch.cycle >= watch.last_cycle) return std::nullopt;
            return store;
        };
        host->take_unsaved_traffic = [this, minute](std::int64_t) {
            int n = ++watch.cycle;
            watch.note("take traffic");
            std::vector<TrafficMinute> rows;
            // The last value is the slow-query count a row brings along, 1 for shop and 0 for bad.
            if (n == 1) rows.push_back({"shop", minute, 5, 0, {}, {}, 1});
            if (n == 3) rows.push_back({"bad", minute, 5, 0, {}, {}, 0});
            return rows;
        };
        // The first two fall into the shop row's minute, and the last into the bad row's. The
        // fourth is the first millisecond of the next minute, and blog has no row at all.
        host->slow_queries = [minute] {
            auto at = static_cast<std::int64_t>(minute);
            return std::vector<SlowQuery>{
                {"shop", at + 500}, {"shop", at + 59'999}, {"blog", at}, {"shop", at + 60'000}, {"bad", at + 1}};
        };
        host->restore_unsaved_traffic = [this](std::vector<TrafficMinute> rows) {
            for (const auto& r : rows) watch.note(fmt::format("restored {} slow={}", r.site, r.slow_queries));
        };
        host->retention.push_back([this](std::int64_t) { return note_step(&watch, "feature retention"); });
    }
    // Closes the store while watch still exists, since the trace keeps a pointer to it.
    void TearDown() override {
        close_store(store);
    }
    void run_upkeep() {
        Runtime rt(1);
        // The fixture stays the only owner, so that a test can take the host away by resetting it.
        std::weak_ptr<UpkeepHost> weak = host;
        ASSERT_TRUE(rt.block_on([weak] { return run_maintenance(weak); }));
    }
    // A failed query answers -1, which none of the expected counts can equal.
    std::int64_t ask(const std::string& sql) {
        return store_call_blocking(store, [sql](Connection& c) { return from_sql(c.query_value<std::int64_t>(sql)); })
            .value_or(-1);
    }

    Watch watch;
    StoreHandle store;
    std::shared_ptr<UpkeepHost> host;
};

TEST_F(Upkeep, FollowsItsScheduleAndOrder) {
    // Optimize is due after 60 sleeps, in pass 61; pass 62 shows that it doesn't run again right
    // away.
    watch.last_cycle = 62;
    ::testing::internal::CaptureStdout();
    run_upkeep();
    auto out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(watch.matching("take traffic").size(), 62u);
    EXPECT_EQ(watch.matching("feature retention"),
              (std::vector<std::string>{"1: feature retention", "11: feature retention", "21: feature retention",
                                        "31: feature retention", "41: feature retention", "51: feature retention",
                                        "61: feature retention"}));
    EXPECT_EQ(watch.matching("PRAGMA optimize;"), std::vector<std::string>{"61: PRAGMA optimize;"});
    // One retention group: traffic first, the features' steps, then the file's upkeep and the daily copy.
    auto first = watch.matching("1: ");
    std::erase_if(first, [](const std::string& e) { return !e.starts_with("1: "); });
    EXPECT_EQ(first, (std::vector<std::string>{"1: take traffic", "1: INSERT OR REPLACE INTO traffic_minutes",
                                               "1: DELETE FROM traffic_minutes", "1: feature retention",
                                               "1: PRAGMA incremental_vacuum", "1: VACUUM INTO"}));
    // The daily copy, missing at start, is made once and then is fresh.
    EXPECT_EQ(watch.matching("VACUUM INTO").size(), 1u);
    EXPECT_TRUE(fs::exists(dir / daily_copy_name));
    EXPECT_NE(out.find("INFO wyvel::store: saved the database's daily copy\n"), std::string::npos) << out;
    // Only cycles with rows post a save.
    EXPECT_EQ(watch.matching("INSERT OR REPLACE INTO traffic_minutes"),
              (std::vector<std::string>{"1: INSERT OR REPLACE INTO traffic_minutes",
                                        "3: INSERT OR REPLACE INTO traffic_minutes"}));
}

TEST_F(Upkeep, TrafficRowsGetTheirMinutesSlowQueriesAndComeBackWhenNotSaved) {
    watch.last_cycle = 4;
    ::testing::internal::CaptureStdout();
    run_upkeep();
    auto out = ::testing::internal::GetCapturedStdout();
    // The shop row had one; the two slow queries of its minute are added, the others are not its.
    EXPECT_EQ(ask("SELECT slow_queries FROM traffic_minutes WHERE site = 'shop'"), 3);
    EXPECT_EQ(ask("SELECT count(*) FROM traffic_minutes"), 1);
    // The count is 0 although one slow query fell into this row's minute: the rows come back as
    // they were taken, without the added queries.
    EXPECT_EQ(watch.matching("restored"), std::vector<std::string>{"3: restored bad slow=0"});
    EXPECT_NE(out.find("WARN wyvel::store: couldn't save the traffic counts error=refused"), std::string::npos) << out;
}

TEST_F(Upkeep, EndsOnceTheEngineIsGone) {
    // last_cycle stays at 1,000 here, so it is the lost host, found missing as pass 4 begins, that
    // has to end the loop.
    host->take_unsaved_traffic = [this](std::int64_t) {
        if (++watch.cycle == 3) host.reset();  // the loop holds it until this cycle ends
        return std::vector<TrafficMinute>{};
    };
    run_upkeep();
    EXPECT_EQ(watch.cycle.load(), 3);
}

TEST_F(Upkeep, StartsOnlyWithAStore) {
    host->at_start = [this] { return note_step(&watch, "start"); };
    asio::io_context io;
    // The cycle number 0 has reached this at once, so the store callback answers none and the
    // spawn must leave nothing for poll to run.
    watch.last_cycle = 0;
    auto none = spawn_store_upkeep(io.get_executor(), host);
    EXPECT_EQ(io.poll(), 0u);

    watch.last_cycle = 1;
    auto running = spawn_store_upkeep(io.get_executor(), host);
    // The poll ran out of work and left the context stopped; without a restart, run would return
    // at once.
    io.restart();
    io.run();
    // The label 0 shows that the start step ran before the first pass was counted.
    EXPECT_EQ(watch.matching("start"), std::vector<std::string>{"0: start"});
    EXPECT_EQ(watch.cycle.load(), 1);
}

} // namespace
} // namespace wyvel::store
