#pragma once
// For tests of request records: a body read as its route's reader reads it, told as one line.

#include "core/api/body.hpp"

#include <string>
#include <string_view>

namespace wyvel::api::testing {

// "ok" with the record written back as JSON, or the refusal's status and text.
template <class T>
std::string read(std::string body) {
    Call call;
    call.request.body() = std::move(body);
    auto record = read_json_body<T>(call);
    if (record) return "ok " + codec::write_json(*record);
    return std::to_string(record.error().message.result_int()) + " " + record.error().message.body();
}

struct Case {
    std::string body;
    std::string want;
};

inline constexpr std::string_view shape = "422 Failed to deserialize the JSON body into the target type: ";
inline constexpr std::string_view syntax = "400 Failed to parse the request body as JSON: ";

inline std::string refused(std::string_view prefix, std::string_view detail) {
    return std::string(prefix) + std::string(detail);
}

} // namespace wyvel::api::testing
