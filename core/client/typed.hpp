#pragma once
// Requests whose answers are read into a record.

#include "core/client/exchange.hpp"
#include "core/codec/json_codec.hpp"

namespace wyvel::client {

// Reads an answer's value into T; a text answer that isn't the record is tried as a JSON string.
template <class T>
ClientResult<T> decode_answer(const nlohmann::json& value) {
    auto record = codec::decode_json_value<T>(value);
    if (record) return std::move(*record);
    if (!value.is_string()) {
        // An empty answer arrived as null; its text is empty.
        auto as_text = codec::decode_json_value<T>(nlohmann::json(value.is_null() ? std::string() : value.dump()));
        if (as_text) return std::move(*as_text);
        return std::unexpected(ClientError::transport(as_text.error().detail()));
    }
    return std::unexpected(ClientError::transport(record.error().detail()));
}

template <class T>
asio::awaitable<ClientResult<T>> get_json(std::filesystem::path endpoint, std::string target) {
    auto value = co_await get_value(std::move(endpoint), std::move(target));
    if (!value) co_return std::unexpected(std::move(value.error()));
    co_return decode_answer<T>(*value);
}

template <class T>
asio::awaitable<ClientResult<T>> post_json(std::filesystem::path endpoint, std::string target, nlohmann::json body) {
    auto value = co_await post_value(std::move(endpoint), std::move(target), std::move(body));
    if (!value) co_return std::unexpected(std::move(value.error()));
    co_return decode_answer<T>(*value);
}

} // namespace wyvel::client
