#include "core/platform/pty.hpp"

#include "core/base/error.hpp"
#include "core/platform/process_stat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace wyvel::platform {
namespace {

Error errno_error(const char* what, int code) {
    return Error(std::strerror(code), std::error_code(code, std::generic_category())).context(what);
}

winsize window(std::uint16_t cols, std::uint16_t rows) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    return ws;
}

} // namespace

Result<PtyPair> open_pty(std::uint16_t cols, std::uint16_t rows) {
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return fail(errno_error("couldn't open a pseudo-terminal", errno));
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        return fail(errno_error("couldn't unlock the pseudo-terminal", errno));
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0)
        return fail(errno_error("couldn't name the pseudo-terminal", errno));
    UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return fail(errno_error("couldn't open the pseudo-terminal's other side", errno));
    const winsize ws = window(cols, rows);
    if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return fail(errno_error("couldn't size the pseudo-terminal", errno));
    const int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return fail(errno_error("couldn't set up the pseudo-terminal", errno));
    return PtyPair{std::move(master), std::move(slave)};
}

Status resize_pty(int master, std::uint16_t cols, std::uint16_t rows) {
    const winsize ws = window(cols, rows);
    if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return fail(errno_error("couldn't resize the terminal", errno));
    return {};
}

std::optional<Pid> foreground_group(int master) {
    const pid_t group = ::tcgetpgrp(master);
    if (group <= 0) return std::nullopt;
    return static_cast<Pid>(group);
}

std::optional<std::string> process_name(Pid pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!in || !std::getline(in, name) || name.empty()) return std::nullopt;
    return name;
}

SessionProcesses::SessionProcesses(Pid leader) : leader_(leader) {
    DIR* dir = ::opendir("/proc");
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (*end != '\0' || pid == 0) continue;
        // Pinned before its session is read: a process that is still in the session after the
        // pin is the process that was read.
        UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
        if (!fd) continue;
        auto stat = process_stat(static_cast<Pid>(pid));
        if (stat && stat->session == leader_) pinned_.push_back(std::move(fd));
    }
    ::closedir(dir);
}

void SessionProcesses::signal(int sig) const {
    // The group first: it reaches what was forked after the look through /proc.
    ::kill(-static_cast<pid_t>(leader_), sig);
    for (const auto& fd : pinned_) ::syscall(SYS_pidfd_send_signal, fd.get(), sig, nullptr, 0);
}

bool SessionProcesses::all_gone() const {
    for (const auto& fd : pinned_) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
    }
    return true;
}

void hang_up(const std::vector<SessionProcesses>& sessions, std::chrono::milliseconds grace) {
    for (const auto& s : sessions) {
        s.signal(SIGHUP);
        // Stopped jobs only see the hang-up once they run again.
        s.signal(SIGCONT);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    auto gone = [&sessions] {
        for (const auto& s : sessions) {
            if (!s.all_gone()) return false;
        }
        return true;
    };
    while (!gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& s : sessions) s.signal(SIGKILL);
}

} // namespace wyvel::platform
