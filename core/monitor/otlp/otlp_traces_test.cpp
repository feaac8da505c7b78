// Spans of one trace into one monitor batch, and the table that gathers them per trace.
#include "core/monitor/collector.hpp"
#include "core/monitor/otlp/otlp_traces.hpp"

#include <gtest/gtest.h>

namespace wyvel::monitor {
namespace {

using nlohmann::json;
// Assembly and check_batch are both given this token, so a batch made here can be judged as one
// carrying the expected token.
const std::string token(64, 'a');

// Takes times in microseconds and stores nanoseconds, so a start of 1100 becomes 1100000. Spans
// made here share one trace id; a test that needs separate traces must overwrite trace_id before
// buffering.
OtlpSpan span(std::string id, std::string parent, std::int32_t kind, std::uint64_t start_us, std::uint64_t end_us,
              AttributeMap attributes = {}) {
    OtlpSpan s;
    // The length is passed because the id holds zero bytes, and a plain C string would stop after
    // "wyvel". The 16 bytes are 5 letters, 10 zeros and a final 7, which comes back as request id
    // 7 in the tests below.
    s.trace_id = std::string("wyvel\0\0\0\0\0\0\0\0\0\0\x07", 16);
    s.span_id = std::move(id);
    s.parent_span_id = std::move(parent);
    s.kind = kind;
    s.name = "span " + s.span_id;
    s.start_time_unix_nano = start_us * 1000;
    s.end_time_unix_nano = end_us * 1000;
    s.attributes = std::move(attributes);
    // These two resource attributes come back as the batch's site "shop" and the execution's
    // framework "nodejs".
    s.resource = {{"wyvel.site", "shop"}, {"telemetry.sdk.language", "nodejs"}};
    return s;
}

// One trace with a child for each mapping case. The root is listed near the end, so it has to be
// found by its kind and parent, not by its position.
TEST(SpanMapping, ServerRootWithItsChildren) {
    std::vector<OtlpSpan> spans;
    // Both database attributes are set with different values, to show that db.system.name wins
    // over db.system.
    spans.push_back(span("c-query", "root0001", 3, 1100, 1400,
                         {{"db.system.name", "postgresql"}, {"db.system", "mysql"}, {"db.query.text", "SELECT 1"}}));
    spans.push_back(span("c-http", "root0001", 3, 1500, 1600,
                         {{"http.method", "POST"}, {"http.status_code", 201}}));
    // The two status attributes disagree and differ in type: the text "503" under
    // http.response.status_code must win over the number 201.
    spans.push_back(span("c-both", "root0001", 3, 1500, 1550,
                         {{"http.request.method", "GET"}, {"url.full", "http://x/y"}, {"http.status_code", 201},
                          {"http.response.status_code", "503"}}));
    // Ends 100 us before it starts and has no status code, so its duration is held at 0 and its
    // status falls back to "failed".
    spans.push_back(span("c-fail", "root0001", 3, 1600, 1500, {{"http.method", "GET"}}));
    spans.back().is_error = true;
    // Kind 4 decides here: the span becomes a queued job although it also carries an HTTP method.
    spans.push_back(span("c-job", "root0001", 4, 1700, 1800, {{"http.method", "GET"}}));
    spans.push_back(span("c-emptydb", "root0001", 1, 1800, 1900, {{"db.system.name", ""}, {"db.system", "mysql"}}));
    spans.back().is_error = true;
    auto root = span("root0001", "", 2, 1000, 3000, {{"http.request.method", "GET"}, {"http.route", "/orders/{id}"},
                                                     {"http.response.status_code", 200}});
    // The event time is already in nanoseconds: 2000'000 is 2000 us, which is 1000 us after the
    // root's start. The first stack frame lies in node_modules, so the exception's place must come
    // from the second.
    root.events.push_back({"exception", 2000'000, {{"exception.message", "no"},
                                                   {"exception.stacktrace",
                                                    "Error: no\n    at f (/srv/node_modules/x/i.js:1:1)\n    at g (/srv/app/a.js:9:2)"}}});
    spans.push_back(root);
    spans.push_back(span("early", "", 1, 500, 600));  // starts before the root

    auto batches = assemble_otlp_trace(std::move(spans), token);
    ASSERT_EQ(batches.size(), 1u);
    const auto& b = batches[0];
    EXPECT_EQ(check_batch(b, token), BatchVerdict::accept);
    EXPECT_EQ(b.site, "shop");
    // The id is "otel:" and the root's span id in hex: "root0001" is the bytes 72 6f 6f 74 30 30
    // 30 31.
    EXPECT_EQ(b.execution.id, "otel:726f6f7430303031");
    EXPECT_EQ(b.execution.source, ExecutionSource::otel);
    EXPECT_EQ(b.execution.name, "GET /orders/{id}");
    EXPECT_EQ(b.execution.request_id, 7u);
    EXPECT_EQ(b.execution.framework, "nodejs");
    EXPECT_DOUBLE_EQ(*b.execution.started_at_us, 1000);
    ASSERT_TRUE(b.end);
    EXPECT_DOUBLE_EQ(*b.end->duration_us, 2000);
    EXPECT_EQ(b.end->status, "200");
    EXPECT_EQ(b.end->route, "/orders/{id}");

    struct Want {
        std::string kind;
        std::string name;
        std::optional<std::string> status;
        std::int64_t offset;
    };
    // The order follows the starts of the spans, not the offsets: the exception stands at its
    // root's place (start 1000), ahead of the query at 1100, though its own offset is larger. The
    // two spans starting at 1500 keep the order in which they were listed. "early" starts 500 us
    // before the root, and its offset is held at 0 instead of going negative.
    const std::vector<Want> want = {
        {"span", "span early", std::nullopt, 0},
        {"exception", "Exception", std::nullopt, 1000},
        {"query", "SELECT 1", std::nullopt, 100},
        {"http", "POST span c-http", "201", 500},
        {"http", "GET http://x/y", "503", 500},
        {"http", "GET span c-fail", "failed", 600},
        {"job.queued", "span c-job", "queued", 700},
        {"span", "span c-emptydb", "error", 800},
    };
    ASSERT_EQ(b.events.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(b.events[i].kind, want[i].kind) << i;
        EXPECT_EQ(b.events[i].name, want[i].name) << i;
        EXPECT_EQ(b.events[i].status, want[i].status) << i;
        EXPECT_EQ(b.events[i].offset_us, want[i].offset) << i;
    }
    EXPECT_EQ(b.events[2].attrs.at("db.system"), "postgresql");
    EXPECT_EQ(b.events[5].duration_us, 0);  // ends before it starts
    const auto& exception = b.events[1];
    // File and line are those of the first frame inside the application, while the trace keeps
    // both frames.
    EXPECT_EQ(exception.file, "/srv/app/a.js");
    EXPECT_EQ(exception.line, 9u);
    EXPECT_EQ(exception.attrs.at("message"), "no");
    ASSERT_EQ(exception.attrs.at("trace").size(), 2u);
    EXPECT_EQ(exception.attrs.at("trace")[1]["inApp"], true);
    // The order of the members counts too. An object that sorts its keys would give file,
    // function, inApp, line and fail here.
    for (const auto& frame : exception.attrs.at("trace")) {
        std::vector<std::string> members;
        for (const auto& [name, value] : frame.items()) members.push_back(name);
        EXPECT_EQ(members, (std::vector<std::string>{"file", "line", "function", "inApp"})) << frame.dump();
    }
}

TEST(SpanMapping, RootChoiceAndIds) {
    // The internal span starts first, but a server span is the root.
    std::vector<OtlpSpan> spans = {span("internal", "", 1, 100, 200), span("server", "missing", 2, 300, 400)};
    // The same id with a zero as its last byte: where the 7 gave a request id, this one must give
    // none.
    spans[0].trace_id = std::string("wyvel\0\0\0\0\0\0\0\0\0\0\0", 16);
    spans[1].trace_id = spans[0].trace_id;
    auto b = assemble_otlp_trace(spans, token);
    ASSERT_EQ(b.size(), 1u);
    // "server" in hex. Its parent "missing" is not among the spans, and such an orphan still
    // qualifies as the root.
    EXPECT_EQ(b[0].execution.id, "otel:736572766572");
    EXPECT_EQ(b[0].execution.name, "span server");
    EXPECT_EQ(b[0].execution.request_id, std::nullopt);
    // The internal span started 200 us before the chosen root, so its offset is held at 0.
    EXPECT_EQ(b[0].events.at(0).offset_us, 0);
    // Every parent present: no root, no batch.
    EXPECT_TRUE(assemble_otlp_trace({span("a", "b", 2, 1, 2), span("b", "a", 2, 1, 2)}, token).empty());
    EXPECT_TRUE(assemble_otlp_trace({}, token).empty());

    std::vector<OtlpSpan> many = {span("root", "", 2, 0, 10)};
    // Starts run backwards, from 6000 for c0 down to 1 for c5999. Cutting the list before sorting
    // it by start would keep the wrong end.
    for (int i = 0; i < 6000; ++i) many.push_back(span("c" + std::to_string(i), "root", 1, 6000 - i, 7000));
    auto capped = assemble_otlp_trace(std::move(many), token);
    ASSERT_EQ(capped[0].events.size(), batch_event_limit);
    EXPECT_EQ(capped[0].events.front().name, "span c5999");  // the earliest starts are kept
}

// The first child waits because no root has come. The server root arriving a second later
// completes the trace, which leaves the table at once with the child as its one event.
TEST(PendingTraces, WaitsForTheServerRootThenTheTick) {
    PendingTraces table;
    const auto t0 = std::chrono::steady_clock::now();
    auto children = buffer_otlp_spans(table, {span("child", "root", 1, 2, 3)}, t0, token);
    EXPECT_TRUE(children.empty());
    auto whole = buffer_otlp_spans(table, {span("root", "", 2, 1, 4)}, t0 + std::chrono::seconds(1), token);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].events.size(), 1u);
    EXPECT_TRUE(table.traces.empty());

    // A late child of the assembled trace, and a trace whose root is internal: only the tick takes them.
    auto late = buffer_otlp_spans(table, {span("late", "root", 1, 5, 6)}, t0, token);
    // A span of kind 1 does not complete a trace on arrival, even as its root, so this one stays
    // until it is old enough.
    auto other = span("job", "", 1, 1, 2);
    other.trace_id = "other-trace-id..";
    EXPECT_TRUE(buffer_otlp_spans(table, {other}, t0, token).empty());
    // The age limit is inclusive: 9999 ms is too young, exactly 10 s is taken.
    EXPECT_TRUE(take_stale_traces(table, t0 + std::chrono::milliseconds(9999), token).empty());
    auto stale = take_stale_traces(table, t0 + std::chrono::seconds(10), token);
    ASSERT_EQ(stale.size(), 2u);
    for (const auto& b : stale) {
        // The hex ids spell "late" and "job". The late child stands as the root of its own batch,
        // since its parent left with the earlier one.
        if (b.execution.id == "otel:6c617465") EXPECT_EQ(b.execution.request_id, 7u);
        else EXPECT_EQ(b.execution.id, "otel:6a6f62");
    }

    // Past 2000 traces the oldest goes, whatever its root.
    for (int i = 0; i < 2000; ++i) {
        auto s = span("s", "", 1, 1, 2);
        s.trace_id = "trace-" + std::to_string(i);
        // trace-0 arrives at 0 ms and trace-1 at 2 ms, so trace-0 alone is the oldest. The table
        // was emptied by the tick above, and these 2000 fill it exactly.
        buffer_otlp_spans(table, {s}, t0 + std::chrono::milliseconds(i == 0 ? 0 : 1 + i), token);
    }
    auto newest = span("n", "", 1, 1, 2);
    newest.trace_id = "newest";
    // The 2001st trace pushes out one, and the call that adds it returns the batch of the trace
    // pushed out.
    auto pushed = buffer_otlp_spans(table, {newest}, t0 + std::chrono::seconds(5), token);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(table.traces.size(), 2000u);
    EXPECT_FALSE(table.traces.contains("trace-0"));
    EXPECT_TRUE(table.traces.contains("newest"));
}

TEST(PendingTraces, PastTheByteCapTheOldestTraceIsHandedOn) {
    PendingTraces table;
    const auto t0 = std::chrono::steady_clock::now();
    // 32 MiB of capacity makes 32 + 8 = 40 traces. With 1 MiB of query text in each they cannot
    // all fit.
    const std::size_t sent = PendingTraces::byte_capacity / (1024 * 1024) + 8;
    std::size_t pushed = 0;
    for (std::size_t i = 0; i < sent; ++i) {
        auto s = span("q", "", 3, 1, 2, {{"db.query.text", std::string(1024 * 1024, 'x')}});
        s.trace_id = "trace-" + std::to_string(i);
        pushed += buffer_otlp_spans(table, {s}, t0 + std::chrono::milliseconds(i), token).size();
        // The cap must hold after every call, not just at the end.
        EXPECT_LE(table.bytes, PendingTraces::byte_capacity);
    }
    EXPECT_GT(pushed, 0u);
    // No trace may be lost or handed on twice: those waiting and those pushed out add up to what
    // was sent.
    EXPECT_EQ(table.traces.size() + pushed, sent);
    EXPECT_FALSE(table.traces.contains("trace-0"));
    EXPECT_TRUE(table.traces.contains("trace-" + std::to_string(sent - 1)));
    EXPECT_EQ(take_stale_traces(table, t0 + std::chrono::minutes(1), token).size(), sent - pushed);
    EXPECT_EQ(table.bytes, 0u);
}

// One export of many traces, none of them whole: the bound pushes out all but the newest 2000,
// each once, and the tick takes those. Looking over the whole table for every trace pushed out
// made this run for minutes.
TEST(PendingTraces, AnExportOfManyTracesIsBoundInOnePass) {
    MonitorState state(token, std::nullopt);
    std::size_t executions = 0;
    // Counts what ingest finishes, and so has to be set before the spans go in.
    state.on_execution = [&executions](const ExecutionDetail&) { ++executions; };
    constexpr std::size_t sent = 110'000;
    std::vector<OtlpSpan> spans;
    spans.reserve(sent + 1);
    for (std::size_t i = 0; i < sent; ++i) {
        auto s = span("s" + std::to_string(i), "", 1, 1, 2);
        s.trace_id = "trace-" + std::to_string(i);
        spans.push_back(std::move(s));
    }
    // A whole trace among them goes at once, not by age.
    auto whole = span("root", "", 2, 1, 4);
    whole.trace_id = "whole";
    // Placed near the front, where going by age would also push it out. The table must lack it,
    // and the count below must include it.
    spans.insert(spans.begin() + 10, whole);
    ingest_otlp_spans(state, std::move(spans));
    // 110000 waiting traces and the whole one, less the 2000 that stay, make 108001 executions.
    EXPECT_EQ(executions, sent + 1 - PendingTraces::capacity);
    {
        // The inner block gives the lock back before the next guard takes it.
        std::lock_guard lock(state.lock);
        const auto& table = state.otel_traces;
        EXPECT_EQ(table.traces.size(), PendingTraces::capacity);
        EXPECT_FALSE(table.traces.contains("whole"));
        EXPECT_FALSE(table.traces.contains("trace-" + std::to_string(sent - PendingTraces::capacity - 1)));
        // The boundary on both sides: trace-107999 is gone, and trace-108000 is the oldest one
        // kept.
        EXPECT_TRUE(table.traces.contains("trace-" + std::to_string(sent - PendingTraces::capacity)));
        EXPECT_TRUE(table.traces.contains("trace-" + std::to_string(sent - 1)));
    }
    std::lock_guard lock(state.lock);
    // Ingest takes no time argument, so the test counts from the present: ten seconds on, every
    // trace buffered above has waited at least stale_after.
    auto stale = take_stale_traces(state.otel_traces, std::chrono::steady_clock::now() + std::chrono::seconds(10), token);
    EXPECT_EQ(stale.size(), PendingTraces::capacity);
    EXPECT_TRUE(state.otel_traces.traces.empty());
    EXPECT_EQ(state.otel_traces.bytes, 0u);
}

// The same path through the collector: a server root alone is a whole trace, so a single ingest
// call must report its execution and leave nothing waiting.
TEST(PendingTraces, CollectorKeepsTheAssembledExecution) {
    MonitorState state(token, std::nullopt);
    auto root = span("root", "", 2, 1, 4, {{"http.request.method", "GET"}, {"http.route", "/orders/{id}"}});
    root.trace_id = "plain-trace-id..";
    std::vector<ExecutionDetail> done;
    state.on_execution = [&done](const ExecutionDetail& d) { done.push_back(d); };
    ingest_otlp_spans(state, {root});
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].name, "GET /orders/{id}");
    EXPECT_EQ(done[0].framework, "nodejs");
    EXPECT_EQ(done[0].source, ExecutionSource::otel);
    std::lock_guard lock(state.lock);
    EXPECT_TRUE(state.otel_traces.traces.empty());
}

} // namespace
} // namespace wyvel::monitor
