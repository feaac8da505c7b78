#pragma once
// Typed lines for the client's prompts: standard input is read on a thread of its own, one line
// per request and nothing ahead, so a prompt waits without blocking the client's asynchronous work
// and whatever no prompt asks for stays for the programs the client starts later.

#include "core/base/runtime.hpp"

#include <memory>
#include <string>

namespace wyvel::cli {

struct LineOutcome {
    enum class Kind { line, end, error };
    Kind kind = Kind::end;
    std::string text;  // line: as read, with its "\n" unless it ended the input; error: the cause
};

class StdinLines {
public:
    // Reads `fd`, which the reader thread owns from the first request on.
    explicit StdinLines(int fd);
    ~StdinLines();
    StdinLines(const StdinLines&) = delete;
    StdinLines& operator=(const StdinLines&) = delete;

    // The next line. Prompts take turns: a second one waits until the first has its outcome. After
    // the end of input or an error, every later request is told the input has ended.
    asio::awaitable<LineOutcome> next_line();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The process's own, over standard input; made on first use and never destroyed, since its thread
// may still wait in a read when the process ends.
StdinLines& stdin_lines();

} // namespace wyvel::cli
