#pragma once
// Reads a route's JSON body into its request record, and registers routes whose handler receives
// that record, so no handler parses a body by hand. The router has already refused a wrong content
// type (415) and a body above the route's limit (413) before any of this runs.

#include "core/api/router.hpp"
#include "core/codec/json_codec.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace wyvel::api {

namespace detail {

// The strict text source, except that skipped members are walked token by token: the nesting limit
// then holds for the whole body, not only for the members the record keeps.
class BodySource : public codec::TextSource {
public:
    using TextSource::TextSource;
    bool skip();
};
static_assert(codec::Source<BodySource>);

} // namespace detail

// 400 "Failed to parse the request body as JSON: ..." for broken JSON, 422 "Failed to deserialize
// the JSON body into the target type: ..." for JSON that does not fit the record; plain text, which
// json_error_middleware sends as {"error": text}.
Response body_refusal(const codec::CodecError& error);

// One JSON value of type T, with only whitespace after it, or why it isn't one.
template <class T, class Src = detail::BodySource>
codec::Decoded<T> read_json_record(const Call& call) {
    Src src(call.request.body());
    T out{};
    if (!codec::detail::read_any(src, out) || !src.finish()) return std::unexpected(src.take_error());
    return out;
}

// As read_json_record; the refusal is sent back unchanged. `Src` codec::TextSource skips members
// the record doesn't have at any depth, for agents whose payloads carry deep values the daemon
// never reads.
template <class T, class Src = detail::BodySource>
std::expected<T, Response> read_json_body(const Call& call) {
    auto out = read_json_record<T, Src>(call);
    if (!out) return std::unexpected(body_refusal(out.error()));
    return std::move(*out);
}

// A body that may be left out: none without a Content-Type header, the record with a JSON type,
// 415 with any other type.
template <class T>
std::expected<std::optional<T>, Response> read_optional_json_body(const Call& call) {
    auto type = call.request.find(http::field::content_type);
    if (type == call.request.end()) return std::optional<T>{};
    if (!is_json_content_type(type->value())) return std::unexpected(content_type_refusal());
    auto record = read_json_body<T>(call);
    if (!record) return std::unexpected(std::move(record.error()));
    return std::optional<T>(std::move(*record));
}

// Any JSON value, for handlers that pick their members themselves; a member given twice in an
// object keeps its later value.
std::expected<nlohmann::json, Response> read_free_json_body(const Call& call);

template <class T>
using BodyHandler = std::function<asio::awaitable<Response>(Call, T)>;

// A route's handler and options, ready for Router::add.
struct BodyRoute {
    Handler handler;
    RouteOptions options;
};

namespace detail {

template <class T>
asio::awaitable<Response> run_with_body(BodyHandler<T> handler, Call call) {
    auto body = read_json_body<T>(call);
    if (!body) co_return std::move(body.error());
    T record = std::move(*body);
    co_return co_await handler(std::move(call), std::move(record));
}

} // namespace detail

// Wraps a handler that takes the body record: the body is read first and a refusal answered without
// running it. The options demand a JSON content type; their body limit stays the caller's.
template <class T>
BodyRoute with_body(BodyHandler<T> handler, RouteOptions options = {}) {
    options.json_body = true;
    // Not a coroutine itself: the handler is copied into the coroutine's parameters.
    Handler wrapped = [handler = std::move(handler)](Call call) {
        return detail::run_with_body<T>(handler, std::move(call));
    };
    return {std::move(wrapped), options};
}

inline void add(Router& router, http::verb method, std::string_view path, BodyRoute route) {
    router.add(method, path, std::move(route.handler), route.options);
}

} // namespace wyvel::api
