#include "core/client/in_process.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/base/testing/coroutines.hpp"

#include <gtest/gtest.h>

namespace wyvel::client {
namespace {

using namespace wyvel::testing;
namespace http = api::http;

TEST(InProcess, AnswersBecomeValuesOrClientErrors) {
    api::Router r(nullptr);
    r.add(http::verb::get, "/v1/text", [](api::Call) -> asio::awaitable<api::Response> { co_return api::plain_response(http::status::ok, "hello"); });
    r.add(http::verb::get, "/v1/empty", [](api::Call) -> asio::awaitable<api::Response> { co_return api::plain_response(http::status::ok, ""); });
    r.add(http::verb::get, "/v1/missing", [](api::Call) -> asio::awaitable<api::Response> {
        co_return api::error_response({"There's no site called a", 404});
    });
    r.add(http::verb::post, "/v1/echo", [](api::Call call) -> asio::awaitable<api::Response> {
        nlohmann::json body{{"got", nlohmann::json::parse(call.request.body())},
                            {"type", call.request[http::field::content_type]}};
        co_return api::json_response(body);
    });
    EXPECT_EQ(*run(call_api_in_process(r, "/v1/text")), "hello");
    EXPECT_EQ(*run(call_api_in_process(r, "/v1/empty")), "");
    auto missing = run(call_api_in_process(r, "/v1/missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ClientError::Kind::api);
    EXPECT_EQ(missing.error().text(), "There's no site called a");
    auto wrong = run(call_api_in_process_b(r, "/v1/text", nlohmann::json::object()));
    EXPECT_EQ(wrong.error().text(), "405 Method Not Allowed");
    auto echoed = run(call_api_in_process_b(r, "/v1/echo", nlohmann::json{{"a", 1}}));
    EXPECT_EQ((*echoed)["got"]["a"], 1);
    EXPECT_EQ((*echoed)["type"], "application/json");
    auto bad = run(call_api_in_process(r, "/v1/has space"));
    EXPECT_EQ(bad.error().kind, ClientError::Kind::transport);
}

TEST(InProcess, ReaderRefusalsArriveWithTheirText) {
    api::Router r(nullptr);
    api::add(r, http::verb::post, "/v1/pinned",
             api::with_body<api::PinnedBody>([](api::Call, api::PinnedBody) -> asio::awaitable<api::Response> {
                 co_return api::ok_response();
             }));
    auto refused = run(call_api_in_process_b(r, "/v1/pinned", nlohmann::json{{"site", "a"}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ClientError::Kind::api);
    EXPECT_EQ(refused.error().text(),
              "Failed to deserialize the JSON body into the target type: missing field `pinned` at line 1 column 12");
    EXPECT_TRUE(run(call_api_in_process_b(r, "/v1/pinned", nlohmann::json{{"site", "a"}, {"pinned", true}})));
}

} // namespace
} // namespace wyvel::client
