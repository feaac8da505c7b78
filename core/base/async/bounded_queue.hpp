#pragma once
// A bounded queue between coroutines: producers never wait (a full or closed queue refuses at
// once), consumers await the next value or take what is queued in one go. Written for many
// producers and one consumer; several consumers are safe too. Only a value that finds the queue
// empty wakes a consumer: one that finds values queued has a wake pending already.

#include "core/base/notify.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace wyvel {

enum class TrySend { sent, full, closed };

template <class T>
class BoundedQueue {
public:
    // A capacity of 0 is taken as 1.
    explicit BoundedQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Queues `value` unless the queue is full or closed; on a refusal `value` is left untouched.
    TrySend try_send(T&& value) { return push([&] { items_.push_back(std::move(value)); }); }
    TrySend try_send(const T& value) { return push([&] { items_.push_back(value); }); }

    // The next value in order; empty once the queue is closed and drained. Cancellable.
    asio::awaitable<std::optional<T>> recv() {
        while (true) {
            std::unique_lock lock(mutex_);
            if (!items_.empty() || closed_) {
                std::optional<T> out;
                if (!items_.empty()) {
                    out.emplace(std::move(items_.front()));
                    items_.pop_front();
                }
                bool more = !items_.empty() || closed_;
                lock.unlock();
                // Passes the wake on: a permit holds one wake only, so another consumer may be
                // waiting on something this one did not take.
                if (more) readable_.notify_one();
                co_return out;
            }
            lock.unlock();
            co_await readable_.wait();
        }
    }

    // Up to `max` queued values in order, without waiting; none when the queue is empty.
    std::vector<T> take_up_to(std::size_t max) {
        std::vector<T> out;
        std::lock_guard lock(mutex_);
        const auto n = std::min(max, items_.size());
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(std::move(items_.front()));
            items_.pop_front();
        }
        return out;
    }

    // Refuses further values; what is queued can still be received.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        readable_.notify_one();
    }

private:
    template <class Push>
    TrySend push(Push push_back) {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return TrySend::closed;
            if (items_.size() >= capacity_) return TrySend::full;
            first = items_.empty();
            push_back();
        }
        // Every consumer takes values until the queue is empty before it waits again.
        if (first) readable_.notify_one();
        return TrySend::sent;
    }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    Notify readable_;
};

} // namespace wyvel
