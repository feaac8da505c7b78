// The `wyvel` program.

#include "cli/entry.hpp"
#include "cli/link/client_thread.hpp"
#include "cli/text/terminal_prompts.hpp"
#include "cli/text/terminal_text.hpp"
#include "core/platform/standard_streams.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Output piped into a program that stopped reading ends the process quietly with 141; any other
// lost output is said on standard error, so a full disk isn't taken for an empty answer.
void write_all(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) ::_exit(141);
            if (fd == STDOUT_FILENO) {
                std::string line = std::string("wyvel: fatal error: failed printing to stdout: ") + std::strerror(errno) + "\n";
                [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
            }
            ::_exit(101);
        }
        done += static_cast<std::size_t>(n);
    }
}

// Ctrl-C while a question waits ends the question as if input had ended, not the process.
boost::asio::awaitable<wyvel::client::ClientResult<std::optional<std::string>>> read_stdin_line(
    std::function<void()> ask) {
    auto line = co_await wyvel::cli::prompt_line(std::move(ask));
    // The answer after ^C starts on a line of its own.
    if (!line) write_all(STDERR_FILENO, "\n");
    if (line && line->kind == wyvel::cli::LineOutcome::Kind::error)
        co_return std::unexpected(wyvel::client::ClientError::api(wyvel::cli::stdin_read_error(line->text)));
    if (!line || line->kind != wyvel::cli::LineOutcome::Kind::line) co_return std::nullopt;
    if (line->text.ends_with('\n')) line->text.pop_back();
    if (line->text.ends_with('\r')) line->text.pop_back();
    co_return std::move(line->text);
}

} // namespace

int main(int argc, char** argv) {
    wyvel::platform::keep_standard_streams_open();
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string program = wyvel::cli::program_name(argc > 0 ? argv[0] : "wyvel");
    wyvel::cli::Console console{
        .out = [](std::string_view text) { write_all(STDOUT_FILENO, text); },
        .err = [](std::string_view text) { write_all(STDERR_FILENO, text); },
        .read_line = read_stdin_line,
        .interactive = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1,
        .input_terminal = ::isatty(STDIN_FILENO) == 1,
    };
    return wyvel::cli::start_client_thread(
        [&] { return wyvel::cli::run_cli(program, words, std::move(console)); });
}
