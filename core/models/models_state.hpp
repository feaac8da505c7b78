#pragma once
// The local models subsystem's state in the engine: the model helper's session and status, the
// endpoint's key, completion slot and listener, and the running model pulls.

#include "core/base/notify.hpp"
#include "core/base/task.hpp"
#include "core/models/cancel_token.hpp"
#include "core/models/helper_protocol.hpp"
#include "core/runtimes/builds_manifest.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace wyvel::models {

struct ModelLoad {
    std::string path;
    std::optional<std::string> template_;
    std::uint32_t context = 0;
    bool operator==(const ModelLoad&) const = default;
};

struct LlmStatusValue {
    std::string phase;  // empty reads as "stopped"
    std::optional<std::string> backend;
    std::optional<std::string> model;
    std::optional<std::string> error;
};

struct ModelHelperSession;
struct EndpointListener;

// An async lock that serves its waiters in arrival order; a waiter may give up through a token.
class FifoLock {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(FifoLock* lock) : lock_(lock) {}
        Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                lock_ = std::exchange(o.lock_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (lock_) std::exchange(lock_, nullptr)->unlock();
        }
        bool owns() const { return lock_ != nullptr; }

    private:
        FifoLock* lock_ = nullptr;
    };
    struct Waiter {
        std::shared_ptr<Notify> wake = std::make_shared<Notify>();
        bool granted = false;
    };
    std::mutex lock;
    bool held = false;
    std::deque<std::shared_ptr<Waiter>> waiters;
    void unlock();
};

// The lock, or an empty guard when the token was cancelled first.
asio::awaitable<FifoLock::Guard> acquire_fifo(FifoLock* lock, std::optional<CancelToken> cancel);

struct ModelHelperState {
    FifoLock session_lock;
    std::unique_ptr<ModelHelperSession> session;  // under session_lock
    std::atomic<std::uint64_t> request_counter{0};
    std::atomic<std::uint64_t> generation{0};
    mutable std::mutex status_lock;
    LlmStatusValue status;
    mutable std::mutex current_lock;
    std::optional<std::uint64_t> current_chat;  // the chat being answered right now
    mutable std::shared_mutex settings_lock;
    std::optional<std::chrono::milliseconds> idle_time;
    // How long a helper may take to end a chat it was asked to stop; past it the helper counts as
    // hung (a stuck driver, a deadlock) and is ended.
    std::chrono::milliseconds cancel_grace{std::chrono::seconds(10)};
    // Replaces the installed helper in a test build.
    std::optional<std::vector<std::string>> helper_command;
    ModelHelperState();
    ~ModelHelperState();
};

struct ModelsState {
    ModelHelperState helper;

    // The endpoint key once read or made; the lock is held across the first read so concurrent
    // first callers agree on one key.
    std::mutex key_lock;
    std::optional<std::string> endpoint_key;
    // Rotations one at a time, so ai.json and the kept key always hold the same key.
    std::mutex rotate_lock;

    // One completion at a time for the whole daemon.
    std::atomic<bool> endpoint_slot{false};
    // How long a completion may run before it is stopped.
    std::chrono::milliseconds answer_limit{std::chrono::seconds(300)};
    // The running completion's stop signal: the daemon's own model work cancels it to take the
    // model back from an outside client.
    std::mutex endpoint_stop_lock;
    std::optional<CancelToken> endpoint_stop;
    // Starts of the listener one at a time, so two never race for the port.
    FifoLock start_lock;
    std::mutex task_lock;
    std::shared_ptr<EndpointListener> endpoint_task;  // the running listener
    std::uint16_t endpoint_port = 9915;

    // Running model pulls by "{id}/{quant}": their stop signals and the bytes they still need.
    struct Pull {
        CancelToken stop;
        std::uint64_t reserved = 0;  // the bytes it still has to write
        float progress = 0;
    };
    // The last builds list's models as fetched, for the models view, or why there is none.
    std::mutex catalogue_lock;
    std::optional<std::vector<runtimes::Model>> catalogue;
    std::optional<std::string> catalogue_error;

    std::mutex pulls_lock;
    std::map<std::string, Pull> model_pulls;
    std::map<std::string, std::string> pull_errors;  // the last failure per key, shown in the view
};

std::shared_ptr<ModelsState> make_state();

} // namespace wyvel::models
