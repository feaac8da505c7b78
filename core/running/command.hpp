#pragma once
// One-off outside commands (git, php -m, gh, dump tools) run to their end under a time limit,
// with their output collected in memory. Both runners block the calling thread; code on the
// runtime calls them through run_blocking.

#include "core/base/result.hpp"
#include "core/platform/child_process.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace wyvel::running {

struct CommandOutput {
    std::uint32_t status = 0; // a child killed by signal N reads as 128 + N, as in a shell
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool line_seen = false; // run_command_with_cancel only
    bool stdout_cut = false; // run_command_keeping_head only: the child was ended once its head was read
};

// The error codes of the three ends the runners cause themselves; anything else is the
// system's error, passed on.
inline const std::error_code timed_out_code = std::make_error_code(std::errc::timed_out);
inline const std::error_code too_large_code = std::make_error_code(std::errc::value_too_large);
inline const std::error_code canceled_code = std::make_error_code(std::errc::operation_canceled);
inline const std::error_code input_code = std::make_error_code(std::errc::broken_pipe);

// Ends the command's whole process group and its /proc descendants on a time-out or too much
// output, so no grandchild keeps the pipes open.
Result<CommandOutput> run_command_with_timeout(platform::SpawnRequest command, std::chrono::milliseconds limit,
                                               std::optional<std::size_t> max_output = std::nullopt);

// The same, except that standard output past `max_output` is no failure: the child is ended and
// the first `max_output` bytes are answered, marked cut (its status then tells nothing).
Result<CommandOutput> run_command_keeping_head(platform::SpawnRequest command, std::chrono::milliseconds limit,
                                               std::size_t max_output);

// The same with `input` written to the command's standard input, which is then closed; a write
// that fails ends the command with input_code. Both outputs are capped at `max_output`.
Result<CommandOutput> run_command_with_input(platform::SpawnRequest command, std::string input,
                                             std::chrono::milliseconds limit, std::size_t max_output);

// Keeps only the last `keep` bytes of each stream and hands each standard-error line (decoded,
// trailing white space trimmed) to `on_stderr_line` until it answers true.
Result<CommandOutput> run_command_with_cancel(platform::SpawnRequest command, std::chrono::milliseconds limit,
                                              std::size_t keep, std::function<bool(std::string_view)> on_stderr_line,
                                              std::stop_token cancel = {});

// "5" for 5 s, "1.5" for 1.5 s.
std::string seconds_text(std::chrono::milliseconds limit);

} // namespace wyvel::running
