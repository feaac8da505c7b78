#pragma once
// Requests whose answers are read straight from their text into a record or a list.

#include "core/base/utf8.hpp"
#include "core/client/exchange.hpp"
#include "core/codec/json_codec.hpp"

namespace wyvel::client {

// A 2xx body read as T. An empty body is read as null; any other body as one JSON text (nested at
// most 128 deep, only whitespace around it). When that fails, for whatever reason, its error is
// dropped and T is read from the body's text as a JSON string instead, so a record's failure
// always quotes the answer: "invalid type: string \"...\", expected struct X". Failures are
// `Transport` with the reader's message, which carries no position.
template <class T>
ClientResult<T> read_answer(std::string_view body) {
    if (!body.empty()) {
        auto record = codec::decode_json<T>(body);
        if (record) return std::move(*record);
    }
    auto fallback = body.empty() ? codec::decode_json_value<T>(nlohmann::json(nullptr))
                                 : codec::decode_json_value<T>(nlohmann::json(utf8_lossy(body)));
    if (fallback) return std::move(*fallback);
    return std::unexpected(ClientError::transport(fallback.error().detail()));
}

template <class T>
asio::awaitable<ClientResult<T>> get_record(std::filesystem::path endpoint, std::string target) {
    auto body = co_await send_for_text(std::move(endpoint), Method::get, std::move(target), std::nullopt);
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return read_answer<T>(*body);
}

template <class T>
asio::awaitable<ClientResult<T>> post_record(std::filesystem::path endpoint, std::string target,
                                             nlohmann::json body) {
    auto answer = co_await send_for_text(std::move(endpoint), Method::post, std::move(target), std::move(body));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return read_answer<T>(*answer);
}

} // namespace wyvel::client
