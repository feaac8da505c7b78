#include "core/proxy/request_records.hpp"

#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

RequestDetail record(std::string site, std::uint64_t id, std::uint16_t status = 200) {
    RequestDetail out;
    out.id = id;
    out.site = std::move(site);
    out.status = status;
    out.uri = "/";
    out.started_at_ms = 60'000 * 1000;
    return out;
}

TEST(RequestRecords, TheRecorderKeepsTheLatestOfEachSite) {
    RequestRecorder recorder;
    auto listener = recorder.summary_channel.subscribe();
    for (std::uint64_t id = 1; id <= 501; ++id) hand_request_record(recorder, record("shop", id));
    hand_request_record(recorder, record("blog", 900));
    EXPECT_EQ(recorder.recent.at("shop").size(), 500u);
    EXPECT_EQ(recorder.recent.at("shop").front().id, 2u);
    EXPECT_TRUE(find_recent_request(recorder, 900));
    EXPECT_FALSE(find_recent_request(recorder, 1));
    EXPECT_EQ(listener.try_recv().kind, RecvKind::lagged);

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
