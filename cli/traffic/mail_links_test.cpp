#include "cli/traffic/mail_links.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using Links = std::vector<std::string>;

Links links_of(std::string html, std::string text) {
    services::MailMessage message;
    message.html = std::move(html);
    message.text = std::move(text);
    return extract_mail_links(message);
}

TEST(MailLinks, HrefValuesAreReadLikeABrowserWouldQuoteThem) {
    struct Case {
        std::string html;
        Links links;
    };
    const Case cases[] = {
        {R"(<A HREF="https://shop.test/verify?a=1&amp;b=2&#38;c=&quot;3">x</A>)", {"https://shop.test/verify?a=1&b=2&c=\"3"}},
        {"<a href = \t'https://shop.test/x' >", {"https://shop.test/x"}},
        {"<a href=https://shop.test/unquoted>", {}},
        {R"(<div data-href="https://shop.test/data"></div><a x_href="https://shop.test/u">)", {}},
        {R"(<a href="  https://shop.test/trimmed  ">)", {"https://shop.test/trimmed"}},
        {R"(<a href="/relative"><a href="mailto:a@b.test"><a href="#top"><a href="http://"><a href="HTTPS://UP.test/">)",
         {"HTTPS://UP.test/"}},
        {R"(<a href="https://a.test/1"><a href="https://a.test/1"><a href="https://a.test/2">)",
         {"https://a.test/1", "https://a.test/2"}},
        {R"(<a href="https://a.test/ok"><a href='https://never-closed.test/ <a href="https://a.test/after">)",
         {"https://a.test/ok"}},
        {R"(&amp;lt;<a href='x&amp;y'>)", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(links_of(c.html, ""), c.links) << c.html;
}

TEST(MailLinks, PlainTextLinksEndAtSpacesBracketsAndSentencePunctuation) {
    struct Case {
        std::string text;
        Links links;
    };
    const Case cases[] = {
        {"Verify at https://shop.test/v?t=1&amp;x=2. Thanks", {"https://shop.test/v?t=1&amp;x=2"}},
        {"(see http://shop.test/a) or [https://shop.test/b] <https://shop.test/c>",
         {"http://shop.test/a", "https://shop.test/b", "https://shop.test/c"}},
        {"Really?! https://shop.test/q?! and HTTP://SHOP.TEST/UP", {"https://shop.test/q", "HTTP://SHOP.TEST/UP"}},
        {"https://shop.test/tab\there https://shop.test/nbsp\u00A0next", {"https://shop.test/tab", "https://shop.test/nbsp"}},
        {"httpx http:/ https:// only", {}},
        {"https://a.test/\"quoted\"", {"https://a.test/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(links_of("", c.text), c.links) << c.text;
}

TEST(MailLinks, HtmlLinksComeFirstAndAreListedOnce) {
    EXPECT_EQ(links_of(R"(<a href="https://a.test/b">b</a><a href="https://a.test/c">c</a>)",
                       "https://a.test/new then https://a.test/b"),
              (Links{"https://a.test/b", "https://a.test/c", "https://a.test/new"}));
    // A broken href ends the HTML, not the text.
    EXPECT_EQ(links_of(R"(<a href="https://a.test/open)", "https://a.test/text"), Links{"https://a.test/text"});
}

TEST(MailLinks, FilterKeepsMatchesInAnyCaseThenTheFirst) {
    const Links links{"https://a.test/Verify?x", "https://a.test/home", "https://a.test/VERIFY/2"};
    EXPECT_EQ(filter_links(links, "verify", false), (Links{"https://a.test/Verify?x", "https://a.test/VERIFY/2"}));
    EXPECT_EQ(filter_links(links, "verify", true), Links{"https://a.test/Verify?x"});
    EXPECT_EQ(filter_links(links, std::nullopt, true), Links{"https://a.test/Verify?x"});
    EXPECT_EQ(filter_links(links, "", false), links);
    EXPECT_EQ(filter_links(links, "nowhere", true), Links{});
}

TEST(MailLinks, WebLinksNeedASchemeAndMore) {
    EXPECT_TRUE(is_http_link("HTTP://x"));
    EXPECT_TRUE(is_http_link("https://x"));
    EXPECT_FALSE(is_http_link("https://"));
    EXPECT_FALSE(is_http_link("http://"));
    EXPECT_FALSE(is_http_link("http"));
    EXPECT_FALSE(is_http_link("ftp://x"));
}

services::MailItem item(std::string id, std::string received_at, std::string to = "", std::string subject = "",
                        std::string inbox = "") {
    services::MailItem m;
    m.id = std::move(id);
    m.received_at = std::move(received_at);
    m.to = std::move(to);
    m.subject = std::move(subject);
    m.inbox = std::move(inbox);
    return m;
}

TEST(MailMatching, ReceivingTimesAreRfc3339WithAnOffset) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> ms;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-01-01T00:00:00Z", 1767225600000},
        {"2026-01-01T02:00:00.1239+02:00", 1767225600123},
        {"2025-12-31t19:00:00-05:00", 1767225600000},
        {"1969-12-31T23:59:59Z", std::nullopt},
        {"2026-01-01T00:00:00", std::nullopt},
        {"2026-02-30T00:00:00Z", std::nullopt},
        {"2026-01-01T00:00:00Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(received_at_ms(item("m", c.text)), c.ms) << c.text;
}

TEST(MailMatching, FirstListedMatchNotOlderThanTheThreshold) {
    const std::vector<services::MailItem> list{
        item("new", "2026-01-01T00:00:10Z", "You <you@example.test>", "Please Verify your email", "Dibs Marketing!"),
        item("old", "2026-01-01T00:00:00Z", "you@example.test", "Verify", "dibs_marketing"),
        item("unknown-time", "yesterday", "other@example.test", "Welcome", "dibsmarketing"),
    };
    const std::uint64_t at_new = 1767225610000;
    auto id = [&](MailFilters filters, std::uint64_t since) {
        auto found = find_matching_message(list, filters, since);
        return found ? found->id : std::string("<none>");
    };
    EXPECT_EQ(id({}, 0), "new");
    EXPECT_EQ(id({.subject = "verify"}, 0), "new");
    EXPECT_EQ(id({.to = "YOU@EXAMPLE"}, at_new + 1), "<none>");
    EXPECT_EQ(id({}, at_new + 1), "unknown-time") << "a time that can't be read is never too old";
    EXPECT_EQ(id({.site = "dibs-marketing"}, 0), "new");
    EXPECT_EQ(id({.site = "DIBS MARKETING"}, at_new), "new");
    EXPECT_EQ(id({.subject = "welcome", .site = "dibs-marketing"}, 0), "<none>") << "dibsmarketing is another site";
    EXPECT_EQ(id({.to = "nobody"}, 0), "<none>");
}

TEST(MailMatching, SlugsLowerCaseBeyondAscii) {
    EXPECT_EQ(match_slug("My_Shop.test"), "my-shop-test");
    EXPECT_EQ(match_slug("--Dibs  Marketing!--"), "dibs-marketing");
    EXPECT_EQ(match_slug("\u212Aelvin"), "kelvin") << "the Kelvin sign lower-cases to an ASCII k";
}

} // namespace
} // namespace wyvel::cli
