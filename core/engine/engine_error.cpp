#include "core/engine/engine_error.hpp"

#include "core/base/log.hpp"

#include <fmt/format.h>

namespace wyvel::engine {

std::string TerminalError::text() const {
    switch (kind) {
    case Kind::not_found: return fmt::format("There's no terminal {}. It may have been closed.", detail);
    case Kind::invalid: return detail;
    case Kind::spawn: return fmt::format("Couldn't start the shell: {}", detail);
    case Kind::io: return fmt::format("Couldn't write to the terminal: {}", detail);
    }
    return {};
}

std::optional<std::string> TerminalError::cause() const {
    if (kind == Kind::io) return detail;
    return std::nullopt;
}

std::string ScratchpadError::text() const {
    switch (kind) {
    case Kind::not_found: return fmt::format("There's no scratchpad {}. It may have been closed.", detail);
    case Kind::invalid: return detail;
    case Kind::running: return "This scratchpad is already running. Stop it first, or wait for it to finish.";
    }
    return {};
}

std::string LayoutError::text() const {
    switch (kind) {
    case Kind::invalid: return detail;
    case Kind::no_group:
        return fmt::format("There's no group with the id {}. Open the Sites screen again to see its groups.", detail);
    }
    return {};
}

std::string AssistantAddError::text() const {
    switch (kind) {
    case Kind::link_only: return fmt::format("Open {}'s link instead.", name);
    case Kind::start:
        return fmt::format("Couldn't start {}: {}. Check that it's still installed, then try again.", name, detail);
    case Kind::failed: return fmt::format("{} couldn't add Quenlo: {}", name, detail);
    case Kind::timed_out:
        return fmt::format("{} didn't answer within {} seconds.", name, assistant_add_timeout_seconds);
    }
    return {};
}

std::optional<std::string> config_error_cause(const config::ConfigError& error) {
    using K = config::ConfigError::Kind;
    switch (error.kind) {
    case K::io:
    case K::parse:
    case K::serialize: return error.detail;
    case K::no_home:
    case K::socket_path_too_long:
    case K::too_large: return std::nullopt;
    }
    return std::nullopt;
}

std::string EngineError::text() const {
    struct Visitor {
        EngineErrorKind kind;
        std::string operator()(const std::string& text) const {
            if (kind == EngineErrorKind::no_site) return "There's no site called " + text;
            return text;
        }
        std::string operator()(const config::ConfigError& e) const { return e.text(); }
        std::string operator()(const TerminalError& e) const { return e.text(); }
        std::string operator()(const ScratchpadError& e) const { return e.text(); }
        std::string operator()(const LayoutError& e) const { return e.text(); }
        std::string operator()(const SubsystemError& e) const { return e.text; }
    };
    return std::visit(Visitor{kind}, carried);
}

std::optional<std::string> EngineError::cause() const {
    struct Visitor {
        std::optional<std::string> operator()(const std::string&) const { return std::nullopt; }
        std::optional<std::string> operator()(const config::ConfigError& e) const { return config_error_cause(e); }
        std::optional<std::string> operator()(const TerminalError& e) const { return e.cause(); }
        std::optional<std::string> operator()(const ScratchpadError&) const { return std::nullopt; }
        std::optional<std::string> operator()(const LayoutError&) const { return std::nullopt; }
        std::optional<std::string> operator()(const SubsystemError& e) const { return e.cause; }
    };
    return std::visit(Visitor{}, carried);
}

Error EngineError::to_error() const {
    Error error(text());
    if (auto c = cause()) return std::move(error).caused_by(*c);
    return error;
}

EngineError import_step_failed(std::string_view step, const Error& cause) {
    log::warn("wyveld", fmt::format("{} stopped before it finished", step), {{"error", cause.message()}});
    return EngineError::other(fmt::format(
        "Couldn't finish {}: Quenlo's task stopped. Try again, and restart Quenlo if it keeps happening.", step));
}

} // namespace wyvel::engine
