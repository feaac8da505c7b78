#pragma once
// The one place an engine error's kind becomes an HTTP status.

#include "core/api/answers.hpp"
#include "core/engine/engine_error.hpp"

namespace wyvel::engine {

// The sentence and the status of the error's kind; wrapped subsystem errors keep their own status.
api::ApiError status_for_error(const EngineError& error);

// The JSON error answer of an engine error.
api::Response engine_error_response(const EngineError& error);

// The failure answer of an engine operation run on the blocking pool; a failed hand-off to the
// pool is a plain 500.
template <class T>
api::Response failed_or(const Result<EngineResult<T>>& result) {
    if (!result) return api::error_response({result.error().message(), 500});
    return engine_error_response(result->error());
}

} // namespace wyvel::engine
