#pragma once
// Which of a line's servers takes a request. A php-cgi server runs one request at a time; one
// sent to a busy server waits in its listen queue however many others are idle. So a request
// takes an idle server when there is one and otherwise waits its turn in one bounded queue; the
// server is the request's alone until its hold is let go.

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wyvel::runtimes::php {

// Why a request got no server: the queue was full, its wait ran out, or it was cancelled.
inline const std::error_code queue_full_code = std::make_error_code(std::errc::resource_unavailable_try_again);
inline const std::error_code wait_over_code = std::make_error_code(std::errc::timed_out);
inline const std::error_code wait_cancelled_code = std::make_error_code(std::errc::operation_canceled);

class ServerSlots : public std::enable_shared_from_this<ServerSlots> {
public:
    // `patience`: how long the oldest waiter lets later ones on the releasing loop go first.
    ServerSlots(unsigned slots, std::size_t max_waiting,
                std::chrono::milliseconds patience = std::chrono::milliseconds(20));

    // One request's hold on a slot. `before_next` runs (on the blocking pool) before the slot
    // is handed on, when the server may still be busy with what the request left behind.
    class Hold {
    public:
        Hold(std::shared_ptr<ServerSlots> owner, unsigned slot) : owner_(std::move(owner)), slot_(slot) {}
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        unsigned slot() const { return slot_; }
        std::function<void()> before_next;

    private:
        std::shared_ptr<ServerSlots> owner_;
        unsigned slot_;
    };

    // The lowest idle slot at once, else the first slot let go while this waits, in arrival
    // order; a waiter on the loop that lets a slot go may take it before older ones for a few
    // milliseconds. The waiting coroutine's executor must run one handler at a time (a
    // connection's loop or a strand). Fails with the codes above.
    asio::awaitable<Result<std::unique_ptr<Hold>>> take(std::chrono::milliseconds limit);

    unsigned busy() const;
    std::size_t waiting() const;

private:
    struct Waiter;
    void release(unsigned slot);

    unsigned slots_;
    std::size_t max_waiting_;
    std::chrono::milliseconds patience_;
    mutable std::mutex mutex_;
    std::vector<bool> busy_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

} // namespace wyvel::runtimes::php
