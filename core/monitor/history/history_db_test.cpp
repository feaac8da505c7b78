/*
 * Exercises the monitor's history from a queued item to the rows on disk and back through the
 * readers. Most tests open a monitor.db in their own temporary folder, build traces and executions
 * by hand or through ingest_batch, save them on the store's thread with store_call_blocking, and
 * compare what the readers answer. A second, raw connection looks at the file itself where the
 * readers would hide a detail: index names, query plans, orphan rows, exact JSON text. It also
 * damages rows or puts back older indexes before the code under test meets them. The size tests
 * keep feeding batches and measure pages after each one.
 */
#include "core/monitor/history/history_db.hpp"

#include "core/monitor/history/group_history.hpp"
#include "core/monitor/intake.hpp"
#include "core/monitor/history/latency_sketch.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/platform/files.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

namespace wyvel::monitor {
namespace {

namespace fs = std::filesystem;

// Used both for the batches of job_batch and for the MonitorState objects built here, so the two
// sides carry the same token.
const std::string token(64, 'a');

// The execution id is fixed, so several calls describe parts of one job: a batch with `last` unset
// leaves the job open, and the one with it set carries the end. The end's 1500 microseconds come
// back from the history as 1.5 ms. A test that wants separate jobs has to overwrite the id.
Batch job_batch(int events, bool last) {
    Batch b;
    b.v = 2;
    b.token = token;
    b.site = "shop";
    b.execution.id = "0123456789abcdef";
    b.execution.source = ExecutionSource::job;
    b.execution.name = "SendMail";
    for (int i = 0; i < events; ++i) {
        ExecutionEvent event;
        event.kind = "log";
        event.name = "step";
        b.events.push_back(event);
    }
    if (last) {
        b.end.emplace();
        b.end->duration_us = 1500.0;
        b.end->status = "processed";
    }
    return b;
}

class MonitorHistory : public wyvel::testing::TempFolderTest {};

// A folder without a database gives no note, since nothing had to be moved aside. The table names
// are sorted in the inner select because group_concat joins rows in the order it gets them, and
// SQLite's own tables are left out by their name prefix.
TEST_F(MonitorHistory, StartsFreshAtVersionOne) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_TRUE(opened->notes.empty());
    store::close_store(opened->handle);
    auto raw = store::testing::raw_open(temp.path() / "db" / "monitor.db");
    EXPECT_EQ(store::testing::value_of<std::int64_t>(raw, "PRAGMA user_version"), 1);
    EXPECT_EQ(store::testing::value_of<std::string>(
                  raw, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name)"),
              "events executions group_hours groups trace_http traces");
}

// Gives the index names as one sorted text, so two states of a file can be compared with a single
// string comparison. The filter leaves out the indexes SQLite makes by itself for primary keys and
// unique columns, whose names start with sqlite_autoindex.
std::string index_names(store::sqlite::Connection& raw) {
    return store::testing::value_of<std::string>(
        raw, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT "
             "LIKE 'sqlite%' ORDER BY name)");
}

// A file made by an earlier build keeps its rows and loses only the indexes the schema no longer
// has; the exceptions' lookup goes through the index that took the place of the fingerprints'.
TEST_F(MonitorHistory, AnEarlierFileLosesOnlyTheIndexesTheSchemaDropped) {
    const fs::path file = temp.path() / "db" / "monitor.db";
    auto fresh = open_monitor_db(temp.path());
    ASSERT_TRUE(fresh) << fresh.error().text();
    ExecutionDetail job;
    job.id = "job-1";
    job.site = "shop";
    job.source = ExecutionSource::job;
    job.name = "SendMail";
    job.started_ms = 5000;
    ExecutionEvent failure;
    failure.kind = "exception";
    failure.fingerprint = "fp-1";
    failure.name = "RuntimeException";
    // The query has a fingerprint as well, so the job brings one event that the exceptions' lookup
    // has to find and one that it must pass over. Both must still be there when the job is listed
    // after the file is opened again.
    ExecutionEvent query;
    query.kind = "query";
    query.fingerprint = "select ?";
    job.events = {query, failure};
    // A history item carries either a trace or an execution that stands alone. Here the trace
    // pointer is null, because a job has no request.
    std::vector<HistoryItem> items{{nullptr, DoneExecution{job, std::nullopt}}};
    const auto dir = fresh->handle.dir();
    auto saved = store::store_call_blocking(fresh->handle, [&](Connection& conn) { return save_history_batch(conn, dir, items); });
    ASSERT_TRUE(saved) << saved.error().text();
    store::close_store(fresh->handle);
    std::string made;
    {
        // The raw connection lives in its own block, so it is closed before the file is opened
        // again below. The names are taken before the change: they are what the reopened file has
        // to come back to.
        auto raw = store::testing::raw_open(file);
        made = index_names(raw);
        // Four of the schema's indexes go and five others come, while user_version stays at 1. The
        // reopening can't tell this file by its version, so the indexes have to be put right for a
        // version 1 file too.
        store::testing::exec(raw, "DROP INDEX events_exceptions; DROP INDEX traces_by_site_id; "
                                  "DROP INDEX traces_by_time_duration; CREATE INDEX traces_by_time ON traces (started_ms); "
                                  "CREATE INDEX executions_by_name ON executions (site, source, name, started_ms); "
                                  "CREATE INDEX events_by_fingerprint ON events (kind, fingerprint) WHERE fingerprint IS NOT NULL; "
                                  "DROP INDEX executions_background_runs; CREATE INDEX executions_background ON "
                                  "executions (started_ms) WHERE source IN ('job', 'command', 'schedule'); "
                                  "CREATE INDEX traces_by_page ON traces (page_id) WHERE page_id IS NOT NULL;");
    }
    auto again = open_monitor_db(temp.path());
    ASSERT_TRUE(again) << again.error().text();
    auto found = store::store_call_blocking(again->handle, [](Connection& conn) {
        return exception_occurrences(conn, "shop", "fp-1", 0);
    });
    ASSERT_TRUE(found) << found.error().text();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().sample, "job-1");
    auto listed = store::store_call_blocking(again->handle, [](Connection& conn) {
        return list_executions(conn, ExecutionSource::job, std::nullopt, 10);
    });
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().events.size(), 2u);
    store::close_store(again->handle);
    auto raw = store::testing::raw_open(file);
    // Equal lists prove both halves: each index dropped above is back, and each one added above is
    // gone. A leftover would cost every later write without serving a read.
    EXPECT_EQ(index_names(raw), made);
    EXPECT_EQ(store::testing::value_of<std::int64_t>(raw, "PRAGMA user_version"), 1);
    auto plan = raw.prepare("EXPLAIN QUERY PLAN SELECT execution FROM events WHERE kind = 'exception' AND fingerprint = 'fp-1'");
    ASSERT_TRUE(plan);
    std::string steps;
    // Each row of EXPLAIN QUERY PLAN has its readable text in column 3. A step that succeeds with
    // false means that no row is left, which is why the value is tested apart from the result
    // itself.
    while (auto row = plan->step()) {
        if (!*row) break;
        steps += plan->get<std::string>(3).value_or("") + ";";
    }
    EXPECT_NE(steps.find("events_exceptions"), std::string::npos) << steps;
}

// Traces of PHP requests, each with its execution and some queries, as a busy proxy saves them.
std::vector<HistoryItem> request_items(std::uint64_t first, std::size_t count) {
    // Answers ids `first` to `first + count - 1`. Start times grow with the id, so the oldest
    // trace is the one with the lowest id, and the cap tests can tell by ids what was dropped.
    // Each body has 3,000 bytes, below inline_body_limit, so it is stored in the database and its
    // size shows in the pages instead of in monitor-blobs.
    std::vector<HistoryItem> items;
    for (std::uint64_t id = first; id < first + count; ++id) {
        auto trace = std::make_shared<TraceDetail>();
        trace->id = id;
        trace->site = "shop";
        trace->started_ms = 1'000'000 + static_cast<std::int64_t>(id);
        trace->method = "GET";
        trace->path = "/products/" + std::to_string(id);
        trace->route = "/products/{id}";
        trace->status = 200;
        trace->kind = "page";
        trace->response_body = {std::make_shared<const std::string>(3000, 'p'), 3000, false};
        ExecutionDetail run;
        run.id = "run-" + std::to_string(id);
        run.trace = id;
        run.site = "shop";
        run.name = "GET /products/{id}";
        run.started_ms = trace->started_ms;
        for (int i = 0; i < 10; ++i) {
            ExecutionEvent query;
            query.kind = "query";
            query.name = "select * from products where id = ?";
            run.events.push_back(query);
        }
        // The run has to be in place before the trace goes into the item, as the trace is moved
        // from on the next line.
        trace->executions.push_back(std::move(run));
        items.push_back({std::move(trace), std::nullopt});
    }
    return items;
}

// The writer task saves a full batch at once rather than after its wait, and what is left once
// the queue closes; the wait is an hour, so only a full batch or the close can make it save.
TEST_F(MonitorHistory, WriterSavesFullBatchesAtOnceAndTheRestOnClose) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().text();
    auto state = make_monitor_state(opened->handle);
    state->times.writer_wait = std::chrono::hours(1);
    // A failed read counts as -1, which matches no expected number: the waiting loop goes on to
    // its deadline and the comparison after it fails.
    auto count = [&] {
        return store::store_call_blocking(opened->handle, [](Connection& conn) -> store::StoreResult<std::int64_t> {
            auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM traces");
            if (!n) return store::store_fail(n.error());
            return *n;
        }).value_or(-1);
    };
    boost::asio::io_context io;
    // The byte cap handed to the writer is 1 GiB, far above what 1,200 small traces take, so no
    // row is dropped and the counts below depend on the batching alone.
    boost::asio::co_spawn(io, write_history(state, [] { return std::uint64_t{1} << 30; }), boost::asio::detached);
    std::thread writer([&] { io.run(); });
    // Of the 1,200 traces, 1,000 are saved while the queue is open. The other 200 don't fill a
    // batch and stay queued until the close, since the wait of an hour can't run out during the
    // test.
    queue_for_history(*state, request_items(1, 1200));
    // The deadline turns a writer that doesn't save into a failed comparison instead of a test
    // that hangs.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count() < 1000 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count(), 1000);
    {
        // The flag is set under the queue's lock, like its other shared state, and the writer is
        // woken afterwards. Without the wake it could sit out its hour and the join below would
        // wait with it.
        std::lock_guard lock(state->history_queue->lock);
        state->history_queue->closed = true;
    }
    state->history_queue->ready.notify_one();
    writer.join();  // the task ends once the closed queue is empty
    EXPECT_EQ(count(), 1200);
    EXPECT_EQ(state->history_queue->dropped.load(), 0u);
    store::close_store(opened->handle);
}

// Requests and background runs come newest first across both, from their own site and before
// the bound; what SQLite rules out before a row comes back is only what the filter would refuse.
TEST_F(MonitorHistory, CanonicalLinesMergeRequestsAndRunsNewestFirst) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().text();
    std::vector<HistoryItem> items;
    // Traces 1 to 6 start at 10 to 60, the even ones on shop and the odd ones on blog, and number
    // 4 is the one with status 500. The job at 35 falls between traces 3 and 4, so an answer that
    // listed requests and runs one after the other would show the wrong order.
    for (std::uint64_t id = 1; id <= 6; ++id) {
        TraceDetail t;
        t.id = id;
        t.site = id % 2 == 0 ? "shop" : "blog";
        t.started_ms = static_cast<std::int64_t>(id) * 10;
        t.kind = "page";
        t.status = id == 4 ? 500 : 200;
        // The line keeps a tenth of a millisecond: 1.0, 2.1, 3.1, 4.2, 5.2 and 6.2.
        t.duration_ms = static_cast<double>(id) * 1.04;
        // The line's duration is rounded apart from the column's, and the duration cases need that
        // gap. Trace 4 has 4.16 in its column and 4.2 in its line, so ms>=4.2 must take it; trace
        // 3 has 3.12 and 3.1, so ms<=3.1 must take it too. A test on the bare column would lose
        // both.
        t.fields = {{"n", id}, {"http.status", t.status}, {"at", t.started_ms}, {"duration_ms", std::round(t.duration_ms * 10) / 10}};
        // The name app.user stands inside the value of another field here. A search of the stored
        // text finds it, yet the line has no such field, so the condition on app.user must refuse
        // the trace.
        if (id == 5) t.fields["app.data"] = {{"app.user", 1}};
        items.push_back({std::make_shared<const TraceDetail>(t), std::nullopt});
    }
    ExecutionDetail job;
    job.id = "job-1";
    job.site = "shop";
    job.source = ExecutionSource::job;
    job.started_ms = 35;
    // The run's status is a text while the traces' is a number, so status>=500 has to compare both
    // forms.
    job.fields = {{"n", "job"}, {"http.status", "500"}, {"app.user", 7}};
    items.push_back({nullptr, DoneExecution{job, std::nullopt}});
    const auto dir = opened->handle.dir();
    auto saved = store::store_call_blocking(opened->handle, [&](Connection& conn) { return save_history_batch(conn, dir, items); });
    ASSERT_TRUE(saved) << saved.error().text();
    {
        auto raw = store::testing::raw_open(dir / "monitor.db");
        // Only the JSON of trace 2 is broken; its columns still hold shop, 20 and 200. The row
        // keeps its place in the order and comes back as a line without fields. That is why
        // status!=200 takes it although its column says 200, and why at<=35 leaves it out although
        // it started at 20.
        store::testing::exec(raw, "UPDATE traces SET fields = 'not json' WHERE id = 2");
    }

    // Each case gives the lines in the exact order expected. The time bound is exclusive: before
    // 40 on shop, trace 4 at exactly 40 is out, which leaves the job at 35 and the broken trace 2.
    // The limit of 3 ends with trace 4, so the newest lines are the ones kept.
    struct Case {
        const char* name;
        std::optional<std::string> site;
        std::optional<std::int64_t> before;
        std::size_t limit;
        const char* filter;
        std::vector<std::string> lines;  // each line's "n"; "-" for one that didn't parse
    } cases[] = {
        {"everything", std::nullopt, std::nullopt, 10, "", {"6", "5", "4", "job", "3", "-", "1"}},
        {"a limit", std::nullopt, std::nullopt, 3, "", {"6", "5", "4"}},
        {"one site, before a time", "shop", 40, 10, "", {"job", "-"}},
        // A request's status is its column; a run's is a text in its line.
        {"a status", std::nullopt, std::nullopt, 10, "status>=500", {"4", "job"}},
        {"a status on one site", "blog", std::nullopt, 10, "status>=500", {}},
        {"a status's digits", std::nullopt, std::nullopt, 10, "status~50", {"4", "job"}},
        // A line without the field holds for != only.
        {"not a status", std::nullopt, std::nullopt, 10, "status!=200", {"4", "job", "-"}},
        {"a time", std::nullopt, std::nullopt, 10, "at<=35", {"job", "3", "1"}},
        // Judged on the line's duration, not the column's finer one.
        {"a duration at least", std::nullopt, std::nullopt, 10, "ms>=4.2", {"6", "5", "4"}},
        {"a duration at most", std::nullopt, std::nullopt, 10, "ms<=3.1", {"3", "1"}},
        {"a duration", std::nullopt, std::nullopt, 10, "ms=3.1", {"3"}},
        // Named inside a value is not a field of the line: the row comes back and its fields refuse it.
        {"a field only some lines have", std::nullopt, std::nullopt, 10, "app.user>0", {"job"}},
        {"a field with a whole-line search", std::nullopt, std::nullopt, 10, "app.user~7 job", {"job"}},
        {"a field no line has", std::nullopt, std::nullopt, 10, "db.n_plus_one>0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty filter text parses to no conditions, and then the scan takes every line within
        // the site, time and limit.
        auto conditions = parse_canonical_filter(c.filter);
        ASSERT_TRUE(conditions) << conditions.error();
        auto read = store::store_call_blocking(opened->handle, [&](Connection& conn) {
            return scan_canonical_lines(conn, c.site, c.before, c.limit, *conditions);
        });
        ASSERT_TRUE(read) << read.error().text();
        std::vector<std::string> got;
        for (const auto& line : *read) {
            // Traces have a number in n and the job a text. A text is taken as it is, because dump
            // would put quotes around it.
            auto n = line.find("n");
            got.push_back(n == line.end() ? "-" : n->second.is_string() ? n->second.get<std::string>() : n->second.dump());
        }
        EXPECT_EQ(got, c.lines);
    }
    store::close_store(opened->handle);
}

// The screens' reads of a full history go along an index in the order they answer, never through
// a sort of every row they could see.
TEST_F(MonitorHistory, TheScreensReadsFollowTheirIndexes) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened);
    store::close_store(opened->handle);
    auto raw = store::testing::raw_open(temp.path() / "db" / "monitor.db");
    // `index` is the name the plan has to mention. The statements repeat the shape of the screens'
    // reads, including the "?1 IS NULL OR" style of optional bounds, because the planner picks an
    // index by the form of the conditions. A read whose form changes needs its case changed with
    // it.
    struct Case {
        const char* sql;
        const char* index;
    } cases[] = {
        {"SELECT id FROM traces WHERE site = 'shop' ORDER BY id DESC LIMIT 50", "traces_by_site_id"},
        {"SELECT id FROM traces WHERE n_plus_one > 0 AND started_ms >= 5 ORDER BY started_ms DESC LIMIT 10",
         "traces_n_plus_one"},
        {"SELECT id FROM executions WHERE (source = 'job' OR source = 'command' OR source = 'schedule') AND "
         "status = 'failed' AND started_ms >= 5 ORDER BY started_ms DESC LIMIT 10",
         "executions_background_runs"},
        {"SELECT fields FROM executions WHERE (source = 'job' OR source = 'command' OR source = 'schedule') AND "
         "?1 IS NULL AND (?2 IS NULL OR started_ms < ?2) ORDER BY started_ms DESC",
         "executions_background_runs"},
        {"SELECT fields FROM traces WHERE site = ?1 AND (?2 IS NULL OR started_ms < ?2) ORDER BY started_ms DESC",
         "traces_by_site"},
        {"SELECT fields FROM traces WHERE ?1 IS NULL AND (?2 IS NULL OR started_ms < ?2) AND duration_ms > 5000 "
         "ORDER BY started_ms DESC",
         "traces_by_time_duration"},
    };
    for (const auto& c : cases) {
        // The statement is only explained, so the tables can stay empty and the parameters
        // unbound.
        auto plan = raw.prepare(std::string("EXPLAIN QUERY PLAN ") + c.sql);
        ASSERT_TRUE(plan) << c.sql;
        std::string steps;
        while (auto row = plan->step()) {
            if (!*row) break;
            steps += plan->get<std::string>(3).value_or("") + ";";
        }
        EXPECT_NE(steps.find(c.index), std::string::npos) << c.sql << "\n" << steps;
        // SQLite reports a sort as a temporary B-tree in the plan. Naming the right index is not
        // enough: a plan may use it to find rows and still sort them all before the LIMIT applies.
        EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << c.sql << "\n" << steps;
    }
}

// The cap holds as rows are written, whether the drop has its own transaction or the batch's: the
// file stays near it however much comes, the newest requests stay, and no request's execution
// outlives its trace.
TEST_F(MonitorHistory, TheByteCapHoldsAsBatchesAreSaved) {
    using Save = std::function<store::StoreResult<std::uint64_t>(Connection&, const fs::path&,
                                                                 const std::vector<HistoryItem>&, std::uint64_t)>;
    // Both ways have the same signature and must pass the same checks. The first commits the batch
    // and then drops in a transaction of its own, so it has to hand on a failed save itself; the
    // second is the function under test, taken as it is.
    const std::vector<std::pair<std::string, Save>> ways{
        {"then dropped", [](Connection& conn, const fs::path& dir, const std::vector<HistoryItem>& items,
                            std::uint64_t cap) -> store::StoreResult<std::uint64_t> {
             if (auto s = save_history_batch(conn, dir, items); !s) return store::store_fail(std::move(s.error()));
             return enforce_history_cap(conn, dir, cap);
         }},
        {"dropped in its transaction", save_history_batch_within_cap},
    };
    for (const auto& [way, save] : ways) {
        SCOPED_TRACE(way);
        const auto home = temp.path() / way;
        auto opened = open_monitor_db(home);
        ASSERT_TRUE(opened) << opened.error().text();
        const auto dir = opened->handle.dir();
        // Thirty rounds of 100 traces bring 9,000,000 bytes of bodies alone, more than twice the 4
        // MiB cap, so rows have to be dropped on the way. The drop goes down to seven eighths, 3.5
        // MiB, which leaves half a MiB for the next batch.
        constexpr std::uint64_t cap = 4 * 1024 * 1024;
        constexpr std::size_t batch = 100;
        std::uint64_t dropped = 0;
        std::uint64_t next = 1;
        for (int round = 0; round < 30; ++round, next += batch) {
            const auto items = request_items(next, batch);
            auto saved = store::store_call_blocking(opened->handle, [&](Connection& conn) { return save(conn, dir, items, cap); });
            ASSERT_TRUE(saved) << saved.error().text();
            dropped += *saved;
            // The use is measured after every round and not just at the end, so a cap that is
            // passed for a while and caught up later fails as well.
            auto used = store::store_call_blocking(opened->handle, [](Connection& conn) { return history_bytes(conn); });
            ASSERT_TRUE(used);
            EXPECT_LE(*used, cap) << "round " << round;
        }
        EXPECT_GT(dropped, 0u);
        store::close_store(opened->handle);
        auto raw = store::testing::raw_open(home / "db" / "monitor.db");
        using store::testing::value_of;
        // This is the size of the whole file with its free pages, while history_bytes above counts
        // the used ones. Both have to stay under the cap.
        EXPECT_LE(value_of<std::int64_t>(raw, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()"),
                  static_cast<std::int64_t>(cap));
        // `next` already points past the last batch, at 3001, so the newest trace is 3000. It must
        // still be there while trace 1, the oldest, must be gone.
        EXPECT_EQ(value_of<std::int64_t>(raw, "SELECT max(id) FROM traces"), static_cast<std::int64_t>(next - 1));
        EXPECT_EQ(value_of<std::int64_t>(raw, "SELECT count(*) FROM traces WHERE id = 1"), 0);
        // These items hold requests alone, so each execution was saved with a trace. A null here
        // would be an execution whose trace was dropped without it. The next two checks look for
        // events and exchanges left behind in the same way.
        EXPECT_EQ(value_of<std::int64_t>(raw, "SELECT count(*) FROM executions WHERE trace IS NULL"), 0);
        EXPECT_EQ(value_of<std::int64_t>(raw, "SELECT count(*) FROM events WHERE execution NOT IN (SELECT id FROM executions)"), 0);
        EXPECT_EQ(value_of<std::int64_t>(raw, "SELECT count(*) FROM trace_http WHERE trace NOT IN (SELECT id FROM traces)"), 0);
    }
}

// The pages a drop frees stay for the next batches, but no more than the cap leaves room for: a
// lowered cap takes the file down with it.
TEST_F(MonitorHistory, ALoweredCapTakesTheFileDown) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().text();
    const auto dir = opened->handle.dir();
    // Counts free pages too. Used pages fall as soon as rows are deleted, but this number falls
    // only when pages are really given back to the file system.
    auto file_bytes = [&] {
        return store::store_call_blocking(opened->handle, [](Connection& conn) -> store::StoreResult<std::int64_t> {
            auto bytes = conn.query_value<std::int64_t>(
                "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
            if (!bytes) return store::store_fail(bytes.error());
            return *bytes;
        });
    };
    std::uint64_t next = 1;
    // Saves 100 new traces and then applies the cap, so the file may grow a little before the
    // drop. `next` moves on at each call, which keeps the ids new and the start times rising.
    auto save = [&](std::uint64_t cap) {
        const auto items = request_items(next, 100);
        next += 100;
        return store::store_call_blocking(opened->handle, [&](Connection& conn) -> store::StoreResult<std::uint64_t> {
            if (auto s = save_history_batch(conn, dir, items); !s) return store::store_fail(std::move(s.error()));
            return enforce_history_cap(conn, dir, cap);
        });
    };
    // Under 64 MiB these 3,000 traces all fit, so the file grows without a drop before the cap is
    // lowered.
    for (int round = 0; round < 30; ++round) ASSERT_TRUE(save(64 * 1024 * 1024));
    const auto full = file_bytes();
    ASSERT_TRUE(full);
    constexpr std::uint64_t lowered = 1024 * 1024;
    // The file must start at more than twice the lowered cap, or the shrinking below would prove
    // little.
    ASSERT_GT(*full, static_cast<std::int64_t>(2 * lowered));
    // A batch gives back at most 8 MiB.
    const auto rounds = static_cast<int>(*full / (8 * 1024 * 1024)) + 2;
    auto now = full;
    // The number of rounds follows from the size and the most one batch gives back: a file of 20
    // MiB would get 20 / 8 = 2, plus 2 more for the remainder and for what the rounds themselves
    // write. The loop ends early once the file fits.
    for (int round = 0; round < rounds && *now > static_cast<std::int64_t>(lowered); ++round) {
        auto dropped = save(lowered);
        ASSERT_TRUE(dropped) << dropped.error().text();
        now = file_bytes();
        ASSERT_TRUE(now);
    }
    EXPECT_LE(*now, static_cast<std::int64_t>(lowered)) << "from " << *full;
    // And once there, the next batches reuse what their drops free.
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(save(lowered));
        now = file_bytes();
        ASSERT_TRUE(now);
        // A quarter above the cap is allowed, 1.25 MiB in all, because each batch is written
        // before its drop makes room. A file that didn't reuse its freed pages would climb past
        // this within a few rounds.
        EXPECT_LE(*now, static_cast<std::int64_t>(lowered + lowered / 4)) << "round " << round;
    }
    store::close_store(opened->handle);
}

TEST_F(MonitorHistory, MovesADamagedFileAsideAndDropsUnnamedBodies) {
    const fs::path db = temp.path() / "db";
    fs::create_directories(db / "monitor-blobs");
    // The content is one letter repeated, without the header a SQLite file starts with, so it
    // can't be opened as a database.
    std::ofstream(db / "monitor.db") << std::string(4096, '\x5a');
    // The new database starts without rows, so no row can name this body file, and opening has to
    // remove it.
    std::ofstream(db / "monitor-blobs" / "leftover") << "x";
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_EQ(opened->notes.size(), 1u);
    EXPECT_NE(opened->notes[0].find("monitor.db.corrupt-"), std::string::npos) << opened->notes[0];
    store::close_store(opened->handle);
    int aside = 0;
    // Each match adds 1. The damaged file had no side files next to it, so exactly one entry with
    // this prefix is expected.
    for (const auto& entry : fs::directory_iterator(db)) aside += entry.path().filename().string().starts_with("monitor.db.corrupt-");
    EXPECT_EQ(aside, 1);
    EXPECT_FALSE(fs::exists(db / "monitor-blobs" / "leftover"));
}

// Past its byte cap the queue drops what comes and counts it, as it does past its item cap.
TEST_F(MonitorHistory, TheQueueIsBoundedByBytes) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened);
    // No writer task runs for this state, so what is queued stays there until the test takes it.
    MonitorState state(token, opened->handle);
    auto& queue = *state.history_queue;
    // Each job holds more than 1 MiB of text, so the queue can take at most its capacity in MiB
    // and at least eight jobs are refused. With a capacity of 16 MiB, for example, 24 would be
    // sent.
    const std::size_t sent = HistoryQueue::byte_capacity / (1024 * 1024) + 8;
    for (std::size_t i = 0; i < sent; ++i) {
        auto b = job_batch(0, true);
        // Each job needs an id of its own. With the fixed one from job_batch they would all pass
        // for the same execution.
        b.execution.id = "job-" + std::to_string(i);
        ExecutionEvent event;
        event.kind = "log";
        event.name = std::string(1024 * 1024, 'x');
        b.events.push_back(event);
        ingest_batch(state, b);
    }
    {
        std::lock_guard lock(queue.lock);
        EXPECT_LE(queue.bytes, HistoryQueue::byte_capacity);
        EXPECT_GT(queue.dropped.load(), 0u);
        // Each job is either in the queue or counted as dropped, so none disappears without a
        // trace in the count.
        EXPECT_EQ(queue.items.size() + queue.dropped.load(), sent);
    }
    // The writer takes a part of the bound at a time, oldest first.
    const auto first = take_history_items(queue, sent);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().execution->detail.id, "job-0");
    std::size_t taken_bytes = 0;
    for (const auto& item : first) taken_bytes += item.bytes;
    EXPECT_LE(taken_bytes, HistoryQueue::byte_capacity / 4);
    while (!take_history_items(queue, sent).empty()) {
    }
    // Taking items has to give back their bytes exactly. Were some left over, the queue would
    // shrink with use and refuse items while empty; the job sent next shows that there is room
    // again.
    EXPECT_EQ(queue.bytes, 0u);
    const auto dropped = queue.dropped.load();
    ingest_batch(state, job_batch(1, true));
    EXPECT_EQ(take_history_items(queue, 10).size(), 1u);
    EXPECT_EQ(queue.dropped.load(), dropped);
    store::close_store(opened->handle);
}

TEST_F(MonitorHistory, KeepsAJobSentInThreeBatches) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened);
    MonitorState state(token, opened->handle);
    ingest_batch(state, job_batch(2, false));
    ingest_batch(state, job_batch(2, false));
    // Nothing may reach the history queue while the job is open. Only the batch with the end
    // completes it, and then it arrives as one item with 2 + 2 + 1 = 5 events.
    EXPECT_TRUE(take_history_items(*state.history_queue, 500).empty());
    ingest_batch(state, job_batch(1, true));
    auto items = take_history_items(*state.history_queue, 500);
    ASSERT_EQ(items.size(), 1u);
    const auto dir = opened->handle.dir();
    auto saved = store::store_call_blocking(opened->handle,
                                            [&](Connection& conn) { return save_history_batch(conn, dir, items); });
    ASSERT_TRUE(saved) << saved.error().text();
    auto listed = store::store_call_blocking(opened->handle, [](Connection& conn) {
        return list_executions(conn, ExecutionSource::job, std::nullopt, 100);
    });
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    const auto& job = listed->front();
    EXPECT_EQ(job.duration_ms, 1.5);
    EXPECT_EQ(job.status, "processed");
    EXPECT_EQ(job.events.size(), 5u);
    EXPECT_EQ(job.name, "SendMail");
    store::close_store(opened->handle);
}

TEST_F(MonitorHistory, SumsABatchsHitsOfOneHourIntoItsRow) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened);
    std::vector<HistoryItem> items;
    // Exactly the start of an hour, so the three traces at 1, 2 and 3 ms after it fall into the
    // same hour row.
    const std::int64_t at = 500 * 3'600'000;
    for (std::uint64_t id = 1; id <= 3; ++id) {
        TraceDetail t;
        t.id = id;
        t.site = "shop";
        t.kind = "api";
        t.method = "GET";
        t.route = "/a";
        t.status = id == 3 ? 503 : 200;
        t.started_ms = at + static_cast<std::int64_t>(id);
        t.duration_ms = 10.0 * static_cast<double>(id);
        items.push_back({std::make_shared<const TraceDetail>(t), std::nullopt});
    }
    // The third member marks this as a repeat. Left out, as in the other items, it stands for a
    // first save, and the trace is counted in its group.
    items.push_back({items[0].trace, std::nullopt, false});  // saved again: counted once
    const auto dir = opened->handle.dir();
    auto read = store::store_call_blocking(opened->handle, [&](Connection& conn) -> store::StoreResult<std::optional<MonitorGroup>> {
        if (auto saved = save_history_batch(conn, dir, items); !saved) return std::unexpected(saved.error());
        // Trace 2 goes in once more as a first save, in a batch of its own, so its hit is added to
        // the hour row that the batch before it wrote.
        if (auto again = save_history_batch(conn, dir, {items[1]}); !again) return std::unexpected(again.error());
        return read_monitor_group(conn, "shop", "route", "GET /a", at);
    });
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_TRUE(*read);
    const auto& g = **read;
    // Counted are traces 1, 2 and 3 and then 2 again, which makes 4. Their durations 10, 20, 30
    // and 20 average to 20, and the 503 of trace 3 is the one failure. The status slots run from
    // 2xx to 5xx, hence 3, 0, 0, 1.
    EXPECT_EQ(g.count, 4u);
    EXPECT_EQ(g.failed, 1u);
    EXPECT_EQ(g.max_ms, 30);
    EXPECT_DOUBLE_EQ(g.avg_ms, 20);
    EXPECT_EQ(g.first_ms, at + 1);
    EXPECT_EQ(g.last_ms, at + 3);
    ASSERT_EQ(g.hours.size(), 1u);
    EXPECT_EQ(g.hours[0].statuses, (std::array<std::uint64_t, 4>{3, 0, 0, 1}));
    // 10 ms sits in the bin just above 10, so with both 20s in the second bucket; 30 ms in the third.
    EXPECT_EQ(g.hours[0].buckets, (std::vector<std::uint64_t>{0, 3, 1, 0, 0, 0, 0, 0, 0}));
    store::close_store(opened->handle);
}

// A request's execution saved again, or sent again by an agent under an id that has a row, takes
// the place of its row with its events; neither fails the batch it came in.
TEST_F(MonitorHistory, AnExecutionSavedAgainReplacesItsRow) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened);
    // The execution id is the same whatever the trace id, so each save after the first meets a row
    // that already has it.
    auto trace_with = [](std::uint64_t id, int events) {
        TraceDetail t;
        t.id = id;
        t.site = "shop";
        t.kind = "page";
        t.method = "GET";
        t.route = "/";
        t.status = 200;
        t.started_ms = 1000 + static_cast<std::int64_t>(id);
        ExecutionDetail e;
        e.id = "0195f3a0c2d1e7a6b4c3";
        e.trace = id;
        e.site = "shop";
        e.name = "GET /";
        e.started_ms = t.started_ms;
        ExecutionEvent step;
        step.kind = "log";
        for (int i = 0; i < events; ++i) e.events.push_back(step);
        t.executions.push_back(std::move(e));
        return std::make_shared<const TraceDetail>(std::move(t));
    };
    const auto dir = opened->handle.dir();
    // The second step saves 2 events over 1 and expects 2, not 3: the old events go with the old
    // row. The third has two traces with the same execution id in one batch, and the later one
    // wins, so trace 3 with no events remains and the 3 events of trace 2 are gone.
    const struct {
        std::vector<HistoryItem> items;
        std::int64_t trace, events;
    } steps[] = {
        {{{trace_with(1, 1), std::nullopt}}, 1, 1},
        {{{trace_with(1, 2), std::nullopt, false}}, 1, 2},
        {{{trace_with(2, 3), std::nullopt}, {trace_with(3, 0), std::nullopt}}, 3, 0},
    };
    for (const auto& step : steps) {
        using Read = store::StoreResult<std::pair<std::int64_t, std::int64_t>>;
        auto read = store::store_call_blocking(opened->handle, [&](Connection& conn) -> Read {
            if (auto saved = save_history_batch(conn, dir, step.items); !saved) return std::unexpected(saved.error());
            // The queries name no id because the database should hold a single execution. The
            // count over all events therefore also catches events that a replaced row left behind.
            auto trace = conn.query_value<std::int64_t>("SELECT trace FROM executions");
            if (!trace) return store::store_fail(trace.error());
            auto events = conn.query_value<std::int64_t>("SELECT count(*) FROM events");
            if (!events) return store::store_fail(events.error());
            return std::pair{*trace, *events};
        });
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(read->first, step.trace);
        EXPECT_EQ(read->second, step.events);
    }
    store::close_store(opened->handle);
}

// An execution saved on its own (a page view's report, a request's late one) names its trace only
// while that trace has a row; with its trace it always does.
TEST_F(MonitorHistory, AnExecutionNamesItsTraceOnlyWhileTheTraceHasARow) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().text();
    const auto dir = opened->handle.dir();
    // The batch saves trace 1 with its run first and the two lone executions after it. When late-1
    // is written, its trace has a row from earlier in the same batch; trace 9 has none, so late-9
    // is kept without a trace instead of failing the batch.
    auto items = request_items(1, 1);
    const struct {
        const char* id;
        std::uint64_t trace;
        const char* named;
    } lone[] = {{"late-1", 1, "1"}, {"late-9", 9, "none"}};
    for (const auto& run : lone) {
        ExecutionDetail e;
        e.id = run.id;
        e.trace = run.trace;
        e.site = "shop";
        e.source = ExecutionSource::browser;
        e.name = "page view";
        e.started_ms = 2000;
        items.push_back({nullptr, DoneExecution{e, std::nullopt}});
    }
    auto saved = store::store_call_blocking(opened->handle, [&](Connection& conn) { return save_history_batch(conn, dir, items); });
    ASSERT_TRUE(saved) << saved.error().text();
    store::close_store(opened->handle);
    auto raw = store::testing::raw_open(dir / "monitor.db");
    using store::testing::value_of;
    auto named = [&](std::string_view id) {
        // The number is turned into text and a null into 'none', so one string read serves both
        // outcomes.
        return value_of<std::string>(
            raw, fmt::format("SELECT coalesce(CAST(trace AS TEXT), 'none') FROM executions WHERE id = '{}'", id));
    };
    EXPECT_EQ(named("run-1"), "1");
    for (const auto& run : lone) EXPECT_EQ(named(run.id), run.named) << run.id;
}

// Request ids start again with a new daemon: a first save of an id the history holds replaces
// that trace and its exchange, and its executions go to the new trace only.
TEST_F(MonitorHistory, AFirstSaveOfAKnownIdReplacesTheOldTrace) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened);
    const auto dir = opened->handle.dir();
    // The trace id stays 7 while path, body and execution id differ, so what is read back shows
    // which of the two saves it came from.
    auto trace = [](std::string path, std::string body, std::string run) {
        TraceDetail t;
        t.id = 7;
        t.site = "shop";
        t.kind = "page";
        t.method = "GET";
        t.path = t.route = std::move(path);
        t.status = 200;
        t.started_ms = 1000;
        t.response_body = {std::make_shared<const std::string>(body), body.size(), false};
        ExecutionDetail e;
        e.id = std::move(run);
        e.trace = 7;
        e.site = "shop";
        e.name = "GET " + t.path;
        e.started_ms = 1000;
        t.executions.push_back(std::move(e));
        return std::make_shared<const TraceDetail>(std::move(t));
    };
    // Each trace has its own batch, and both count as first saves. This is the case of a new
    // daemon that reuses an id, not of a trace saved again.
    for (const auto& saved : {trace("/old", "before", "run-old"), trace("/new", "after", "run-new")}) {
        std::vector<HistoryItem> items{{saved, std::nullopt}};
        auto s = store::store_call_blocking(opened->handle,
                                            [&](Connection& conn) { return save_history_batch(conn, dir, items); });
        ASSERT_TRUE(s) << s.error().text();
    }
    auto loaded = store::store_call_blocking(opened->handle, [&](Connection& conn) { return load_trace(conn, dir, 7); });
    ASSERT_TRUE(loaded) << loaded.error().text();
    ASSERT_TRUE(*loaded);
    EXPECT_EQ((*loaded)->path, "/new");
    ASSERT_TRUE((*loaded)->response_body.text);
    EXPECT_EQ(*(*loaded)->response_body.text, "after");
    ASSERT_EQ((*loaded)->executions.size(), 1u);
    EXPECT_EQ((*loaded)->executions.front().id, "run-new");
    store::close_store(opened->handle);
    auto raw = store::testing::raw_open(temp.path() / "db" / "monitor.db");
    // One trace and one exchange remain. The third number is run-old: its trace was replaced, so
    // it stays in the history as an execution that names no trace, and load_trace above doesn't
    // list it.
    EXPECT_EQ(store::testing::value_of<std::string>(
                  raw, "SELECT (SELECT count(*) FROM traces) || ' ' || (SELECT count(*) FROM trace_http) || ' ' || "
                       "(SELECT count(*) FROM executions WHERE trace IS NULL)"),
              "1 1 1");
}

// The rows of one batch share their statements: nothing one row bound may show in the next.
// The traces of a big page answered again share one text: each names its body's file, and one
// saved after that file went (the history cleared between them) writes it again.
TEST_F(MonitorHistory, ABigBodyTwoTracesShareIsInTheFileEachNames) {
    const fs::path dir = temp.path() / "db";
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().text();
    // One byte over the limit, the smallest body that goes to a file. The traces share the pointer
    // and not just equal text, so the writer sees the very same string each time.
    const auto page = std::make_shared<const std::string>(inline_body_limit + 1, 'p');
    auto trace = [&](std::uint64_t id) {
        TraceDetail t;
        t.id = id;
        t.site = "shop";
        t.kind = "page";
        t.method = "GET";
        t.path = t.route = "/";
        t.status = 200;
        t.started_ms = 1000 + static_cast<std::int64_t>(id);
        t.response_body = {page, page->size(), false};
        return std::make_shared<const TraceDetail>(std::move(t));
    };
    auto run = [&](auto work) {
        auto done = store::store_call_blocking(opened->handle, std::move(work));
        EXPECT_TRUE(done) << done.error().text();
    };
    auto save = [&](std::uint64_t id) {
        // The items are built and captured by value here, so the work owns them when it runs on
        // the database thread.
        run([&, items = std::vector<HistoryItem>{{trace(id), std::nullopt}}](Connection& conn) {
            return save_history_batch(conn, dir, items);
        });
    };
    // A failed read, a trace without a row and a body without text all give an empty optional, so
    // each fails the comparison instead of being dereferenced.
    auto body_of = [&](std::uint64_t id) -> std::optional<std::string> {
        auto loaded = store::store_call_blocking(opened->handle, [&](Connection& conn) { return load_trace(conn, dir, id); });
        if (!loaded || !*loaded || !(*loaded)->response_body.text) return std::nullopt;
        return *(*loaded)->response_body.text;
    };
    save(1);
    save(2);
    EXPECT_EQ(body_of(1), *page);
    EXPECT_EQ(body_of(2), *page);
    // Both traces belong to shop, so clearing the site leaves no row that names the file, and it
    // must go from monitor-blobs too.
    run([&](Connection& conn) { return clear_monitor_history(conn, dir, std::string("shop")); });
    EXPECT_TRUE(fs::is_empty(dir / "monitor-blobs"));
    save(3);
    // Had the writer remembered the page as already stored, trace 3 would name a file that the
    // clearing removed and no body would come back.
    EXPECT_EQ(body_of(3), *page);
    store::close_store(opened->handle);
}

TEST_F(MonitorHistory, RowsOfOneBatchKeepOnlyTheirOwnMembers) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened);
    const auto dir = opened->handle.dir();
    auto trace = [](std::uint64_t id, std::string method, std::string path, std::uint16_t status) {
        TraceDetail t;
        t.id = id;
        t.site = "shop";
        t.kind = "page";
        t.method = method;
        t.path = t.route = path;
        t.status = status;
        t.started_ms = 1000;
        ExecutionDetail e;
        e.id = fmt::format("run-{}", id);
        e.trace = id;
        e.site = "shop";
        e.name = method + " " + path;
        e.started_ms = 1000;
        t.executions.push_back(std::move(e));
        return t;
    };
    // The first trace fills the optional members and the second leaves them empty. This order is
    // what the test needs: a value still bound from the first row would show up in the second,
    // while the other way round nothing could leak.
    TraceDetail full = trace(1, "POST", "/orders", 201);
    full.client_ip = "10.0.0.2";
    full.page_id = 41;
    full.request_headers = {{"content-type", "application/json"}};
    full.request_body = {std::make_shared<const std::string>("{\"n\":1}"), 7, false};
    full.response_body = {std::make_shared<const std::string>("created"), 7, true};
    auto& run = full.executions.front();
    run.duration_ms = 3.5;
    run.status = "ok";
    run.memory_kb = 2048;
    run.framework = "laravel";
    ExecutionEvent query;
    query.kind = "query";
    query.name = "select 1";
    query.duration_us = 120;
    query.file = "app/Order.php";
    query.line = 12;
    run.events = {query, query};
    TraceDetail bare = trace(2, "GET", "/", 200);
    ExecutionEvent log;
    log.kind = "log";
    log.name = "hello";
    bare.executions.front().events = {log};
    std::vector<HistoryItem> items{{std::make_shared<const TraceDetail>(full), std::nullopt},
                                   {std::make_shared<const TraceDetail>(bare), std::nullopt}};
    auto s = store::store_call_blocking(opened->handle, [&](Connection& conn) { return save_history_batch(conn, dir, items); });
    ASSERT_TRUE(s) << s.error().text();
    // The lambda returns a value, and gtest's ASSERT macros work only in functions that return
    // void. A failed load is therefore reported with EXPECT and an empty trace handed back.
    auto load = [&](std::uint64_t id) {
        auto loaded = store::store_call_blocking(opened->handle, [&](Connection& conn) { return load_trace(conn, dir, id); });
        EXPECT_TRUE(loaded && *loaded);
        return loaded && *loaded ? **loaded : TraceDetail{};
    };
    const auto first = load(1);
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.client_ip, "10.0.0.2");
    EXPECT_EQ(first.page_id, std::optional<std::uint64_t>(41));
    EXPECT_EQ(first.request_headers.size(), 1u);
    ASSERT_TRUE(first.request_body.text && first.response_body.text);
    EXPECT_EQ(*first.request_body.text, "{\"n\":1}");
    EXPECT_EQ(*first.response_body.text, "created");
    EXPECT_TRUE(first.response_body.truncated);
    ASSERT_EQ(first.executions.size(), 1u);
    EXPECT_EQ(first.executions[0].memory_kb, std::optional<std::int64_t>(2048));
    EXPECT_EQ(first.executions[0].framework, std::optional<std::string>("laravel"));
    ASSERT_EQ(first.executions[0].events.size(), 2u);
    EXPECT_EQ(first.executions[0].events[1].line, std::optional<std::uint32_t>(12));
    const auto second = load(2);
    // Each member left unset has to read back as empty, in the trace, its exchange, its execution
    // and its event, as these are written with statements of their own.
    EXPECT_EQ(second.method, "GET");
    EXPECT_EQ(second.client_ip, "");
    EXPECT_FALSE(second.page_id);
    EXPECT_TRUE(second.request_headers.empty());
    EXPECT_FALSE(second.request_body.text);
    EXPECT_FALSE(second.response_body.text);
    EXPECT_FALSE(second.response_body.truncated);
    ASSERT_EQ(second.executions.size(), 1u);
    EXPECT_FALSE(second.executions[0].memory_kb);
    EXPECT_FALSE(second.executions[0].framework);
    EXPECT_FALSE(second.executions[0].duration_ms);
    ASSERT_EQ(second.executions[0].events.size(), 1u);
    EXPECT_EQ(second.executions[0].events[0].name, std::optional<std::string>("hello"));
    EXPECT_FALSE(second.executions[0].events[0].file);
    EXPECT_FALSE(second.executions[0].events[0].line);
    EXPECT_FALSE(second.executions[0].events[0].duration_us);
}

TEST_F(MonitorHistory, KeepsHeadersAndFieldsAsTheJsonWriterWritesThem) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened);
    // The first four pairs are valid UTF-8 and form the first case by themselves. The fifth has
    // bytes that can't occur in UTF-8, which forces replacement in the text, and the last has an
    // empty name and value.
    const HeaderPairs headers = {
        {"x-plain", "text/html; charset=utf-8"},
        {"x-marks", "say \"hi\" \\ / back"},
        {"x-controls", std::string("tab\there\nline\x01\x1f\x7f end")},
        {"x-unicode", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"x-invalid", "bad \xff\xfe byte"},
        {"", ""},
    };
    struct Case {
        const char* name;
        HeaderPairs headers;
    };
    const Case cases[] = {
        {"valid text", {headers.begin(), headers.begin() + 4}},
        {"an invalid byte", headers},
        {"none", {}},
    };
    const auto dir = opened->handle.dir();
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceDetail t;
        t.id = ++id;
        t.site = "shop";
        t.kind = "api";
        t.request_headers = c.headers;
        t.response_headers = c.headers;
        for (const auto& [name, value] : c.headers) t.fields[name] = value;
        t.fields["n"] = 1.5;
        // Doubles the writer puts in forms of its own: whole, tiny, huge, negative zero, not a number.
        int nth = 0;
        // The values become d0 to d8. The expected text comes from nlohmann's dump, so each form
        // has to match to the character: 10.0 keeps its fraction, negative zero its sign, and
        // not-a-number becomes null.
        for (double d : {10.0, 0.1 + 0.2, 1e-7, 1e15, 1e16, 1e300, -0.0, -2.5e-5, std::nan("")})
            t.fields["d" + std::to_string(nth++)] = d;
        t.fields["whole"] = -42;
        t.fields["large"] = std::numeric_limits<std::uint64_t>::max();
        t.fields["yes"] = true;
        t.fields["none"] = nullptr;
        t.fields["nested"] = nlohmann::json{{"a", {1, "\x01"}}};
        // Only the case with all six headers gets this, a field whose name and not just its value
        // has an invalid byte.
        if (c.headers.size() > 4) t.fields["name \xff"] = 1;
        std::vector<HistoryItem> items{{std::make_shared<const TraceDetail>(t), std::nullopt}};
        auto read = store::store_call_blocking(opened->handle, [&](Connection& conn) -> store::StoreResult<std::optional<TraceDetail>> {
            if (auto saved = save_history_batch(conn, dir, items); !saved) return std::unexpected(saved.error());
            return load_trace(conn, dir, t.id);
        });
        ASSERT_TRUE(read) << read.error().text();
        ASSERT_TRUE(*read);
        auto expected = nlohmann::json::array();
        for (const auto& [name, value] : c.headers) expected.push_back({name, value});
        // The arguments ask for compact text that keeps non-ASCII characters as they are and puts
        // the Unicode replacement character where bytes are invalid. Without the replace handler,
        // dump would throw on the fifth header.
        const auto text = expected.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto raw = store::testing::raw_open(temp.path() / "db" / "monitor.db");
        EXPECT_EQ(store::testing::value_of<std::string>(
                      raw, "SELECT request_headers FROM trace_http WHERE trace = " + std::to_string(t.id)),
                  text);
        EXPECT_EQ(store::testing::value_of<std::string>(
                      raw, "SELECT fields FROM traces WHERE id = " + std::to_string(t.id)),
                  nlohmann::json(t.fields).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        // The headers expected back are parsed from the written text and not taken from the case,
        // because replaced bytes can't be restored. For valid text the two are the same.
        HeaderPairs back;
        for (const auto& pair : nlohmann::json::parse(text)) back.emplace_back(pair[0], pair[1]);
        EXPECT_EQ((*read)->request_headers, back);
        EXPECT_EQ((*read)->response_headers, back);
    }
    store::close_store(opened->handle);
}

// All values are equal, so any percentile of the sketch lies close to `ms`. The encoded text is
// copied to bytes to be bound as a blob.
std::vector<std::uint8_t> sketch_of(int values, double ms) {
    LatencySketch s;
    for (int i = 0; i < values; ++i) sketch_add(s, ms);
    const auto text = encode_sketch(s);
    return {text.begin(), text.end()};
}

TEST_F(MonitorHistory, ReadsGroupsAndFindsRoutesThatGotSlower) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened);
    const std::int64_t hour = 3'600'000;
    // The time is two minutes into hour 1000, so `current` is 3,600,000,000, the start of an hour
    // that has only begun. Hour rows are keyed by such starts.
    const std::int64_t now = 1'000 * hour + 120'000;
    const std::int64_t current = now - now % hour;
    auto read = store::store_call_blocking(opened->handle, [&](Connection& conn) -> store::StoreResult<MonitorOverview> {
        // Writes the rows directly, so a test can have counts and sketches that no saved trace
        // would give. The group insert ignores a key that exists, since the same route gets
        // several hours. Every hour row has one failure, whatever its count.
        auto add = [&](const std::string& key, std::int64_t at, std::int64_t count, std::optional<std::vector<std::uint8_t>> sketch) {
            auto g = conn.execute("INSERT OR IGNORE INTO groups (site, kind, key, label, first_ms, last_ms) VALUES ('shop', 'route', ?1, ?1, ?2, ?2)", key, at);
            auto h = conn.execute("INSERT INTO group_hours (site, kind, key, hour_ms, count, failed, total_ms, max_ms, sketch, s2xx, s5xx) VALUES ('shop', 'route', ?1, ?2, ?3, 1, ?4, 1000, ?5, ?3, 1)",
                                  key, at, count, static_cast<double>(count) * 100, sketch);
            EXPECT_TRUE(g && h);
        };
        add("GET /slower", current, 5, sketch_of(5, 1000));
        add("GET /slower", current - 3 * 24 * hour, 20, sketch_of(20, 100));
        add("GET /few", current, 5, sketch_of(5, 1000));
        // This route slowed down just as much as the other, but has 19 earlier hits where that one
        // has 20. It has to stay out of the slower list, so these numbers mark the edge of how
        // much earlier traffic a comparison needs.
        add("GET /few", current - 3 * 24 * hour, 19, sketch_of(19, 100));
        // An hour with a negative count and no sketch. It must read as zero hits, an average of 0
        // and no percentile, instead of wrapping around to a huge unsigned number or dividing by a
        // bad count.
        add("GET /nulls", current - hour, -4, std::nullopt);
        auto nulls = read_monitor_group(conn, "shop", "route", "GET /nulls", now - 24 * hour);
        EXPECT_TRUE(nulls && *nulls);
        if (nulls && *nulls) {
            const auto& g = **nulls;
            EXPECT_EQ(g.count, 0u);
            EXPECT_EQ(g.hours.size(), 1u);
            if (g.hours.size() != 1) return MonitorOverview{};
            EXPECT_FALSE(g.hours[0].p95_ms);
            EXPECT_EQ(g.hours[0].avg_ms, 0);
            EXPECT_EQ(g.hours[0].buckets, std::vector<std::uint64_t>(9, 0));
        }
        // A group whose hours all lie before the asked time is still found, with no hours, no
        // percentile and a maximum of 0. A key without a group row gives nothing at all, as the
        // next read shows.
        auto gone = read_monitor_group(conn, "shop", "route", "GET /slower", now + 48 * hour);
        EXPECT_TRUE(gone && *gone && (*gone)->hours.empty() && !(*gone)->p95_ms && (*gone)->max_ms == 0);
        auto none = read_monitor_group(conn, "shop", "route", "GET /none", now);
        EXPECT_TRUE(none && !*none);
        // Three groups have hours in this range, yet a last argument of 0 answers one and not
        // none.
        auto top = top_groups(conn, "route", std::nullopt, now - 24 * hour, 0);
        EXPECT_TRUE(top && top->size() == 1);
        return monitor_overview(conn, now);
    });
    ASSERT_TRUE(read) << read.error().text();
    ASSERT_EQ(read->slower.size(), 1u);
    EXPECT_EQ(read->slower[0].group.key, "GET /slower");
    EXPECT_NEAR(read->slower[0].before_p95_ms, 100, 1);
    ASSERT_EQ(read->sites.size(), 1u);
    const auto& site = read->sites[0];
    // Two routes with 5 hits each in the current hour make 10. The hour of GET /nulls adds
    // nothing, and the rows three days old lie outside the 24 hours counted here.
    EXPECT_EQ(site.count, 10u);
    // Slot 23 is the current hour and slot 22 the one before it. That earlier hour belongs to GET
    // /nulls alone: no hits, but still the one failure its row has, as checked below.
    EXPECT_EQ(site.hours[23], 10u);
    EXPECT_EQ(site.hours[22], 0u);
    EXPECT_EQ(site.status_hours[23][0], 10u);
    EXPECT_EQ(site.failed_hours[22], 1u);
    ASSERT_TRUE(site.slowest_route);
    // The sketch sorts durations into bins, so a percentile comes back near the true value and the
    // comparison allows one percent.
    EXPECT_NEAR(site.slowest_route->second, 1000, 10);
    // All three routes are listed, including the one without a percentile, so a missing sketch
    // doesn't remove a group from the list.
    EXPECT_EQ(read->slowest.size(), 3u);
    store::close_store(opened->handle);
}

} // namespace
} // namespace wyvel::monitor
