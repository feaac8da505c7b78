#include "core/runtimes/php/servers/php_servers_pool.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace wyvel::runtimes::php {

struct ServerSlots::Waiter {
    explicit Waiter(asio::any_io_executor executor) : executor(executor), timer(executor) {}
    asio::any_io_executor executor;
    asio::steady_timer timer;
    // The waiter's loop runs on one thread: a slot let go on it is handed on without waking another.
    std::thread::id thread = std::this_thread::get_id();
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    std::optional<unsigned> granted;  // under the slots' mutex
    Ahead ahead;
    // Held by the releasing thread while it sends, taken under the slots' mutex: whoever reads
    // `sent` after the grant waits for the send, never the whole line.
    std::mutex send_lock;
    bool sent = false;     // under send_lock
    bool reading = false;  // under send_lock: the sender reads the answer's start and calls ready
    std::function<void()> stop;  // under send_lock
    std::atomic<bool> answer_in{false};
    // Set once, by the first of: the whole answer read ahead (the slot goes on there and then),
    // or the waiter taking its hold.
    std::atomic<bool> settled{false};

    // Granted, but the answer's start is still being read for it on the sender's loop.
    bool answer_pending() {
        std::lock_guard lock(send_lock);
        return reading && !answer_in.load(std::memory_order_acquire);
    }
};

ServerSlots::ServerSlots(unsigned slots, std::size_t max_waiting, std::chrono::milliseconds patience,
                         unsigned worker_requests, std::chrono::milliseconds turnover, std::size_t reach)
    : slots_(std::max(slots, 1u)), max_waiting_(max_waiting), patience_(patience), reach_(reach),
      worker_requests_(worker_requests),
      turnover_(turnover), busy_(slots_, false), handed_(slots_, false), turnovers_(slots_), last_thread_(slots_) {}

ServerSlots::Hold::~Hold() {
    if (freed_) return;
    if (!before_next) {
        owner_->release(slot_);
        return;
    }
    asio::post(blocking_pool(), [owner = owner_, slot = slot_, work = std::move(before_next)] {
        work();
        // What it cleans up is a worker left busy, which it ends: a new one starts from nothing.
        {
            std::lock_guard lock(owner->mutex_);
            owner->turnovers_[slot] = {0, false, std::chrono::steady_clock::now() + owner->turnover_};
        }
        owner->release(slot);
    });
}

void ServerSlots::release(unsigned slot) {
    std::shared_ptr<Waiter> next;
    std::unique_lock<std::mutex> sending;
    {
        std::lock_guard lock(mutex_);
        last_thread_[slot] = std::this_thread::get_id();
        if (waiters_.empty()) {
            busy_[slot] = false;
            return;
        }
        // Arrival order, except that a waiter on the loop letting the slot go takes it first
        // while the oldest has waited less than the patience: it runs at once, with no other
        // loop woken and the server idle for less time.
        auto chosen = waiters_.begin();
        if (std::chrono::steady_clock::now() - waiters_.front()->since < patience_) {
            const auto here = std::this_thread::get_id();
            const auto reach = waiters_.begin() + static_cast<std::ptrdiff_t>(std::min(waiters_.size(), reach_));
            auto local = std::find_if(waiters_.begin(), reach, [here](const auto& w) { return w->thread == here; });
            if (local != reach) chosen = local;
        }
        next = std::move(*chosen);
        waiters_.erase(chosen);
        next->granted = slot;
        // Not to a worker that is ending: the request would go with it.
        if (next->ahead.send && !turnovers_[slot].spent) sending = std::unique_lock(next->send_lock);
    }
    if (sending) {
        std::function<void(bool whole)> ready = [self = shared_from_this(), next, slot](bool whole) {
            if (whole && !next->settled.exchange(true)) {
                self->answered(slot, false);
                self->release(slot);
            }
            next->answer_in.store(true, std::memory_order_release);
            asio::post(next->executor, [next] { next->timer.cancel(); });
        };
        next->sent = next->ahead.send(slot, next->executor, ready, next->stop);
        // Taken: the waiter's loop wakes once, with the answer's start at hand.
        next->reading = next->sent && !ready;
        const bool reading = next->reading;
        sending.unlock();
        if (reading) return;
    }
    // The timer belongs to the waiter's executor: only that executor touches it.
    asio::post(next->executor, [next] { next->timer.cancel(); });
}

void ServerSlots::answered(unsigned slot, bool worker_replaced) {
    std::lock_guard lock(mutex_);
    auto& turnover = turnovers_[slot];
    // A request that went through ends the turnover: the new worker is there.
    turnover.until.reset();
    turnover.spent = false;
    turnover.answered = worker_replaced ? 1 : turnover.answered + 1;
    if (worker_requests_ == 0 || turnover.answered < worker_requests_) return;
    turnover.answered = 0;
    turnover.spent = true;
    if (turnover_.count() > 0) turnover.until = std::chrono::steady_clock::now() + turnover_;
}

bool ServerSlots::spent(unsigned slot) const {
    std::lock_guard lock(mutex_);
    return turnovers_[slot].spent;
}

std::unique_ptr<ServerSlots::Hold> ServerSlots::granted_hold(Waiter& waiter, unsigned slot) {
    bool sent = false;
    {
        std::lock_guard lock(waiter.send_lock);
        sent = waiter.sent;
    }
    const bool freed = waiter.settled.exchange(true);
    auto hold = std::make_unique<Hold>(shared_from_this(), slot, sent, freed);
    // Let go before its answer, the request sent ahead may still run.
    if (sent && !freed && waiter.ahead.end_worker)
        hold->before_next = [end = waiter.ahead.end_worker, slot] { end(slot); };
    return hold;
}

asio::awaitable<Result<std::unique_ptr<ServerSlots::Hold>>> ServerSlots::take(std::chrono::milliseconds limit, Ahead ahead) {
    // Made only for a request that waits: most find an idle slot and need no timer.
    std::shared_ptr<Waiter> waiter;
    auto executor = co_await asio::this_coro::executor;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // An idle slot whose server runs and isn't replacing its worker, the one last let go on
        // this loop first (the connection kept to it is registered here), else the lowest; else
        // one replacing its worker; else one whose server is still to start.
        std::optional<unsigned> ready, turning, unstarted;
        const auto here = std::this_thread::get_id();
        bool ready_here = false;
        for (unsigned slot = 0; slot < slots_ && !ready_here; ++slot) {
            if (busy_[slot]) continue;
            auto& until = turnovers_[slot].until;
            if (until && now >= *until) until.reset();
            if (until) {
                if (!turning) turning = slot;
            } else if (handed_[slot]) {
                ready_here = last_thread_[slot] == here;
                if (!ready || ready_here) ready = slot;
            } else if (!unstarted) {
                unstarted = slot;
            }
        }
        const auto idle = ready ? ready : turning ? turning : unstarted;
        if (idle) {
            busy_[*idle] = true;
            handed_[*idle] = true;
            co_return std::make_unique<Hold>(shared_from_this(), *idle);
        }
        if (waiters_.size() >= max_waiting_)
            co_return fail(Error(fmt::format("All {} PHP servers are busy and {} requests are waiting already", slots_,
                                             waiters_.size()),
                                 queue_full_code));
        waiter = std::make_shared<Waiter>(std::move(executor));
        waiter->ahead = std::move(ahead);
        waiters_.push_back(waiter);
    }
    // However this wait ends, an exception from a cancelled co_await included, the waiter
    // leaves the queue and a slot handed to it meanwhile goes on to the next.
    struct Leave {
        ServerSlots& slots;
        std::shared_ptr<Waiter> waiter;
        bool kept = false;
        ~Leave() {
            if (kept) return;
            std::optional<unsigned> granted;
            {
                std::lock_guard lock(slots.mutex_);
                granted = waiter->granted;
                if (!granted) std::erase(slots.waiters_, waiter);
            }
            // A hold taken and dropped at once: the slot goes on, its worker ended first when
            // the request went out.
            if (granted) slots.granted_hold(*waiter, *granted).reset();
        }
    } leave{*this, waiter};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto wake_at = deadline;
    for (;;) {
        waiter->timer.expires_at(wake_at);
        boost::system::error_code ec;
        co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none)
            co_return fail(Error("the request was cancelled while it waited for PHP", wait_cancelled_code));
        std::optional<unsigned> granted;
        {
            std::lock_guard lock(mutex_);
            granted = waiter->granted;
        }
        if (granted && !waiter->answer_pending()) {
            leave.kept = true;
            co_return granted_hold(*waiter, *granted);
        }
        if (granted) {
            // Its request runs: past the wait's limit, the read for it ends early and the
            // exchange's own limits take over.
            if (std::chrono::steady_clock::now() < deadline) continue;
            std::function<void()> stop;
            {
                std::lock_guard lock(waiter->send_lock);
                stop = std::exchange(waiter->stop, nullptr);
            }
            if (stop) stop();
            wake_at = std::chrono::steady_clock::time_point::max();
            continue;
        }
        if (std::chrono::steady_clock::now() < deadline) continue;
        co_return fail(Error(fmt::format("All {} PHP servers stayed busy for {} s", slots_,
                                         std::chrono::duration_cast<std::chrono::seconds>(limit).count()),
                             wait_over_code));
    }
}

unsigned ServerSlots::busy() const {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(std::count(busy_.begin(), busy_.end(), true));
}

std::size_t ServerSlots::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

} // namespace wyvel::runtimes::php
