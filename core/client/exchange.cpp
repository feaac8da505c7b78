/*
 * Carries out single HTTP requests to the daemon and turns each outcome into text, JSON or a
 * ClientError. The get, post and delete helpers go through send_daemon_request, which leaves the
 * exchange to send_for_text and the reading of the body to answer_value. Statuses outside 2xx end
 * in api_error_from_body, which uses answer_value too. No state is kept between calls.
 */
#include "core/client/exchange.hpp"

#include "core/base/utf8.hpp"
#include "core/client/connect.hpp"
#include "core/codec/json_codec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include <variant>
#include <vector>

namespace wyvel::client {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

http::verb verb_of(Method m) {
    switch (m) {
    case Method::get: return http::verb::get;
    case Method::post: return http::verb::post;
    case Method::del: return http::verb::delete_;
    }
    // Reached only by a value outside the enumerators. Leaving out a `default` lets compilers warn
    // when a new method has no case.
    return http::verb::get;
}

// The target goes into the request line as it is, where a space or line break would end it early.
// So "/v1/has space" fails at the space; control characters, DEL and bytes beyond ASCII fail too.
bool valid_target(std::string_view target) {
    if (target.empty() || target.front() != '/') return false;
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

} // namespace

nlohmann::json answer_value(std::string_view body) {
    if (body.empty()) return nullptr;
    auto parsed = codec::decode_json<nlohmann::json>(body);
    // Bad bytes are replaced because a JSON string must hold valid UTF-8 to be written out again
    // without an exception.
    if (!parsed) return utf8_lossy(body);
    return std::move(*parsed);
}

ClientError api_error_from_body(unsigned status, std::string_view body) {
    auto parsed = answer_value(body);
    if (parsed.is_object()) {
        auto it = parsed.find("error");
        if (it != parsed.end() && it->is_string()) {
            // A copy, so it stays valid when `parsed` is moved into the error below.
            // {"error":"Busy.","retry":true} has a second member, so the whole object is kept with
            // the error; with `error` alone there is nothing more to keep.
            std::string message = it->get<std::string>();
            if (parsed.size() > 1) return ClientError::refused(std::move(message), std::move(parsed));
            return ClientError::api(std::move(message));
        }
    }
    // Also taken when `error` isn't a string: {"error":5} with 400 gives `400 Bad Request:
    // {"error":5}`.
    return ClientError::api(status_with_reason(status) + ": " + utf8_lossy(body));
}

std::string status_with_reason(unsigned status) {
    // Beast gives a fixed text for codes it doesn't know, which is compared and replaced below:
    // 599 becomes "599 <unknown status code>".
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    // Beast also names a few server-specific codes that have no standard phrase.
    if (reason == "<unknown-status>" || status == 444 || status == 499 || status == 599) reason = "<unknown status code>";
    return std::to_string(status) + " " + std::string(reason);
}

asio::awaitable<ClientResult<std::string>> send_for_text(std::filesystem::path endpoint, Method method,
                                                         std::string target, std::optional<nlohmann::json> body,
                                                         RequestLimits limits) {
    using namespace asio::experimental::awaitable_operators;
    // Comes before connecting, so a bad target is reported as such even when no daemon runs.
    if (!valid_target(target)) co_return std::unexpected(ClientError::transport("invalid request target"));
    http::request<http::string_body> request(verb_of(method), target, 11);
    request.set(http::field::host, "wyveld");
    request.set(http::field::content_type, "application/json");
    // Compact, with invalid UTF-8 replaced; the default handler would throw instead.
    if (body) request.body() = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Sets Content-Length from the body, so it must follow the assignment.
    request.prepare_payload();

    auto socket = co_await connect_endpoint(endpoint);
    if (!socket) co_return std::unexpected(socket.error());

    auto [write_ec, written] = co_await http::async_write(*socket, request, asio::as_tuple(asio::use_awaitable));
    if (write_ec) co_return std::unexpected(ClientError::transport(write_ec.message()));

    beast::flat_buffer buffer;
    // Beast reads as much as the buffer holds; an empty one reads 512 bytes a call.
    buffer.reserve(64 * 1024);
    http::response_parser<http::string_body> parser;
    // A longer answer fails the read and comes back as a transport error.
    parser.body_limit(limits.answer_bytes);
    // Starts after the request is written, so it limits only the wait for the answer. In the race,
    // as_tuple turns a failed read into a result; as an exception it wouldn't count as a finish,
    // and the caller would sit until the timer ran out.
    asio::steady_timer limit(co_await asio::this_coro::executor, limits.answer_wait);
    // Racing the two needs the caller's strand (Runtime::block_on gives one).
    auto raced = co_await (http::async_read(*socket, buffer, parser, asio::as_tuple(asio::use_awaitable)) ||
                           limit.async_wait(asio::use_awaitable));
    if (raced.index() == 1) co_return std::unexpected(ClientError::transport("the daemon didn't answer in time"));
    auto [read_ec, read] = std::get<0>(raced);
    if (read_ec) co_return std::unexpected(ClientError::transport(read_ec.message()));
    auto& answer = parser.get();
    unsigned status = answer.result_int();
    if (status < 200 || status > 299) co_return std::unexpected(api_error_from_body(status, answer.body()));
    co_return std::move(answer.body());
}

asio::awaitable<ClientResult<nlohmann::json>> send_daemon_request(std::filesystem::path endpoint, Method method,
                                                                  std::string target,
                                                                  std::optional<nlohmann::json> body) {
    auto text = co_await send_for_text(std::move(endpoint), method, std::move(target), std::move(body));
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return answer_value(*text);
}

// This and the two below are plain functions, not coroutines: the arguments move into
// send_daemon_request's frame at the call, before anything is awaited.
asio::awaitable<ClientResult<nlohmann::json>> get_value(std::filesystem::path endpoint, std::string target) {
    return send_daemon_request(std::move(endpoint), Method::get, std::move(target), std::nullopt);
}

asio::awaitable<ClientResult<nlohmann::json>> post_value(std::filesystem::path endpoint, std::string target,
                                                         nlohmann::json body) {
    return send_daemon_request(std::move(endpoint), Method::post, std::move(target), std::move(body));
}

asio::awaitable<ClientResult<nlohmann::json>> delete_value(std::filesystem::path endpoint, std::string target) {
    return send_daemon_request(std::move(endpoint), Method::del, std::move(target), std::nullopt);
}

} // namespace wyvel::client
