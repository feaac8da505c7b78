// Readiness probes. Each attempt is bounded in time and in the bytes it reads: a server that
// keeps the connection open must not hold a start (and with it the key's lock) past its limit.

#include "core/supervisor/supervisor.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wyvel::supervisor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t probe_read_limit = 64 * 1024;

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

// A connected non-blocking socket, or -1.
bool connect_by(const SocketAddress& address, Clock::time_point deadline, Socket& sock) {
    sockaddr_storage storage{};
    socklen_t len = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(address.port);
        len = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.ip.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.port);
        len = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    sock.fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock.fd < 0) return false;
    if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&storage), len) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{sock.fd, POLLOUT, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
    int error = 0;
    socklen_t error_len = sizeof error;
    if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &error, &error_len) != 0) return false;
    return error == 0;
}

bool tcp_ready(const SocketAddress& address, std::chrono::milliseconds limit) {
    Socket sock;
    return connect_by(address, Clock::now() + limit, sock);
}

bool page_ready(const SocketAddress& address, const std::string& path, const std::string& expect,
                std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    Socket sock;
    if (!connect_by(address, deadline, sock)) return false;
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + address_text(address) + "\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    while (sent < request.size()) {
        pollfd p{sock.fd, POLLOUT, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
        ssize_t n = ::send(sock.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (n > 0) sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[8192];
    while (answer.size() < probe_read_limit) {
        pollfd p{sock.fd, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
        ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        answer.append(buf, static_cast<std::size_t>(n));
    }
    auto blank = answer.find("\r\n\r\n");
    if (blank == std::string::npos) return false;
    auto status_line = answer.substr(0, std::min(answer.find("\r\n"), blank));
    auto first = status_line.find(' ');
    if (first == std::string::npos) return false;
    auto second = status_line.find(' ', first + 1);
    if (status_line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1) != "200")
        return false;
    return expect.empty() || answer.find(expect, blank + 4) != std::string::npos;
}

} // namespace

asio::awaitable<bool> probe_ready_page(SocketAddress address, std::string path, std::string expect,
                                       std::chrono::milliseconds limit) {
    auto work = [address, path, expect, limit] { return page_ready(address, path, expect, limit); };
    auto result = co_await run_blocking(std::move(work));
    co_return result && *result;
}

asio::awaitable<bool> probe_tcp(SocketAddress address, std::chrono::milliseconds limit) {
    auto work = [address, limit] { return tcp_ready(address, limit); };
    auto result = co_await run_blocking(std::move(work));
    co_return result && *result;
}

} // namespace wyvel::supervisor
