#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/project_bodies.hpp"
#include "core/base/testing/coroutines.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api {
namespace {

using wyvel::testing::run;

// Answers with the record it was given, written back as JSON.
template <class T>
BodyRoute echo(RouteOptions options = {}) {
    return with_body<T>([](Call, T body) -> asio::awaitable<Response> { co_return json_response(codec::encode_json(body)); },
                        options);
}

Router body_router() {
    Router r(nullptr);
    add(r, http::verb::post, "/enabled", echo<EnabledBody>());
    add(r, http::verb::post, "/pinned", echo<PinnedBody>());
    add(r, http::verb::post, "/import", echo<ImportBody>());
    add(r, http::verb::post, "/title", echo<TitleBody>());
    add(r, http::verb::post, "/version", echo<VersionBody>());
    add(r, http::verb::post, "/site", echo<SiteBody>());
    add(r, http::verb::post, "/run", echo<RunBody>());
    add(r, http::verb::post, "/features", echo<FeaturesChange>());
    add(r, http::verb::post, "/free", echo<nlohmann::json>());
    add(r, http::verb::post, "/send", echo<nlohmann::json>({.body_limit = 4 * 1024 * 1024}));
    return r;
}

Request post(std::string target, std::string body, std::string content_type = "application/json") {
    Request req(http::verb::post, target, 11);
    if (!content_type.empty()) req.set(http::field::content_type, content_type);
    req.body() = std::move(body);
    req.prepare_payload();
    return req;
}

// `depth` arrays inside one another.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

constexpr std::string_view parse_failed = "Failed to parse the request body as JSON: ";
constexpr std::string_view deserialize_failed = "Failed to deserialize the JSON body into the target type: ";

TEST(JsonBody, RefusalsAndRecordsThroughTheRouter) {
    struct Case {
        std::string name;
        std::string target;
        std::string body;
        unsigned status;
        std::string answer;     // exact body text (refusals) or the echoed JSON (200)
        bool prefix = false;    // `answer` is only how the refusal starts
        std::string content_type = "application/json";
    };
    const std::string big(2 * 1024 * 1024 + 1, ' ');
    const std::string deep_127 = R"({"enabled":true,"x":)" + nested(126) + "}";
    const std::string deep_128 = R"({"enabled":true,"x":)" + nested(127) + "}";
    const std::string p = std::string(parse_failed), d = std::string(deserialize_failed);
    const Case cases[] = {
        // The router's refusals come first, before any byte of the body counts.
        {"no content type, oversized", "/enabled", big, 415, "Expected request with `Content-Type: application/json`", false, ""},
        {"json subtype under text", "/enabled", R"({"enabled":true})", 415, "Expected request with `Content-Type: application/json`", false, "text/json"},
        {"vendor json suffix", "/enabled", R"({"enabled":true})", 200, R"({"enabled":true})", false, "application/vnd.api+json"},
        {"over the limit", "/free", big, 413, "Failed to buffer the request body: length limit exceeded"},
        {"over the default, within the route's own", "/send", big, 400, p + "EOF while parsing a value at line 1 column 2097153"},

        // Syntax errors: 400.
        {"empty body", "/enabled", "", 400, p + "EOF while parsing a value at line 1 column 0"},
        {"trailing character", "/enabled", R"({"enabled":true} x)", 400, p + "trailing characters at line 1 column 18"},
        {"two values in a row", "/title", R"({"title":"a"}{"title":"b"})", 400, p + "trailing characters at line 1 column 14"},
        {"broken member", "/import", R"({"source":"herd","chosen":[{"id":"a",}]})", 400, p + "chosen[0]: trailing comma at line 1 column 38"},
        {"trailing whitespace", "/enabled", "{\"enabled\":true} \t\r\n  \n", 200, R"({"enabled":true})"},

        // Data errors: 422, the path first.
        {"missing pinned", "/pinned", R"({"site":"blog"})", 422, d + "missing field `pinned` at line 1 column 15"},
        {"missing enabled", "/enabled", "{}", 422, d + "missing field `enabled` at line 1 column 2"},
        {"enabled as text", "/enabled", R"({"enabled":"yes"})", 422, d + "enabled: ", true},
        {"enabled null", "/enabled", R"({"enabled":null})", 422, d + "enabled: invalid type: null, expected a boolean", true},
        {"third chosen lacks digest", "/import",
         R"({"source":"herd","chosen":[{"id":"a","digest":"1"},{"id":"b","digest":"2"},{"id":"c"}]})", 422,
         d + "chosen[2]: missing field `digest`", true},
        {"source outside its list", "/import", R"({"source":"Herd"})", 422,
         d + "source: unknown variant `Herd`, expected one of `herd`, `valet`, `flock`, `projects`", true},
        {"duplicate title, equal values", "/title", R"({"title":"a","title":"a"})", 422, d + "duplicate field `title`", true},
        {"a number for a record", "/enabled", "5", 422, d + "invalid type: integer `5`, expected struct EnabledBody", true},
        {"a text for a record", "/title", R"("hi")", 422, d + "invalid type: string \"hi\", expected struct TitleBody", true},
        {"site missing", "/site", R"({"database":"shop"})", 422, d + "missing field `site`", true},
        {"negative timeout", "/run", R"({"code":"1","timeout":-1})", 422, d + "timeout: ", true},
        {"fractional timeout", "/run", R"({"code":"1","timeout":1.5})", 422, d + "timeout: ", true},
        {"number for text", "/site", R"({"site":5})", 422, d + "site: invalid type: integer `5`, expected a string", true},

        // Records read.
        {"unknown members ignored", "/enabled", R"({"other":{"a":[1,{"b":null}]},"enabled":false,"z":"y"})", 200, R"({"enabled":false})"},
        {"chosen defaults to empty", "/import", R"({"source":"projects"})", 200, R"({"source":"projects","chosen":[]})"},
        {"chosen items", "/import", R"({"source":"valet","chosen":[{"id":"a","digest":"1"}]})", 200,
         R"({"source":"valet","chosen":[{"id":"a","digest":"1"}]})"},
        {"version empty", "/version", "{}", 200, R"({"version":null,"runtime":null})"},
        {"version null", "/version", R"({"version":null,"runtime":"php"})", 200, R"({"version":null,"runtime":"php"})"},
        {"site without database", "/site", R"({"site":"blog"})", 200, R"({"site":"blog","database":null})"},
        {"timeout absent", "/run", R"({"code":"1"})", 200, R"({"code":"1","timeout":null})"},
        {"timeout given", "/run", R"({"code":"1","timeout":600})", 200, R"({"code":"1","timeout":600})"},
        {"features all null", "/features",
         R"({"debug":null,"webhooks":null,"pair":null,"tasks":null,"chat":null,"backups":null,"chosen":null})", 200,
         R"({"debug":null,"webhooks":null,"pair":null,"tasks":null,"chat":null,"backups":null,"chosen":null})"},
        {"features one set", "/features", R"({"chat":false})", 200,
         R"({"debug":null,"webhooks":null,"pair":null,"tasks":null,"chat":false,"backups":null,"chosen":null})"},
        {"features as text", "/features", R"({"pair":"on"})", 422, d + "pair: ", true},

        // Free-form bodies: any value, the later of a repeated member.
        {"free number", "/free", "5", 200, "5"},
        {"free repeated member", "/free", R"({"a":1,"b":[true],"a":2})", 200, R"({"a":2,"b":[true]})"},
        {"free trailing", "/free", "[] []", 400, p + "trailing characters at line 1 column 4"},

        // Nesting: 127 levels read, the 128th refused, inside skipped members too.
        {"127 levels, free", "/free", nested(127), 200, nested(127)},
        {"128 levels, free", "/free", nested(128), 400, p + "recursion limit exceeded at line 1 column 128"},
        {"127 levels, skipped member", "/enabled", deep_127, 200, R"({"enabled":true})"},
        {"128 levels, skipped member", "/enabled", deep_128, 400, p + "x: recursion limit exceeded at line 1 column 147"},
        {"data error before the deep part", "/enabled", R"({"enabled":1,"x":)" + nested(200) + "}", 422, d + "enabled: ", true},
    };
    const auto router = body_router();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = run(router.handle(post(c.target, c.body, c.content_type)));
        ASSERT_EQ(res.message.result_int(), c.status) << res.message.body();
        if (c.status == 200) {
            EXPECT_EQ(nlohmann::json::parse(res.message.body()), nlohmann::json::parse(c.answer));
            continue;
        }
        // The readers' plain refusals leave as {"error": text}, their status kept.
        EXPECT_EQ(res.message[http::field::content_type], "application/json");
        auto answer = nlohmann::json::parse(res.message.body());
        ASSERT_EQ(answer.size(), 1u) << res.message.body();
        const auto text = answer.at("error").get<std::string>();
        if (c.prefix) EXPECT_TRUE(text.starts_with(c.answer)) << text;
        else EXPECT_EQ(text, c.answer);
    }
}

TEST(JsonBody, FreeReaderAndRefusalKinds) {
    Call call;
    call.request.body() = R"({"a":{"b":1},"a":{"c":2}})";
    auto value = read_free_json_body(call);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, nlohmann::json::parse(R"({"a":{"c":2}})"));

    call.request.body() = R"({"a":1)";
    auto broken = read_free_json_body(call);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message.result_int(), 400);
    EXPECT_EQ(broken.error().message.body(), std::string(parse_failed) + "EOF while parsing an object at line 1 column 6");
}

} // namespace
} // namespace wyvel::api
