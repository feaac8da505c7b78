#include "core/proxy/pages.hpp"

#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(Pages, ValuesAreEscapedOnceAndTheTitleStandsTwice) {
    EXPECT_EQ(escape_html(R"(a'b&c<d>"e&amp;)"), "a'b&amp;c&lt;d&gt;&quot;e&amp;amp;");
    const auto page = stopped_page("a<b.test");
    EXPECT_TRUE(contains(page, "<title>a&lt;b.test is stopped | Quenlo</title>"));
    EXPECT_TRUE(contains(page, R"(<span class="lamp off"></span>a&lt;b.test is stopped</h1>)"));
    EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
    EXPECT_TRUE(page.ends_with("</main></body></html>"));
}

TEST(Pages, NamesDerivedFromHostsAndDomains) {
    struct Case {
        std::string host, name;
    };
    for (const auto& c : {Case{"shop.test:8443", "shop"}, Case{"a.test.test", "a"}, Case{"api.shop.test", "api.shop"},
                          Case{"SHOP.TEST", "SHOP.TEST"}, Case{".test", ""}}) {
        const auto page = nothing_served_page(c.host, "test");
        EXPECT_TRUE(contains(page, "<title>Nothing is served at " + c.host + " | Quenlo")) << c.host;
        EXPECT_TRUE(contains(page, "contains <code>" + c.name + "</code>")) << c.host;
        EXPECT_TRUE(contains(page, "<pre>wyvel link " + c.name + "</pre>")) << c.host;
    }
    EXPECT_TRUE(contains(stopped_page("blog.staging.test"), "<pre>wyvel start blog</pre>"));
    EXPECT_TRUE(contains(cannot_serve_page("shop.test", "/srv/shop"), R"(<pre>wyvel run shop "npm run dev"</pre>)"));
}

TEST(Pages, EachPageHasItsLampAndFixedTexts) {
    EXPECT_TRUE(contains(default_page(443), R"(<span class="lamp on"></span>Quenlo is running</h1>)"));
    EXPECT_TRUE(contains(default_page(443), "at <code>https://name.test</code>, or"));
    EXPECT_TRUE(contains(default_page(8443), "at <code>https://name.test:8443</code>, or"));
    EXPECT_TRUE(contains(sign_in_page(false, "no"), R"(<span class="lamp fail"></span>Not signed in</h1>)"));
    EXPECT_TRUE(contains(no_answer_page("shop.test", ""), "couldn't answer</h1><p></p></main>"));
    EXPECT_TRUE(contains(process_failed_page("shop.test", "x<y"), "<pre>x&lt;y</pre>"));
    EXPECT_TRUE(contains(not_found_page("/a b"), "<p><code>/a b</code> doesn't exist in this site.</p>"));
    const auto head = html_head(503);
    EXPECT_EQ(head.status, 503u);
    EXPECT_EQ(head.headers[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(head.headers[http::field::cache_control], "no-store");
}

} // namespace
} // namespace wyvel::proxy
