#pragma once
// The one error of every engine operation, its nested errors and their user-facing sentences.

#include "core/base/result.hpp"
#include "core/config/config_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wyvel::engine {

struct TerminalError {
    enum class Kind { not_found, invalid, spawn, io };
    Kind kind = Kind::not_found;
    std::string detail;  // the id, the text, the reason or the I/O error's text

    std::string text() const;
    std::optional<std::string> cause() const;
};

struct ScratchpadError {
    enum class Kind { not_found, invalid, running };
    Kind kind = Kind::not_found;
    std::string detail;  // the id or the text

    std::string text() const;
};

struct LayoutError {
    enum class Kind { invalid, no_group };
    Kind kind = Kind::invalid;
    std::string detail;  // the text or the group id

    std::string text() const;
};

// Registering the agent-tool server with a coding assistant.
struct AssistantAddError {
    enum class Kind { link_only, start, failed, timed_out };
    Kind kind = Kind::link_only;
    std::string name;
    std::string detail;  // start: the reason; failed: the assistant's output

    std::string text() const;
};
inline constexpr int assistant_add_timeout_seconds = 30;

// The error of a subsystem whose own error type comes with that subsystem: its sentence, its
// cause and the status its kind answers with.
struct SubsystemError {
    std::string text;
    std::optional<std::string> cause;
    std::uint16_t status = 500;
};

enum class EngineErrorKind {
    invalid,
    no_site,
    missing,
    config,
    ca,
    install,
    terminal,
    task,
    scratchpad,
    changes,
    assist,
    project,
    pull_request,
    workspace,
    delegate,
    layout,
    other,
};

struct EngineError {
    EngineErrorKind kind = EngineErrorKind::other;
    std::variant<std::string, config::ConfigError, TerminalError, ScratchpadError, LayoutError, SubsystemError>
        carried;

    static EngineError invalid(std::string text) { return {EngineErrorKind::invalid, std::move(text)}; }
    static EngineError no_site(std::string name) { return {EngineErrorKind::no_site, std::move(name)}; }
    static EngineError missing(std::string text) { return {EngineErrorKind::missing, std::move(text)}; }
    static EngineError other(std::string text) { return {EngineErrorKind::other, std::move(text)}; }
    static EngineError config(config::ConfigError error) { return {EngineErrorKind::config, std::move(error)}; }
    static EngineError terminal(TerminalError error) { return {EngineErrorKind::terminal, std::move(error)}; }
    static EngineError scratchpad(ScratchpadError error) { return {EngineErrorKind::scratchpad, std::move(error)}; }
    static EngineError layout(LayoutError error) { return {EngineErrorKind::layout, std::move(error)}; }
    // One of the kinds that wrap another subsystem's error (ca, install, task, changes, ...).
    static EngineError wrap(EngineErrorKind kind, SubsystemError error) { return {kind, std::move(error)}; }
    // Store failures reach callers as `other` with the store's own sentence.
    static EngineError from_store(const Error& error) { return other(error.message()); }

    // The sentence the user sees: the carried text, or the nested error's text, unchanged.
    std::string text() const;
    // The nested error's cause, never the nested error itself.
    std::optional<std::string> cause() const;
    // As a plain error value: the sentence with its cause beneath.
    Error to_error() const;
};

template <class T>
using EngineResult = std::expected<T, EngineError>;

// A background step that didn't complete: logged as "{step} stopped before it finished", answered
// as Other with a sentence that names the step.
EngineError import_step_failed(std::string_view step, const Error& cause);

// The cause of a settings error: the I/O, parse or writer error beneath the sentence.
std::optional<std::string> config_error_cause(const config::ConfigError& error);

} // namespace wyvel::engine
