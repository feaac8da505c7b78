#pragma once
// Event loops of one thread each, for connections: a connection stays on its loop, so its handlers
// never wait for another thread to be woken, and it needs no strand. One shared event loop run by
// every thread spends most of a short request's time handing work between threads.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace wyvel {

namespace asio = boost::asio;

class IoPool {
public:
    // `loops` 0 means one per processor.
    explicit IoPool(unsigned loops = 0);
    // Stops the loops and waits for their threads; what is still pending on them is dropped.
    ~IoPool();
    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;

    // Fills the loops a few connections at a time rather than spreading them one a loop: a loop
    // with several busy connections finds more than one of them ready each time it wakes, and a
    // sleep and wake-up of a thread costs more than a short request's own work. Half the loops
    // take `seats_per_loop` each, then twice that, before the rest take any: with every loop
    // holding a few, the threads woke for each request and took the processors the clients and
    // the site's own servers need (at 64 connections a cached file cost 34 µs rather than 26).
    // Past that, the loop with the fewest connections. Chosen before an accept, seated once it
    // succeeded.
    unsigned choose() const;
    static constexpr unsigned seats_per_loop = 4;
    asio::any_io_executor executor(unsigned loop) { return loops_[loop]->io.get_executor(); }

    struct Loop;
    // A connection's place on its loop, given up when it closes. A loop whose last connection
    // closed and that stays without one for `rest` gives back the memory its thread freed: a
    // burst's buffers would otherwise stay with the loop's heap.
    class Seat {
    public:
        Seat(Seat&& other) noexcept : loop_(std::exchange(other.loop_, nullptr)) {}
        Seat& operator=(Seat&&) = delete;
        ~Seat();

    private:
        friend class IoPool;
        explicit Seat(Loop* loop) : loop_(loop) {}
        Loop* loop_;
    };
    // Once every loop rests, the code pages the connections ran go too.
    static constexpr std::chrono::seconds rest{2};
    Seat seat(unsigned loop);

    // Has every loop give back what its thread freed once it has rested as after its last
    // connection: memory a loop's connections took and another thread freed later waits in the
    // loop's heap until the loop asks.
    void give_back_at_rest();

    // The loops in turn.
    asio::any_io_executor next();
    unsigned size() const { return static_cast<unsigned>(loops_.size()); }

private:
public:
    struct Loop {
        // First, so it outlives the connections the loop drops when it ends.
        std::atomic<unsigned> seated{0};
        asio::io_context io{1};
        asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
        asio::steady_timer resting{io};
        std::thread thread;
        IoPool* pool = nullptr;
    };

private:
    static void rest_then_give_back(Loop* loop, int times);
    void rested();

    std::vector<std::unique_ptr<Loop>> loops_;
    std::atomic<unsigned> turn_{0};
    std::atomic<std::chrono::steady_clock::rep> code_given_back_{0};
};

// The loops every listener's connections run on, made at first use and stopped at exit.
IoPool& connection_loops();

} // namespace wyvel
