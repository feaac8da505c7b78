/*
 * Drives the monitor's collector from outside: batches and finished proxy records go into a
 * MonitorState, and the tests read back live traces, the pending and lone tables, the
 * announcements made through the state's callbacks, and the history queue. No background task runs
 * here, so a test sets a waiting period to zero and calls collector_tick itself to make something
 * count as overdue. Where the history matters, a test opens a database in a temporary folder and
 * plays the writer, taking items off the queue and saving them. Helpers build the smallest batch
 * or record that will do, and each test adds the headers, bodies or end that its case depends on.
 */
#include "core/monitor/collector.hpp"
#include "core/monitor/intake.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/monitor/history/history_db.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <map>
#include <thread>

namespace wyvel::monitor {
namespace {

// Has the length of a real token and is given to both the states and the batches, so they match
// unless a test changes one. It is also a secret the state knows: a page that contains it must
// come out masked.
const std::string token(64, 'a');

// The batch has no end and no vitals, so its execution counts as still running until the caller
// fills in `end`. Passing nullopt as the request makes an execution that stands alone, such as a
// job.
Batch batch(ExecutionSource source, std::string id, std::optional<std::uint64_t> request, int events) {
    Batch b;
    b.v = 2;
    b.token = token;
    b.site = "shop";
    b.execution.id = std::move(id);
    b.execution.source = source;
    b.execution.request_id = request;
    for (int i = 0; i < events; ++i) {
        ExecutionEvent event;
        event.kind = "log";
        event.name = "line " + std::to_string(i);
        b.events.push_back(event);
    }
    return b;
}

// A GET the proxy answered with 200.
std::shared_ptr<proxy::RequestDetail> answered_get(std::uint64_t id, std::string uri) {
    // Returned as a pointer to a mutable record so that a test can still add headers before
    // note_proxied_request takes it as const. It has no content type, which matters to tests where
    // a request has to wait for its execution.
    auto record = std::make_shared<proxy::RequestDetail>();
    record->id = id;
    record->site = "shop";
    record->method = "GET";
    record->uri = std::move(uri);
    record->status = 200;
    return record;
}

TEST(BatchDatagram, OnlyAWholeBatchWithThisRunsTokenIsTaken) {
    // Stops inside the open events array, so a case can close it properly, leave it cut short or
    // pad it.
    const std::string head = R"({"v":2,"token":")" + token + R"(","site":"shop","execution":{"id":"0123456789abcdef","source":"job"},"events":[)";
    const std::string whole = head + R"({"kind":"log","name":"a"}]})";
    const auto taken = read_batch_datagram(whole, token);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->site, "shop");
    EXPECT_EQ(taken->events.size(), 1u);
    EXPECT_FALSE(read_batch_datagram(whole, std::string(64, 'b'))) << "another run's token";
    // Each case has the right token and departs from a whole batch in one way. The last is still
    // valid JSON, because blanks may stand inside an empty array, so its length is the one thing
    // that can refuse it.
    const struct {
        std::string bytes;
        const char* why;
    } refused[] = {
        {head, "cut short"},
        {whole + " x", "more after the batch"},
        {"", "empty"},
        {head + std::string(batch_datagram_limit, ' ') + "]}", "past the limit"},
    };
    for (const auto& r : refused) EXPECT_FALSE(read_batch_datagram(r.bytes, token)) << r.why;
}

TEST(BatchCheck, VersionThenTokenThenShape) {
    // No events at all is still a valid shape; the limit checked further down is an upper one.
    auto b = batch(ExecutionSource::job, "0123456789abcdef", std::nullopt, 0);
    EXPECT_EQ(check_batch(b, token), BatchVerdict::accept);
    // An empty expected token is what a state holds when no random bytes could be had, and this
    // batch's 64 characters must not match it.
    EXPECT_EQ(check_batch(b, ""), BatchVerdict::bad_token);
    // Wrong in both version and token: the answer has to name the version, which shows that it is
    // checked first.
    auto v3 = b;
    v3.v = 3;
    v3.token = "wrong";
    EXPECT_EQ(check_batch(v3, token), BatchVerdict::bad_version);
    // Differs in the last character alone, so a comparison that stopped early would let it
    // through.
    auto changed = b;
    changed.token.back() = 'b';
    EXPECT_EQ(check_batch(changed, token), BatchVerdict::bad_token);
    // The right token plus one character: a comparison over the expected length alone would accept
    // it.
    auto longer = b;
    longer.token += "a";
    EXPECT_EQ(check_batch(longer, token), BatchVerdict::bad_token);
    // The id's length limit is inclusive: 128 characters pass and 129 don't.
    auto id = b;
    id.execution.id = std::string(128, 'x');
    EXPECT_EQ(check_batch(id, token), BatchVerdict::accept);
    id.execution.id += "x";
    EXPECT_EQ(check_batch(id, token), BatchVerdict::invalid);
    // 5000 events is exactly batch_event_limit and passes; the one added below makes 5001 and
    // turns the verdict to invalid.
    auto many = batch(ExecutionSource::job, "j", std::nullopt, 5000);
    EXPECT_EQ(check_batch(many, token), BatchVerdict::accept);
    many.events.emplace_back();
    EXPECT_EQ(check_batch(many, token), BatchVerdict::invalid);
}

TEST(LiveAssembly, JoinsTheProxyRecordAndItsExecutionInEitherOrder) {
    // A fresh state for each order, since request 41 would otherwise be live already in the second
    // round.
    for (const bool record_first : {true, false}) {
        MonitorState state(token, std::nullopt);
        auto record = answered_get(41, "/x?password=hunter2&page=2");
        record->request_headers = {{"Authorization", "Bearer abc"}};
        auto run = batch(ExecutionSource::request, "r1", 41, 1);
        run.execution.name = "GET /x";
        run.end.emplace();
        run.end->duration_us = 900.0;
        if (record_first) note_proxied_request(state, record);
        ingest_batch(state, run);
        // With the record there first, the ended execution completes the trace inside
        // ingest_batch. Without it, the execution waits in the pending table and nothing is live
        // until note_proxied_request brings the record.
        EXPECT_EQ(live_trace_summaries(state, std::nullopt, 10).size(), record_first ? 1u : 0u);
        if (!record_first) note_proxied_request(state, record);
        const auto trace = find_live_trace(state, 41);
        ASSERT_TRUE(trace) << record_first;
        // Masking works within the query string: the password's value goes, while its name and the
        // page parameter beside it stay readable.
        EXPECT_EQ(trace->path, "/x?password=[masked]&page=2");
        EXPECT_EQ(trace->request_headers.at(0).second, "[masked]");
        ASSERT_EQ(trace->executions.size(), 1u);
        EXPECT_EQ(trace->executions[0].events.size(), 1u);
    }
}

// An end whose trace was kept already joins that trace; once the trace left the live store
// (pushed out, or its site cleared), an end waits for its request again.
TEST(LiveAssembly, AnEndAfterItsTraceIsKeptJoinsItOnlyWhileTheTraceIsLive) {
    MonitorState state(token, std::nullopt);
    std::vector<std::string> done;
    // Called for an execution handed on by itself. The list has to stay empty throughout, because
    // each end here either joins a live trace or waits for its request.
    state.on_execution = [&](const ExecutionDetail& e) { done.push_back(e.id); };
    // An image with no execution waiting becomes a trace within note_proxied_request itself,
    // without a tick, which is why the end sent afterwards counts as late.
    auto asset = [&](std::uint64_t id) {
        auto record = std::make_shared<proxy::RequestDetail>();
        record->id = id;
        record->site = "shop";
        record->method = "GET";
        record->uri = "/logo.png";
        record->status = 200;
        note_proxied_request(state, record);
    };
    auto end_of = [&](std::string execution, std::uint64_t id) {
        auto run = batch(ExecutionSource::request, std::move(execution), id, 0);
        run.end.emplace();
        ingest_batch(state, run);
    };
    asset(7);
    ASSERT_TRUE(find_live_trace(state, 7));
    end_of("late", 7);
    EXPECT_TRUE(done.empty());
    ASSERT_EQ(find_live_trace(state, 7)->executions.size(), 1u);
    EXPECT_EQ(find_live_trace(state, 7)->executions[0].id, "late");

    // Ids 100 to 299 are 200 more traces of the same site. With 7 that makes 201, one past
    // live_traces_per_site, so the oldest is pushed out.
    for (std::uint64_t id = 100; id < 100 + live_traces_per_site; ++id) asset(id);
    EXPECT_FALSE(find_live_trace(state, 7));
    end_of("pushed-out", 7);
    asset(8);
    clear_live_state(state, "shop");
    end_of("cleared", 8);
    EXPECT_TRUE(done.empty());
    // One entry is left, the end for request 8. The end for 7 was waiting too, but clearing the
    // site forgot it along with the live traces.
    EXPECT_EQ(state.pending.size(), 1u);
}

// An app's spans that come after the agent's trace was made, and the page's view reporting again
// and again, join that trace live and in the history; the page view's groups count once.
TEST(LiveAssembly, LateSpansAndThePageViewJoinTheTraceLiveAndInTheHistory) {
    wyvel::testing::TempFolder temp;
    auto history = open_monitor_db(temp.path());
    ASSERT_TRUE(history) << history.error().text();
    MonitorState state(token, history->handle);
    std::vector<std::string> alone;
    // Collects executions announced by themselves. The spans and the page's reports belong to
    // trace 7, so none of them may turn up here.
    state.on_execution = [&](const ExecutionDetail& e) { alone.push_back(e.id); };
    auto agent = batch(ExecutionSource::request, "agent-1", 7, 0);
    agent.end.emplace();
    agent.end->duration_us = 3000.0;
    ingest_batch(state, agent);
    auto record = answered_get(7, "/orders/7");
    record->response_headers = {{"content-type", "text/html"}};
    note_proxied_request(state, record);
    ASSERT_TRUE(find_live_trace(state, 7));

    auto spans = batch(ExecutionSource::otel, "otel-1", 7, 0);
    ExecutionEvent query;
    query.kind = "query";
    query.name = "SELECT id FROM orders WHERE id = $1";
    query.duration_us = 800;
    spans.events.push_back(query);
    ExecutionEvent failure;
    failure.kind = "exception";
    failure.name = "Error";
    // Parsed as ordered JSON, which keeps the keys as written. The check after the database round
    // trip compares the dumped text, so a change in key order would show.
    failure.attrs["trace"] = nlohmann::ordered_json::parse(R"([{"file":"server.js","line":20,"function":"get","inApp":true}])");
    spans.events.push_back(failure);
    spans.end.emplace();
    spans.end->duration_us = 2500.0;
    ingest_batch(state, spans);

    // The first report before the page's load ends, then two with its vitals and duration.
    for (int report = 0; report < 3; ++report) {
        // A page view has no request id of its own; page_id names the request that delivered the
        // page, and through it the view finds trace 7. The three reports share one execution id,
        // so they must end up as one execution.
        auto view = batch(ExecutionSource::browser, "view-1", std::nullopt, 0);
        view.execution.page_id = 7;
        view.execution.name = "/orders/7";
        view.vitals.emplace();
        // The reports carry 1200, 1201 and 1202 ms. Both the live trace and the saved one must end
        // with 1202, the value of the last report.
        view.vitals->lcp_ms = 1200.0 + report;
        if (report > 0) {
            view.end.emplace();
            view.end->duration_us = 1500000.0;
        }
        ingest_batch(state, view);
    }
    EXPECT_TRUE(alone.empty());
    const auto live = find_live_trace(state, 7);
    ASSERT_TRUE(live);
    std::vector<std::string> ids;
    for (const auto& e : live->executions) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"agent-1", "otel-1", "view-1"}));
    ASSERT_TRUE(live->vitals && live->vitals->lcp_ms);
    EXPECT_EQ(*live->vitals->lcp_ms, 1202.0);

    // Does the writer's part by hand. The byte bound is passed in full because the default is a
    // quarter of it, and every queued version of the trace has to be in this one save.
    auto items = take_history_items(*state.history_queue, HistoryQueue::capacity, HistoryQueue::byte_capacity);
    const auto dir = history->handle.dir();
    auto saved = store::store_call_blocking(history->handle, [&](Connection& conn) { return save_history_batch(conn, dir, items); });
    ASSERT_TRUE(saved) << saved.error().text();
    auto kept = store::store_call_blocking(history->handle, [&](Connection& conn) { return load_trace(conn, dir, 7); });
    ASSERT_TRUE(kept && *kept);
    ids.clear();
    for (const auto& e : (*kept)->executions) ids.push_back(e.id);
    // The order of the rows read back isn't what is tested, so the ids are sorted before they are
    // compared.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"agent-1", "otel-1", "view-1"}));
    ASSERT_TRUE((*kept)->vitals && (*kept)->vitals->lcp_ms);
    EXPECT_EQ(*(*kept)->vitals->lcp_ms, 1202.0);
    auto spans_row = store::store_call_blocking(history->handle, [](Connection& conn) { return read_execution(conn, "otel-1"); });
    ASSERT_TRUE(spans_row && *spans_row);
    EXPECT_EQ((*spans_row)->trace, std::optional<std::uint64_t>(7));
    // Frames are kept, and read back, in their record's order.
    ASSERT_EQ((*spans_row)->events.size(), 2u);
    EXPECT_EQ((*spans_row)->events[1].attrs.at("trace").dump(),
              R"([{"file":"server.js","line":20,"function":"get","inApp":true}])");
    // Adds up the counts of one kind over all hours. Without rows the sum is null, which coalesce
    // turns into 0, and a failed query gives -1, so an error can't pass for the zero expected of
    // jobs.
    const auto counted = [&](std::string kind) {
        auto n = store::store_call_blocking(history->handle, [&](Connection& conn) -> store::StoreResult<std::int64_t> {
            auto v = conn.query_value<std::int64_t>("SELECT coalesce(sum(count), 0) FROM group_hours WHERE kind = ?1", kind);
            if (!v) return store::store_fail(v.error());
            return *v;
        });
        return n ? *n : -1;
    };
    // The trace was queued again as the spans and reports joined it, yet each group counts once:
    // one query, one route, and one page for three reports.
    EXPECT_EQ(counted("query"), 1);
    EXPECT_EQ(counted("route"), 1);
    EXPECT_EQ(counted("page"), 1);
    EXPECT_EQ(counted("job"), 0);
    // Closes the database while its temporary folder still exists; `temp` is destroyed when the
    // test returns.
    store::close_store(history->handle);
}

// An agent's last batch that overtakes the batches before it makes the trace; those that come
// after join the execution the trace holds, which keeps its end, and lose none of their events.
TEST(LiveAssembly, AnExecutionsEarlierBatchesThatComeAfterItsEndJoinIt) {
    MonitorState state(token, std::nullopt);
    // With no wait for orphans, the tick further down hands on at once whatever is still parked
    // for request 7. An earlier batch that had been set aside instead of joined would then be
    // missing from the trace.
    state.times.orphan_idle = std::chrono::milliseconds(0);
    note_proxied_request(state, answered_get(7, "/lines"));
    auto last = batch(ExecutionSource::request, "node-1", 7, 1);
    last.events[0].name = "line 2";
    last.events[0].offset_us = 300;
    last.end.emplace();
    last.end->duration_us = 4000.0;
    last.end->status = "200";
    ingest_batch(state, last);
    ASSERT_TRUE(find_live_trace(state, 7));
    for (int part = 0; part < 2; ++part) {
        auto earlier = batch(ExecutionSource::request, "node-1", 7, 1);
        earlier.events[0].name = "line " + std::to_string(part);
        earlier.events[0].offset_us = 100 * (part + 1);
        ingest_batch(state, earlier);
    }
    collector_tick(state);
    const auto trace = find_live_trace(state, 7);
    ASSERT_TRUE(trace);
    ASSERT_EQ(trace->executions.size(), 1u);
    const auto& joined = trace->executions[0];
    std::vector<std::string> lines;
    for (const auto& e : joined.events) lines.push_back(e.name.value_or(""));
    EXPECT_EQ(lines, (std::vector<std::string>{"line 0", "line 1", "line 2"}));
    // 4000 microseconds become 4.0 milliseconds. The two later batches carry no end, and joining
    // them must leave the duration and status of the first untouched.
    EXPECT_EQ(joined.duration_ms, std::optional<double>(4.0));
    EXPECT_EQ(joined.status, std::optional<std::string>("200"));
}

TEST(LiveAssembly, SweepsWhatWaitsTooLong) {
    MonitorState state(token, std::nullopt);
    // Even with a period of zero the HTML record waits, because it is the tick that compares
    // times, not note_proxied_request. That gives the test a moment at which the trace must not
    // exist yet.
    state.times.request_idle = std::chrono::milliseconds(0);
    auto record = std::make_shared<proxy::RequestDetail>();
    record->id = 7;
    record->site = "shop";
    record->response_headers = {{"content-type", "text/html"}};
    note_proxied_request(state, record);
    EXPECT_FALSE(find_live_trace(state, 7));
    collector_tick(state);
    EXPECT_TRUE(find_live_trace(state, 7));
    // Clearing another site must leave this one's trace in place.
    clear_live_state(state, "other");
    EXPECT_TRUE(find_live_trace(state, 7));
    clear_live_state(state, "shop");
    EXPECT_FALSE(find_live_trace(state, 7));
}

TEST(LiveAssembly, AFileTheProxySentWaitsForNoExecution) {
    // The periods keep their defaults and no tick runs, so a trace found right after
    // note_proxied_request was made without waiting. Of two records with the same type and uri,
    // the one sent from a file is there and the other, which an execution may still join, is not.
    MonitorState state(token, std::nullopt);
    // What came for the file's request before its record still joins its trace.
    attach_canonical_fields(state, 9, {{"app.plan", "pro"}});
    for (bool from_file : {false, true}) {
        auto record = std::make_shared<proxy::RequestDetail>();
        record->id = from_file ? 9 : 8;
        record->site = "shop";
        record->uri = "/export.bin";
        record->response_headers = {{"content-type", "application/octet-stream"}};
        record->from_file = from_file;
        note_proxied_request(state, record);
        EXPECT_EQ(find_live_trace(state, record->id) != nullptr, from_file);
    }
    EXPECT_EQ(find_live_trace(state, 9)->fields.at("app.plan"), "pro");

    // A script an app served is kept with its execution, whichever came first.
    auto run = batch(ExecutionSource::request, "r10", 10, 1);
    // The ended run waits under request 10 until the script's record comes. The trace made then
    // has to take it along, not leave it behind in the pending table.
    run.end.emplace();
    ingest_batch(state, run);
    auto script = std::make_shared<proxy::RequestDetail>();
    script->id = 10;
    script->site = "shop";
    script->uri = "/app.js";
    note_proxied_request(state, script);
    const auto trace = find_live_trace(state, 10);
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->executions.size(), 1u);
}

// Plain ASCII of an exact length, so one byte is one character and a cut may fall anywhere.
// Masking finds nothing to change in it.
std::string words(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += "word ";
    out.resize(bytes);
    return out;
}

// Copies the text out so that two bodies compare by content, even when each trace holds its own
// copy; a body without text stays nullopt.
std::optional<std::string> text_of(const KeptBody& body) {
    return body.text ? std::optional<std::string>(*body.text) : std::nullopt;
}

// Takes a record all the way to its live trace. The state needs request_idle at zero, or the tick
// leaves the record waiting and the result is null. The request body is exactly shared_body_limit
// long, so that even a shared trace must keep it whole.
std::shared_ptr<const TraceDetail> swept(MonitorState& state, std::uint64_t id, const std::string& body, bool shared) {
    auto record = std::make_shared<proxy::RequestDetail>();
    record->id = id;
    record->site = "shop";
    record->response_headers = {{"content-type", "text/plain"}};
    record->response_body = {body, body.size(), false};
    record->request_body = {words(65536), 65536, false};
    record->via = shared ? api::Via::tunnel : api::Via::local;
    note_proxied_request(state, record);
    collector_tick(state);
    return find_live_trace(state, id);
}

TEST(LiveAssembly, CutsOnlySharedBodiesAtACharacterStart) {
    MonitorState state(token, std::nullopt);
    state.times.request_idle = std::chrono::milliseconds(0);
    // 70000 bytes are over the limit of 65536, so the text is cut and marked as truncated, while
    // `size` still tells the 70000 that were sent.
    const auto plain = swept(state, 1, words(70000), true);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->response_body.text->size(), 65536u);
    EXPECT_TRUE(plain->response_body.truncated);
    EXPECT_EQ(plain->response_body.size, 70000u);
    EXPECT_EQ(plain->request_body.text->size(), 65536u);
    EXPECT_FALSE(plain->request_body.truncated);
    // "é" is two bytes: the one that starts at byte 65535 would be cut in half.
    const auto wide = swept(state, 2, words(65535) + "\xc3\xa9" + words(10), true);
    EXPECT_EQ(wide->response_body.text->size(), 65535u);
    // The same body on a trace that wasn't shared keeps all its 70000 bytes: the limit depends on
    // how the request came in.
    const auto local = swept(state, 3, words(70000), false);
    EXPECT_EQ(local->response_body.text->size(), 70000u);
    EXPECT_FALSE(local->response_body.truncated);
}

// At rest the live traces are kept compact; every reader, and whatever joins a trace later,
// still gets its bodies whole.
TEST(LiveAssembly, RestingTracesKeepTheirBodies) {
    MonitorState state(token, std::nullopt);
    state.times.request_idle = std::chrono::milliseconds(0);
    std::vector<TraceDetail> announced;
    state.on_trace = [&](const TraceDetail& trace) { announced.push_back(trace); };
    const auto page = swept(state, 1, words(20000), false);
    const auto small = swept(state, 2, "ok", false);
    ASSERT_TRUE(page && small);
    rest_live_traces(state);
    // The second call meets traces that already rest and whose own texts are gone. It has to skip
    // them; packing them again would replace the held bodies with nothing.
    rest_live_traces(state);

    // `page` and `small` were fetched before the rest and still hold their whole texts, so they
    // serve as the measure for what find_live_trace puts back.
    for (const auto& want : {page, small}) {
        SCOPED_TRACE(want->id);
        const auto got = find_live_trace(state, want->id);
        ASSERT_TRUE(got);
        EXPECT_EQ(text_of(got->response_body), text_of(want->response_body));
        EXPECT_EQ(text_of(got->request_body), text_of(want->request_body));
        EXPECT_EQ(got->response_body.size, want->response_body.size);
        EXPECT_EQ(got->response_headers, want->response_headers);
    }
    EXPECT_EQ(live_trace_summaries(state, std::nullopt, 10).size(), 2u);

    // Joining a line replaces the stored trace with a new version, which must carry the bodies
    // over even though the resting one holds them packed.
    attach_canonical_fields(state, 1, {{"app.plan", "pro"}});
    EXPECT_EQ(text_of(find_live_trace(state, 1)->response_body), text_of(page->response_body));
    EXPECT_EQ(find_live_trace(state, 1)->fields.at("app.plan"), "pro");
    RequestLogEntry logs;
    logs.site = "shop";
    logs.events.push_back(ExecutionEvent{});
    // Drops the announcements made so far, so that the one counted below comes from the logs. It
    // must carry the whole bodies, since listeners get the trace itself and don't go through
    // find_live_trace.
    announced.clear();
    attach_request_logs(state, {{2, logs}});
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(text_of(announced[0].response_body), "ok");
    EXPECT_EQ(text_of(announced[0].request_body), text_of(small->request_body));
}

// A trace holds its bodies once the proxy let go of its record and masking forgot what it saw;
// the record itself stays as the proxy kept it, and a page answered again is the same in both.
TEST(LiveAssembly, BodiesOutliveTheirRecordMaskedAsBefore) {
    MonitorState state(token, std::nullopt);
    state.times.request_idle = std::chrono::milliseconds(0);
    const std::string page = words(20000) + " sent " + token;
    const std::string form = "password=hunter2&plan=pro";
    std::string kept_form;
    // The same page and form twice, so that the second masking can reuse what the first remembered
    // and must still give the same result.
    for (std::uint64_t id : {1, 2}) {
        auto record = std::make_shared<proxy::RequestDetail>();
        record->id = id;
        record->site = "shop";
        record->request_headers = {{"content-type", "application/x-www-form-urlencoded"}};
        record->request_body = {form, form.size(), false};
        record->response_headers = {{"content-type", "text/html"}};
        record->response_body = {page, page.size(), false};
        note_proxied_request(state, record);
        collector_tick(state);
        // Copied after the trace was made, because the record goes at the end of each round. It
        // shows that masking worked on the trace's text and left the proxy's record alone.
        kept_form = *record->request_body.text;
    }
    // Empties what masking remembers. From here on a trace can show its body only if it holds the
    // text itself.
    forget_masked_bodies();
    EXPECT_EQ(kept_form, form);
    const std::string masked_page = words(20000) + " sent [masked]";
    for (std::uint64_t id : {1, 2}) {
        SCOPED_TRACE(id);
        const auto trace = find_live_trace(state, id);
        ASSERT_TRUE(trace);
        EXPECT_EQ(text_of(trace->request_body), "password=[masked]&plan=pro");
        EXPECT_EQ(text_of(trace->response_body), masked_page);
        // The size is that of the body as sent, not of the masked text: 20000 + 6 + 64 = 20070
        // bytes, while the masked page has 20014.
        EXPECT_EQ(trace->response_body.size, page.size());
    }
    // Bodies masking leaves as they are, short and long, from records now gone.
    const std::pair<std::uint64_t, std::string> unmasked[] = {{3, "plain words"}, {4, words(3000)}};
    for (const auto& [id, body] : unmasked) {
        auto record = std::make_shared<proxy::RequestDetail>();
        record->id = id;
        record->site = "shop";
        record->response_headers = {{"content-type", "text/plain"}};
        record->response_body = {body, body.size(), false};
        // Moved in, so the test keeps no reference of its own that could hold the body alive.
        note_proxied_request(state, std::move(record));
        collector_tick(state);
    }
    forget_masked_bodies();
    for (const auto& [id, body] : unmasked) {
        const auto trace = find_live_trace(state, id);
        ASSERT_TRUE(trace);
        EXPECT_EQ(text_of(trace->response_body), body);
    }
}

TEST(LiveAssembly, CanonicalFieldsJoinTheirTraceOrWaitForIt) {
    MonitorState state(token, std::nullopt);
    state.times.request_idle = std::chrono::milliseconds(0);
    std::vector<JsonMap> announced;
    state.on_canonical = [&](const JsonMap& fields) { announced.push_back(fields); };
    attach_canonical_fields(state, std::nullopt, {{"app.plan", "pro"}});
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0], (JsonMap{{"app.plan", "pro"}}));

    // Two lines for a request that has no trace yet. They merge field by field: the later plan
    // replaces "free", the password from the first line stays, and nothing is announced while they
    // wait.
    attach_canonical_fields(state, 5, {{"app.plan", "free"}, {"app.password", "hunter2"}});
    attach_canonical_fields(state, 5, {{"app.plan", "pro"}});
    EXPECT_EQ(announced.size(), 1u);
    auto trace = swept(state, 5, "ok", false);
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->fields.at("app.plan"), "pro");
    EXPECT_EQ(trace->fields.at("app.password"), "[masked]");
    // The trace, once made, announces its line with what waited for it.
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1].at("app.password"), "[masked]");

    // The trace is live now, so the line is announced at once, and with all the trace's fields,
    // not just the new one.
    attach_canonical_fields(state, 5, {{"app.user", 7}});
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced[2].at("app.user"), 7);
    EXPECT_EQ(announced[2].at("app.plan"), "pro");
    EXPECT_EQ(find_live_trace(state, 5)->fields.at("app.user"), 7);
    EXPECT_FALSE(trace->fields.contains("app.user"));  // a reader's copy stays as it was

    // Ids 100 to 1099 fill the table to exactly pending_fields_cap; the fields of request 5 left
    // it when they joined their trace. The next line finds it full, empties it and is then the one
    // entry in it.
    for (std::uint64_t id = 100; id < 1100; ++id) attach_canonical_fields(state, id, {{"app.n", 1}});
    EXPECT_EQ(state.pending_fields.size(), 1000u);
    attach_canonical_fields(state, 2000, {{"app.n", 1}});
    EXPECT_EQ(state.pending_fields.size(), 1u);
}

// A line can come while its trace is on its way from the pending table to the live store; it
// must join the trace, not wait for a request that already ended.
TEST(LiveAssembly, CanonicalFieldsThatRaceTheirTraceStillJoinIt) {
    wyvel::testing::TempFolder temp;
    auto history = open_monitor_db(temp.path());
    ASSERT_TRUE(history) << history.error().text();
    MonitorState state(token, history->handle);
    // The daemon announces each trace as it is kept; that takes a while too.
    state.on_trace = [](const TraceDetail&) {
        // Spins instead of sleeping, because a sleep can overrun a wait this short by far more
        // than its length.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    // As many rounds as there are delays: id % 400 gives each wait from 0 to 399 microseconds
    // once.
    constexpr std::uint64_t rounds = 400;
    std::vector<HistoryItem> saved;
    // Both threads meet here in every round, so the line's delay is measured from the moment its
    // record is handed in.
    std::barrier both(2);
    std::thread lines([&] {
        for (std::uint64_t id = 1; id <= rounds; ++id) {
            both.arrive_and_wait();
            // Lands at a different moment of the trace's assembly each round.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(id % 400);
            while (std::chrono::steady_clock::now() < until) {
            }
            attach_canonical_fields(state, id, {{"app.plan", "pro"}});
        }
    });
    for (std::uint64_t id = 1; id <= rounds; ++id) {
        auto run = batch(ExecutionSource::request, "r" + std::to_string(id), id, 0);
        // A site for each round, because 400 traces of one site would pass live_traces_per_site
        // and push the early ones out before they are checked.
        run.site = "site" + std::to_string(id);
        run.end.emplace();
        // The ended run waits first, so that the record completes the trace within
        // note_proxied_request, which is the call the other thread races.
        ingest_batch(state, run);
        auto record = std::make_shared<proxy::RequestDetail>();
        record->id = id;
        record->site = run.site;
        record->method = "GET";
        record->uri = "/x";
        record->status = 200;
        // Headers to mask keep the trace between the two tables for a while.
        for (int i = 0; i < 1000; ++i) record->request_headers.emplace_back("X-Header-" + std::to_string(i), "value");
        // Taken as the writer would, so the queue's byte bound turns none of these large traces away.
        auto taken = take_history_items(*state.history_queue, HistoryQueue::capacity, HistoryQueue::byte_capacity);
        std::move(taken.begin(), taken.end(), std::back_inserter(saved));
        both.arrive_and_wait();
        note_proxied_request(state, record);
    }
    // Joined before the last take, as a line that lands late queues its trace once more.
    lines.join();
    auto taken = take_history_items(*state.history_queue, HistoryQueue::capacity, HistoryQueue::byte_capacity);
    std::move(taken.begin(), taken.end(), std::back_inserter(saved));
    for (std::uint64_t id = 1; id <= rounds; ++id) {
        const auto trace = find_live_trace(state, id);
        ASSERT_TRUE(trace) << id;
        EXPECT_TRUE(trace->fields.contains("app.plan")) << id;
    }
    // A line still waiting here would have missed its trace for good, since every request has
    // already ended.
    EXPECT_TRUE(state.pending_fields.empty());
    // The history saves each trace's last version last: one without the line saved after one with
    // it would overwrite the row.
    std::map<std::uint64_t, bool> last_has_fields;
    // `saved` is in queue order, so a later version of a trace overwrites the earlier one in the
    // map, just as it would overwrite the row.
    for (const auto& item : saved)
        if (item.trace) last_has_fields[item.trace->id] = item.trace->fields.contains("app.plan");
    ASSERT_EQ(last_has_fields.size(), rounds);
    for (const auto& [id, has] : last_has_fields) EXPECT_TRUE(has) << id;
    store::close_store(history->handle);
}

TEST(LiveAssembly, PastTheCapTheOldestRequestsAreAssembledNotLost) {
    MonitorState state(token, std::nullopt);
    for (std::uint64_t id = 1; id <= live_cap + 1; ++id) {
        auto record = std::make_shared<proxy::RequestDetail>();
        record->id = id;
        record->site = "shop";
        // An HTML answer waits for its execution. A type that is kept at once would leave the
        // pending table empty and the cap unreached.
        record->response_headers = {{"content-type", "text/html"}};
        note_proxied_request(state, record);
    }
    // The oldest tenth and the one over became traces at once; the rest still wait.
    const std::uint64_t assembled = live_cap / 10 + 1;
    {
        // The block gives the lock back before the next call into the collector, as a std::mutex
        // can't be taken twice by one thread. The numbers: 5001 requests, of which the oldest 501
        // are assembled, leave 4500 waiting, so 501 is gone and 502 is still there.
        std::lock_guard lock(state.lock);
        EXPECT_EQ(state.pending.size(), live_cap - live_cap / 10);
        EXPECT_FALSE(state.pending.contains(assembled));
        EXPECT_TRUE(state.pending.contains(assembled + 1));
    }
    EXPECT_TRUE(find_live_trace(state, assembled));
}

// Executions that wait hold what their batches brought: a few large ones reach the byte cap
// long before the count cap. The pending requests hand on their oldest; lone executions drop theirs.
TEST(LiveAssembly, PastTheByteCapTheOldestWaitingExecutionsGo) {
    const std::string mebibyte(1024 * 1024, 'q');
    // 32 + 8 = 40 batches of a little over 1 MiB each, against a cap of 32 MiB in all and far
    // below the cap of 5000 entries. None has an end, so all of them wait.
    const std::size_t sent = live_byte_cap / mebibyte.size() + 8;
    for (const bool requests : {true, false}) {
        MonitorState state(token, std::nullopt);
        std::vector<ExecutionDetail> done;
        state.on_execution = [&done](const ExecutionDetail& d) { done.push_back(d); };
        for (std::uint64_t id = 1; id <= sent; ++id) {
            auto b = requests ? batch(ExecutionSource::request, "r" + std::to_string(id), id, 0)
                              : batch(ExecutionSource::job, "j" + std::to_string(id), std::nullopt, 0);
            ExecutionEvent event;
            event.kind = "query";
            event.name = mebibyte;
            b.events.push_back(event);
            ingest_batch(state, b);
        }
        // Declared after the state, so it is released before the state goes. From here on the test
        // just reads fields and calls nothing that needs the lock.
        std::lock_guard lock(state.lock);
        const auto held = requests ? state.pending_bytes : state.lone_bytes;
        const auto count = requests ? state.pending.size() : state.lone.size();
        EXPECT_LE(held, live_byte_cap) << requests;
        // Making room takes the oldest until the rest fits. Less than half the cap still held
        // would mean that far more was let go than needed.
        EXPECT_GT(held, live_byte_cap / 2) << requests;
        EXPECT_LT(count, sent) << requests;
        EXPECT_GT(count, 0u) << requests;
        if (requests) {
            EXPECT_FALSE(state.pending.contains(1));
            EXPECT_TRUE(state.pending.contains(sent));
            // Handed on, not lost: the oldest are executions already.
            EXPECT_EQ(done.size(), sent - count);
        } else {
            EXPECT_FALSE(state.lone.contains("j1"));
            EXPECT_TRUE(state.lone.contains("j" + std::to_string(sent)));
        }
    }
    // What is taken leaves the count as it found it.
    MonitorState state(token, std::nullopt);
    // The byte count grows with each batch and must shrink by the same amount when the request is
    // taken. Any remainder would add up over many requests until the cap was reached with little
    // or nothing waiting.
    auto b = batch(ExecutionSource::request, "r", 9, 3);
    ingest_batch(state, b);
    EXPECT_GT(state.pending_bytes, 0u);
    // The second batch of the same execution brings an end and no events, so the entry's bytes
    // come from more than one batch before the record takes it all.
    b.end.emplace();
    b.events.clear();
    ingest_batch(state, b);
    auto record = std::make_shared<proxy::RequestDetail>();
    record->id = 9;
    record->site = "shop";
    note_proxied_request(state, record);
    EXPECT_TRUE(find_live_trace(state, 9));
    EXPECT_EQ(state.pending_bytes, 0u);
}

} // namespace
} // namespace wyvel::monitor
