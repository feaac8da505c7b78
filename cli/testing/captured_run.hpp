#pragma once
// Runs the client in-process with its output kept, for tests.

#include "cli/entry.hpp"
#include "cli/text/terminal_text.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::cli::testing {

// What a command printed, and the console it printed through.
struct CapturedConsole {
    std::string out;
    std::string err;
    std::vector<std::string> typed;  // the lines read_line gives, in order, then the end of input
    std::optional<std::string> read_error;  // after the typed lines, a read that fails with this cause
    bool interactive = false;

    // Prints into this record, which must outlive the console.
    Console console() {
        auto lines = std::make_shared<std::vector<std::string>>(typed);
        auto next = std::make_shared<std::size_t>(0);
        auto failure = read_error;
        return Console{
            .out = [this](std::string_view text) { out += text; },
            .err = [this](std::string_view text) { err += text; },
            .read_line =
                [lines, next, failure](std::function<void()> ask) {
                    if (ask) ask();
                    return next_typed(lines, next, failure);
                },
            .interactive = interactive,
            .input_terminal = interactive,
        };
    }

private:
    static asio::awaitable<client::ClientResult<std::optional<std::string>>> next_typed(
        std::shared_ptr<std::vector<std::string>> lines, std::shared_ptr<std::size_t> next,
        std::optional<std::string> failure) {
        if (*next >= lines->size() && failure) co_return std::unexpected(client::ClientError::api(stdin_read_error(*failure)));
        if (*next >= lines->size()) co_return std::optional<std::string>();
        co_return (*lines)[(*next)++];
    }
};

struct CapturedRun {
    int code = -1;
    std::string out;
    std::string err;
};

inline CapturedRun run_captured(const std::vector<std::string>& words, std::string_view program = "wyvel") {
    CapturedConsole console;
    const int code = run_cli(program, words, console.console());
    return CapturedRun{code, std::move(console.out), std::move(console.err)};
}

} // namespace wyvel::cli::testing
