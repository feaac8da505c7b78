#include "core/terminals/terminal_process.hpp"

#include "core/supervisor/child_records.hpp"

#include "core/platform/child_process.hpp"
#include "core/platform/pty.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace wyvel::terminals {
namespace {

constexpr std::size_t read_size = 16384;
constexpr std::size_t batch_bytes = 65536;
constexpr auto batch_wait = std::chrono::milliseconds(16);
constexpr auto input_wait = std::chrono::seconds(5);

void name_thread(const std::string& name) {
    // The kernel keeps 15 bytes of a thread's name.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

void read_output(std::weak_ptr<TerminalRegistry> weak, std::string id, std::uint64_t generation,
                 std::shared_ptr<ShellProcess> shell) {
    name_thread("terminal " + id);
    std::string batch;
    char buffer[read_size];
    auto deadline = std::chrono::steady_clock::now();
    auto hand_over = [&]() -> bool {
        if (batch.empty()) return true;
        auto registry = weak.lock();
        if (!registry) return false;
        on_terminal_output(*registry, id, generation, batch);
        batch.clear();
        return true;
    };
    for (;;) {
        int timeout = -1;
        if (!batch.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        pollfd fds[2] = {{shell->master.get(), POLLIN, 0}, {shell->stop.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN)) break;
        if (ready == 0) {
            if (!hand_over()) return;
            continue;
        }
        const ssize_t n = ::read(shell->master.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // EIO: nothing holds the terminal's other side any more.
        if (n <= 0) break;
        if (batch.empty()) deadline = std::chrono::steady_clock::now() + batch_wait;
        batch.append(buffer, static_cast<std::size_t>(n));
        if (batch.size() >= batch_bytes && !hand_over()) return;
    }
    hand_over();
}

std::optional<std::uint32_t> exit_code_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status);
    // A shell's own convention for a program a signal ended.
    return static_cast<std::uint32_t>(128 + info.si_status);
}

void watch_exit(std::weak_ptr<TerminalRegistry> weak, std::string id, std::uint64_t generation,
                std::shared_ptr<ShellProcess> shell, std::optional<std::filesystem::path> records) {
    name_thread("terminal " + id + " wait");
    // Waited for without reaping: while the shell is a zombie its ids can't be reused.
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(shell->pidfd.get()), &info, WEXITED | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    const std::optional<std::uint32_t> code = rc == 0 ? exit_code_of(info) : std::nullopt;
    auto registry = weak.lock();
    const auto grace = registry ? registry->hang_up_grace : std::chrono::milliseconds(0);
    if (registry) on_terminal_exit(*registry, id, generation, code);
    registry.reset();
    // Jobs the shell left behind go with it.
    std::lock_guard lock(shell->reap_lock);
    if (shell->reaped) return;
    std::vector<platform::SessionProcesses> left;
    left.emplace_back(shell->pid);
    platform::hang_up(left, grace);
    siginfo_t reaped{};
    ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(shell->pidfd.get()), &reaped, WEXITED);
    shell->reaped = true;
    if (records) supervisor::forget_child(*records, shell->pid);
}

} // namespace

std::expected<std::shared_ptr<ShellProcess>, std::string> spawn_shell(const SpawnOptions& options, std::uint16_t cols,
                                                                       std::uint16_t rows) {
    auto shell = std::make_shared<ShellProcess>();
    shell->stop = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shell->stop) return std::unexpected(std::string(std::strerror(errno)));
    auto pty = platform::open_pty(cols, rows);
    if (!pty) return std::unexpected(pty.error().message());
    platform::SpawnRequest request;
    request.program = options.program;
    request.args = options.args;
    request.env = options.env;
    request.cwd = options.cwd;
    request.terminal = pty->slave.get();
    auto child = platform::spawn_child(request);
    if (!child) return std::unexpected(child.error().message());
    shell->pid = child->pid;
    shell->pidfd = std::move(child->pidfd);
    shell->master = std::move(pty->master);
    return shell;
}

void start_shell_threads(const std::shared_ptr<TerminalRegistry>& registry, const std::string& id,
                         std::uint64_t generation, std::shared_ptr<ShellProcess> shell) {
    std::weak_ptr<TerminalRegistry> weak = registry;
    // The shell leads its own session: its record stands for every job started in it.
    if (registry->child_records) supervisor::record_child(*registry->child_records, shell->pid);
    std::thread(read_output, weak, id, generation, shell).detach();
    std::thread(watch_exit, weak, id, generation, std::move(shell), registry->child_records).detach();
}

Status write_shell_input(ShellProcess& shell, std::string_view bytes) {
    std::lock_guard lock(shell.write_lock);
    const auto deadline = std::chrono::steady_clock::now() + input_wait;
    while (!bytes.empty()) {
        const ssize_t n = ::write(shell.master.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return fail(std::strerror(errno));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("the shell isn't reading its input");
        pollfd p{shell.master.get(), POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return {};
}

void end_shells(const std::vector<std::shared_ptr<ShellProcess>>& shells, std::chrono::milliseconds grace) {
    std::vector<std::unique_lock<std::mutex>> held;
    std::vector<platform::SessionProcesses> sessions;
    for (const auto& shell : shells) {
        held.emplace_back(shell->reap_lock);
        if (!shell->reaped) sessions.emplace_back(shell->pid);
    }
    platform::hang_up(sessions, grace);
    for (const auto& shell : shells) {
        const std::uint64_t one = 1;
        if (shell->stop) (void)!::write(shell->stop.get(), &one, sizeof one);
    }
}

void end_shell(ShellProcess& shell, std::chrono::milliseconds grace) {
    std::unique_lock lock(shell.reap_lock);
    if (!shell.reaped) {
        std::vector<platform::SessionProcesses> sessions;
        sessions.emplace_back(shell.pid);
        platform::hang_up(sessions, grace);
    }
    const std::uint64_t one = 1;
    if (shell.stop) (void)!::write(shell.stop.get(), &one, sizeof one);
}

} // namespace wyvel::terminals
