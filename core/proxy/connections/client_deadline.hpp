#pragma once
// One time limit per client connection. Starting a read or a write only moves a value; one timer
// per loop, set for the earliest limit of the loop's connections and rarely moved, closes the
// connections whose limit has passed. A timer per read and write cost a system call each.

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>

namespace wyvel::proxy {

namespace asio = boost::asio;

class LoopDeadlines;

class ClientDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // On the socket's loop, whose one thread runs every use of this; the socket outlives it.
    explicit ClientDeadline(asio::ip::tcp::socket& socket);
    ~ClientDeadline();
    ClientDeadline(const ClientDeadline&) = delete;
    ClientDeadline& operator=(const ClientDeadline&) = delete;

    // The socket is closed once `limit` from now has passed, up to an eighth of it (at most a
    // second) late, unless `start` or `clear` comes first.
    void start(std::chrono::milliseconds limit);
    void clear() { due_ = Clock::time_point::max(); }
    bool passed() const { return passed_; }
    // What an operation that ended with `ec` failed of: a timeout once the limit closed the socket.
    boost::system::error_code checked(boost::system::error_code ec) const;

private:
    friend class LoopDeadlines;

    asio::ip::tcp::socket& socket_;
    LoopDeadlines& loop_;
    Clock::time_point due_ = Clock::time_point::max();
    Clock::duration slack_{};
    bool passed_ = false;
    ClientDeadline* previous_ = nullptr;
    ClientDeadline* next_ = nullptr;
};

} // namespace wyvel::proxy
