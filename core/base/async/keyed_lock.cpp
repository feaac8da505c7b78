#include "core/base/async/keyed_lock.hpp"

#include "core/base/notify.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace wyvel {

namespace {

struct Waiter {
    Notify wake;
    bool granted = false; // set under the lock's mutex when the key is handed over
};

struct Entry {
    std::deque<std::shared_ptr<Waiter>> waiters; // the holder is not among them
};

} // namespace

struct KeyedLock::State {
    mutable std::mutex mutex;
    // A key is held exactly while it has an entry.
    std::unordered_map<std::string, Entry> entries;

    // Hands `key` to the next waiter, or forgets it when nobody waits. Called with `mutex` held.
    void release_locked(const std::string& key) {
        auto it = entries.find(key);
        if (it == entries.end()) return;
        auto& waiters = it->second.waiters;
        if (waiters.empty()) {
            entries.erase(it);
            return;
        }
        auto next = std::move(waiters.front());
        waiters.pop_front();
        next->granted = true;
        // A permit if the waiter has not started waiting yet, so the handover is never lost.
        next->wake.notify_one();
    }
};

KeyedLock::KeyedLock() : state_(std::make_shared<State>()) {}

KeyedLock::Guard::Guard(std::shared_ptr<State> state, std::string key)
    : state_(std::move(state)), key_(std::move(key)) {}

KeyedLock::Guard::Guard(Guard&& other) noexcept
    : state_(std::move(other.state_)), key_(std::move(other.key_)) {}

KeyedLock::Guard& KeyedLock::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        key_ = std::move(other.key_);
    }
    return *this;
}

KeyedLock::Guard::~Guard() {
    release();
}

void KeyedLock::Guard::release() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->release_locked(key_);
    }
    state_.reset();
}

asio::awaitable<KeyedLock::Guard> KeyedLock::lock(std::string key) {
    auto state = state_;
    auto waiter = std::make_shared<Waiter>();
    bool free = false;
    {
        std::lock_guard lock(state->mutex);
        auto [it, fresh] = state->entries.try_emplace(key);
        free = fresh;
        if (!free) it->second.waiters.push_back(waiter);
    }
    if (free) co_return Guard(std::move(state), std::move(key));

    // Takes the waiter out again when its wait ends without the lock (cancelled, or its coroutine
    // destroyed). If the key was handed over meanwhile it goes straight on to the next waiter.
    struct Ticket {
        std::shared_ptr<State> state;
        std::string key;
        std::shared_ptr<Waiter> waiter;

        ~Ticket() {
            if (!waiter) return;
            std::lock_guard lock(state->mutex);
            if (waiter->granted) {
                state->release_locked(key);
                return;
            }
            auto it = state->entries.find(key);
            if (it == state->entries.end()) return;
            auto& waiters = it->second.waiters;
            waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());
        }
    };
    Ticket ticket{state, key, waiter};
    co_await waiter->wake.wait();
    ticket.waiter.reset();
    co_return Guard(std::move(state), std::move(key));
}

std::size_t KeyedLock::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

} // namespace wyvel
