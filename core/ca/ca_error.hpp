#pragma once
// The certificate authority's errors and their sentences.

#include "core/engine/engine_error.hpp"

#include <optional>
#include <string>

namespace wyvel::ca {

struct CaError {
    enum class Kind { generate, io, invalid_pem, unsupported_key, not_local_name };
    Kind kind = Kind::generate;
    std::string path;    // io, invalid_pem
    std::string detail;  // generate, io, unsupported_key: the underlying error's text
    std::string name;    // not_local_name
    std::string tld;     // not_local_name

    std::string text() const;
    std::optional<std::string> cause() const;
};

// As the engine error of kind `ca`: its sentence and cause, answered with 500.
engine::EngineError engine_error(const CaError& error);

} // namespace wyvel::ca
