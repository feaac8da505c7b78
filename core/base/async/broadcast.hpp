#pragma once
// A bounded broadcast channel: every receiver gets every value sent after it subscribed. The last
// `capacity` values are kept; a receiver that falls further behind is told how many it missed
// and goes on from the oldest value still kept, so a slow receiver never slows the sender or
// anybody else. Each receiver gets its own copy of a value: send shared pointers for big ones.

#include "core/base/notify.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace wyvel {

enum class RecvKind {
    value,  // `value` holds the next value
    lagged, // `missed` values were overwritten before this receiver read them
    closed, // every sender is gone or close() was called, and nothing is left to read
    empty,  // try_recv only: nothing to read yet
};

template <class T>
struct Received {
    RecvKind kind = RecvKind::empty;
    std::optional<T> value;
    std::uint64_t missed = 0;
};

template <class T>
class Broadcast {
    struct Shared;
    // A receiver's wake, with a permit so that a send between try_recv and wait is never lost, and
    // the sequence number of the next value it reads (guarded by the channel's mutex).
    struct Waker {
        Notify wake;
        std::uint64_t next = 0;
    };

public:
    class Receiver;

    // The sending side. Copies are further senders; receivers see the channel closed once the
    // last sender is gone. A capacity of 0 is taken as 1.
    explicit Broadcast(std::size_t capacity) : shared_(std::make_shared<Shared>(std::max<std::size_t>(capacity, 1))) {}
    Broadcast(const Broadcast& other) : shared_(other.shared_) {
        if (shared_) {
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
    }
    Broadcast(Broadcast&& other) noexcept : shared_(std::move(other.shared_)) {}
    Broadcast& operator=(Broadcast other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Broadcast() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        if (--shared_->senders == 0) shared_->close_locked();
    }

    // Sends `value` to every current receiver without waiting and returns how many there were.
    // With no receivers, or once closed, the value is dropped and 0 returned.
    std::size_t send(T value) {
        // The value it overwrites is freed after the lock is let go: senders on other threads
        // don't wait for a destructor.
        std::optional<T> displaced;
        std::lock_guard lock(shared_->mutex);
        auto& s = *shared_;
        if (s.closed || s.receivers.empty()) return 0;
        const auto seq = s.next_seq++;
        displaced = std::exchange(s.ring[seq % s.ring.size()], std::move(value));
        // Only a receiver that had read everything needs waking: one with values left to read
        // was woken by the first of them and reads until none are left before it waits again.
        for (Waker* waker : s.receivers) {
            if (waker->next == seq) waker->wake.notify_one();
        }
        return s.receivers.size();
    }

    // A receiver of the values sent from now on.
    Receiver subscribe() { return Receiver(shared_); }

    // Ends the channel for everybody: later sends are dropped, receivers get `closed` once they
    // have read what is kept.
    void close() {
        std::lock_guard lock(shared_->mutex);
        shared_->close_locked();
    }

    // Lets go of the values every receiver has read; a lagging receiver still finds its own.
    void forget_read() {
        std::vector<T> gone;  // freed after the lock is let go
        std::lock_guard lock(shared_->mutex);
        auto& s = *shared_;
        const auto capacity = static_cast<std::uint64_t>(s.ring.size());
        std::uint64_t read = s.next_seq;
        for (const Waker* waker : s.receivers) read = std::min(read, waker->next);
        for (auto seq = s.next_seq > capacity ? s.next_seq - capacity : 0; seq < read; ++seq) {
            auto& slot = s.ring[seq % capacity];
            if (slot) gone.push_back(std::move(*slot));
            slot.reset();
        }
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->receivers.size();
    }

    // One receiver; use it from one coroutine at a time.
    class Receiver {
    public:
        Receiver(Receiver&& other) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                leave();
                shared_ = std::move(other.shared_);
                waker_ = std::move(other.waker_);
                entry_ = other.entry_;
            }
            return *this;
        }
        ~Receiver() { leave(); }

        // The next value, a lag report or `closed`; never `empty`. Cancellable.
        asio::awaitable<Received<T>> recv() {
            while (true) {
                auto out = try_recv();
                if (out.kind != RecvKind::empty) co_return out;
                co_await waker_->wake.wait();
            }
        }

        Received<T> try_recv() {
            std::lock_guard lock(shared_->mutex);
            auto& s = *shared_;
            auto capacity = static_cast<std::uint64_t>(s.ring.size());
            auto oldest = s.next_seq > capacity ? s.next_seq - capacity : 0;
            auto& next = waker_->next;
            if (next < oldest) {
                Received<T> out{RecvKind::lagged, std::nullopt, oldest - next};
                next = oldest;
                return out;
            }
            if (next < s.next_seq) {
                Received<T> out{RecvKind::value, s.ring[next % capacity], 0};
                ++next;
                return out;
            }
            if (s.closed) return {RecvKind::closed, std::nullopt, 0};
            return {};
        }

    private:
        friend class Broadcast;

        explicit Receiver(std::shared_ptr<Shared> shared)
            : shared_(std::move(shared)), waker_(std::make_unique<Waker>()) {
            std::lock_guard lock(shared_->mutex);
            waker_->next = shared_->next_seq;
            entry_ = shared_->receivers.insert(shared_->receivers.end(), waker_.get());
        }

        void leave() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            shared_->receivers.erase(entry_);
        }

        std::shared_ptr<Shared> shared_;
        // Kept apart so that the channel can see it while the receiver moves.
        std::unique_ptr<Waker> waker_;
        typename std::list<Waker*>::iterator entry_;
    };

private:
    struct Shared {
        explicit Shared(std::size_t capacity) : ring(capacity) {}

        void close_locked() {
            if (closed) return;
            closed = true;
            for (Waker* waker : receivers) waker->wake.notify_one();
        }

        mutable std::mutex mutex;
        std::vector<std::optional<T>> ring;
        std::uint64_t next_seq = 0; // sequence number of the next value sent
        std::size_t senders = 1;
        bool closed = false;
        std::list<Waker*> receivers; // a receiver unregisters before its Waker goes
    };

    std::shared_ptr<Shared> shared_;
};

} // namespace wyvel
