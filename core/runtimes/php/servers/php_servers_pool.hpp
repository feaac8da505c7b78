#pragma once
// Which of a line's servers takes a request. A php-cgi server runs one request at a time; one
// sent to a busy server waits in its listen queue however many others are idle. So a request
// takes an idle server when there is one and otherwise waits its turn in one bounded queue; the
// server is the request's alone until its hold is let go.

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace wyvel::runtimes::php {

// Why a request got no server: the queue was full, its wait ran out, or it was cancelled.
inline const std::error_code queue_full_code = std::make_error_code(std::errc::resource_unavailable_try_again);
inline const std::error_code wait_over_code = std::make_error_code(std::errc::timed_out);
inline const std::error_code wait_cancelled_code = std::make_error_code(std::errc::operation_canceled);

class ServerSlots : public std::enable_shared_from_this<ServerSlots> {
public:
    // `patience`: how long the oldest waiter lets later ones on the releasing loop go first, and
    // `reach`: how far back such a one may be (so a wait grows by a few turns at most, while most
    // handovers wake no other loop). `worker_requests`: how many requests a slot's worker serves
    // before it is replaced (0: not counted); `turnover`: how long a slot whose worker is being
    // replaced is passed over.
    ServerSlots(unsigned slots, std::size_t max_waiting,
                std::chrono::milliseconds patience = std::chrono::milliseconds(20), unsigned worker_requests = 0,
                std::chrono::milliseconds turnover = std::chrono::milliseconds(100), std::size_t reach = 8);

    // One request's hold on a slot. `before_next` runs (on the blocking pool) before the slot
    // is handed on, when the server may still be busy with what the request left behind.
    class Hold {
    public:
        Hold(std::shared_ptr<ServerSlots> owner, unsigned slot, bool sent_ahead = false, bool freed = false)
            : owner_(std::move(owner)), slot_(slot), sent_ahead_(sent_ahead), freed_(freed) {}
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        unsigned slot() const { return slot_; }
        // The request went to the server as the slot was handed over (Ahead::send) and may still
        // run there: not once its whole answer came and the slot went on (`ready(true)`).
        bool sent_ahead() const { return sent_ahead_ && !freed_; }
        // The server is done with this request. `worker_replaced`: the connection kept to it
        // was found closed, so a new worker took the request.
        void answered(bool worker_replaced) {
            before_next = nullptr;  // nothing left running to clean up
            if (!freed_) owner_->answered(slot_, worker_replaced);
        }
        // The slot's worker answered its last request and is ending: the connection kept to it
        // must not take another.
        bool worker_spent() const { return owner_->spent(slot_); }
        std::function<void()> before_next;

    private:
        std::shared_ptr<ServerSlots> owner_;
        unsigned slot_;
        bool sent_ahead_;
        bool freed_;  // the slot went on when the answer came, before this hold was taken
    };

    // What a waiting request leaves with the loop that lets its slot go, so the server gets its
    // next request the moment it ends one rather than once the waiter's own loop has woken.
    struct Ahead {
        // Writes the request to the slot's server at once; true when it went out (the server may
        // run it). Runs on the releasing thread: it must not block. It may take `ready`, to call
        // once the start of the answer is read on the waiter's `loop`, and then sets `stop` to
        // cut that read short; the waiter is woken by `ready` then, not as the slot is handed over.
        // `ready(true)` says the whole answer is in and the server free: the slot goes on to the
        // next waiter at once, rather than once the waiter has woken and passed the answer on.
        std::function<bool(unsigned slot, const asio::any_io_executor& loop, std::function<void(bool whole)>& ready,
                           std::function<void()>& stop)>
            send;
        // Ends the slot's worker, for a request sent ahead that nobody waits for any more.
        std::function<void(unsigned slot)> end_worker;
    };

    // An idle slot at once, the one last let go on the caller's loop first (one whose worker is
    // being replaced only when no other is idle), else the first slot let go while this waits, in arrival
    // order; a waiter on the loop that lets a slot go, among the first `reach`, may take it before
    // older ones for a few milliseconds. The waiting coroutine's executor must run one handler at a time (a
    // connection's loop or a strand). A waiter with `ahead.send` has its request sent by the
    // releasing loop unless the slot's worker is ending; its hold then ends the worker if it is
    // let go before `answered`. Fails with the codes above.
    asio::awaitable<Result<std::unique_ptr<Hold>>> take(std::chrono::milliseconds limit, Ahead ahead = {});

    unsigned busy() const;
    std::size_t waiting() const;

private:
    struct Waiter;
    std::unique_ptr<Hold> granted_hold(Waiter& waiter, unsigned slot);
    void release(unsigned slot);
    void answered(unsigned slot, bool worker_replaced);
    bool spent(unsigned slot) const;

    // A php-cgi worker exits after its last request; with no second worker waiting, the next
    // one starts only then and a request sent meanwhile waits for it, while another slot may sit
    // idle.
    struct Turnover {
        unsigned answered = 0;  // by the slot's current worker
        bool spent = false;     // its worker answered the requests it serves
        std::optional<std::chrono::steady_clock::time_point> until;
    };

    unsigned slots_;
    std::size_t max_waiting_;
    std::chrono::milliseconds patience_;
    std::size_t reach_;
    unsigned worker_requests_;
    std::chrono::milliseconds turnover_;
    mutable std::mutex mutex_;
    std::vector<bool> busy_;
    // A slot never handed out has no server yet: starting one costs more than waiting for a
    // worker's replacement.
    std::vector<bool> handed_;
    std::vector<Turnover> turnovers_;
    std::vector<std::thread::id> last_thread_;  // the loop each slot was let go on
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

} // namespace wyvel::runtimes::php
