/*
 * Spawns a program on the same terminal, waits for it and turns its wait status into an exit code.
 * The signal guard must be in place before the spawn and last until the wait is over, or Ctrl-C
 * would end wyvel while the child still runs.
 */
#include "cli/foreground_program.hpp"

#include <fmt/format.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace wyvel::cli {
namespace {

// Ignores Ctrl-C and Ctrl-\ in wyvel for as long as it lives, so they reach only the child.
class TerminalSignalsToChild {
public:
    TerminalSignalsToChild() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGINT, &ignore, &int_);
        ::sigaction(SIGQUIT, &ignore, &quit_);
    }
    ~TerminalSignalsToChild() {
        ::sigaction(SIGINT, &int_, nullptr);
        ::sigaction(SIGQUIT, &quit_, nullptr);
    }
    TerminalSignalsToChild(const TerminalSignalsToChild&) = delete;
    TerminalSignalsToChild& operator=(const TerminalSignalsToChild&) = delete;

private:
    struct sigaction int_ {};
    struct sigaction quit_ {};
};

} // namespace

client::ClientError program_start_error(std::string_view program, int error_number) {
    return client::ClientError::api(fmt::format("Couldn't run {}: {}", program, std::strerror(error_number)));
}

client::ClientResult<int> run_foreground_program(const std::string& program, const std::vector<std::string>& args) {
    // c_str() ends at the first NUL, so a name with one inside would start some shorter name
    // instead.
    if (program.empty() || program.find('\0') != std::string::npos) {
        return std::unexpected(program_start_error(program, ENOENT));
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // wyvel ignores SIGPIPE, and the child must not inherit that.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec. The guard below ignores SIGINT and SIGQUIT
    // before the spawn, so without this reset the child would be deaf to Ctrl-C too.
    for (int signal : {SIGPIPE, SIGINT, SIGQUIT}) sigaddset(&defaults, signal);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    TerminalSignalsToChild to_child;
    pid_t pid = 0;
    const int failed = ::posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns its error number and does not report it through errno.
    if (failed != 0) return std::unexpected(program_start_error(program, failed));

    int status = 0;
    // A signal handled in wyvel can interrupt the wait, which says nothing about the child, so the
    // wait starts again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(client::ClientError::api(
                                  fmt::format("Couldn't wait for {}: {}", program, std::strerror(errno))));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGINT, signal 2, gives 130.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

} // namespace wyvel::cli
