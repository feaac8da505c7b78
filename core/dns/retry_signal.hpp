#pragma once
// The DNS server's retry request: wakes the server's wait at once. A request that lands between
// taking a ticket and starting the wait still counts, so a retry the user makes while the
// problem is shown is never lost; one made before the ticket changes nothing.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace wyvel::dns {

namespace asio = boost::asio;

class RetrySignal {
public:
    RetrySignal();
    ~RetrySignal();
    RetrySignal(const RetrySignal&) = delete;
    RetrySignal& operator=(const RetrySignal&) = delete;

    // Ends every wait whose ticket was taken before now. Callable from any thread.
    void fire();

    // Marks the point from which a fire counts.
    std::uint64_t ticket() const;

    // Waits until `timeout` has passed or a fire came after `ticket`; true when fired. Run it on a
    // strand (a spawned task is on one): the wake-up is posted to the waiting coroutine's executor.
    // Cancelling the caller ends the wait with `operation_aborted`.
    asio::awaitable<bool> wait(std::uint64_t ticket, std::chrono::steady_clock::duration timeout);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace wyvel::dns
