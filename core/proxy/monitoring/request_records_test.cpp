#include "core/proxy/monitoring/request_records.hpp"
#include "core/proxy/testing/recorded_answer.hpp"

#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

RequestDetail record(std::string site, std::uint64_t id, std::uint16_t status = 200, Via via = Via::local) {
    RequestDetail out;
    out.via = via;
    out.id = id;
    out.site = std::move(site);
    out.status = status;
    out.uri = "/";
    out.started_at_ms = 60'000 * 1000;
    return out;
}

TEST(RequestRecords, TheRecorderKeepsTheLatestOfEachSite) {
    RequestRecorder recorder;
    auto tunnel = recorder.tunnel_channel.subscribe();
    for (std::uint64_t id = 1; id <= 501; ++id) hand_request_record(recorder, record("shop", id));
    EXPECT_EQ(tunnel.try_recv().kind, RecvKind::empty);  // local requests aren't a share's to count
    for (std::uint64_t id = 600; id <= 900; ++id) hand_request_record(recorder, record("blog", id, 200, Via::tunnel));
    EXPECT_EQ(recorder.recent.at("shop").size(), 500u);
    EXPECT_EQ(recorder.recent.at("shop").front().record->id, 2u);
    EXPECT_TRUE(find_recent_request(recorder, 900));
    EXPECT_FALSE(find_recent_request(recorder, 1));
    EXPECT_EQ(tunnel.try_recv().kind, RecvKind::lagged);

    recorder.enabled = false;
    hand_request_record(recorder, record("off", 1000));
    EXPECT_FALSE(recorder.recent.contains("off"));
    EXPECT_FALSE(recorder.traffic->sites.contains("off"));
}

// Big pages fill the byte cap long before 500 of them: the busy site's oldest go first, another
// site's only when the busy one is down to its newest.
TEST(RequestRecords, TheRecentRecordsStayWithinTheirBytes) {
    RequestRecorder recorder;
    auto page = [](std::string site, std::uint64_t id, std::size_t size) {
        auto r = record(std::move(site), id);
        r.response_body = captured_body(std::string(size, 'a'), size);
        return r;
    };
    hand_request_record(recorder, page("blog", 1, 1000));
    for (std::uint64_t id = 10; id < 60; ++id) hand_request_record(recorder, page("shop", id, captured_text_limit));
    EXPECT_LE(recorder.recent_bytes, recent_byte_cap);
    EXPECT_TRUE(find_recent_request(recorder, 59));
    EXPECT_FALSE(find_recent_request(recorder, 10));
    EXPECT_TRUE(find_recent_request(recorder, 1));
    // One record bigger than all the rest may hold: only it stays.
    hand_request_record(recorder, page("shop", 60, captured_text_limit));
    auto huge = page("docs", 61, 16);
    huge.response_headers.assign(25, {"x-big", std::string(captured_text_limit, 'h')});
    hand_request_record(recorder, std::move(huge));
    EXPECT_TRUE(find_recent_request(recorder, 61));
    EXPECT_FALSE(find_recent_request(recorder, 1));
    EXPECT_FALSE(find_recent_request(recorder, 60));

    clear_recent_requests(recorder, std::string("docs"));
    EXPECT_EQ(recorder.recent_bytes, 0u);
    hand_request_record(recorder, page("blog", 70, 10));
    clear_recent_requests(recorder, std::nullopt);
    EXPECT_EQ(recorder.recent_bytes, 0u);
    EXPECT_TRUE(recorder.recent.empty());
}

// Every request counts; only pages and the site's own answers add their duration.
TEST(RequestRecords, PagesAndAnswersOfTheSiteAreTimedAndAssetsAreNot) {
    const struct {
        std::string uri;
        std::string type;  // empty: no content type
        std::uint16_t status;
        bool timed;
    } cases[] = {
        {"/", "text/html; charset=utf-8", 200, true},
        {"/api/users", "application/json", 200, true},
        {"/", "", 200, true},
        {"/health?full=1", "text/plain", 200, true},
        {"/v1.2/status", "", 200, true},
        {"/", "text/html", 502, false},
        {"/app.js", "", 200, false},
        {"/logo", "image/png", 200, false},
        {"/notes.txt", "text/plain", 200, false},
        {"/archive.zip", "application/zip", 200, false},
    };
    for (const auto& c : cases) {
        RequestRecorder recorder;
        auto r = record("shop", 1, c.status);
        r.uri = c.uri;
        if (!c.type.empty()) r.response_headers = {{"content-type", c.type}};
        r.duration_ms = 12.5;
        hand_request_record(recorder, std::move(r));
        const auto& minute = recorder.traffic->sites.at("shop").minutes.back();
        EXPECT_EQ(minute.count, 1u) << c.uri;
        EXPECT_EQ(minute.durations.size(), c.timed ? 1u : 0u) << c.uri << " " << c.type;
    }
}

// At rest the records are kept compact, and answer as they did: bodies of every kind, in full.
TEST(RequestRecords, RestingRecordsAnswerAsTheyDid) {
    RequestRecorder recorder;
    auto feed = recorder.detail_channel.subscribe();
    std::string page;
    for (int i = 0; i < 400; ++i) page += "<li>row " + std::to_string(i) + " of the table</li>\n";
    struct Case {
        CapturedBody request;
        CapturedBody response;
    };
    const std::vector<Case> cases = {
        {captured_body("", 0), captured_body(page, page.size())},                 // a page
        {captured_body("{\"a\":1}", 7), captured_body("ok", 2)},                  // too short to deflate
        {captured_body("name=caf\xc3\xa9", 13), captured_body("\xff\xd8", 9000)},  // text, and an image
        {captured_body(page, 5 * page.size()), captured_body(page.substr(0, 10), 10)},  // a cut upload
    };
    std::vector<RequestDetail> handed;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = record("shop", i + 1);
        r.request_headers = {{"host", "shop.test"}, {"cookie", "a=b"}};
        r.response_headers = {{"content-type", "text/html"}};
        r.request_body = cases[i].request;
        r.response_body = cases[i].response;
        r.upstream_ms = 1.5;
        handed.push_back(r);
        hand_request_record(recorder, std::move(r));
    }
    while (feed.try_recv().kind == RecvKind::value) {}
    const auto awake_bytes = recorder.recent_bytes;

    rest_recent_requests(recorder);
    EXPECT_LT(recorder.recent_bytes, awake_bytes - page.size() / 2);
    rest_recent_requests(recorder);  // already at rest: nothing changes
    for (const auto& want : handed) {
        SCOPED_TRACE(want.id);
        auto got = find_recent_request(recorder, want.id);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->request_headers, want.request_headers);
        EXPECT_EQ(got->response_headers, want.response_headers);
        EXPECT_EQ(got->upstream_ms, want.upstream_ms);
        for (auto [g, w] : {std::pair{&got->request_body, &want.request_body}, {&got->response_body, &want.response_body}}) {
            EXPECT_EQ(g->text, w->text);
            EXPECT_EQ(g->size, w->size);
            EXPECT_EQ(g->truncated, w->truncated);
        }
    }

    // Newer records push resting ones out as they would have, and the bytes still add up.
    for (std::uint64_t id = 100; id < 100 + recent_per_site - cases.size() + 1; ++id)
        hand_request_record(recorder, record("shop", id));
    EXPECT_FALSE(find_recent_request(recorder, 1));
    ASSERT_TRUE(find_recent_request(recorder, 2));
    EXPECT_EQ(find_recent_request(recorder, 2)->response_body.text, "ok");
    clear_recent_requests(recorder, std::nullopt);
    EXPECT_EQ(recorder.recent_bytes, 0u);
}

TEST(RequestRecords, OnlyTheFirstMegabyteOfABodyIsKept) {
    std::string two_mib(2 * captured_text_limit, 'a');
    auto text = captured_body(two_mib, two_mib.size());
    EXPECT_EQ(text.text->size(), captured_text_limit);
    EXPECT_TRUE(text.truncated);
    EXPECT_EQ(text.size, two_mib.size());

    std::string cut(captured_text_limit - 1, 'a');
    cut += "\xc3\xa9";  // the limit falls inside this character
    EXPECT_FALSE(captured_body(cut, cut.size()).text);
    EXPECT_FALSE(captured_body("\xff", 1).text);
    auto empty = captured_body("", 0);
    EXPECT_FALSE(empty.text);
    EXPECT_FALSE(empty.truncated);
}

// The record of a body streamed in pieces is the record of the whole body, wherever the pieces
// cut it and however soon it shows it can't be text.
TEST(RequestRecords, ABodyRecordedInPiecesIsRecordedAsAWhole) {
    const std::string over_limit = std::string(captured_text_limit - 1, 'a') + "\xc3\xa9";
    struct Case {
        std::string what;
        std::string body;
        std::vector<std::size_t> cuts;
        bool declared = false;  // the head gives the body's length
    };
    const Case cases[] = {
        {"text cut inside a character", "caf\xc3\xa9 \xe2\x82\xac", {4, 9}},
        {"text of a declared length", std::string(9000, 'c') + "\xc3\xa9", {4096, 4097}, true},
        {"binary of a declared length", std::string(4100, 'c') + "\xff", {}, true},
        {"twice the limit, declared", std::string(2 * captured_text_limit, 'd'), {5000}, true},
        {"binary from the start", std::string("\xff\x00\x01", 3) + "binary", {1, 2}},
        {"binary after text", "text \xc3\xa9 then \xc3\x28", {6, 14}},
        {"bare continuation bytes", "\x80\x80\x80\x80\x80", {2}},
        {"a first piece that ends inside a bad character", "ab\xc3\x28 more", {3}},
        {"binary past the first few KB", std::string(5000, 'a') + "\xff", {}},
        {"a character over the limit", over_limit, {captured_text_limit}},
        {"twice the limit", std::string(2 * captured_text_limit, 'b'), {10, captured_text_limit + 1}},
    };
    for (const auto& c : cases) {
        auto recorder = std::make_shared<RequestRecorder>();
        testing::record([&](AnswerSink& sink) -> asio::awaitable<void> {
            RecordTap tap(sink, recorder, record("shop", 1), std::chrono::steady_clock::now(), nullptr);
            AnswerHead head;
            if (c.declared) head.headers.set(http::field::content_length, std::to_string(c.body.size()));
            co_await tap.head(std::move(head));
            std::size_t at = 0;
            for (std::size_t cut : c.cuts) {
                co_await tap.write(std::string_view(c.body).substr(at, cut - at));
                at = cut;
            }
            co_await tap.write(std::string_view(c.body).substr(at));
            co_await tap.end();
        });
        const auto want = captured_body(c.body, c.body.size());
        const auto& got = recorder->recent.at("shop").back().record->response_body;
        EXPECT_EQ(got.text, want.text) << c.what;
        EXPECT_EQ(got.size, want.size) << c.what;
        EXPECT_EQ(got.truncated, want.truncated) << c.what;
    }
}

// What the answer's head says of its body holds for the record, whatever the body then is.
TEST(RequestRecords, TheAnswersHeadGivesItsLengthAndHandsAnEventStreamOn) {
    struct Case {
        std::string type;
        std::string length;
        bool handed_at_head;
        std::uint64_t size;
    };
    for (const auto& c : std::vector<Case>{
             {"text/plain", "100", false, 100},
             {"text/plain", "10 0", false, 2},
             {"text/event-stream; charset=utf-8", "", true, 0},
         }) {
        auto recorder = std::make_shared<RequestRecorder>();
        bool handed = false;
        testing::record([&](AnswerSink& sink) -> asio::awaitable<void> {
            RecordTap tap(sink, recorder, record("shop", 1), std::chrono::steady_clock::now(), nullptr);
            AnswerHead head;
            head.headers.set(http::field::content_type, c.type);
            if (!c.length.empty()) head.headers.set(http::field::content_length, c.length);
            co_await tap.head(std::move(head));
            handed = recorder->recent.contains("shop");
            co_await tap.write("ok");
            co_await tap.end();
        });
        EXPECT_EQ(handed, c.handed_at_head) << c.type;
        EXPECT_EQ(recorder->recent.at("shop").back().record->response_body.size, c.size) << c.type << c.length;
    }
}

TEST(RequestRecords, ResourceKinds) {
    struct Case {
        HeaderList request;
        HeaderList response;
        std::string uri;
        std::string kind;
    };
    for (const auto& c : std::vector<Case>{
             {{{"upgrade", "WebSocket"}}, {}, "/", "websocket"},
             {{{"sec-fetch-dest", "iframe"}}, {{"content-type", "image/png"}}, "/", "document"},
             {{{"sec-fetch-dest", "empty"}}, {}, "/", "fetch"},
             {{{"sec-fetch-dest", "serviceworker"}}, {}, "/", "script"},
             {{{"x-inertia", "true"}}, {{"content-type", "text/html"}}, "/", "fetch"},
             {{}, {{"content-type", "application/javascript; charset=utf-8"}}, "/", "script"},
             {{}, {{"content-type", "image/svg+xml"}}, "/", "image"},
             {{}, {{"content-type", "application/font-woff"}}, "/", "font"},
             {{}, {{"content-type", "text/event-stream"}}, "/", "fetch"},
             {{{"sec-fetch-dest", "Image"}}, {}, "/", "image"},
             {{}, {{"content-type", "Text/HTML; charset=UTF-8"}}, "/page.js", "document"},
             {{}, {{"content-type", "application/octet-stream"}}, "/file.bin", "other"},
             {{}, {}, "/app.MJS?v=1", "script"},
             {{}, {}, "/a.b/readme", "other"},
             {{}, {}, "/photo.webp#x", "image"},
         }) {
        RequestDetail detail;
        detail.request_headers = c.request;
        detail.response_headers = c.response;
        detail.uri = c.uri;
        detail.status = 200;
        EXPECT_EQ(request_resource_kind(detail), c.kind) << c.uri;
        // A handed record keeps its kind for whoever asks next.
        RequestRecorder recorder;
        detail.site = "shop";
        hand_request_record(recorder, detail);
        EXPECT_EQ(request_resource_kind(*recorder.recent.at("shop").back().record), c.kind) << c.uri;
    }
}

} // namespace
} // namespace wyvel::proxy
