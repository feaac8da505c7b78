#include "core/proxy/monitoring/request_identity.hpp"

#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

std::vector<std::string> values(const http::fields& headers, std::string_view name) {
    std::vector<std::string> out;
    auto [first, last] = headers.equal_range(name);
    for (auto it = first; it != last; ++it) out.emplace_back(it->value());
    return out;
}

TEST(RequestIdentity, TraceparentCarriesTheIdAndAFixedPrefix) {
    auto value = traceparent_value(1);
    ASSERT_EQ(value.size(), 55u);
    EXPECT_TRUE(value.starts_with("00-777976656c0000000000000000000001-"));
    EXPECT_TRUE(value.ends_with("-01"));
    // The span id is the head of SHA-256("wyvel-span:1").
    EXPECT_EQ(value.substr(36, 16), "40bdef9e243ce94f");
    // Every digit of the id, and the largest: the id is big-endian, the span from its decimal text.
    EXPECT_EQ(traceparent_value(0x0123456789abcdef), "00-777976656c0000000123456789abcdef-990e5b5a42fe793e-01");
    EXPECT_EQ(traceparent_value(~std::uint64_t{0}), "00-777976656c000000ffffffffffffffff-c29f4ce6c1af338d-01");
}

TEST(RequestIdentity, TaggingReplacesTheClientsTraceAndReadsThePage) {
    struct Case {
        std::string page;
        bool tunnel;
        std::optional<std::uint64_t> expected;
    };
    for (const auto& c : std::vector<Case>{{"42", false, 42},
                                           {"+42", false, 42},
                                           {"42x", false, {}},
                                           {"-1", false, {}},
                                           {"+", false, {}},
                                           {"", false, {}},
                                           {"123456789012345678901", false, {}},
                                           {"42", true, {}}}) {
        http::fields headers;
        headers.set("traceparent", "00-aa-bb-01");
        headers.insert("tracestate", "x=1");
        headers.insert("x-wyvel-request", "7");
        headers.insert("x-wyvel-page", c.page);
        headers.insert("x-wyvel-page", "99");
        EXPECT_EQ(tag_request(headers, 5, c.tunnel), c.expected) << c.page;
        EXPECT_EQ(values(headers, "x-wyvel-request"), std::vector<std::string>{"5"});
        EXPECT_EQ(values(headers, "traceparent"), std::vector<std::string>{traceparent_value(5)});
        EXPECT_EQ(headers.count("tracestate"), 0u);
        EXPECT_EQ(headers.count("x-wyvel-page"), 0u);
    }
}

TEST(RequestIdentity, ForwardedHeadersDropHopByHopAndNamedHeaders) {
    http::fields headers;
    headers.insert(http::field::connection, "keep-alive, X-Custom");
    headers.insert("keep-alive", "timeout=5");
    headers.insert("x-custom", "1");
    headers.insert("te", "trailers");
    headers.insert("x-kept", "yes");
    headers.insert(http::field::cookie, "a=1");
    headers.insert(http::field::cookie, "b=2");
    ConnectionFacts facts;
    facts.client_address = "127.0.0.1";
    facts.scheme = "https";
    forwarded_headers(headers, facts, "shop.test:8443", false);
    for (auto name : {"connection", "keep-alive", "x-custom", "te", "upgrade"}) EXPECT_EQ(headers.count(name), 0u) << name;
    EXPECT_EQ(values(headers, "x-kept"), std::vector<std::string>{"yes"});
    EXPECT_EQ(values(headers, "cookie"), std::vector<std::string>{"a=1; b=2"});
    EXPECT_EQ(values(headers, "x-real-ip"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(values(headers, "x-forwarded-proto"), std::vector<std::string>{"https"});
    EXPECT_EQ(values(headers, "x-forwarded-host"), std::vector<std::string>{"shop.test:8443"});
}

TEST(RequestIdentity, UpgradeSurvivesOnlyWhenItGoesAlong) {
    for (bool upgrade : {true, false}) {
        http::fields headers;
        headers.insert(http::field::upgrade, "websocket");
        headers.insert(http::field::connection, "Upgrade");
        ConnectionFacts facts;
        facts.client_address = "127.0.0.1";
        forwarded_headers(headers, facts, "a.test", upgrade);
        EXPECT_EQ(values(headers, "upgrade"), upgrade ? std::vector<std::string>{"websocket"} : std::vector<std::string>{});
        EXPECT_EQ(values(headers, "connection"), upgrade ? std::vector<std::string>{"upgrade"} : std::vector<std::string>{});
    }
}

TEST(RequestIdentity, ForwardedForIsExtendedOnlyThroughTheTunnel) {
    struct Case {
        std::optional<std::string> incoming;
        bool tunnel;
        std::string expected;
        std::string host;
    };
    for (const auto& c : std::vector<Case>{{"10.0.0.1", false, "203.0.113.9", "shop.test"},
                                           {"10.0.0.1", true, "10.0.0.1, 203.0.113.9", "public.example"},
                                           {"", true, ", 203.0.113.9", "public.example"},
                                           {{}, true, "203.0.113.9", "public.example"}}) {
        http::fields headers;
        if (c.incoming) headers.insert("x-forwarded-for", *c.incoming);
        ConnectionFacts facts{.client_address = "203.0.113.9", .public_host = "public.example",
                              .via_tunnel = c.tunnel, .extend_forwarded = c.tunnel};
        forwarded_headers(headers, facts, "shop.test", false);
        EXPECT_EQ(values(headers, "x-forwarded-for"), std::vector<std::string>{c.expected});
        EXPECT_EQ(values(headers, "x-forwarded-host"), std::vector<std::string>{c.host});
    }
}

TEST(RequestIdentity, RemovingOneCookieKeepsTheOthers) {
    http::fields headers;
    headers.insert(http::field::cookie, "wyvel_pair=x; a=1; wyvel_pair2=y");
    remove_request_cookie(headers, "wyvel_pair");
    EXPECT_EQ(values(headers, "cookie"), std::vector<std::string>{"a=1; wyvel_pair2=y"});

    http::fields alone;
    alone.insert(http::field::cookie, "wyvel_pair=x");
    remove_request_cookie(alone, "wyvel_pair");
    EXPECT_EQ(alone.count(http::field::cookie), 0u);
}

TEST(RequestIdentity, ACookieIsFoundByItsExactName) {
    struct Case {
        std::vector<std::string> headers;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {{"a=1", "b=2;  wyvel_pair=abc ; c=3"}, "abc"},
        {{"wyvel_pair=x=y"}, "x=y"},
        {{"wyvel_pair =abc"}, std::nullopt},
        {{"Wyvel_pair=abc", "wyvel_pair2=abc"}, std::nullopt},
        {{"wyvel_pair=\xc3\xa9", "wyvel_pair=second"}, "second"},  // not visible ASCII: skipped whole
        {{"wyvel_pair=first", "wyvel_pair=second"}, "first"},
        {{"wyvel_pair="}, ""},
    };
    for (const auto& c : cases) {
        http::fields headers;
        for (const auto& h : c.headers) headers.insert(http::field::cookie, h);
        EXPECT_EQ(request_cookie(headers, "wyvel_pair"), c.value) << c.headers.front();
    }
}

TEST(RequestIdentity, RedirectsToTheSitesDomainPointAtThePublicHost) {
    for (const auto& [location, expected] : std::vector<std::pair<std::string, std::string>>{
             {"http://shop.test:8080/cart?x=1", "https://pub.example/cart?x=1"},
             {"https://shop.test", "https://pub.example"},
             {"https://shop.test?q", "https://pub.example?q"},
             {"http://shop.testing/", "http://shop.testing/"},
             {"/cart", "/cart"},
         }) {
        http::fields headers;
        headers.set(http::field::location, location);
        rewrite_location_to_public_host(headers, "shop.test", "pub.example");
        EXPECT_EQ(values(headers, "location"), std::vector<std::string>{expected}) << location;
    }
}

} // namespace
} // namespace wyvel::proxy
