#pragma once
// Wakes coroutines: one waiter or all of them. A wake-one with nobody waiting is kept as a single
// permit for the next wait, so "check, then wait" loops never miss a wake that lands in between.

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace wyvel {

namespace asio = boost::asio;

class Notify {
public:
    Notify();
    // Waiters still waiting end with `operation_aborted`.
    ~Notify();
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    // Wakes the longest waiter, or stores one permit (never more) when nobody waits.
    void notify_one();
    // Wakes everyone waiting now and stores nothing.
    void notify_waiters();

    // Ends when woken or when a permit is there to take. Cancellable (any cancellation type):
    // a cancelled wait throws `operation_aborted` like any Asio operation and leaves the queue.
    // A wake already delivered to a waiter counts as taken even if the waiter is then cancelled.
    asio::awaitable<void> wait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace wyvel
