#include "voice/testing/helper_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

extern char** environ;

namespace wyvel::voice::testing {

HelperProcess::HelperProcess(const std::map<std::string, std::string>& env) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        if (!env.contains(var.substr(0, var.find('=')))) vars.push_back(var);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string err_path = (dir_ / "stderr").string();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipe_fds[0], 0);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(err, 2);
        char* argv[] = {const_cast<char*>(WYVEL_VOICE_BINARY), nullptr};
        execve(WYVEL_VOICE_BINARY, argv, envp.data());
        _exit(127);
    }
    close(pipe_fds[0]);
    stdin_ = pipe_fds[1];
}

HelperProcess::~HelperProcess() {
    close_stdin();
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void HelperProcess::close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
}

std::optional<int> HelperProcess::wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::string HelperProcess::err() const {
    return wyvel::testing::read_file(dir_ / "stderr");
}

} // namespace wyvel::voice::testing
