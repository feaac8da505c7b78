#pragma once
// Tests only: a forked child that holds a port or a file lock until the test ends, so owners and
// reservations of another process can be checked for real. The child runs raw system calls only
// (the test binary has threads, so nothing that could take a lock after fork).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

namespace wyvel::ports::testing {

// A socket on 127.0.0.1 (or 0.0.0.0 with `any`) at `port` (0: the system picks), listening for
// TCP. Returns the bound port, or 0. Safe after fork.
inline std::uint16_t hold_socket(int type, std::uint16_t port, bool any = false, int* fd_out = nullptr) {
    int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    if (type == SOCK_STREAM && ::listen(fd, 4) != 0) return 0;
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    if (fd_out) *fd_out = fd;
    return ntohs(a.sin_port);
}

class HolderChild {
public:
    // `hold` runs in the child and returns a 16-bit value for the parent (a port, say), or -1 on
    // failure. With `program` set the child then execs it with `argv`, keeping what it holds
    // (descriptors made without close-on-exec); otherwise it waits to be killed.
    explicit HolderChild(const std::function<int()>& hold, const char* program = nullptr,
                         char* const* argv = nullptr) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            int value = hold();
            unsigned char out[3] = {static_cast<unsigned char>(value < 0 ? 0 : 1),
                                    static_cast<unsigned char>((value >> 8) & 0xff),
                                    static_cast<unsigned char>(value & 0xff)};
            [[maybe_unused]] auto n = ::write(fds[1], out, sizeof out);
            if (value >= 0 && program) ::execv(program, argv);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        unsigned char in[3] = {};
        if (pid_ > 0 && ::read(fds[0], in, sizeof in) == 3 && in[0] == 1) {
            ok_ = true;
            value_ = static_cast<std::uint16_t>((in[1] << 8) | in[2]);
        }
        ::close(fds[0]);
    }
    ~HolderChild() { stop(); }
    HolderChild(const HolderChild&) = delete;
    HolderChild& operator=(const HolderChild&) = delete;

    bool ok() const { return ok_; }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    std::uint16_t value() const { return value_; }

    // Kills and reaps the child; a child some test already ended is only reaped.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
    std::uint16_t value_ = 0;
};

} // namespace wyvel::ports::testing
