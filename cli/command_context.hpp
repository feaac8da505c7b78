#pragma once
// What every command handler is given: where the daemon listens, the folder the command was started
// in, and the terminal it talks through. Handlers print as they go, so a command that fails halfway
// leaves what it already printed.

#include "cli/cli_record.hpp"
#include "core/base/runtime.hpp"
#include "core/client/exchange.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::cli {

struct Console {
    std::function<void(std::string_view)> out;  // standard output, text as given
    std::function<void(std::string_view)> err;  // standard error, text as given
    // Asks with `ask` (which prints the question), then reads one line of standard input without
    // its line end; nullopt once input has ended. Ctrl-C is caught before the question shows, so one
    // pressed as it appears ends the question, not the process. A read that fails (an I/O error, a
    // line that isn't UTF-8) is an error that ends the command.
    std::function<asio::awaitable<client::ClientResult<std::optional<std::string>>>(std::function<void()> ask)>
        read_line;
    bool interactive = false;  // input and output are a terminal, so a prompt can be answered
    bool input_terminal = false;  // input alone is a terminal: a question on standard error can be answered
};

struct CommandContext {
    std::filesystem::path endpoint;
    std::filesystem::path current_folder;
    Console console;
};

// The process's exit status on success: 0, or the status of a tool the command ran for the user.
// An error's text is printed on standard error and the process exits with 1.
using CommandResult = client::ClientResult<int>;

// A handler's own failure sentence.
inline CommandResult command_error(std::string sentence) {
    return std::unexpected(client::ClientError::api(std::move(sentence)));
}

// A handler: coroutine parameters by value.
using CommandHandler = asio::awaitable<CommandResult> (*)(Record command, CommandContext context);

} // namespace wyvel::cli
