#include "core/base/async/connection_gate.hpp"

#include "core/base/notify.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace wyvel {
namespace {

// Until the daemon sets it: the usual soft limit's worth.
std::atomic<std::size_t> budget{1024 - 256};
std::atomic<std::size_t> held{0};

bool take_budget() {
    std::size_t now = held.load();
    while (now < budget.load())
        if (held.compare_exchange_weak(now, now + 1)) return true;
    return false;
}

constexpr auto budget_recheck = std::chrono::milliseconds(20);

} // namespace

void set_connection_budget(std::uint64_t limit) {
    const std::uint64_t reserve = std::max<std::uint64_t>(256, limit / 4);
    budget = limit > reserve ? static_cast<std::size_t>(limit - reserve) : 0;
}

std::size_t connection_budget() { return budget.load(); }
std::size_t connections_held() { return held.load(); }

struct ConnectionGate::Waiters {
    Notify freed;
};

ConnectionGate::ConnectionGate(std::size_t cap) : cap_(cap), waiters_(std::make_shared<Waiters>()) {}

std::shared_ptr<ConnectionGate> ConnectionGate::make(std::size_t cap) { return std::make_shared<ConnectionGate>(cap); }

ConnectionGate::Seat& ConnectionGate::Seat::operator=(Seat&& other) noexcept {
    if (this != &other) {
        leave();
        gate_ = std::move(other.gate_);
    }
    return *this;
}

void ConnectionGate::Seat::leave() {
    if (!gate_) return;
    --gate_->open_;
    --held;
    gate_->waiters_->freed.notify_one();
    gate_.reset();
}

ConnectionGate::Seat ConnectionGate::try_enter(const std::shared_ptr<ConnectionGate>& gate) {
    if (gate->open_.load() >= gate->cap_) return {};
    if (!take_budget()) return {};
    ++gate->open_;
    return Seat(gate);
}

asio::awaitable<ConnectionGate::Seat> ConnectionGate::enter(std::shared_ptr<ConnectionGate> gate) {
    for (;;) {
        if (auto seat = try_enter(gate)) co_return seat;
        if (gate->open_.load() >= gate->cap_) {
            auto waiters = gate->waiters_;
            co_await waiters->freed.wait();
        } else {
            asio::steady_timer timer(co_await asio::this_coro::executor, budget_recheck);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }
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
        while (left > 0)
            if (permits->left_.compare_exchange_weak(left, left - 1)) co_return Held(permits);
        auto waiters = permits->waiters_;
        co_await waiters->freed.wait();
    }
}

} // namespace wyvel
