/*
 * Listens on run/wyveld.sock under the given home and lets a handler play the daemon. One thread
 * accepts connections, reads each request head and logs its first line, then starts a thread that
 * runs the handler and closes the connection. Destruction sets the stopping flag and joins them
 * all, so a handler that holds its connection open must watch the flag and return.
 */
#include "tests/support/socket_stand_in.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace wyvel::e2e {

namespace fs = std::filesystem;

SocketStandIn::SocketStandIn(const fs::path& home, Handler handler) : handler_(std::move(handler)) {
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_ = home / "run" / "wyveld.sock";
    // bind fails on a path that exists, such as a socket file left by an earlier run.
    fs::remove(path_);
    const auto path = path_.string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this] { serve(); });
}

SocketStandIn::~SocketStandIn() {
    stopping_ = true;
    // Joined first, so connections_ no longer grows while it is walked.
    thread_.join();
    for (auto& connection : connections_) connection.join();
    ::close(fd_);
    fs::remove(path_);
}

std::vector<std::string> SocketStandIn::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void SocketStandIn::serve() {
    while (!stopping_) {
        pollfd ready{fd_, POLLIN, 0};
        // The 100 ms limit lets the loop see stopping when no client comes.
        if (::poll(&ready, 1, 100) <= 0) continue;
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        // The head is read on the accepting thread, so without a limit one silent client would
        // keep the others waiting.
        timeval limit{5, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const auto n = ::read(peer, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            // A request without a line end is logged whole, as find then gives npos.
            requests_.push_back(request.substr(0, request.find("\r\n")));
        }
        connections_.emplace_back([this, peer, request = std::move(request)] {
            handler_(peer, request, stopping_);
            ::close(peer);
        });
    }
}

bool write_all(int connection, std::string_view text) {
    for (std::size_t sent = 0; sent < text.size();) {
        // MSG_NOSIGNAL turns a closed peer into an error, where SIGPIPE would kill the test. A
        // send may take only part of the text, hence the loop.
        const auto n = ::send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void answer_json(int connection, std::string_view status, std::string_view body) {
    write_all(connection, fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                                      "Connection: close\r\n\r\n{}",
                                      status, body.size(), body));
}

} // namespace wyvel::e2e
