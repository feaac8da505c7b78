#include "core/platform/child_process.hpp"

#include "core/base/error.hpp"
#include "core/platform/files.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <future>
#include <thread>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace wyvel::platform {

namespace {

int open_pidfd(Pid pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

int send_via_pidfd(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// The child's environment: ours, with the request's pairs set on top, in our order.
std::vector<std::string> child_environment(const SpawnRequest& request) {
    std::vector<std::string> out;
    std::map<std::string, std::size_t, std::less<>> index;
    for (char** e = request.clear_env ? nullptr : environ; e && *e; ++e) {
        std::string entry(*e);
        auto name = entry.substr(0, entry.find('='));
        if (index.contains(name)) continue;
        index.emplace(name, out.size());
        out.push_back(std::move(entry));
    }
    for (const auto& [name, value] : request.env) {
        std::string entry = name + "=" + value;
        if (auto it = index.find(name); it != index.end()) {
            out[it->second] = std::move(entry);
        } else {
            index.emplace(name, out.size());
            out.push_back(std::move(entry));
        }
    }
    return out;
}

std::optional<std::string> lookup_env(const std::vector<std::string>& env, std::string_view name) {
    for (const auto& entry : env) {
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

// A bare name is searched in the PATH the child will have, as a shell would.
Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
    if (program.empty()) return fail(system_error("program", std::make_error_code(std::errc::no_such_file_or_directory)));
    if (program.find('/') != std::string::npos) return program;
    auto path = lookup_env(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return fail(Error(std::strerror(ENOENT), std::make_error_code(std::errc::no_such_file_or_directory)));
}

Error errno_text(int code) { return Error(std::strerror(code), std::error_code(code, std::generic_category())); }

// The system would take each text only up to its first NUL: a different command than asked.
std::optional<std::string> request_text_problem(const SpawnRequest& request) {
    if (auto problem = argument_text_problem("The program's name", request.program)) return problem;
    for (const auto& arg : request.args) {
        if (auto problem = argument_text_problem("An argument of the program", arg)) return problem;
    }
    for (const auto& [name, value] : request.env) {
        if (auto problem = argument_text_problem("An environment variable of the program", name + value)) return problem;
    }
    if (request.cwd) return path_text_problem("The program's working folder", *request.cwd);
    return std::nullopt;
}


// What the child does between its fork and exec, prepared by the parent: the child shares the
// parent's memory and may not allocate or take a lock.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int in = -1;  // -1: /dev/null
    int out = -1;
    int err = -1;
    const char* cwd = nullptr;
    bool new_session = false;
    int terminal = -1;
    pid_t parent = 0;
    volatile int error = 0;  // set by the child when it couldn't exec
};

[[noreturn]] void child_fail(ChildPlan* plan) {
    plan->error = errno != 0 ? errno : ECHILD;
    ::_exit(127);
}

// Children end with the daemon, however it ends. SIGTERM rather than SIGKILL: a PHP master
// then ends its worker, a database shuts down cleanly; a shell on a terminal gets the hang-up a
// closed terminal gives. A parent that died before the request was made is seen as a changed
// parent id.
[[noreturn]] __attribute__((noinline)) void run_child(ChildPlan* plan) {
    if (::prctl(PR_SET_PDEATHSIG, plan->terminal >= 0 ? SIGHUP : SIGTERM) != 0) child_fail(plan);
    if (::getppid() != plan->parent) {
        errno = ESRCH;
        child_fail(plan);
    }
    if (plan->new_session || plan->terminal >= 0 ? ::setsid() < 0 : ::setpgid(0, 0) != 0) child_fail(plan);
    // The daemon ignores SIGPIPE and ignored signals survive exec: every signal to its default.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (plan->terminal >= 0) {
        if (::ioctl(plan->terminal, TIOCSCTTY, 0) != 0) child_fail(plan);
        for (int fd = 0; fd < 3; ++fd) {
            if (::dup2(plan->terminal, fd) < 0) child_fail(plan);
        }
    } else if (plan->in >= 0) {
        if (::dup2(plan->in, 0) < 0) child_fail(plan);
    } else {
        int null = ::open("/dev/null", O_RDONLY);
        if (null < 0) child_fail(plan);
        if (null != 0) {
            if (::dup2(null, 0) < 0) child_fail(plan);
            ::close(null);
        }
    }
    if (plan->terminal < 0 && (::dup2(plan->out, 1) < 0 || ::dup2(plan->err, 2) < 0)) child_fail(plan);
    if (plan->cwd && ::chdir(plan->cwd) != 0) child_fail(plan);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::execve(plan->path, plan->argv, plan->envp);
    child_fail(plan);
}

// The id of the started child, or why it couldn't start.
Result<pid_t> vfork_child(ChildPlan& plan) {
    // No handler may run in the child while it borrows this thread's memory.
    sigset_t all;
    sigset_t old;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::vfork();
    if (pid == 0) run_child(&plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return fail(errno_text(fork_error));
    if (plan.error != 0) {
        ::waitpid(pid, nullptr, 0);
        return fail(errno_text(plan.error));
    }
    return pid;
}

// The parent-death signal follows the thread that forked, not the process: every child is
// forked by this one thread, which lives as long as the daemon.
class Spawner {
public:
    Spawner() {
        std::thread([this] { run(); }).detach();
    }
    Result<pid_t> start(ChildPlan& plan) {
        std::promise<Result<pid_t>> done;
        auto answer = done.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([&] { done.set_value(vfork_child(plan)); });
        }
        wake_.notify_one();
        return answer.get();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

Result<pid_t> start_on_spawner(ChildPlan& plan) {
    // Never destroyed: its thread runs until the process ends.
    static Spawner* spawner = new Spawner();
    return spawner->start(plan);
}

} // namespace

Result<SpawnedChild> spawn_child(const SpawnRequest& request) {
    if (auto problem = request_text_problem(request))
        return fail(Error(*problem, std::make_error_code(std::errc::invalid_argument)));
    auto env = child_environment(request);
    auto program = resolve_program(request.program, env);
    if (!program) return fail(program.error());

    UniqueFd out_read, out_write, err_read, err_write;
    if (request.terminal < 0) {
        int out_pipe[2];
        int err_pipe[2];
        if (request.out_to < 0) {
            if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
            out_read = UniqueFd(out_pipe[0]);
            out_write = UniqueFd(out_pipe[1]);
        }
        if (request.err_to < 0) {
            if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
            err_read = UniqueFd(err_pipe[0]);
            err_write = UniqueFd(err_pipe[1]);
        }
    }
    UniqueFd in_read, in_write;
    if (request.pipe_stdin && request.terminal < 0) {
        int in_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
        in_read = UniqueFd(in_pipe[0]);
        in_write = UniqueFd(in_pipe[1]);
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    ChildPlan plan;
    plan.path = program->c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.in = request.pipe_stdin ? in_read.get() : -1;
    plan.out = request.out_to >= 0 ? request.out_to : out_write.get();
    plan.err = request.err_to >= 0 ? request.err_to : err_write.get();
    plan.cwd = request.cwd ? request.cwd->c_str() : nullptr;
    plan.new_session = request.new_session;
    plan.terminal = request.terminal;
    plan.parent = ::getpid();
    auto started = start_on_spawner(plan);
    if (!started) return fail(started.error());
    const pid_t pid = *started;

    SpawnedChild child;
    child.pid = static_cast<Pid>(pid);
    // Our own unreaped child: its pid cannot be reused before we wait for it.
    child.pidfd = UniqueFd(open_pidfd(child.pid));
    if (!child.pidfd) {
        int code = errno;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return fail(errno_text(code).context("pidfd_open"));
    }
    child.out = std::move(out_read);
    child.err = std::move(err_read);
    child.in = std::move(in_write);
    return child;
}

std::string exit_code_text(std::uint32_t code) {
    if (code & 0x80000000u) return fmt::format("exit code: 0x{:08x}", code);
    return fmt::format("exit code: {}", code);
}

std::string exit_text(const ChildExit& exit) {
    if (exit.code) return exit_code_text(*exit.code);
    const char* abbrev = ::sigabbrev_np(exit.signal);
    if (abbrev) return fmt::format("signal: {} (SIG{})", exit.signal, abbrev);
    return fmt::format("signal: {}", exit.signal);
}

Result<std::optional<ChildExit>> try_reap(int pidfd, bool reap) {
    siginfo_t info{};
    int flags = WEXITED | WNOHANG | (reap ? 0 : WNOWAIT);
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, flags) != 0)
        return fail(errno_text(errno).context("waiting for the process"));
    if (info.si_pid == 0) return std::optional<ChildExit>{};
    ChildExit exit;
    if (info.si_code == CLD_EXITED) {
        exit.code = static_cast<std::uint32_t>(info.si_status);
    } else {
        exit.signal = info.si_status;
    }
    return std::optional<ChildExit>(exit);
}

asio::awaitable<Result<ChildExit>> wait_child(int pidfd, bool reap) {
    auto executor = co_await asio::this_coro::executor;
    int watched = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
    if (watched < 0) co_return fail(errno_text(errno).context("waiting for the process"));
    asio::posix::stream_descriptor fd(executor, watched);
    while (true) {
        auto reaped = try_reap(pidfd, reap);
        if (!reaped) co_return fail(reaped.error());
        if (*reaped) co_return **reaped;
        co_await fd.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
    }
}

void kill_process_tree(Pid pid, std::chrono::milliseconds grace) {
    if (pid == 0) return;
    std::vector<UniqueFd> pinned;
    if (int fd = open_pidfd(pid); fd >= 0) pinned.emplace_back(fd);
    for (Pid p : process_descendants(pid)) {
        if (int fd = open_pidfd(p); fd >= 0) pinned.emplace_back(fd);
    }
    auto signal_all = [&](int sig) {
        // The group first: it reaches members forked after the snapshot. A process that left
        // the group is still reached through its pidfd.
        ::kill(-static_cast<pid_t>(pid), sig);
        for (const auto& fd : pinned) send_via_pidfd(fd.get(), sig);
    };
    if (grace.count() > 0) {
        signal_all(SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + grace;
        while (std::chrono::steady_clock::now() < deadline) {
            bool all_gone = true;
            for (const auto& fd : pinned) {
                pollfd p{fd.get(), POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0) {
                    all_gone = false;
                    break;
                }
            }
            if (all_gone) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    signal_all(SIGKILL);
}

} // namespace wyvel::platform
