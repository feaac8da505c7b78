#pragma once
// Reads a request record as a route would, for tests that compare the outcome as one line of text.

#include "core/api/body.hpp"
#include "core/api/query.hpp"

#include <string>
#include <string_view>

namespace wyvel::api::testing {

inline constexpr std::string_view shape = "422 Failed to deserialize the JSON body into the target type: ";
inline constexpr std::string_view syntax = "400 Failed to parse the request body as JSON: ";

// A body or query and the outcome it should have.
struct Case {
    std::string body;
    std::string want;
};

inline std::string refused(std::string_view prefix, std::string_view detail) {
    return std::string(prefix) + std::string(detail);
}

// "ok" with the record written back as JSON, or the refusal's status and text.
template <class T>
std::string read(std::string body) {
    Call call;
    call.request.body() = std::move(body);
    auto record = read_json_body<T>(call);
    if (record) return "ok " + codec::write_json(*record);
    return std::to_string(record.error().message.result_int()) + " " + record.error().message.body();
}

// The query record written back as JSON, or the refusal's text after its common sentence.
template <class T>
std::string read_query(std::string_view query) {
    auto record = read_query_record<T>(query);
    if (record) return "ok " + codec::write_json(*record);
    std::string text = record.error().message.body();
    constexpr std::string_view sentence = "Failed to deserialize query string: ";
    if (text.starts_with(sentence)) text.erase(0, sentence.size());
    return text;
}

} // namespace wyvel::api::testing
