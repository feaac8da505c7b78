#pragma once
// An async lock per key: holders of different keys never wait for each other, waiters on one key
// are served in order. A waiter that is cancelled leaves the queue without holding the lock and
// without holding up the ones behind it. Keys nobody holds or waits for take no room.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace wyvel {

namespace asio = boost::asio;

class KeyedLock {
    struct State;

public:
    // Holds the lock on one key until it is released or destroyed. It may outlive the KeyedLock.
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        ~Guard();

        void release();
        bool owns() const { return state_ != nullptr; }
        const std::string& key() const { return key_; }

    private:
        friend class KeyedLock;
        Guard(std::shared_ptr<State> state, std::string key);

        std::shared_ptr<State> state_;
        std::string key_;
    };

    KeyedLock();
    KeyedLock(const KeyedLock&) = delete;
    KeyedLock& operator=(const KeyedLock&) = delete;

    // Waits for the lock on `key`. Cancellable: a cancelled lock throws `operation_aborted`.
    asio::awaitable<Guard> lock(std::string key);

    // How many keys are held or waited for now.
    std::size_t size() const;

private:
    std::shared_ptr<State> state_;
};

} // namespace wyvel
