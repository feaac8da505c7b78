#pragma once
// Questions asked at the terminal: a command waits for the typed line or for Ctrl-C, whichever
// comes first, without blocking the client's other work.

#include "cli/link/stdin_lines.hpp"

#include <functional>
#include <optional>
#include <string>

namespace wyvel::cli {

// The typed answer, or nothing when Ctrl-C came first. The line abandoned by Ctrl-C is not lost:
// it answers the next question. `ask` prints the question once Ctrl-C is caught.
asio::awaitable<std::optional<LineOutcome>> prompt_line(StdinLines& lines, std::function<void()> ask = {});
asio::awaitable<std::optional<LineOutcome>> prompt_line(std::function<void()> ask = {});

} // namespace wyvel::cli
