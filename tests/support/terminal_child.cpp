#include "tests/support/terminal_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace wyvel::e2e {

TerminalChild::TerminalChild(TerminalOptions options) {
    std::vector<char*> argv;
    for (auto& arg : options.argv) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : options.env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ != 0) return;
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (!options.output_file.empty()) {
        const int out = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

TerminalChild::~TerminalChild() {
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0) ::close(terminal_);
}

TerminalChild::Read TerminalChild::read_some(int wait_ms) {
    pollfd ready{terminal_, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) <= 0) return Read::nothing;
    char buffer[4096];
    const auto got = ::read(terminal_, buffer, sizeof buffer);
    if (got <= 0) return Read::closed;
    shown_.append(buffer, static_cast<std::size_t>(got));
    return Read::some;
}

bool TerminalChild::read_until(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (shown_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (read_some(200) == Read::closed) break;
    }
    return shown_.find(text) != std::string::npos;
}

bool TerminalChild::type(std::string_view keys) {
    return ::write(terminal_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

int TerminalChild::wait(std::chrono::milliseconds limit) {
    if (status_ >= 0 || pid_ <= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Drained as it runs, so a full terminal buffer can't hold the child up.
        const Read read = read_some(20);
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            while (read_some(0) == Read::some) {
            }
            return status_;
        }
        if (read == Read::closed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

} // namespace wyvel::e2e
