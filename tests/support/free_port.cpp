#include "tests/support/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <utility>

namespace wyvel::e2e {

namespace {

// Whether `port` (0: one the system picks) binds on 127.0.0.1 for both UDP and TCP; the port bound.
std::uint16_t bind_both(std::uint16_t port) {
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    std::uint16_t bound = 0;
    if (::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
        ::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        bound = ntohs(addr.sin_port);
    }
    ::close(udp);
    ::close(tcp);
    return bound;
}

// The system hands every bind to port 0 and every outgoing connection a port of its local range,
// so on a busy machine a port picked there is often taken before the test's server binds it.
// Picks come from below that range instead; none when the range starts too low to leave room.
std::optional<std::pair<unsigned, unsigned>> quiet_range() {
    unsigned low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    constexpr unsigned first = 10000;
    if (low < first + 1000) return std::nullopt;
    return std::pair{first, low - 1};
}

} // namespace

std::uint16_t free_loopback_port() {
    if (const auto range = quiet_range()) {
        thread_local std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<unsigned> pick(range->first, range->second);
        for (int i = 0; i < 200; ++i) {
            if (auto port = bind_both(static_cast<std::uint16_t>(pick(random)))) return port;
        }
    }
    for (int i = 0; i < 50; ++i) {
        if (auto port = bind_both(0)) return port;
    }
    return 0;
}

HeldPort::HeldPort(std::uint16_t port, std::chrono::milliseconds limit, HeldAddress address) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // As the server it stands for would: a port a stopped server left in TIME_WAIT is free.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(address == HeldAddress::every ? INADDR_ANY : INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port_ = ntohs(addr.sin_port);
            return;
        }
        ::close(fd_);
        fd_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (port != 0 && std::chrono::steady_clock::now() < deadline);
}

HeldPort::~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
}

int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

} // namespace wyvel::e2e
