// The `wyvel` program.

#include "cli/entry.hpp"
#include "cli/link/client_thread.hpp"

#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Output piped into a program that stopped reading ends the process quietly with 141.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) ::_exit(141);
            ::_exit(101);
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    return wyvel::cli::start_client_thread([&words] {
        auto outcome = wyvel::cli::run_cli(words);
        write_all(STDOUT_FILENO, outcome.out);
        write_all(STDERR_FILENO, outcome.err);
        return outcome.code;
    });
}
