#include "core/ca/ca_error.hpp"

#include <fmt/format.h>

namespace wyvel::ca {

std::string CaError::text() const {
    switch (kind) {
    case Kind::generate: return fmt::format("certificate generation failed: {}", detail);
    case Kind::io: return fmt::format("{}: {}", path, detail);
    case Kind::invalid_pem: return fmt::format("invalid PEM in {}", path);
    case Kind::unsupported_key: return fmt::format("unsupported key: {}", detail);
    case Kind::not_local_name: return fmt::format("{} isn't a .{} name", name, tld);
    }
    return {};
}

std::optional<std::string> CaError::cause() const {
    switch (kind) {
    case Kind::generate:
    case Kind::io:
    case Kind::unsupported_key: return detail;
    case Kind::invalid_pem:
    case Kind::not_local_name: return std::nullopt;
    }
    return std::nullopt;
}

engine::EngineError engine_error(const CaError& error) {
    return engine::EngineError::wrap(engine::EngineErrorKind::ca, {error.text(), error.cause(), 500});
}

} // namespace wyvel::ca
