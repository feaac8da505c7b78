#include "tests/support/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace wyvel::e2e {

using testing::read_file;

Child::Child(ChildOptions options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : options.env) {
        if (v) env[k] = *v;
        else env.erase(k);
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : options.argv) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto out = (output_ / "out").string(), err = (output_ / "err").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The test's own sockets (a stand-in server's listener among them) stay out of the child, or
    // a server the test stopped would still take connections that nobody answers.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("couldn't start " + options.argv[0]);
}

Child::~Child() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        wait(5s);
    }
}

void Child::signal(int sig) const { ::kill(pid_, sig); }

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(10ms);
    }
    return status_;
}

bool Child::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (out().find(text) != std::string::npos) return true;
        if (wait(0ms)) return out().find(text) != std::string::npos;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool Child::wait_catching(int sig, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto status_path = "/proc/" + std::to_string(pid_) + "/status";
    while (std::chrono::steady_clock::now() < deadline && !wait(0ms)) {
        std::istringstream lines(read_file(status_path));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            auto mask = std::stoull(line.substr(7), nullptr, 16);
            if (mask & (1ull << (sig - 1))) return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::string Child::out() const { return read_file(output_ / "out"); }
std::string Child::err() const { return read_file(output_ / "err"); }

ChildRun run_child(ChildOptions options, std::chrono::milliseconds limit) {
    Child child(std::move(options));
    ChildRun ran;
    ran.status = child.wait(limit).value_or(-1);
    ran.out = child.out();
    ran.err = child.err();
    return ran;
}

} // namespace wyvel::e2e
