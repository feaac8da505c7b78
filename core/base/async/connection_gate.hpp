#pragma once
// Room for the connections a listener accepts. Each listener admits at most its own cap, and all
// listeners together leave a reserve of the process's file descriptors, so a flood of idle
// clients on one port can't keep the API socket, the store or a child's pipes from opening
// theirs. A listener past its room stops accepting: new clients wait in the kernel's queue.

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace wyvel {

namespace asio = boost::asio;

// Sets the descriptors every gate shares, from the process's limit: all but a reserve of the
// larger of 256 and a quarter of it. Called once at start, after the limit was raised.
void set_connection_budget(std::uint64_t open_files_limit);
std::size_t connection_budget();
// Connections held by every gate now.
std::size_t connections_held();

class ConnectionGate {
public:
    // A place taken; given back when destroyed.
    class Seat {
    public:
        Seat() = default;
        Seat(Seat&& other) noexcept : gate_(std::move(other.gate_)) {}
        Seat& operator=(Seat&& other) noexcept;
        ~Seat() { leave(); }
        explicit operator bool() const { return gate_ != nullptr; }

    private:
        friend class ConnectionGate;
        explicit Seat(std::shared_ptr<ConnectionGate> gate) : gate_(std::move(gate)) {}
        void leave();
        std::shared_ptr<ConnectionGate> gate_;
    };

    static std::shared_ptr<ConnectionGate> make(std::size_t cap);
    explicit ConnectionGate(std::size_t cap);

    // A seat at once, or none when this listener or the process has no room.
    static Seat try_enter(const std::shared_ptr<ConnectionGate>& gate);
    // Waits until both have room. Waiting for the shared budget rechecks every 20 ms: a seat
    // freed by another listener wakes nobody here.
    static asio::awaitable<Seat> enter(std::shared_ptr<ConnectionGate> gate);

    std::size_t open() const { return open_.load(); }
    std::size_t cap() const { return cap_; }

private:
    struct Waiters;
    const std::size_t cap_;
    std::atomic<std::size_t> open_{0};
    std::shared_ptr<Waiters> waiters_;
};

// At most `count` holders at once of something costly (a request body being read); the others
// wait their turn.
class Permits {
public:
    explicit Permits(std::size_t count);
    class Held {
    public:
        Held() = default;
        Held(Held&& other) noexcept : permits_(std::move(other.permits_)) {}
        ~Held();
        Held& operator=(Held&&) = delete;

    private:
        friend class Permits;
        explicit Held(std::shared_ptr<Permits> permits) : permits_(std::move(permits)) {}
        std::shared_ptr<Permits> permits_;
    };
    static asio::awaitable<Held> take(std::shared_ptr<Permits> permits);

private:
    struct Waiters;
    std::atomic<std::size_t> left_;
    std::shared_ptr<Waiters> waiters_;
};

} // namespace wyvel
