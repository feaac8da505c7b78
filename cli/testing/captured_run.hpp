#pragma once
// Runs the client in-process with its output kept, for tests.

#include "cli/entry.hpp"

#include <memory>
#include <string>
#include <vector>

namespace wyvel::testing {

struct CapturedRun {
    int code = -1;
    std::string out;
    std::string err;
};

inline cli::Console capturing_console(std::shared_ptr<CapturedRun> run) {
    cli::Console console;
    console.out = [run](std::string_view text) { run->out += text; };
    console.err = [run](std::string_view text) { run->err += text; };
    console.read_line = []() -> asio::awaitable<std::optional<std::string>> { co_return std::nullopt; };
    return console;
}

inline CapturedRun run_captured(const std::vector<std::string>& words, std::string_view program = "wyvel") {
    auto run = std::make_shared<CapturedRun>();
    run->code = cli::run_cli(program, words, capturing_console(run));
    return *run;
}

} // namespace wyvel::testing
