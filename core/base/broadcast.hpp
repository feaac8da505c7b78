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
        displaced = std::exchange(s.ring[s.next_seq % s.ring.size()], std::move(value));
        ++s.next_seq;
        for (Notify* wake : s.receivers) wake->notify_one();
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
                next_ = other.next_;
                wake_ = std::move(other.wake_);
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
                co_await wake_->wait();
            }
        }

        Received<T> try_recv() {
            std::lock_guard lock(shared_->mutex);
            auto& s = *shared_;
            auto capacity = static_cast<std::uint64_t>(s.ring.size());
            auto oldest = s.next_seq > capacity ? s.next_seq - capacity : 0;
            if (next_ < oldest) {
                Received<T> out{RecvKind::lagged, std::nullopt, oldest - next_};
                next_ = oldest;
                return out;
            }
            if (next_ < s.next_seq) {
                Received<T> out{RecvKind::value, s.ring[next_ % capacity], 0};
                ++next_;
                return out;
            }
            if (s.closed) return {RecvKind::closed, std::nullopt, 0};
            return {};
        }

    private:
        friend class Broadcast;

        explicit Receiver(std::shared_ptr<Shared> shared)
            : shared_(std::move(shared)), wake_(std::make_unique<Notify>()) {
            std::lock_guard lock(shared_->mutex);
            next_ = shared_->next_seq;
            entry_ = shared_->receivers.insert(shared_->receivers.end(), wake_.get());
        }

        void leave() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            shared_->receivers.erase(entry_);
        }

        std::shared_ptr<Shared> shared_;
        std::uint64_t next_ = 0;
        // Its own wake with a permit: a send between try_recv and wait is never lost.
        std::unique_ptr<Notify> wake_;
        typename std::list<Notify*>::iterator entry_;
    };

private:
    struct Shared {
        explicit Shared(std::size_t capacity) : ring(capacity) {}

        void close_locked() {
            if (closed) return;
            closed = true;
            for (Notify* wake : receivers) wake->notify_one();
        }

        mutable std::mutex mutex;
        std::vector<std::optional<T>> ring;
        std::uint64_t next_seq = 0; // sequence number of the next value sent
        std::size_t senders = 1;
        bool closed = false;
        std::list<Notify*> receivers; // a receiver unregisters before its Notify goes
    };

    std::shared_ptr<Shared> shared_;
};

} // namespace wyvel
