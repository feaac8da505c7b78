#pragma once
// Questions asked at the terminal: a command waits for the typed line or for Ctrl-C, whichever
// comes first, without blocking the client's other work.

#include "cli/link/stdin_lines.hpp"

#include <optional>
#include <string>

namespace wyvel::cli {

// The typed answer, or nothing when Ctrl-C came first. The line abandoned by Ctrl-C is not lost:
// it answers the next question. Callers print the question on standard error first.
asio::awaitable<std::optional<LineOutcome>> prompt_line(StdinLines& lines);
asio::awaitable<std::optional<LineOutcome>> prompt_line();

} // namespace wyvel::cli
