#include "core/platform/child_process.hpp"

#include "core/platform/files.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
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

} // namespace

Result<SpawnedChild> spawn_child(const SpawnRequest& request) {
    if (auto problem = request_text_problem(request))
        return fail(Error(*problem, std::make_error_code(std::errc::invalid_argument)));
    auto env = child_environment(request);
    auto program = resolve_program(request.program, env);
    if (!program) return fail(program.error());

    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
    UniqueFd in_read, in_write;
    if (request.pipe_stdin) {
        int in_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(errno_text(errno));
        in_read = UniqueFd(in_pipe[0]);
        in_write = UniqueFd(in_pipe[1]);
    }

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_init(&actions);
    // The daemon ignores SIGPIPE and ignored signals survive exec: reset every signal.
    sigset_t all;
    sigset_t none;
    ::sigfillset(&all);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (request.pipe_stdin) {
        ::posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    ::posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    if (request.cwd) ::posix_spawn_file_actions_addchdir_np(&actions, request.cwd->c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(errno_text(rc));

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
