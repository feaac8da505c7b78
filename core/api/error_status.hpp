#pragma once
// The one place an engine error's kind becomes an HTTP status.

#include "core/api/answers.hpp"
#include "core/engine/engine_error.hpp"

namespace wyvel::api {

// The sentence and the status of the error's kind; wrapped subsystem errors keep their own status.
ApiError status_for_error(const engine::EngineError& error);

// The JSON error answer of an engine error.
Response engine_error_response(const engine::EngineError& error);

} // namespace wyvel::api
