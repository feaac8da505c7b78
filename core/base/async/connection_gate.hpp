#pragma once
// Room for the connections a listener accepts. Each listener admits at most its own cap, and all
// listeners together leave a reserve of the process's file descriptors, so a flood of idle
// clients on one port can't keep the API socket, the store or a child's pipes from opening
// theirs. A listener past its room stops accepting: new clients wait in the kernel's queue, or,
// on a listener whose clients show a token, a queued client takes the seat of the stranger that
// has waited longest for its request (anyone on the machine can open connections, and idle ones
// must not keep the listener's own clients out).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace wyvel {

namespace asio = boost::asio;

// Sets the descriptors every gate shares, from the process's limit: all but a reserve of the
// larger of 256 and a quarter of it. Called once at start, after the limit was raised.
void set_connection_budget(std::uint64_t open_files_limit);
std::size_t connection_budget();
// Connections held by every gate now.
std::size_t connections_held();

class ConnectionGate {
    struct Entry;

public:
    // A place taken; given back when destroyed.
    class Seat {
    public:
        Seat() = default;
        Seat(Seat&& other) noexcept : gate_(std::move(other.gate_)), entry_(std::move(other.entry_)) {}
        Seat& operator=(Seat&& other) noexcept;
        ~Seat() { leave(); }
        explicit operator bool() const { return gate_ != nullptr; }

        // While it lives, a newcomer may take this seat by running `close` on `executor` (the
        // connection's own loop), which must end the connection. Destroy it before what `close`
        // touches.
        class Closable {
        public:
            Closable(Closable&& other) noexcept
                : gate_(std::move(other.gate_)), entry_(std::move(other.entry_)) {}
            Closable& operator=(Closable&&) = delete;
            ~Closable();

        private:
            friend class Seat;
            Closable(std::shared_ptr<ConnectionGate> gate, std::shared_ptr<Entry> entry)
                : gate_(std::move(gate)), entry_(std::move(entry)) {}
            std::shared_ptr<ConnectionGate> gate_;
            std::shared_ptr<Entry> entry_;
        };
        [[nodiscard]] Closable closable(asio::any_io_executor executor, std::function<void()> close);

        // Waiting for a request's head: a closable seat whose holder never showed its token may go
        // to a newcomer, the one that began waiting first before the others.
        void waiting();
        // Reading or answering a request: kept.
        void working();
        // The holder showed its token or key: no newcomer takes the seat from now on.
        void proven();
        // The longest to wait for a request's head: `usual`, or the gate's crowded wait when
        // shorter and the listener is more than three-quarters full.
        std::chrono::milliseconds wait_limit(std::chrono::milliseconds usual) const;

    private:
        friend class ConnectionGate;
        explicit Seat(std::shared_ptr<ConnectionGate> gate) : gate_(std::move(gate)) {}
        void leave();
        std::shared_ptr<ConnectionGate> gate_;
        std::shared_ptr<Entry> entry_;  // made with `closable`: a seat never closable needs none
    };

    static constexpr std::chrono::milliseconds usual_crowded_wait{2'000};
    static std::shared_ptr<ConnectionGate> make(std::size_t cap,
                                                std::chrono::milliseconds crowded_wait = usual_crowded_wait);
    ConnectionGate(std::size_t cap, std::chrono::milliseconds crowded_wait);

    // A seat at once, or none when this listener or the process has no room.
    static Seat try_enter(const std::shared_ptr<ConnectionGate>& gate);
    // Waits until both have room. Waiting for the shared budget rechecks every 20 ms: a seat
    // freed by another listener wakes nobody here.
    static asio::awaitable<Seat> enter(std::shared_ptr<ConnectionGate> gate);
    // As `enter`, for a client already waiting: while the listener is full it closes the seat a
    // newcomer may take (one at a time) and takes it once given back.
    static asio::awaitable<Seat> make_room(std::shared_ptr<ConnectionGate> gate);
    // A seat for the next client of `acceptor`: at once while there is room, else `make_room`
    // once a client is queued. Empty when the acceptor can't be waited on (closed or stopped).
    static asio::awaitable<Seat> enter_for(std::shared_ptr<ConnectionGate> gate,
                                           asio::ip::tcp::acceptor& acceptor);

    std::size_t open() const { return open_.load(); }
    std::size_t cap() const { return cap_; }

private:
    struct Waiters;
    bool full() const { return open_.load() >= cap_; }
    static asio::awaitable<Seat> seat_when_free(std::shared_ptr<ConnectionGate> gate, bool take_one);
    // The first seat a newcomer may take, marked as going; none while another is still going.
    std::shared_ptr<Entry> take_victim();
    void unlist(Entry& entry);

    const std::size_t cap_;
    const std::chrono::milliseconds crowded_wait_;
    std::atomic<std::size_t> open_{0};
    std::shared_ptr<Waiters> waiters_;
    std::mutex lock_;
    std::list<std::shared_ptr<Entry>> takeable_;  // in the order they began waiting
    std::size_t going_ = 0;                       // closed for a newcomer, not yet given back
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
