#include "tests/support/mongo_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace wyvel::testing {
namespace {

// Waits for the socket or the stop signal; false when stopping.
bool wait_readable(int fd, int stop) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return !(fds[1].revents & POLLIN);
}

bool read_exactly(int fd, int stop, char* out, std::size_t size) {
    while (size > 0) {
        if (!wait_readable(fd, stop)) return false;
        const auto n = ::read(fd, out, size);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::int32_t int_at(const std::string& bytes, std::size_t at) {
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

void put(std::string& out, std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

} // namespace

MongoTestServer::MongoTestServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_pipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("the MongoDB stand-in couldn't listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

MongoTestServer::~MongoTestServer() {
    (void)!::write(stop_pipe_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::vector<std::string> MongoTestServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

void MongoTestServer::serve() {
    // One connection at a time, as the client makes them.
    while (wait_readable(listener_, stop_pipe_[0])) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string message(4, '\0');
        if (read_exactly(connection, stop_pipe_[0], message.data(), 4)) {
            const auto length = int_at(message, 0);
            if (length >= 16 && length < (1 << 26)) {
                message.resize(static_cast<std::size_t>(length));
                if (read_exactly(connection, stop_pipe_[0], message.data() + 4, message.size() - 4)) {
                    {
                        std::lock_guard guard(lock_);
                        requests_.push_back(message);
                    }
                    if (auto answer = handler_(message)) {
                        std::size_t at = 0;
                        while (at < answer->size()) {
                            const auto n = ::write(connection, answer->data() + at, answer->size() - at);
                            if (n <= 0) break;
                            at += static_cast<std::size_t>(n);
                        }
                    } else {
                        // Holds the connection open, unanswered, until the client gives up or the test ends.
                        char ignored;
                        read_exactly(connection, stop_pipe_[0], &ignored, 1);
                    }
                }
            }
        }
        ::close(connection);
    }
}

std::string MongoTestServer::reply(std::int32_t response_to, const std::string& body, std::uint32_t flags) {
    std::string out;
    put(out, static_cast<std::uint32_t>(21 + body.size() + ((flags & 1u) ? 4 : 0)));
    put(out, 99);
    put(out, static_cast<std::uint32_t>(response_to));
    put(out, 2013);
    put(out, flags);
    out.push_back('\0');
    out += body;
    if (flags & 1u) out += "CRC!";
    return out;
}

std::int32_t MongoTestServer::request_id(const std::string& request) { return int_at(request, 4); }

std::string MongoTestServer::request_body(const std::string& request) { return request.substr(21); }

} // namespace wyvel::testing
