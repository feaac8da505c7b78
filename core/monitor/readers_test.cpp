// The monitor's readers of outside text: stack traces, canonical log lines and the canonical
// filter, and the group updates and sketches made of what was read.
#include "core/monitor/canonical_filter.hpp"
#include "core/monitor/canonical_lines.hpp"
#include "core/monitor/history/groups.hpp"
#include "core/monitor/history/latency_sketch.hpp"
#include "core/monitor/text/sql_fingerprint.hpp"
#include "core/monitor/text/stack_frames.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace wyvel::monitor {
namespace {

TEST(StackTrace, ReadsPythonScriptAndGoFrames) {
    const struct {
        std::string text;
        std::string file;
        std::uint32_t line;
        std::string function;
        bool in_app;
    } cases[] = {
        {"  File \"/app/views.py\", line 42, in show", "/app/views.py", 42, "show", true},
        {"File \"/usr/lib/python3.12/json.py\", line 7, in load", "/usr/lib/python3.12/json.py", 7, "load", false},
        {"File \"/app/a.py\", line 9", "/app/a.py", 9, "", true},
        {"    at Object.handler (/srv/app/index.js:10:5)", "/srv/app/index.js", 10, "Object.handler", true},
        {"at C:\\app\\server.js:12:3", "C:\\app\\server.js", 12, "", true},
        {"at node:internal/process/task_queues:95:5", "node:internal/process/task_queues", 95, "", false},
        {"\tat com.shop.Cart.add(Cart.java:31)", "Cart.java", 31, "com.shop.Cart.add", true},
        {"at foo (/app/a.js:x:1)", "/app/a.js", 0, "foo", true},
        {"at x (/app/node_modules/y/z.js:4:1)", "/app/node_modules/y/z.js", 4, "x", false},
        {"main.handler(0x1, 0x2)\n\t/home/u/app/main.go:27 +0x1d", "/home/u/app/main.go", 27, "main.handler", true},
        {"runtime.goexit()\n\t/usr/local/go/src/runtime/asm.s:1 +0x1\n\t/usr/local/go/src/runtime/proc.go:250",
         "/usr/local/go/src/runtime/proc.go", 250, "/usr/local/go/src/runtime/asm.s:1 +0x1", false},
    };
    for (const auto& c : cases) {
        const auto frames = parse_stack_trace(c.text);
        ASSERT_EQ(frames.size(), 1u) << c.text;
        EXPECT_EQ(frames[0].file, c.file) << c.text;
        EXPECT_EQ(frames[0].line, c.line) << c.text;
        EXPECT_EQ(frames[0].function, c.function) << c.text;
        EXPECT_EQ(frames[0].in_app, c.in_app) << c.text;
    }
    for (const char* none : {"", "at async Promise.all (index 0)", "\tsomething.c:3", "#0 /app/index.php(12): f()",
                             "Traceback (most recent call last):"})
        EXPECT_TRUE(parse_stack_trace(none).empty()) << none;
    std::string long_trace;
    for (int i = 1; i <= 100; ++i) long_trace += "at f (/app/a.js:" + std::to_string(i) + ":1)\n";
    const auto frames = parse_stack_trace(long_trace);
    ASSERT_EQ(frames.size(), 60u);
    EXPECT_EQ(frames.back().line, 60u);
    EXPECT_EQ(parse_stack_trace("at f (/app/a.js:4294967296:1)")[0].line, 0u);
    EXPECT_EQ(parse_stack_trace("at f (/app/a.js:+7:1)")[0].line, 7u);
}

TEST(StackTrace, TellsLibraryCode) {
    EXPECT_TRUE(is_library_path("C:\\proj\\vendor\\lib\\x.php"));
    EXPECT_TRUE(is_library_path("/srv/.bundle/ruby/x.rb"));
    EXPECT_TRUE(is_library_path("<internal:kernel>"));
    EXPECT_FALSE(is_library_path(""));
    EXPECT_FALSE(is_library_path("/app/src/vendors.php"));
    std::vector<Frame> frames{{"C:\\go\\src\\runtime\\proc.go", 1, "", false}};
    mark_app_frames(frames);
    EXPECT_TRUE(frames[0].in_app);
}

TEST(CanonicalLogLine, ReadsJsonAndLogfmtLines) {
    auto line = parse_canonical_line(R"(canonical=true status=200 route="/orders/{id}" duration_ms=12.5 request_id=42)");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->request_id, 42u);
    EXPECT_EQ(line->fields, (JsonMap{{"app.duration_ms", 12.5}, {"app.request_id", 42}, {"app.route", "/orders/{id}"},
                                     {"app.status", 200}}));
    line = parse_canonical_line("GET /x canonical-log-line status=500");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->fields, (JsonMap{{"app.status", 500}}));
    EXPECT_FALSE(line->request_id);
    EXPECT_EQ(parse_canonical_line("canonical=true request_id=-3 requestId=7")->request_id, 7u);
    EXPECT_FALSE(parse_canonical_line("canonical=true request_id=abc")->request_id);
    line = parse_canonical_line("canonical=true big=99999999999999999999 x=inf app.user=5 app=1 Level=warn");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->fields.at("app.big").is_number_float());
    EXPECT_TRUE(line->fields.at("app.x").is_null());
    EXPECT_EQ(line->fields.at("app.user"), 5);
    EXPECT_EQ(line->fields.at("app.app"), 1);
    EXPECT_EQ(line->fields.at("app.Level"), "warn");

    line = parse_canonical_line(R"(  {"canonical":true,"request_id":"123","level":"info","route":"/a","status":500})");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->request_id, 123u);
    EXPECT_EQ(line->fields, (JsonMap{{"app.request_id", "123"}, {"app.route", "/a"}, {"app.status", 500}}));
    EXPECT_TRUE(parse_canonical_line(R"({"canonical":false,"event":"canonical-log-line","a":1})"));
    for (const char* not_one : {"[1]", "{}", "{canonical=true", "status=200 route=/a", "", "   ",
                                R"({"canonical":false,"a":1})"})
        EXPECT_FALSE(parse_canonical_line(not_one)) << not_one;
}

TEST(CanonicalFilter, ReadsConditionsAndRefusesMalformedTerms) {
    auto parsed = parse_canonical_filter(R"(status>=500 duration>1.5 ms<20 route="/api users" user=abc exception~Timeout checkout "two words" 500 a!=b a=b>c x=1e3 x=inf x=1e20 Status=5 x="")");
    ASSERT_TRUE(parsed) << parsed.error();
    const std::vector<std::tuple<std::string, Comparison, nlohmann::json>> want = {
        {"http.status", Comparison::ge, 500},
        {"duration_ms", Comparison::gt, 1.5},
        {"duration_ms", Comparison::lt, 20},
        {"http.route", Comparison::eq, "/api users"},
        {"user.id", Comparison::eq, "abc"},
        {"exception.class", Comparison::contains, "Timeout"},
        {"*", Comparison::contains, "checkout"},
        {"*", Comparison::contains, "two words"},
        {"*", Comparison::contains, "500"},
        {"a", Comparison::ne, "b"},
        {"a", Comparison::eq, "b>c"},
        {"x", Comparison::eq, 1000},
        {"x", Comparison::eq, "inf"},
        {"x", Comparison::eq, std::numeric_limits<std::int64_t>::max()},
        {"Status", Comparison::eq, 5},
        {"x", Comparison::eq, ""},
    };
    ASSERT_EQ(parsed->size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*parsed)[i].field, std::get<0>(want[i])) << i;
        EXPECT_EQ((*parsed)[i].comparison, std::get<1>(want[i])) << i;
        EXPECT_EQ((*parsed)[i].value, std::get<2>(want[i])) << i;
    }
    EXPECT_TRUE(parse_canonical_filter("   ")->empty());
    for (const char* bad : {"status=>500", "status==500", "status>=<5", "=", "status>="}) {
        EXPECT_EQ(parse_canonical_filter(bad).error(),
                  "\"" + std::string(bad) + "\" isn't a condition. Write a field, a comparison and a value: status>=500.");
    }
    EXPECT_EQ(parse_canonical_filter("a/b=1").error(), "\"a/b\" isn't a field name.");
    EXPECT_EQ(parse_canonical_filter("\"a=b\"").error(), "\"\"a\" isn't a field name.");
}

TEST(LatencySketch, StoresBinsAndReadsQuantiles) {
    LatencySketch s;
    for (double v : {0.0005, 1.0, 2.0, 2.0}) sketch_add(s, v);
    EXPECT_EQ(encode_sketch(s), "[1,[[0,1],[35,2]]]");
    sketch_add(s, NAN);
    EXPECT_EQ(s.zero, 2u);
    EXPECT_EQ(decode_sketch(encode_sketch(s)), s);

    auto q = decode_sketch("[0,[[10,3],[20,1]]]");
    EXPECT_EQ(q.total, 4u);
    EXPECT_DOUBLE_EQ(*sketch_quantile(q, 0.95), 1.4769261440637704);
    EXPECT_DOUBLE_EQ(*sketch_quantile(q, 0.5), 1.2091967923473552);
    auto z = decode_sketch("[2,[[5,1]]]");
    EXPECT_EQ(*sketch_quantile(z, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(*sketch_quantile(z, 0.99), sketch_bin_value(5));
    auto twice = decode_sketch("[1,[[7,2],[7,5]]]");
    EXPECT_EQ(twice.bins.at(7), 5u);
    EXPECT_EQ(twice.total, 6u);
    for (const char* bad : {"[0,[]]x", "[-1,[]]", "[0,[[1]]]", "nope", "[0,[[3000000000,1]]]"})
        EXPECT_EQ(decode_sketch(bad).total, 0u) << bad;
    EXPECT_EQ(decode_sketch("[0,[]]  ").total, 0u);
    EXPECT_FALSE(sketch_quantile(LatencySketch{}, 0.5));

    const auto edges = bucket_edges("route", "GET /");
    LatencySketch b;
    for (double v : {9.9, 10.0, 2500.0}) sketch_add(b, v);
    EXPECT_EQ(bucket_counts(b, edges), (std::vector<std::uint64_t>{1, 1, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(bucket_edges("vital", "/p|inp").back(), 800);
    EXPECT_DOUBLE_EQ(bucket_edges("vital", "inp").front(), 800.0 / 19);
    EXPECT_DOUBLE_EQ(bucket_edges("vital", "/p|INP").back(), 6000);
    EXPECT_EQ(bucket_edges("vital", "/p|cls").size(), 19u);
}

ExecutionEvent event(std::string kind, std::optional<std::string> name, std::int64_t us = 0) {
    ExecutionEvent e;
    e.kind = std::move(kind);
    e.name = std::move(name);
    e.duration_us = us;
    return e;
}

TEST(GroupUpdates, CountsDependenciesJobsAndVitals) {
    ExecutionDetail job;
    job.id = "j1";
    job.site = "shop";
    job.source = ExecutionSource::job;
    job.name = "SendMail";
    job.status = "1";
    job.duration_ms = 3;
    auto call = event("http", "GET https://api.example.com:8443/v1?x=1", 2000);
    call.status = "503";
    job.events.push_back(call);
    for (int i = 0; i < 3; ++i) {
        auto q = event("query", "select 1", 1000);
        q.attrs["query"] = {{"driver", "mysql"}, {"database", "shop"}};
        job.events.push_back(q);
    }
    auto lite = event("query", "select 2");
    lite.attrs["query"] = {{"driver", "sqlite"}, {"database", "/srv/db/app.sqlite"}};
    job.events.push_back(lite);
    job.events.push_back(event("cache", "get"));
    job.events.push_back(event("mail", std::nullopt));
    const auto updates = execution_groups(job, std::nullopt);
    std::map<std::string, GroupUpdate> by_key;
    for (const auto& u : updates) by_key[std::string(group_kind_text(u.kind)) + " " + u.key] = u;
    const auto& outgoing = by_key.at("dependency outgoing:api.example.com:8443");
    EXPECT_EQ(outgoing.label, "api.example.com:8443");
    EXPECT_EQ(outgoing.detail, "outgoing");
    EXPECT_TRUE(outgoing.failed);
    const auto& mysql = by_key.at("dependency database:mysql:shop");
    EXPECT_EQ(mysql.count, 3u);
    EXPECT_DOUBLE_EQ(mysql.ms, 3.0);
    EXPECT_EQ(mysql.label, "mysql shop");
    EXPECT_EQ(by_key.at("dependency database:sqlite:/srv/db/app.sqlite").label, "sqlite app.sqlite");
    EXPECT_TRUE(by_key.contains("dependency cache:cache"));
    EXPECT_TRUE(by_key.contains("dependency mail"));
    const auto& counted = by_key.at("job job:SendMail");
    EXPECT_TRUE(counted.failed);
    EXPECT_EQ(counted.detail, "job");
    EXPECT_EQ(counted.sample, "j1");
    for (const auto& [status, failed] : std::vector<std::pair<std::string, bool>>{
             {"0", false}, {"failed", true}, {"done", false}, {"-2", true}, {"+-2", false}}) {
        job.status = status;
        const auto again = execution_groups(job, std::nullopt);
        EXPECT_EQ(again.back().failed, failed) << status;
    }

    Vitals v;
    v.lcp_ms = 2400;
    v.inp_ms = 120;
    v.cls = 0.05;
    const auto vitals = page_vital_groups("shop", "/p", v, 0, std::nullopt, false);
    ASSERT_EQ(vitals.size(), 4u);
    EXPECT_EQ(vitals[0].kind, GroupKind::page);
    EXPECT_EQ(vitals[0].ms, 2400);
    EXPECT_EQ(vitals[3].key, "/p|cls");
    EXPECT_DOUBLE_EQ(vitals[3].ms, 50);
    Vitals load_only;
    load_only.load_ms = 900;
    EXPECT_EQ(page_vital_groups("shop", "/p", load_only, 0, std::nullopt, false)[0].ms, 900);
    EXPECT_EQ(url_host_part("GET /local/path"), std::nullopt);
    EXPECT_EQ(url_host_part("POST http://a.test/x"), "a.test");
}

TEST(GroupUpdates, FlagsTheFirstLoopQueryAndSkipsAssets) {
    TraceDetail t;
    t.id = 5;
    t.site = "shop";
    t.kind = "page";
    t.method = "GET";
    t.route = "/orders";
    t.status = 502;
    ExecutionDetail run;
    run.site = "shop";
    for (int i = 0; i < 8; ++i) {
        auto q = event("query", "select * from items where id = ?", 500);
        q.fingerprint = "fp";
        run.events.push_back(q);
    }
    t.executions.push_back(run);
    t.findings.push_back(NPlusOne{"fp", 8, 4, std::nullopt});
    const auto updates = trace_groups(t);
    ASSERT_GE(updates.size(), 9u);
    EXPECT_EQ(updates[0].kind, GroupKind::route);
    EXPECT_EQ(updates[0].key, "GET /orders");
    EXPECT_TRUE(updates[0].failed);
    EXPECT_DOUBLE_EQ(updates[0].db_ms, 4.0);
    int flagged = 0;
    for (const auto& u : updates) flagged += u.kind == GroupKind::query ? static_cast<int>(u.extra) : 0;
    EXPECT_EQ(flagged, 1);
    t.kind = "asset";
    EXPECT_NE(trace_groups(t).front().kind, GroupKind::route);
    EXPECT_EQ(normalize_message("User 42 not found in 'main'"), "User {n} not found in {s}");
    EXPECT_EQ(normalize_message("Key 00000000-0000-0000-0000-000000000000 missing"), "Key {id} missing");
}

} // namespace
} // namespace wyvel::monitor
