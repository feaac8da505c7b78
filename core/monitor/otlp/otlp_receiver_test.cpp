// The OpenTelemetry endpoint's answers, and page-view reports from the browser monitor.
#include "core/monitor/otlp/otlp_receiver.hpp"
#include "core/monitor/page_views.hpp"

#include <boost/beast/http/fields.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

namespace wyvel::monitor {
namespace {

namespace http = boost::beast::http;
const std::string token(64, 'a');

std::string gzip(std::string_view text) {
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, text.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

http::fields headers(std::initializer_list<std::pair<std::string, std::string>> list) {
    http::fields f;
    for (const auto& [name, value] : list) f.insert(name, value);
    return f;
}

TEST(OtlpReceiver, AnswerFormAndToken) {
    MonitorState state(token, std::nullopt);
    const struct {
        std::string name;
        http::fields headers;
        std::string signal;
        std::string body;
        unsigned status;
        bool json;
    } cases[] = {
        {"json with a charset", headers({{"content-type", "application/json; charset=utf-8"}, {"x-wyvel-token", token}}), "traces", "{}", 200, true},
        {"capitals are protobuf", headers({{"content-type", "Application/JSON"}, {"x-wyvel-token", token}}), "traces", "", 200, false},
        {"text/json is protobuf", headers({{"content-type", "text/json"}, {"x-wyvel-token", token}}), "traces", "{}", 400, false},
        {"no content type", headers({{"x-wyvel-token", token}}), "logs", "", 200, false},
        {"wrong token", headers({{"content-type", "application/json"}, {"x-wyvel-token", "bad"}}), "traces", "{}", 401, true},
        {"all but the last byte", headers({{"x-wyvel-token", token.substr(0, 63) + "b"}}), "traces", "", 401, false},
        {"one byte longer", headers({{"x-wyvel-token", token + "a"}}), "traces", "", 401, false},
        {"no token", headers({}), "metrics", "", 401, false},
        {"not JSON", headers({{"content-type", "application/json"}, {"x-wyvel-token", token}}), "logs", "nope", 400, true},
        {"metrics aren't read", headers({{"x-wyvel-token", token}}), "metrics", "\x1f\x8b garbage", 200, false},
        {"metrics with broken gzip", headers({{"x-wyvel-token", token}, {"content-encoding", "gzip"}}), "metrics", "\x1f\x8b garbage", 400, false},
        {"GZIP in capitals", headers({{"content-type", "application/json"}, {"x-wyvel-token", token}, {"content-encoding", "GZIP"}}), "traces", gzip("{}"), 200, true},
        {"identity is no coding", headers({{"content-type", "application/json"}, {"x-wyvel-token", token}, {"content-encoding", "Identity"}}), "traces", "{}", 200, true},
        // A coding it can't undo is refused rather than decoded as if it were none.
        {"deflate is refused", headers({{"content-type", "application/json"}, {"x-wyvel-token", token}, {"content-encoding", "deflate"}}), "traces", gzip("{}"), 415, true},
        {"br on a plain body", headers({{"x-wyvel-token", token}, {"content-encoding", "br"}}), "metrics", "", 415, false},
    };
    for (const auto& c : cases) {
        auto answer = receive_otlp_export(&state, c.signal, c.headers, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_EQ(answer.json, c.json) << c.name;
        // Refusals of what was sent say why; the others answer the empty response.
        EXPECT_EQ(answer.reason.empty(), c.status == 200 || c.status == 401) << c.name << ": " << answer.reason;
    }
    const auto reason = [&](std::string content_encoding, std::string body) {
        return receive_otlp_export(&state, "traces",
                                   headers({{"content-type", "application/json"}, {"x-wyvel-token", token},
                                            {"content-encoding", content_encoding}}),
                                   std::move(body))
            .reason;
    };
    EXPECT_EQ(reason("br", "{}"),
              "The body's Content-Encoding \"br\" isn't one this endpoint reads. Send the export uncompressed or with gzip.");
    EXPECT_EQ(reason("gzip", "{}"), "The body doesn't inflate as gzip. Send it as one whole gzip stream, or uncompressed.");
    EXPECT_EQ(reason("gzip", gzip(std::string(otlp_body_limit + 1, ' '))),
              "The body inflates to more than 16 MiB. Send fewer spans or records per export.");
    EXPECT_TRUE(reason("gzip", gzip("[1,")).starts_with("The traces export doesn't read as OTLP JSON: "));
    MonitorState tokenless("", std::nullopt);
    EXPECT_EQ(receive_otlp_export(&tokenless, "traces", headers({{"x-wyvel-token", ""}}), "").status, 401u);
    EXPECT_EQ(receive_otlp_export(nullptr, "traces", headers({{"x-wyvel-token", token}}), "").status, 503u);
}

TEST(OtlpReceiver, GzipIsBoundWhenInflated) {
    const std::string exact(otlp_body_limit, ' ');
    auto ok = inflate_gzip(gzip(exact));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), otlp_body_limit);
    EXPECT_FALSE(inflate_gzip(gzip(exact + " ")));
    EXPECT_EQ(inflate_gzip(gzip("a") + gzip("b")), "ab");
    EXPECT_FALSE(inflate_gzip(gzip("abc").substr(0, 10)));
    EXPECT_FALSE(inflate_gzip(""));
}

TEST(PageViews, TheDaemonSuppliesTokenSiteAndSource) {
    MonitorState state(token, std::nullopt);
    std::vector<ExecutionDetail> kept;
    const struct {
        std::string name;
        std::string body;
        bool lone;  // waits as a page view
    } cases[] = {
        {"another site, old version, wrong token",
         R"({"v":1,"token":"x","site":"other","fields":{"a":1},"execution":{"id":"pv1","source":"request","requestId":5,"pageId":12}})", true},
        {"negative page id", R"({"execution":{"id":"pv2","source":"browser","pageId":-1}})", false},
        {"fractional page id", R"({"execution":{"id":"pv3","source":"browser","pageId":1.5}})", false},
        {"page id as text", R"({"execution":{"id":"pv4","source":"browser","pageId":"12"}})", false},
        {"no page id", R"({"execution":{"id":"pv5","source":"browser"}})", false},
        {"an array", R"([1])", false},
        {"an id too long", R"({"execution":{"id":")" + std::string(129, 'x') + R"(","source":"browser","pageId":1}})", false},
    };
    for (const auto& c : cases) read_page_view_report(state, "shop", c.body);
    std::lock_guard lock(state.lock);
    ASSERT_EQ(state.lone.size(), 1u);
    const auto& view = state.lone.begin()->second.detail;
    EXPECT_EQ(view.id, "pv1");
    EXPECT_EQ(view.site, "shop");
    EXPECT_EQ(view.source, ExecutionSource::browser);
    EXPECT_EQ(view.framework, "browser");
    EXPECT_EQ(view.trace, 12u);
    EXPECT_TRUE(view.fields.empty());
}

} // namespace
} // namespace wyvel::monitor
