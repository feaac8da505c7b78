/*
 * Admission keeps two counts, a gate's own open connections and a process-wide total, and a seat
 * gives both back when it leaves. A coroutine that finds its gate full sleeps until a seat leaves
 * or becomes takeable; one stopped only by the shared total polls on a timer. An entry ties a seat
 * to the means of closing it: its flags and place in the list are guarded by the gate's lock,
 * while the close function belongs to the connection's loop. Permits uses the same
 * count-then-sleep scheme but closes nobody.
 */
#include "core/base/async/connection_gate.hpp"

#include "core/base/notify.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace wyvel {
namespace {

// Until the daemon sets it: the usual soft limit's worth.
std::atomic<std::size_t> budget{1024 - 256};
std::atomic<std::size_t> held{0};

// A failed exchange reloads `now`, so each retry compares the newest count with the budget and
// racing callers can't push the total past it.
bool take_budget() {
    std::size_t now = held.load();
    while (now < budget.load())
        if (held.compare_exchange_weak(now, now + 1)) return true;
    return false;
}

constexpr auto budget_recheck = std::chrono::milliseconds(20);

} // namespace

void set_connection_budget(std::uint64_t limit) {
    // For a limit of 1024 the reserve is 256 and 768 remain; for 65536 it is 16384 and 49152
    // remain. At 256 or less the budget is 0, since the unsigned subtraction would otherwise wrap
    // to a huge one.
    const std::uint64_t reserve = std::max<std::uint64_t>(256, limit / 4);
    budget = limit > reserve ? static_cast<std::size_t>(limit - reserve) : 0;
}

std::size_t connection_budget() { return budget.load(); }
std::size_t connections_held() { return held.load(); }

struct ConnectionGate::Waiters {
    Notify freed;
};

struct ConnectionGate::Entry {
    // Under the gate's lock.
    asio::any_io_executor executor;
    bool closable = false;
    bool proven = false;
    bool going = false;
    bool listed = false;
    // Valid only while `listed` is true; lets a seat leave the middle of the list without a
    // search.
    std::list<std::shared_ptr<Entry>>::iterator place;
    // On the connection's loop only.
    std::function<void()> close;
};

ConnectionGate::ConnectionGate(std::size_t cap, std::chrono::milliseconds crowded_wait)
    : cap_(cap), crowded_wait_(crowded_wait), waiters_(std::make_shared<Waiters>()) {}

std::shared_ptr<ConnectionGate> ConnectionGate::make(std::size_t cap,
                                                     std::chrono::milliseconds crowded_wait) {
    return std::make_shared<ConnectionGate>(cap, crowded_wait);
}

void ConnectionGate::unlist(Entry& entry) {
    if (!entry.listed) return;
    takeable_.erase(entry.place);
    entry.listed = false;
}

std::shared_ptr<ConnectionGate::Entry> ConnectionGate::take_victim() {
    std::lock_guard hold(lock_);
    // `going_` falls only when the victim's seat leaves, so a connection slow to close holds back
    // the next victim rather than costing a second one its seat.
    if (going_ > 0 || takeable_.empty()) return nullptr;
    // A copy, because unlisting erases the list's own reference.
    auto victim = takeable_.front();
    unlist(*victim);
    victim->going = true;
    ++going_;
    return victim;
}

ConnectionGate::Seat& ConnectionGate::Seat::operator=(Seat&& other) noexcept {
    if (this != &other) {
        // Gives back the seat held so far, so assigning an empty seat is a way to release one.
        leave();
        gate_ = std::move(other.gate_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void ConnectionGate::Seat::leave() {
    if (!gate_) return;
    if (entry_) {
        std::lock_guard hold(gate_->lock_);
        gate_->unlist(*entry_);
        if (entry_->going) --gate_->going_;
        entry_.reset();
    }
    // Both counts drop before the wake-up, so the woken coroutine finds the room when it tries
    // again.
    --gate_->open_;
    --held;
    gate_->waiters_->freed.notify_one();
    gate_.reset();
}

ConnectionGate::Seat::Closable ConnectionGate::Seat::closable(asio::any_io_executor executor,
                                                              std::function<void()> close) {
    if (!entry_) entry_ = std::make_shared<Entry>();
    entry_->close = std::move(close);
    std::lock_guard hold(gate_->lock_);
    entry_->executor = std::move(executor);
    entry_->closable = true;
    return Closable(gate_, entry_);
}

ConnectionGate::Seat::Closable::~Closable() {
    if (!entry_) return;
    {
        std::lock_guard hold(gate_->lock_);
        gate_->unlist(*entry_);
        entry_->closable = false;
    }
    // A close already posted to the loop then finds no function and does nothing.
    entry_->close = nullptr;
}

void ConnectionGate::Seat::waiting() {
    if (!entry_) return;
    bool takeable = false;
    {
        std::lock_guard hold(gate_->lock_);
        auto& entry = *entry_;
        // A seat already listed keeps its place, so a repeated call costs it no turn; only passing
        // through `working` sends it to the back.
        if (entry.closable && !entry.proven && !entry.going && !entry.listed) {
            entry.place = gate_->takeable_.insert(gate_->takeable_.end(), entry_);
            entry.listed = true;
            takeable = true;
        }
    }
    // A newcomer may be waiting for a seat it can take.
    if (takeable && gate_->full()) gate_->waiters_->freed.notify_one();
}

void ConnectionGate::Seat::working() {
    if (!entry_) return;
    std::lock_guard hold(gate_->lock_);
    gate_->unlist(*entry_);
}

void ConnectionGate::Seat::proven() {
    if (!entry_) return;
    std::lock_guard hold(gate_->lock_);
    entry_->proven = true;
    gate_->unlist(*entry_);
}

std::chrono::milliseconds ConnectionGate::Seat::wait_limit(std::chrono::milliseconds usual) const {
    // Whole-number arithmetic: with a cap of 100, 75 open give 300 <= 300 and the usual wait, 76
    // give 304 and the shorter of the two.
    if (!gate_ || gate_->open() * 4 <= gate_->cap() * 3) return usual;
    return std::min(usual, gate_->crowded_wait_);
}

ConnectionGate::Seat ConnectionGate::try_enter(const std::shared_ptr<ConnectionGate>& gate) {
    if (gate->full()) return {};
    if (!take_budget()) return {};
    ++gate->open_;
    return Seat(gate);
}

asio::awaitable<ConnectionGate::Seat> ConnectionGate::seat_when_free(std::shared_ptr<ConnectionGate> gate,
                                                                     bool take_one) {
    for (;;) {
        if (auto seat = try_enter(gate)) co_return seat;
        if (gate->full()) {
            // Without a victim, because none is listed or one is still going, the coroutine just
            // sleeps until `waiting` or `leave` wakes it.
            if (auto victim = take_one ? gate->take_victim() : nullptr) {
                // Copied out first: the lambda's capture empties `victim` within the same call.
                auto executor = victim->executor;
                // Runs a local copy of `close`, since closing may destroy the Closable, which
                // clears the stored function in mid-call.
                asio::post(executor, [victim = std::move(victim)] {
                    if (auto close = victim->close) close();
                });
            }
            auto waiters = gate->waiters_;
            co_await waiters->freed.wait();
        } else {
            asio::steady_timer timer(co_await asio::this_coro::executor, budget_recheck);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }
}

asio::awaitable<ConnectionGate::Seat> ConnectionGate::enter(std::shared_ptr<ConnectionGate> gate) {
    return seat_when_free(std::move(gate), false);
}

asio::awaitable<ConnectionGate::Seat> ConnectionGate::make_room(std::shared_ptr<ConnectionGate> gate) {
    return seat_when_free(std::move(gate), true);
}

asio::awaitable<ConnectionGate::Seat> ConnectionGate::enter_for(std::shared_ptr<ConnectionGate> gate,
                                                                asio::ip::tcp::acceptor& acceptor) {
    if (auto seat = try_enter(gate)) co_return seat;
    // Waits for a queued client first, so that no connection is closed while nobody wants its
    // seat.
    auto [ec] =
        co_await acceptor.async_wait(asio::ip::tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Seat{};
    co_return co_await make_room(std::move(gate));
}

struct Permits::Waiters {
    Notify freed;
};

Permits::Permits(std::size_t count) : left_(count), waiters_(std::make_shared<Waiters>()) {}

Permits::Held::~Held() {
    if (!permits_) return;
    ++permits_->left_;
    permits_->waiters_->freed.notify_one();
}

asio::awaitable<Permits::Held> Permits::take(std::shared_ptr<Permits> permits) {
    for (;;) {
        std::size_t left = permits->left_.load();
        // A failed exchange refreshes `left`; at zero the loop ends without subtracting, so the
        // unsigned count can't wrap.
        while (left > 0)
            if (permits->left_.compare_exchange_weak(left, left - 1)) co_return Held(permits);
        auto waiters = permits->waiters_;
        co_await waiters->freed.wait();
    }
}

} // namespace wyvel
