// The pipeline's own stages, run in-process: the sharing rules of tunnel requests, webhook
// deliveries, the proxy's own routes, the record of an exchange and the vite dev server branch.
#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/proxy/serving/dispatch.hpp"
#include "core/proxy/serving/fastcgi.hpp"
#include "core/proxy/in_process.hpp"
#include "core/proxy/own_routes.hpp"
#include "core/proxy/pipeline.hpp"
#include "core/proxy/monitoring/request_identity.hpp"
#include "core/proxy/monitoring/request_records.hpp"
#include "core/proxy/tunnel/webhook_reception.hpp"
#include "core/sites/site.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>


// The calls below name only the members they change; the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace wyvel::proxy {
namespace {

using testing::Strand;

// A port that nothing listens on: the site behind it never answers.
std::uint16_t closed_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

// "shop.test", a site whose port answers nothing, and "blog.test", a PHP site in `blog_folder`.
std::shared_ptr<ProxyState> state_with_site(std::filesystem::path blog_folder = "/nonexistent/blog") {
    auto state = new_proxy_state("test");
    sites::Site site;
    site.name = "shop";
    site.domain = "shop.test";
    site.folder = "/nonexistent/shop";
    site.kind = sites::port_kind(closed_port());
    sites::Site blog;
    blog.name = "blog";
    blog.domain = "blog.test";
    blog.folder = std::move(blog_folder);
    blog.kind = sites::php_kind("PHP", ".");
    auto table = std::make_shared<const std::vector<sites::Site>>(std::vector<sites::Site>{site, blog});
    state->sites = [table] { return table; };
    return state;
}

// Shares the site as a quick share does: its public host, asked for by the site's own name.
void share(ProxyState& state, const std::string& site) {
    state.share_hosts.change([&](auto& hosts) { hosts.insert_or_assign(site, site + ".trycloudflare.com"); });
}

struct Call {
    std::string method = "GET";
    std::optional<std::uint64_t> id_hint;
    std::string target = "/";
    HeaderList headers;
    std::string host = "shop.test";
    std::string body;
    bool tunnel = false;
    std::string address = "127.0.0.1";
};

asio::awaitable<Status> send(std::shared_ptr<ProxyState> state, Call call, InProcessAnswer* answer) {
    ConnectionFacts facts;
    facts.client_address = call.address;
    facts.via_tunnel = call.tunnel;
    facts.extend_forwarded = call.tunnel;
    auto request = in_process_request(call.method, call.target, call.headers, call.host, std::move(call.body), facts);
    if (!request) co_return fail(request.error());
    request->request_id_hint = call.id_hint;
    CollectingSink sink(1 << 20);
    co_await site_proxy_request(state, std::move(*request), sink);
    *answer = sink.take();
    co_return Status{};
}

InProcessAnswer run(std::shared_ptr<ProxyState> state, Call call) {
    Runtime rt(1);
    InProcessAnswer answer;
    EXPECT_TRUE(testing::on_strand(rt, [&](Strand) { return send(state, call, &answer); }));
    return answer;
}

std::optional<std::string> header(const InProcessAnswer& answer, std::string_view name) {
    for (const auto& [key, value] : answer.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

TEST(TunnelGate, AddressesOutsideTheListAndWrongPasswordsAreRefused) {
    auto state = state_with_site();
    SharingState rules;
    rules.allowed_networks = std::vector<IpNetwork>{*parse_ip_network("10.0.0.0/8")};
    rules.password = "secret";
    state->sharing.set(rules);

    auto outside = run(state, {.tunnel = true, .address = "11.0.0.1"});
    EXPECT_EQ(outside.status, 403u);
    EXPECT_NE(outside.body.find("11.0.0.1"), std::string::npos);

    auto no_password = run(state, {.tunnel = true, .address = "10.0.0.1"});
    EXPECT_EQ(no_password.status, 401u);
    EXPECT_EQ(header(no_password, "www-authenticate"), "Basic realm=\"Shared from Quenlo\"");
    EXPECT_EQ(no_password.body, "This site is shared with a password.");

    // Local requests never meet the sharing rules: this one reaches the site's (closed) port.
    auto local = run(state, {.address = "11.0.0.1"});
    EXPECT_EQ(local.status, 502u);
}

TEST(TunnelGate, SharesNotToBeIndexedSaySoOnTheSitesAnswersOnly) {
    auto state = state_with_site();
    SharingState rules;
    rules.no_index = true;
    state->sharing.set(rules);
    // A site that isn't shared is never served through the tunnel, whatever the Host.
    EXPECT_EQ(run(state, {.tunnel = true}).status, 404u);
    share(*state, "shop");
    auto site_answer = run(state, {.tunnel = true});
    EXPECT_EQ(site_answer.status, 502u);
    EXPECT_EQ(header(site_answer, "x-robots-tag"), "noindex, nofollow");
    auto own_answer = run(state, {.target = "/.well-known/wyvel/monitor.js", .tunnel = true});
    EXPECT_EQ(own_answer.status, 404u);
    EXPECT_FALSE(header(own_answer, "x-robots-tag"));
    EXPECT_FALSE(header(run(state, {}), "x-robots-tag"));
}

TEST(TunnelGate, WebhookHostsTakeDeliveriesWithoutThePassword) {
    auto state = state_with_site();
    SharingState rules;
    rules.password = "secret";
    state->sharing.set(rules);
    set_webhook_host(*state, "hook1", "Hooks.Example");

    auto stopped = run(state, {.method = "POST", .host = "hooks.example", .tunnel = true});
    EXPECT_EQ(stopped.status, 404u);
    EXPECT_NE(stopped.body.find("Quenlo is running"), std::string::npos);

    auto seen = std::make_shared<std::optional<ReceivedWebhook>>();
    auto receiver = std::make_shared<WebhookReceiver>();
    receiver->receive_webhook = [seen](std::string id, ReceivedWebhook delivery) -> asio::awaitable<std::optional<WebhookReply>> {
        if (id != "hook1") co_return std::nullopt;
        *seen = std::move(delivery);
        WebhookReply reply;
        reply.status = 202;
        reply.headers = {{"x-a", "1"}, {"x-a", "2"}};
        reply.body = "taken";
        co_return reply;
    };
    state->webhook_receiver.set(receiver);

    auto taken = run(state, {.method = "POST", .target = "/in?x=1", .host = "hooks.example", .body = "{}", .tunnel = true,
                             .address = "203.0.113.5"});
    EXPECT_EQ(taken.status, 202u);
    EXPECT_EQ(taken.body, "taken");
    int repeated = 0;
    for (const auto& [key, value] : taken.headers) repeated += key == "x-a";
    EXPECT_EQ(repeated, 2);
    ASSERT_TRUE(*seen);
    EXPECT_EQ((*seen)->target, "/in?x=1");
    EXPECT_EQ((*seen)->body, "{}");
    EXPECT_EQ((*seen)->client_address, "203.0.113.5");

    auto large = run(state, {.method = "POST", .host = "hooks.example", .body = std::string(webhook_body_limit + 1, 'x'),
                             .tunnel = true});
    EXPECT_EQ(large.status, 413u);
    EXPECT_EQ(large.body, "Webhook deliveries can be up to 16 MB.");
    auto exact = run(state, {.method = "POST", .host = "hooks.example", .body = std::string(webhook_body_limit, 'x'),
                             .tunnel = true});
    EXPECT_EQ(exact.status, 202u);

    receiver->receive_webhook = [](std::string, ReceivedWebhook) -> asio::awaitable<std::optional<WebhookReply>> {
        co_return WebhookReply{.status = 200, .headers = {{"bad name", "x"}}, .body = "lost", .delay = {}};
    };
    auto invalid = run(state, {.method = "POST", .host = "hooks.example", .tunnel = true});
    EXPECT_EQ(invalid.status, 200u);
    EXPECT_EQ(invalid.body, "");
}

TEST(OwnRoutes, MonitorScriptAndReports) {
    auto state = state_with_site();
    auto reports = std::make_shared<std::vector<std::string>>();
    auto sink = std::make_shared<BrowserReportSink>();
    sink->read_page_view_report = [reports](std::string site, std::string body) { reports->push_back(site + ":" + body); };
    state->browser_report_sink.set(sink);

    auto script = run(state, {.target = "/.well-known/wyvel/monitor.js?v=1"});
    EXPECT_EQ(script.status, 200u);
    EXPECT_EQ(header(script, "content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(run(state, {.target = "/.well-known/wyvel/monitor.js", .tunnel = true}).status, 404u);
    EXPECT_EQ(run(state, {.method = "POST", .target = "/.well-known/wyvel/monitor.js"}).status, 404u);
    EXPECT_EQ(run(state, {.target = "/.well-known/wyvel/monitor"}).status, 404u);
    EXPECT_EQ(run(state, {.target = "/.well-known/wyvel/oauth"}).status, 404u);

    HeaderList same_origin = {{"content-type", "application/json"}, {"sec-fetch-site", "same-origin"}};
    HeaderList cross_site = {{"content-type", "application/json"}, {"sec-fetch-site", "cross-site"},
                             {"origin", "http://shop.test"}};
    EXPECT_EQ(run(state, {.method = "POST", .target = "/.well-known/wyvel/monitor?x", .headers = same_origin, .body = "{}"}).status,
              204u);
    EXPECT_EQ(run(state, {.method = "POST", .target = "/.well-known/wyvel/monitor", .headers = cross_site, .body = "{}"}).status,
              403u);
    EXPECT_EQ(run(state, {.method = "POST", .target = "/.well-known/wyvel/monitor", .headers = same_origin,
                          .body = std::string(report_body_limit + 1, ' ')})
                  .status,
              413u);
    EXPECT_EQ(*reports, std::vector<std::string>{"shop:{}"});

    state->recorder->enabled = false;
    EXPECT_EQ(run(state, {.target = "/.well-known/wyvel/monitor.js"}).status, 404u);
}

TEST(OwnRoutes, AWaitingSignInTakesItsRedirect) {
    auto state = state_with_site();
    auto sign_in = std::make_shared<OAuthSignIn>();
    sign_in->sign_in_pending = [] { return true; };
    sign_in->complete_sign_in = [](std::string query) -> asio::awaitable<SignInOutcome> {
        co_return SignInOutcome{query == "code=1", query == "code=1" ? "Signed in." : "The sign-in was refused."};
    };
    state->oauth_sign_in.set(sign_in);
    EXPECT_EQ(run(state, {.target = "/.well-known/wyvel/oauth?code=1"}).status, 200u);
    EXPECT_EQ(run(state, {.target = "/.well-known/wyvel/oauth?code=2"}).status, 400u);
    // Through the tunnel it is never a sign-in.
    EXPECT_EQ(run(state, {.target = "/.well-known/wyvel/oauth?code=1", .tunnel = true}).status, 404u);
}

TEST(InProcess, RequestsKeepTheirHeadersButOneHostAndTheBodyLimit) {
    HeaderList headers = {{"X-Kept", "1"}, {"Host", "evil.test"}, {"HOST", "evil.test"}, {"x-tab", "a\tb"}, {"X-Kept", "2"}};
    auto request = in_process_request("PATCH", "/a?", headers, "shop.test:8443", "body", ConnectionFacts{});
    ASSERT_TRUE(request);
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& field : request->head.headers) kept.emplace_back(field.name_string(), field.value());
    // Repeated names stay repeated and in order (the header map keeps each name's values together).
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{
                        {"X-Kept", "1"}, {"X-Kept", "2"}, {"x-tab", "a\tb"}, {"Host", "shop.test:8443"}}));
    EXPECT_EQ(request->head.target, "/a?");
    EXPECT_EQ(request->body->limit, request_body_limit);

    // The target goes as a listener would take it from a browser.
    auto brackets = in_process_request("GET", "/list?c[]=1&c[]=2|x", {}, "shop.test", "", ConnectionFacts{});
    ASSERT_TRUE(brackets) << brackets.error().message();
    EXPECT_EQ(brackets->head.target, "/list?c[]=1&c[]=2|x");

    struct Refusal {
        std::string method, target;
        HeaderList headers;
        std::string reason;
    };
    for (const auto& c : std::vector<Refusal>{{"GE T", "/", {}, "invalid HTTP method"},
                                              {"", "/", {}, "invalid HTTP method"},
                                              {"GET", "no-slash", {}, "invalid request target"},
                                              {"GET", "/a b", {}, "invalid request target"},
                                              {"GET", "/", {{"bad name", "x"}}, "invalid header name"},
                                              {"GET", "/", {{"x-line", "a\nb"}}, "invalid header value"}}) {
        auto refused = in_process_request(c.method, c.target, c.headers, "shop.test", "", ConnectionFacts{});
        ASSERT_FALSE(refused) << c.method << " " << c.target;
        EXPECT_EQ(refused.error().message(), "Couldn't build the request: " + c.reason);
    }

    // A body past the limit is refused before the site is asked.
    auto state = state_with_site();
    auto large = run(state, {.method = "POST", .body = std::string(request_body_limit + 1, 'x')});
    EXPECT_EQ(large.status, 413u);
    EXPECT_NE(large.body.find("The request body is larger than 512 MB."), std::string::npos);
}

TEST(Records, EveryExchangeWithASiteLeavesOne) {
    auto state = state_with_site();
    auto details = state->recorder->detail_channel.subscribe();
    auto answer = run(state, {.method = "POST", .target = "/cart?x=1",
                              .headers = {{"X-Wyvel-Page", "+42"}, {"Accept", "text/html"}}, .body = "hello",
                              .address = "127.0.0.9"});
    ASSERT_EQ(answer.status, 502u);
    auto got = details.try_recv();
    ASSERT_EQ(got.kind, RecvKind::value);
    const auto& record = **got.value;
    EXPECT_EQ(record.site, "shop");
    EXPECT_EQ(record.method, "POST");
    EXPECT_EQ(record.uri, "/cart?x=1");
    EXPECT_EQ(record.status, 502u);
    EXPECT_EQ(record.client_ip, "127.0.0.9");
    EXPECT_EQ(record.page_id, 42u);
    EXPECT_EQ(record.via, Via::local);
    // The site never took the body, so only its length is known.
    EXPECT_EQ(record.request_body.size, 5u);
    EXPECT_TRUE(record.request_body.truncated);
    EXPECT_EQ(record.response_body.text, answer.body);
    EXPECT_EQ(record.response_body.size, answer.body.size());
    bool tagged = false;
    for (const auto& [name, value] : record.request_headers) {
        EXPECT_NE(name, "x-wyvel-page");
        tagged = tagged || (name == "x-wyvel-request" && value == std::to_string(record.id));
    }
    EXPECT_TRUE(tagged);

    // A caller that reserved an id finds its request's record by it.
    run(state, {.id_hint = 7});
    EXPECT_TRUE(find_recent_request(*state->recorder, 7));

    // Upgrades and own routes leave none; nor does anything once recording is off.
    run(state, {.headers = {{"Upgrade", "websocket"}, {"Connection", "upgrade"}}});
    run(state, {.target = "/.well-known/wyvel/monitor.js"});
    state->recorder->enabled = false;
    run(state, {});
    EXPECT_EQ(state->recorder->recent.at("shop").size(), 2u);
}

TEST(ViteBranch, SharedPhpSitesSendTheDevServersRequestsToIt) {
    wyvel::testing::TempFolder folder;
    const std::string origin = "http://127.0.0.1:" + std::to_string(closed_port());
    wyvel::testing::write_file(folder / "public" / "hot", origin + "/\n");
    auto state = state_with_site(folder.path());
    share(*state, "blog");

    auto down = run(state, {.target = "/@vite/client", .host = "blog.test", .tunnel = true});
    EXPECT_EQ(down.status, 502u);
    EXPECT_NE(down.body.find("Vite's dev server at " + origin + " didn"), std::string::npos) << down.body;
    // Locally the dev server is never asked: PHP serves the path.
    auto local = run(state, {.target = "/@vite/client", .host = "blog.test"});
    EXPECT_EQ(local.body.find("Vite"), std::string::npos);
}

TEST(Dispatch, AMissingScriptIsTheSitesFailureAndATunnelNeverSeesWhereTheSiteLies) {
    wyvel::testing::TempFolder folder;
    auto state = state_with_site(folder.path());
    const auto script = (folder.path() / "index.php").string();
    share(*state, "blog");

    auto local = run(state, {.host = "blog.test"});
    EXPECT_EQ(local.status, 404u);
    EXPECT_NE(local.body.find("blog.test couldn't answer"), std::string::npos) << local.body;
    EXPECT_NE(local.body.find(script + " doesn't exist."), std::string::npos) << local.body;

    auto shared = run(state, {.host = "blog.test", .tunnel = true});
    EXPECT_EQ(shared.status, 404u);
    EXPECT_NE(shared.body.find("<pre>index.php doesn't exist.</pre>"), std::string::npos) << shared.body;
    EXPECT_EQ(shared.body.find(folder.path().string()), std::string::npos) << shared.body;
}

TEST(PhpDebugging, TriggerNamesAreExactAndCookiePiecesTrimmed) {
    struct Case {
        std::string_view query, cookies;
        bool trigger;
    };
    const Case cases[] = {
        {"XDEBUG_SESSION", "", true},
        {"a=1&XDEBUG_SESSION_START=x", "", true},
        {"XDEBUG_TRACE=1", "", true},
        {"xdebug_session=1", "", false},
        {"a=XDEBUG_SESSION", "", false},
        {"%58DEBUG_SESSION=1", "", false},
        {"", "a=1; XDEBUG_TRIGGER=yes", true},
        {"", "  XDEBUG_SESSION=PHPSTORM  ", true},
        {"", "XDEBUG_TRACE=1", false},
        {"", "XDEBUG_SESSIONS=1", false},
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(xdebug_trigger_present(c.query, c.cookies), c.trigger) << c.query << "|" << c.cookies;

    http::fields headers;
    EXPECT_EQ(joined_cookie_header(headers), std::nullopt);
    headers.insert(http::field::cookie, "a=1");
    headers.insert(http::field::cookie, "XDEBUG_SESSION=1");
    EXPECT_EQ(joined_cookie_header(headers), "a=1; XDEBUG_SESSION=1");
}

// A PHP server that answers "ide" when the IDE's session parameter came with the request.
asio::awaitable<void> session_reporting_server(asio::ip::tcp::acceptor& acceptor) {
    for (;;) {
        boost::system::error_code ec;
        auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        std::string seen;
        std::array<char, 4096> scratch{};
        // A request without a body that keeps its connection ends with its parameters.
        const std::string stdin_end = fastcgi_record(5, 1, "");
        const std::string params_end = fastcgi_record(4, 1, "");
        auto ended = [&] {
            const bool keeps = seen.size() > 10 && (seen[10] & 1);
            return seen.find(stdin_end) != std::string::npos || (keeps && seen.find(params_end) != std::string::npos);
        };
        while (!ended()) {
            const auto n = co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            seen.append(scratch.data(), n);
        }
        const bool ide = seen.find("\x0e\x08XDEBUG_SESSIONPHPSTORM") != std::string::npos;
        const std::string reply = fastcgi_stream(6, 1, std::string("\r\n\r\n") + (ide ? "ide" : "plain")) +
                                  fastcgi_record(3, 1, std::string(8, '\0'));
        co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
    }
}

TEST(PhpDebugging, ATriggerOrTheSitesWishPicksTheDebugServerAndOnlyTheWishNamesTheIde) {
    wyvel::testing::TempFolder folder;
    wyvel::testing::write_file(folder / "index.php", "<?php");
    Runtime rt(1);
    asio::ip::tcp::acceptor acceptor(rt.executor(), {asio::ip::address_v4::loopback(), 0});
    asio::co_spawn(rt.executor(), session_reporting_server(acceptor), asio::detached);
    const auto endpoint = acceptor.local_endpoint();

    struct Case {
        std::string target;
        HeaderList headers;
        bool wants;
        bool debug;
        bool asked;
        std::string body;
    };
    const Case cases[] = {
        {"/", {}, false, false, true, "plain"},
        {"/", {}, true, true, true, "ide"},
        {"/?XDEBUG_SESSION=1", {}, true, true, false, "plain"},
        {"/", {{"Cookie", "XDEBUG_SESSION=vscode"}}, false, true, false, "plain"},
        {"/", {{"Cookie", "XDEBUG_TRACE=1"}}, false, false, true, "plain"},
    };
    for (const auto& c : cases) {
        auto state = state_with_site(folder.path());
        auto asked = std::make_shared<bool>(false);
        auto debug = std::make_shared<std::optional<bool>>();
        state->hooks.site_wants_debugging = [asked, wants = c.wants](const sites::Site&) -> asio::awaitable<bool> {
            *asked = true;
            co_return wants;
        };
        state->hooks.php_endpoint = [debug, endpoint](const sites::Site&, bool flag, PhpSendAhead) -> asio::awaitable<Result<PhpServer>> {
            *debug = flag;
            co_return PhpServer{.endpoint = FastcgiEndpoint(endpoint)};
        };
        InProcessAnswer answer;
        Call call{.target = c.target, .headers = c.headers, .host = "blog.test"};
        EXPECT_TRUE(testing::on_strand(rt, [&](Strand) { return send(state, call, &answer); }));
        EXPECT_EQ(answer.body, c.body) << c.target;
        EXPECT_EQ(*debug, c.debug) << c.target;
        EXPECT_EQ(*asked, c.asked) << c.target;
    }
    acceptor.close();
}

} // namespace
} // namespace wyvel::proxy
