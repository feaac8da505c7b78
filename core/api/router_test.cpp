#include "core/api/answers.hpp"
#include "core/api/router.hpp"
#include "core/base/testing/coroutines.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace wyvel::api {
namespace {

using namespace wyvel::testing;

// A handler that answers which route it is and what it captured.
Handler echo(std::string name) {
    return [name](Call call) -> asio::awaitable<Response> {
        nlohmann::json body{{"route", name}, {"captures", call.captures}, {"query", call.query}};
        co_return json_response(body);
    };
}

Router sample_router() {
    Router r(nullptr);
    r.add(http::verb::get, "/v1/health", echo("health"));
    r.add(http::verb::post, "/v1/mail/read", echo("mail-read"));
    r.add(http::verb::get, "/v1/mail/{id}", echo("mail"));
    r.add(http::verb::delete_, "/v1/mail/{id}", echo("mail-delete"));
    r.add(http::verb::get, "/v1/notes/tags", echo("tags"));
    r.add(http::verb::get, "/v1/notes/{id}", echo("note"));
    r.add(http::verb::post, "/v1/sites/layout/place", echo("place"));
    r.add(http::verb::get, "/v1/sites/{name}/overview", echo("overview"));
    r.add(http::verb::delete_, "/v1/backups/{*id}", echo("backup"));
    r.add(http::verb::get, "/v1/monitor/groups/{kind}", echo("groups"));
    r.add(http::verb::get, "/v1/monitor/groups/{kind}/{site}/{*key}", echo("group"));
    r.add(http::verb::post, "/v1/site-groups/{id}", echo("group-change"));
    r.add(http::verb::patch, "/v1/site-groups/{id}", echo("group-change"));
    r.add(http::verb::post, "/v1/preferences", echo("prefs"), {.json_body = true});
    r.add(http::verb::post, "/v1/notes/images", echo("images"), {.body_limit = 14046548, .json_body = true});
    return r;
}

Request request(http::verb method, std::string target, std::string body = {},
                std::string content_type = "application/json") {
    Request req(method, target, 11);
    if (!content_type.empty()) req.set(http::field::content_type, content_type);
    req.body() = std::move(body);
    req.prepare_payload();
    return req;
}

TEST(Router, MatchingPrecedenceAndStatuses) {
    struct Case {
        http::verb method;
        std::string target;
        unsigned status;
        std::string route;                // when 200
        std::vector<std::string> captures; // when 200
        std::string allow = {};           // when 405
    };
    Case cases[] = {
        {http::verb::get, "/v1/health", 200, "health", {}},
        {http::verb::get, "/v1/health/", 404, "", {}},
        {http::verb::get, "/v1/Health", 404, "", {}},
        {http::verb::get, "/v2/health", 404, "", {}},
        {http::verb::options, "/v1/health", 405, "", {}, "GET,HEAD"},
        {http::verb::get, "/v1/mail/read", 405, "", {}, "POST"},
        {http::verb::get, "/v1/mail/42", 200, "mail", {"42"}},
        {http::verb::put, "/v1/mail/42", 405, "", {}, "GET,HEAD,DELETE"},
        {http::verb::get, "/v1/notes/tags", 200, "tags", {}},
        {http::verb::get, "/v1/notes/7", 200, "note", {"7"}},
        {http::verb::get, "/v1/sites/layout/overview", 200, "overview", {"layout"}},
        {http::verb::get, "/v1/sites/my%20site/overview?x=1", 200, "overview", {"my site"}},
        {http::verb::get, "/v1/sites/%FF/overview", 400, "", {}},
        {http::verb::get, "/v1/sites/%4/overview", 400, "", {}},
        {http::verb::delete_, "/v1/backups/db/2026/a.sql", 200, "backup", {"db/2026/a.sql"}},
        {http::verb::get, "/v1/monitor/groups/query", 200, "groups", {"query"}},
        {http::verb::get, "/v1/monitor/groups/query/blog/a/b", 200, "group", {"query", "blog", "a/b"}},
        {http::verb::patch, "/v1/site-groups/g1", 200, "group-change", {"g1"}},
        {http::verb::post, "/v1/site-groups/g1", 200, "group-change", {"g1"}},
    };
    auto router = sample_router();
    for (const auto& c : cases) {
        auto res = run(router.handle(request(c.method, c.target)));
        SCOPED_TRACE(c.target);
        ASSERT_EQ(res.message.result_int(), c.status);
        if (c.status == 200) {
            auto body = nlohmann::json::parse(res.message.body());
            EXPECT_EQ(body["route"], c.route);
            EXPECT_EQ(body["captures"], c.captures);
        }
        if (c.status == 405) {
            EXPECT_EQ(res.message[http::field::allow], c.allow);
        }
        if (c.status == 404) {
            EXPECT_EQ(res.message.body(), "");
        }
    }
    EXPECT_EQ(nlohmann::json::parse(run(router.handle(request(http::verb::get, "/v1/sites/a/overview?x=1&y"))).message.body())["query"], "x=1&y");
}

TEST(Router, HeadAnswersLikeGetWithoutBody) {
    auto router = sample_router();
    auto get = run(router.handle(request(http::verb::get, "/v1/health")));
    auto head = run(router.handle(request(http::verb::head, "/v1/health")));
    EXPECT_EQ(head.message.result_int(), 200);
    EXPECT_EQ(head.message.body(), "");
    EXPECT_EQ(head.message[http::field::content_length], std::to_string(get.message.body().size()));
    EXPECT_EQ(head.message[http::field::content_type], "application/json");
}

TEST(Router, BodyRefusalsBeforeTheHandler) {
    auto router = sample_router();
    struct Case {
        std::string target;
        std::string content_type;
        std::size_t size;
        unsigned status;
        std::string text;
    };
    Case cases[] = {
        {"/v1/preferences", "", 2, 415, "Expected request with `Content-Type: application/json`"},
        {"/v1/preferences", "text/json", 2, 415, "Expected request with `Content-Type: application/json`"},
        {"/v1/preferences", "application/jsonx", 2, 415, "Expected request with `Content-Type: application/json`"},
        {"/v1/preferences", "application/vnd.api+json", 2, 200, ""},
        {"/v1/preferences", "application/json; charset=utf-8", 2, 200, ""},
        {"/v1/preferences", "application/json", 2097152, 200, ""},
        {"/v1/preferences", "application/json", 2097153, 413, "Failed to buffer the request body: length limit exceeded"},
        {"/v1/preferences", "", 3000000, 415, "Expected request with `Content-Type: application/json`"},
        {"/v1/notes/images", "application/json", 14046548, 200, ""},
        {"/v1/notes/images", "application/json", 14046549, 413, "Failed to buffer the request body: length limit exceeded"},
    };
    for (const auto& c : cases) {
        auto res = run(router.handle(request(http::verb::post, c.target, std::string(c.size, ' '), c.content_type)));
        SCOPED_TRACE(c.target + " " + c.content_type + " " + std::to_string(c.size));
        EXPECT_EQ(res.message.result_int(), c.status);
        if (!c.text.empty()) {
            EXPECT_EQ(res.message.body(), nlohmann::json({{"error", c.text}}).dump());
            EXPECT_EQ(res.message[http::field::content_type], "application/json");
        }
    }
}

TEST(Router, TextRefusalsLeaveAsJsonErrors) {
    Router router(nullptr);
    router.add(http::verb::get, "/v1/text/{code}", [](Call call) -> asio::awaitable<Response> {
        auto r = plain_response(static_cast<http::status>(std::stoi(call.captures.at(0))), "said \"no\"\n");
        r.message.set(http::field::retry_after, "1");
        co_return r;
    });
    router.add(http::verb::get, "/v1/ca", [](Call) -> asio::awaitable<Response> {
        co_return plain_response(http::status::ok, "-----BEGIN CERTIFICATE-----");
    });
    router.add(http::verb::get, "/v1/gone", [](Call) -> asio::awaitable<Response> {
        co_return error_response({"There's no site called blog", 404});
    });

    auto refused = run(router.handle(request(http::verb::get, "/v1/text/409")));
    EXPECT_EQ(refused.message.result_int(), 409);
    EXPECT_EQ(refused.message[http::field::content_type], "application/json");
    EXPECT_EQ(refused.message.body(), R"({"error":"said \"no\"\n"})");
    EXPECT_EQ(refused.message[http::field::retry_after], "1");
    EXPECT_EQ(refused.message[http::field::content_length], std::to_string(refused.message.body().size()));

    auto bad_path = run(router.handle(request(http::verb::get, "/v1/text/%FF")));
    EXPECT_EQ(bad_path.message.result_int(), 400);
    EXPECT_EQ(bad_path.message.body(), R"({"error":"Invalid URL: a path segment isn't valid text"})");

    // Successes, JSON errors and the router's own empty 404 and 405 pass unchanged.
    EXPECT_EQ(run(router.handle(request(http::verb::get, "/v1/ca"))).message.body(), "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(run(router.handle(request(http::verb::get, "/v1/gone"))).message.body(),
              R"({"error":"There's no site called blog"})");
    auto missing = run(router.handle(request(http::verb::get, "/v1/nothing")));
    EXPECT_EQ(missing.message.result_int(), 404);
    EXPECT_EQ(missing.message.body(), "");
    auto wrong_method = run(router.handle(request(http::verb::post, "/v1/ca")));
    EXPECT_EQ(wrong_method.message.result_int(), 405);
    EXPECT_EQ(wrong_method.message.body(), "");
    EXPECT_EQ(wrong_method.message[http::field::allow], "GET,HEAD");
}

TEST(Answers, Shapes) {
    EXPECT_EQ(ok_response().message.body(), R"({"ok":true})");
    auto err = error_response({"There's no site called blog", 404});
    EXPECT_EQ(err.message.result_int(), 404);
    EXPECT_EQ(err.message.body(), R"({"error":"There's no site called blog"})");
    EXPECT_EQ(err.message[http::field::content_type], "application/json");

    // Bytes that aren't UTF-8 still make an answer.
    EXPECT_EQ(json_response(nlohmann::json{{"text", "caf\xe9"}}).message.body(), "{\"text\":\"caf\xef\xbf\xbd\"}");
    EXPECT_EQ(json_response(nlohmann::ordered_json{{"b", "\xff"}, {"a", 1}}).message.body(), "{\"b\":\"\xef\xbf\xbd\",\"a\":1}");
    EXPECT_EQ(error_response({"No \xff here", 400}).message.body(), "{\"error\":\"No \xef\xbf\xbd here\"}");
}

} // namespace
} // namespace wyvel::api
