/*
 * Finds a loopback TCP port by binding candidates for real. free_local_port() goes through a fixed
 * range in scattered order and hands each candidate to try_bind_tcp(), which closes the socket
 * again before it answers. Nothing stays reserved, so another process can take the port before the
 * caller binds it.
 */
#include "core/platform/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace wyvel::platform {
namespace {

constexpr std::uint32_t range_start = 20000;
constexpr std::uint32_t range_size = 12000;
// Coprime with the range size, so consecutive probes visit every port once.
constexpr std::uint32_t stride = 7919;

} // namespace

bool try_bind_tcp(const std::string& address, std::uint16_t port) {
    sockaddr_storage storage{};
    socklen_t len = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Only literal addresses parse: a host name fails both attempts and gives false before a
    // socket is opened.
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) == 0;
    ::close(fd);
    return ok;
}

Result<std::uint16_t> free_local_port() {
    // Shared by all threads of the process, so concurrent calls draw different numbers. The clock
    // picks the starting point.
    static std::atomic<std::uint32_t> counter{static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() % range_size)};
    for (std::uint32_t i = 0; i < range_size; ++i) {
        auto n = counter.fetch_add(1);
        // With n = 2, 15838 % 12000 is 3838, which gives port 23838.
        auto port = static_cast<std::uint16_t>(range_start + (n * stride) % range_size);
        if (try_bind_tcp("127.0.0.1", port)) return port;
    }
    return fail(Error("No free port between 20000 and 31999. Stop the apps listening on those ports and try again.",
                      std::make_error_code(std::errc::address_in_use)));
}

} // namespace wyvel::platform
