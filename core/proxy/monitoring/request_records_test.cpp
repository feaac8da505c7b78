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
    EXPECT_EQ(recorder.recent.at("shop").front()->id, 2u);
    EXPECT_TRUE(find_recent_request(recorder, 900));
    EXPECT_FALSE(find_recent_request(recorder, 1));
    EXPECT_EQ(tunnel.try_recv().kind, RecvKind::lagged);

    recorder.enabled = false;
    hand_request_record(recorder, record("off", 1000));
    EXPECT_FALSE(recorder.recent.contains("off"));
    EXPECT_FALSE(recorder.traffic->sites.contains("off"));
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
    };
    const Case cases[] = {
        {"text cut inside a character", "caf\xc3\xa9 \xe2\x82\xac", {4, 9}},
        {"binary from the start", std::string("\xff\x00\x01", 3) + "binary", {1, 2}},
        {"binary after text", "text \xc3\xa9 then \xc3\x28", {6, 14}},
        {"bare continuation bytes", "\x80\x80\x80\x80\x80", {2}},
        {"a character over the limit", over_limit, {captured_text_limit}},
        {"twice the limit", std::string(2 * captured_text_limit, 'b'), {10, captured_text_limit + 1}},
    };
    for (const auto& c : cases) {
        auto recorder = std::make_shared<RequestRecorder>();
        testing::record([&](AnswerSink& sink) -> asio::awaitable<void> {
            RecordTap tap(sink, recorder, record("shop", 1), std::chrono::steady_clock::now(), nullptr);
            AnswerHead head;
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
        const auto& got = recorder->recent.at("shop").back()->response_body;
        EXPECT_EQ(got.text, want.text) << c.what;
        EXPECT_EQ(got.size, want.size) << c.what;
        EXPECT_EQ(got.truncated, want.truncated) << c.what;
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
    }
}

} // namespace
} // namespace wyvel::proxy
