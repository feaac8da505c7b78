/*
 * Checks how refused answers become client errors, by direct calls, and which error a request
 * gives when it can't reach a daemon. No server is needed.
 */
#include "core/client/exchange.hpp"

#include <gtest/gtest.h>

namespace wyvel::client {
namespace {

TEST(ApiErrorFromBody, Variants) {
    struct Case {
        unsigned status;
        std::string body;
        ClientError::Kind kind;
        std::string text;
    };
    // Only an object with a string `error` supplies the message, and a further member makes the
    // kind `refused`. The other bodies, empty ones included, follow the status and its phrase.
    Case cases[] = {
        {404, R"({"error":"There's no site called a"})", ClientError::Kind::api, "There's no site called a"},
        {409, R"({"error":"Busy.","retry":true})", ClientError::Kind::refused, "Busy."},
        {400, R"({"error":5})", ClientError::Kind::api, R"(400 Bad Request: {"error":5})"},
        {500, "", ClientError::Kind::api, "500 Internal Server Error: "},
        {404, "", ClientError::Kind::api, "404 Not Found: "},
        {502, "upstream failed", ClientError::Kind::api, "502 Bad Gateway: upstream failed"},
        {599, "x", ClientError::Kind::api, "599 <unknown status code>: x"},
        {422, "[1]", ClientError::Kind::api, "422 Unprocessable Entity: [1]"},
        {500, "bad \xFF byte", ClientError::Kind::api, "500 Internal Server Error: bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        auto e = api_error_from_body(c.status, c.body);
        EXPECT_EQ(e.kind, c.kind) << c.body;
        EXPECT_EQ(e.text(), c.text);
    }
    // A refused error keeps the whole object, so callers can read the members beside the message.
    auto refused = api_error_from_body(409, R"({"error":"Busy.","retry":true})");
    EXPECT_EQ((*refused.body)["retry"], true);
}

TEST(Exchange, FailsBeforeConnectingOrWithoutDaemon) {
    Runtime rt(1);
    auto status = rt.block_on([]() -> asio::awaitable<Status> {
        // Both calls use a socket path that doesn't exist. The first still gives `transport`,
        // which shows the target is checked before connecting.
        auto bad = co_await get_value("/nonexistent/wyveld.sock", "/v1/has space");
        EXPECT_EQ(bad.error().kind, ClientError::Kind::transport);
        auto none = co_await get_value("/nonexistent/wyveld.sock", "/v1/health");
        EXPECT_EQ(none.error().text(), "Quenlo isn't running. Open the Quenlo app, or run `wyveld`.");
        co_return Status{};
    });
    EXPECT_TRUE(status);
}

} // namespace
} // namespace wyvel::client
