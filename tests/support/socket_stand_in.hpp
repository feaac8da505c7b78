#pragma once
// A daemon stand-in on a home's API socket, for the client's answers a real daemon never gives:
// each connection's request head goes to a handler on a thread of its own, which writes what it
// likes to the connection (a whole answer, or an event stream it holds open).

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wyvel::e2e {

class SocketStandIn {
public:
    // `request` is the head as read, "GET /v1/state HTTP/1.1\r\n..." and its body when one came along.
    using Handler = std::function<void(int connection, const std::string& request, const std::atomic<bool>& stopping)>;

    SocketStandIn(const std::filesystem::path& home, Handler handler);
    ~SocketStandIn();
    SocketStandIn(const SocketStandIn&) = delete;
    SocketStandIn& operator=(const SocketStandIn&) = delete;

    // The first line of each request so far, in the order they came.
    std::vector<std::string> requests() const;

private:
    void serve();

    Handler handler_;
    std::filesystem::path path_;
    int fd_ = -1;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread thread_;
};

// Writes all of `text`; false when the peer went away.
bool write_all(int connection, std::string_view text);

// A whole answer with a JSON body, closing the connection after it.
void answer_json(int connection, std::string_view status, std::string_view body);

} // namespace wyvel::e2e
