#include "core/proxy/monitoring/browser_monitor.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/text/version.hpp"

#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

TEST(BrowserMonitor, InjectionPointFollowsTheHeadTagElseTheBody) {
    struct Case {
        std::string page;
        std::optional<std::size_t> point;
    };
    for (const auto& c : std::vector<Case>{
             {"<!doctype html><html><HEAD><title>", 27},
             {"<head lang=\"en\">x", 16},
             {"<header>x</header><body class=a>", 18},
             {"<header>x</header><bodyx>", {}},
             {"<p><body>", 3},
             {"<p><body><head>", 15},
             {"<body><head", {}},
             {"<hea", {}},
             {"<head", {}},
             {"<head data-x", {}},
             {"", {}},
         }) {
        EXPECT_EQ(html_injection_point(c.page), c.point) << c.page;
    }
}

TEST(BrowserMonitor, WhichAnswersGetTheScript) {
    auto facts = [](std::optional<std::string> dest, std::optional<std::string> accept) { return RequestFacts{dest, accept}; };
    EXPECT_TRUE(is_html_navigation(facts("document", {})));
    EXPECT_TRUE(is_html_navigation(facts("iframe", "*/*")));
    for (auto dest : {"", "image", "script"}) EXPECT_FALSE(is_html_navigation(facts(dest, "text/html"))) << dest;
    EXPECT_TRUE(is_html_navigation(facts({}, "text/html,application/xhtml+xml")));
    EXPECT_FALSE(is_html_navigation(facts({}, "*/*")));

    struct Case {
        std::string type;
        std::string encoding;
        std::string policy;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{
             {"text/html; charset=utf-8", "", "", true},
             {"TEXT/HTML", "", "", true},
             {"application/xhtml+xml", "", "", false},
             {"text/html", "gzip", "", false},
             {"text/html", "identity", "", true},
             {"text/html", "", "default-src 'self'", true},
             {"text/html", "", "script-src 'self' 'strict-dynamic'", false},
             {"text/html", "", "script-src 'nonce-abc'", false},
             {"text/html", "", "script-src-elem 'self'; script-src 'none'", true},
             {"text/html", "", "script-src", false},
             {"text/html", "", "img-src 'none'", true},
         }) {
        http::fields answer;
        answer.set(http::field::content_type, c.type);
        if (!c.encoding.empty()) answer.set(http::field::content_encoding, c.encoding);
        if (!c.policy.empty()) answer.set("content-security-policy", c.policy);
        EXPECT_EQ(injection_allowed(facts("document", {}), answer), c.allowed) << c.type << " " << c.encoding << " " << c.policy;
    }
}

TEST(BrowserMonitor, TagNamesTheScriptVersionAndPage) {
    EXPECT_EQ(monitor_script_tag(42), "<script src=\"/.well-known/wyvel/monitor.js?v=" + std::string(version()) +
                                          "\" data-wyvel-page=\"42\"></script>");
}

// Runs `pieces` through the injection filter and gives what the client got, piece by piece.
struct Injected {
    AnswerHead head;
    std::vector<std::string> pieces;
};

class PieceSink final : public AnswerSink {
public:
    Injected got;
    asio::awaitable<Status> head(AnswerHead head) override {
        head_sent_ = true;
        got.head = std::move(head);
        co_return Status{};
    }
    asio::awaitable<Status> write(std::string_view piece) override {
        got.pieces.emplace_back(piece);
        co_return Status{};
    }
    asio::awaitable<Status> end() override {
        ended_ = true;
        co_return Status{};
    }
};

asio::awaitable<int> run_filter(PieceSink* sink, std::vector<std::string> pieces, std::string type) {
    MonitorInjection filter(*sink, RequestFacts{"document", {}}, "<T>");
    AnswerHead head;
    head.headers.set(http::field::content_type, type);
    head.headers.set(http::field::content_length, "100");
    co_await filter.head(std::move(head));
    for (const auto& piece : pieces) co_await filter.write(piece);
    co_await filter.end();
    co_return 0;
}

Injected inject(std::vector<std::string> pieces, std::string type = "text/html") {
    PieceSink sink;
    testing::run(run_filter(&sink, std::move(pieces), std::move(type)));
    return sink.got;
}

TEST(BrowserMonitor, TagGoesInAfterAHeadSplitAcrossPieces) {
    auto got = inject({"<html><he", "ad><title>x</title>", "</head><body>"});
    EXPECT_EQ(got.head.headers.count(http::field::content_length), 0u);
    EXPECT_EQ(got.pieces, (std::vector<std::string>{"<html><head><T><title>x</title>", "</head><body>"}));
}

// Wherever the pieces split a page, the tag lands where it would in the whole page.
TEST(BrowserMonitor, PieceBoundariesDoNotMoveTheTag) {
    struct Case {
        std::string page;
        std::string injected;
    };
    for (const auto& c : std::vector<Case>{
             {"<html><HEAD lang=en><title>x</title>", "<html><HEAD lang=en><T><title>x</title>"},
             {"<header>h</header><body class=a>text", "<header>h</header><T><body class=a>text"},
             {"<<hea<head>d>", "<<hea<head><T>d>"},
             {"<bodyx><headx>plain", "<bodyx><headx>plain"},
         }) {
        for (std::size_t cut = 0; cut <= c.page.size(); ++cut) {
            auto got = inject({c.page.substr(0, cut), c.page.substr(cut)});
            std::string joined;
            for (const auto& piece : got.pieces) joined += piece;
            EXPECT_EQ(joined, c.injected) << c.page << " cut at " << cut;
        }
        std::vector<std::string> bytes;
        for (char ch : c.page) bytes.emplace_back(1, ch);
        std::string joined;
        for (const auto& piece : inject(bytes).pieces) joined += piece;
        EXPECT_EQ(joined, c.injected) << c.page << " byte by byte";
    }
}

TEST(BrowserMonitor, PagesWithoutAPointGoOutUnchanged) {
    std::string big(injection_search_limit, 'x');
    auto got = inject({big, "yy", "<head>"});
    EXPECT_EQ(got.pieces, (std::vector<std::string>{big + "yy", "<head>"}));

    // Small pieces of a page with no head: held up to the limit, then passed on as they come.
    std::vector<std::string> small(injection_search_limit / 512 + 4, std::string(512, 'y'));
    small.push_back("<head>");
    auto pieces = inject(small).pieces;
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0].size(), injection_search_limit + 512);
    EXPECT_EQ(pieces.back(), "<head>");

    EXPECT_EQ(inject({"short", " page"}).pieces, std::vector<std::string>{"short page"});
    auto other = inject({"<head>"}, "application/json");
    EXPECT_EQ(other.pieces, std::vector<std::string>{"<head>"});
    EXPECT_EQ(other.head.headers.count(http::field::content_length), 1u);
}

TEST(BrowserMonitor, ReportsMustComeFromThePagesOwnOrigin) {
    struct Case {
        std::string type;
        std::optional<std::string> fetch_site;
        std::optional<std::string> origin;
        bool passes;
    };
    for (const auto& c : std::vector<Case>{
             {"application/json;charset=utf-8", "same-origin", {}, true},
             {"application/json;charset=utf-8", "cross-site", "http://shop.test:8080", false},
             {"application/json;charset=utf-8", {}, "http://SHOP.test:8080", true},
             {"application/json;charset=utf-8", {}, "http://shop.test:9090", false},
             {"application/json;charset=utf-8", "", "http://shop.test:8080", false},
             {"text/plain", "same-origin", "http://shop.test:8080", false},
             {"application/json", "same-origin", {}, true},
             {"application/jso", "same-origin", {}, false},
         }) {
        http::fields headers;
        headers.set(http::field::content_type, c.type);
        if (c.fetch_site) headers.set("sec-fetch-site", *c.fetch_site);
        if (c.origin) headers.set(http::field::origin, *c.origin);
        EXPECT_EQ(is_same_origin_report(headers, "shop.test:8080"), c.passes) << c.type << " " << c.origin.value_or("-");
    }
}

} // namespace
} // namespace wyvel::proxy
