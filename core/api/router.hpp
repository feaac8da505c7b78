#pragma once
// The API's one router, free of any transport: the socket server and in-process callers (the
// chat's agent tools) both go through it.

#include "core/api/websocket_link.hpp"
#include "core/base/runtime.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::api {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;

struct Response {
    http::response<http::string_body> message;
    // An open-ended body (the event stream): each call yields the next chunk, nothing at the end.
    std::function<asio::awaitable<std::optional<std::string>>()> stream;
    // Set for a websocket upgrade: takes the accepted link over in place of an answer.
    WebSocketHandler websocket;
};

// What a handler receives.
struct Call {
    std::shared_ptr<engine::Engine> engine;
    std::vector<std::string> captures; // percent-decoded, in path order
    std::string query;                 // after '?', undecoded
    Request request;
    // Fires when the client goes away before its answer: long work may stop early.
    std::stop_token client_gone{};
};

using Handler = std::function<asio::awaitable<Response>(Call)>;

inline constexpr std::size_t default_body_limit = 2 * 1024 * 1024;

struct RouteOptions {
    std::size_t body_limit = default_body_limit;
    bool json_body = false; // a JSON content type is required before the body is read
    // The route's own sentence for a body over the limit, answered as {"error": ...}; empty keeps
    // the framework's plain text.
    std::string_view too_large{};
};

// A route chosen from the request head; the body may be read up to `body_limit`.
struct Prepared {
    const Handler* handler = nullptr;
    std::vector<std::string> captures;
    std::string query;
    std::size_t body_limit = default_body_limit;
    std::string_view too_large{};
    bool head = false;
};

class Router {
public:
    explicit Router(std::shared_ptr<engine::Engine> engine);
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Paths are `/v1/...` with literal segments, `{name}` captures and a last `{*name}` wildcard.
    void add(http::verb method, std::string_view path, Handler handler, RouteOptions options = {});

    // Decides from the head alone: a refusal (404, 405, 400 for a bad capture, 415) or the route.
    std::variant<Response, Prepared> prepare(http::verb method, std::string_view target,
                                             std::string_view content_type) const;
    // Runs the handler of a prepared route on a request whose body has been read.
    asio::awaitable<Response> dispatch(Prepared prepared, Request request, std::stop_token client_gone = {}) const;
    // Both steps for a request held in memory, the body limit included; the answer has passed
    // json_error_middleware, as the socket server's do.
    asio::awaitable<Response> handle(Request request) const;

    // Every method and path pair served, in registration order.
    std::vector<std::pair<std::string, std::string>> routes() const;

private:
    struct Table;
    std::shared_ptr<engine::Engine> engine_;
    std::unique_ptr<Table> table_;
};

// A websocket upgrade a helper route can take: a wrong or missing version or key is the
// request's fault (400), not a version to negotiate.
bool is_websocket_upgrade(const Request& request);

// True for `application/json` and `application/*+json`, parameters allowed.
bool is_json_content_type(std::string_view value);

// Percent-decodes one path segment; nothing when the result is not valid UTF-8 or an escape is bad.
std::optional<std::string> percent_decode(std::string_view segment);

// Plain-text refusal made before a handler runs.
Response plain_response(http::status status, std::string text);
// The 415 answer of a route that needs a JSON body.
Response content_type_refusal();
// The 413 answer of a prepared route whose body is over its limit.
Response too_large_response(const Prepared& prepared);

} // namespace wyvel::api
