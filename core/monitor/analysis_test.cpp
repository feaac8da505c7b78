#include "core/monitor/analysis.hpp"

#include "core/monitor/text/sql_fingerprint.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::monitor {
namespace {

TEST(SqlFingerprint, NormalisesShapes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"SELECT * FROM users WHERE id = 5", "select * from users where id = ?"},
        {"select *  from USERS where ID=7", "select * from users where id=?"},
        {"SELECT 1 -- note\n", "select ?"},
        {"/* x */ SELECT 1", "select ?"},
        {"WHERE a = -1", "where a = ?"},
        {"x-1", "x-?"},
        {"x - 1", "x - ?"},
        {"WHERE id = :id AND t = ?", "where id = ? and t = ?"},
        {"created::date", "created::date"},
        {"$1 + $12", "? + ?"},
        {"'it''s'", "?"},
        {"'a\\'b'", "?"},
        {"\"Users\"", "\"Users\""},
        {"[Users]", "[Users]"},
        {"IN ( 1 )", "in (?)"},
        {"IN (1, 2, 3)", "in (?)"},
        {"VALUES (1,2),(3,4)", "values (?)"},
        {"INSERT INTO t (a, b) VALUES (1, 'x'), (2, 'y')", "insert into t (a, b) values (?)"},
        {"SELECT ÉCOLE\u00a0FROM t", "select école from t"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_sql(c.in), c.out) << c.in;
    EXPECT_EQ(query_fingerprint(""), "e3b0c44298fc1c14");
    EXPECT_EQ(query_fingerprint("select 1"), query_fingerprint("SELECT   2"));
}

std::vector<QuerySample> runs(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<QuerySample> out;
    for (const auto& [fp, key] : list) out.push_back({fp, key, 2.0});
    return out;
}

TEST(QueryFindings, TellsLoopsFromRepeats) {
    using F = std::vector<Finding>;
    EXPECT_EQ(find_query_findings(runs({{"a", "1"}, {"a", "2"}, {"a", "3"}, {"a", "4"}, {"a", "5"}})),
              (F{NPlusOne{"a", 5, 10.0, std::nullopt}}));
    EXPECT_TRUE(find_query_findings(runs({{"a", "1"}, {"a", "2"}, {"a", "3"}, {"a", "4"}})).empty());
    EXPECT_EQ(find_query_findings(runs({{"a", "1"}, {"a", "1"}, {"a", "1"}, {"a", "1"}, {"a", "1"}})),
              (F{Duplicate{"a", 4, 8.0}}));
    EXPECT_EQ(find_query_findings(runs({{"a", "1"}, {"a", "1"}, {"a", "1"}, {"a", "1"}, {"a", "2"}})),
              (F{NPlusOne{"a", 5, 10.0, std::nullopt}}));
    // Loops in order of first sight, then repeats, each with the shape run just before.
    const auto mixed = find_query_findings(runs({{"d", "x"}, {"d", "x"}, {"p", "0"}, {"b", "1"}, {"b", "2"}, {"b", "3"},
                                                 {"b", "4"}, {"b", "5"}, {"a", "1"}, {"a", "2"}, {"a", "3"}, {"a", "4"},
                                                 {"a", "5"}}));
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(std::get<NPlusOne>(mixed[0]).fingerprint, "b");
    EXPECT_EQ(std::get<NPlusOne>(mixed[0]).source, "p");
    EXPECT_EQ(std::get<NPlusOne>(mixed[1]).fingerprint, "a");
    EXPECT_EQ(std::get<Duplicate>(mixed[2]).fingerprint, "d");
}

TEST(QueryFindings, AreWrittenAsTextWithTheirStatements) {
    const auto trace = nlohmann::json::parse(R"({
        "executions": [{"events": [{"kind": "log", "name": "start"},
                                   {"fingerprint": "p", "name": "select * from posts"},
                                   {"fingerprint": "c", "name": "select * from comments where post_id = ?"},
                                   {"fingerprint": "nameless"}]}],
        "findings": [
            {"kind": "nPlusOne", "fingerprint": "c", "count": 12, "totalMs": 1234.5, "source": "p"},
            {"kind": "nPlusOne", "fingerprint": "gone", "totalMs": 7, "source": null},
            {"kind": "duplicate", "fingerprint": "p", "count": 1, "wastedMs": 3.24},
            {"kind": "duplicate", "fingerprint": "p", "count": 3, "wastedMs": 999.96},
            {"kind": "duplicate", "fingerprint": "nameless", "count": 2.0},
            {"kind": "duplicate", "fingerprint": "p", "count": -1, "wastedMs": "3"},
            {"kind": "slow", "fingerprint": "p"},
            {"fingerprint": "p"}
        ]})");
    std::string out = "# Found\n";
    write_findings_text(out, trace);
    EXPECT_EQ(out, "# Found\n"
                   "- N+1: ran 12 times, 1.23 s together, after `select * from posts`\n"
                   "  `select * from comments where post_id = ?`\n"
                   "- N+1: ran null times, 7.0 ms together\n  `gone`\n"
                   "- Duplicate: ran again once with values it already had, 3.2 ms wasted\n  `select * from posts`\n"
                   "- Duplicate: ran again 3 times with values it already had, 1000.0 ms wasted\n  `select * from posts`\n"
                   "- Duplicate: ran again again with values it already had,  wasted\n  `nameless`\n"
                   "- Duplicate: ran again again with values it already had,  wasted\n  `select * from posts`\n");

    std::string none;
    write_findings_text(none, nlohmann::json::parse(R"({"findings": {}})"));
    write_findings_text(none, nlohmann::json::array());
    EXPECT_EQ(none, "");
    EXPECT_EQ(sql_for_fingerprint(nlohmann::json::parse(R"({"executions": 3})"), "x"), "x");
}

TEST(CanonicalLine, WritesRankedKeysAndQuotesWhatNeedsIt) {
    JsonMap line{{"app.plan", "pro"}, {"id", 7},          {"http.route", "/a b"}, {"shared", true},
                 {"duration_ms", 12.0}, {"zeta", ""},      {"site", "shop"},       {"at", 1}};
    EXPECT_EQ(write_logfmt_line(line),
              "at=1 site=shop http.route=\"/a b\" duration_ms=12.0 shared=true id=7 zeta=\"\" app.plan=pro");
    EXPECT_EQ(page_path_shape("/users/42/edit?x=1"), "/users/{id}/edit");
    EXPECT_EQ(page_path_shape(""), "/");
}

TEST(TraceAssembly, BuildsATraceFromTheRecordAndItsExecutions) {
    proxy::RequestDetail record;
    record.id = 9;
    record.site = "shop";
    record.method = "GET";
    record.uri = "/orders/17?page=2";
    record.status = 200;
    record.duration_ms = 12.34;
    record.response_headers = {{"content-type", "text/html"}};
    ExecutionDetail run;
    run.id = "e1";
    run.source = ExecutionSource::request;
    run.name = "GET /orders/{order}";
    run.fields["app.plan"] = "pro";
    for (int i = 1; i <= 5; ++i) {
        ExecutionEvent q;
        q.kind = "query";
        q.name = "select * from items where id = ?";
        q.duration_us = 1000;
        q.attrs["bindings"] = nlohmann::json::array({i});
        run.events.push_back(q);
    }
    const auto trace = page_kind_of_request(record, {run});
    EXPECT_EQ(trace.kind, "page");
    EXPECT_EQ(trace.route, "/orders/{order}");
    ASSERT_EQ(trace.findings.size(), 1u);
    const auto summary = trace_summary(trace);
    EXPECT_EQ(summary.queries, 5u);
    EXPECT_EQ(summary.n_plus_one, 1u);
    EXPECT_EQ(trace.fields.at("db.n_plus_one"), 1);
    EXPECT_EQ(trace.fields.at("db.time_ms"), 5.0);
    EXPECT_EQ(trace.fields.at("http.path"), "/orders/17");
    EXPECT_EQ(trace.fields.at("duration_ms"), 12.3);
    EXPECT_EQ(trace.fields.at("app.plan"), "pro");

    // The summary names the first exception the app raised, also outside the request's own
    // execution; a page's JavaScript error is not one of them.
    EXPECT_EQ(summary.exception_group, std::nullopt);
    auto failing = trace;
    ExecutionEvent thrown;
    thrown.kind = "exception";
    ExecutionDetail page;
    page.source = ExecutionSource::browser;
    thrown.fingerprint = "js";
    page.events.push_back(thrown);
    ExecutionDetail spans;
    spans.source = ExecutionSource::otel;
    thrown.fingerprint = "server";
    spans.events.push_back(thrown);
    failing.executions = {page, run, spans};
    finalize_trace(failing);
    EXPECT_EQ(trace_summary(failing).exception_group, "server");
    EXPECT_FALSE(failing.fields.contains("exception.group"));
}

} // namespace
} // namespace wyvel::monitor
