#pragma once
// The two shapes every JSON route answers in: a success value, or {"error": sentence}.

#include "core/api/router.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace wyvel::api {

// What a failing handler gives: the sentence shown to the user and the status.
struct ApiError {
    std::string message;
    std::uint16_t status = 500;
};

// 200 with the value as JSON.
Response json_response(const nlohmann::json& value);
Response json_response(const nlohmann::ordered_json& value);
// JSON that is already text.
Response json_text(http::status status, std::string text);
// 200 with exactly {"ok":true}.
Response ok_response();
// The error's status with {"error": message} and nothing else.
Response error_response(const ApiError& error);

// Every answer leaves through this: an error whose body is text, not JSON (the readers' 400, 413,
// 415 and 422 refusals), becomes {"error": text} with the same status. Empty bodies (the router's
// 404 and 405) and JSON bodies pass unchanged.
Response json_error_middleware(Response response);

} // namespace wyvel::api
