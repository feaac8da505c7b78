#include "tests/support/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace wyvel::e2e {

std::uint16_t free_loopback_port() {
    for (int i = 0; i < 50; ++i) {
        int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        std::uint16_t port = 0;
        if (::bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(udp, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            ::bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            port = ntohs(addr.sin_port);
        }
        ::close(udp);
        ::close(tcp);
        if (port) return port;
    }
    return 0;
}


HeldPort::HeldPort(std::uint16_t port, std::chrono::milliseconds limit, HeldAddress address) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

} // namespace wyvel::e2e
