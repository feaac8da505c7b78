#include "core/proxy/pipeline.hpp"

#include "core/config/site_settings.hpp"
#include "core/proxy/testing/recorded_answer.hpp"

#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

using testing::record;
using testing::request_for;
using testing::site_record;

// A proxy state over a table the test can replace, counting rescans.
struct Fixture {
    Fixture() {
        state->https_port = 8443;
        state->sites = [this] { return table; };
        state->hooks.rescan_sites = [this]() -> asio::awaitable<void> {
            ++rescans;
            if (after_rescan) table = after_rescan;
            co_return;
        };
    }

    testing::RecordedAnswer ask(ProxyRequest request) {
        auto s = std::shared_ptr<const ProxyState>(state);
        return record([&](AnswerSink& sink) { return site_proxy_request(s, std::move(request), sink); });
    }
    testing::RecordedAnswer get(std::string host, std::string target = "/") {
        return ask(request_for(std::move(host), std::move(target)));
    }

    std::shared_ptr<ProxyState> state = new_proxy_state("test");
    sites::SitesSnapshot table = std::make_shared<std::vector<sites::Site>>();
    sites::SitesSnapshot after_rescan;
    int rescans = 0;
};

sites::SitesSnapshot table_of(std::vector<sites::Site> sites) {
    return std::make_shared<const std::vector<sites::Site>>(std::move(sites));
}

TEST(Pipeline, HostsWithoutASiteGetTheDefaultOrNothingServedPage) {
    struct Case {
        std::string host;
        unsigned status;
        std::string title;
        int rescans;
    };
    const Case cases[] = {
        {"localhost:8080", 200, "Quenlo is running", 0},
        {"127.0.0.1", 200, "Quenlo is running", 0},
        {"", 200, "Quenlo is running", 0},
        {"LOCALHOST", 404, "Nothing is served at LOCALHOST", 0},
        {"shop.example", 404, "Nothing is served at shop.example", 0},
        {"test", 404, "Nothing is served at test", 0},
        {".test", 404, "Nothing is served at .test", 1},
        {"nope.test:8080", 404, "Nothing is served at nope.test:8080", 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto answer = f.get(c.host);
        EXPECT_EQ(answer.status, c.status) << c.host;
        EXPECT_EQ(answer.title(), c.title) << c.host;
        EXPECT_EQ(answer.header("cache-control"), "no-store") << c.host;
        EXPECT_EQ(f.rescans, c.rescans) << c.host;
    }
}

TEST(Pipeline, ARescanFindsASiteTheTableDidNotHoldYet) {
    Fixture f;
    f.after_rescan = table_of({site_record("shop", "/nowhere", sites::SiteKind{})});
    auto answer = f.get("shop.test");
    EXPECT_EQ(f.rescans, 1);
    EXPECT_EQ(answer.status, 404u);
    EXPECT_EQ(answer.title(), "Quenlo doesn't know how to serve shop.test");
}

TEST(Pipeline, SiteChecksAnswerBeforeDispatch) {
    auto secure = site_record("safe", "/nowhere", sites::SiteKind{});
    secure.settings->secure = true;
    auto stopped = site_record("off", "/nowhere", sites::SiteKind{});
    stopped.settings->stopped = true;
    auto port = site_record("api", "/nowhere", sites::port_kind(8443));
    Fixture f;
    f.table = table_of({secure, stopped, port});

    auto moved = f.get("Safe.test:8080", "/path?q=1");
    EXPECT_EQ(moved.status, 301u);
    EXPECT_EQ(moved.header("location"), "https://Safe.test:8443/path?q=1");
    EXPECT_EQ(moved.body, "");

    auto off = f.get("off.test");
    EXPECT_EQ(off.status, 503u);
    EXPECT_EQ(off.title(), "off.test is stopped");

    auto own = f.get("api.test");
    EXPECT_EQ(own.status, 502u);
    EXPECT_NE(own.body.find("Port 8443 is Quenlo's own. Use the port your app listens on."), std::string::npos);

    struct Hops {
        std::vector<std::string> values;
        unsigned status;
    };
    for (const auto& c : {Hops{{"a", "API"}, 508}, Hops{{"a,b,c,d", "e, f,g,h"}, 508}, Hops{{"a,b,c", "d,e,f,g"}, 502}}) {
        auto request = request_for("api.test", "/");
        for (const auto& v : c.values) request.head.headers.insert("x-wyvel-port-hop", v);
        auto answer = f.ask(std::move(request));
        EXPECT_EQ(answer.status, c.status) << c.values.front();
        if (c.status == 508) {
            EXPECT_NE(answer.body.find("api.test sends requests to port 8443, and that's Quenlo itself."), std::string::npos);
        }
    }

    f.state->https_port = 443;
    EXPECT_EQ(f.get("safe.test", "/path?q=1").header("location"), "https://safe.test/path?q=1");
}

TEST(Pipeline, DeclaredBodiesOverTheLimitAreRefusedAndEveryRequestTakesAnId) {
    Fixture f;
    f.table = table_of({site_record("shop", "/nowhere", sites::SiteKind{})});
    auto request = request_for("", "/", http::verb::post, std::string(11, 'x'));
    request.head.authority = "shop.test";
    request.body->limit = 10;
    auto refused = f.ask(std::move(request));
    EXPECT_EQ(refused.status, 413u);
    EXPECT_NE(refused.body.find("The request body is larger than 0 MB."), std::string::npos);
    EXPECT_EQ(body_limit_sentence(request_body_limit), "The request body is larger than 512 MB.");

    const auto first = f.state->next_request_id.load();
    EXPECT_EQ(f.get("shop.test").status, 404u);
    EXPECT_EQ(f.state->next_request_id.load(), first + 1);
}

} // namespace
} // namespace wyvel::proxy
