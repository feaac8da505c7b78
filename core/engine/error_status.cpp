#include "core/engine/error_status.hpp"

namespace wyvel::engine {
namespace {

std::uint16_t status_of(const EngineError& error) {
    using K = EngineErrorKind;
    switch (error.kind) {
    case K::invalid: return 400;
    case K::no_site:
    case K::missing: return 404;
    case K::config:
        // Only a change too large for the file is the caller's to mend.
        return std::get<config::ConfigError>(error.carried).kind == config::ConfigError::Kind::too_large ? 400 : 500;
    case K::ca:
    case K::other: return 500;
    case K::terminal: {
        using T = TerminalError::Kind;
        switch (std::get<TerminalError>(error.carried).kind) {
        case T::not_found: return 404;
        case T::invalid: return 400;
        case T::spawn:
        case T::io: return 500;
        }
        return 500;
    }
    case K::scratchpad: {
        using S = ScratchpadError::Kind;
        switch (std::get<ScratchpadError>(error.carried).kind) {
        case S::not_found: return 404;
        case S::invalid: return 400;
        case S::running: return 409;
        }
        return 500;
    }
    case K::layout: {
        using L = LayoutError::Kind;
        switch (std::get<LayoutError>(error.carried).kind) {
        case L::invalid: return 400;
        case L::no_group: return 404;
        }
        return 500;
    }
    case K::install:
    case K::task:
    case K::changes:
    case K::assist:
    case K::project:
    case K::pull_request:
    case K::workspace:
    case K::delegate:
        // Install answers 500 whatever it carries; the others take their nested kind's status.
        if (error.kind == K::install) return 500;
        if (const auto* nested = std::get_if<SubsystemError>(&error.carried)) return nested->status;
        return 500;
    }
    return 500;
}

} // namespace

api::ApiError status_for_error(const EngineError& error) { return {error.text(), status_of(error)}; }

api::Response engine_error_response(const EngineError& error) { return api::error_response(status_for_error(error)); }

} // namespace wyvel::engine
