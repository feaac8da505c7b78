#pragma once
// At most one daemon serves a data directory: a flock on `wyveld.lock` beside the API socket,
// and the hand-over to a newer daemon started with WYVEL_LAUNCHD.

#include "core/base/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace wyvel::daemon {

namespace fs = std::filesystem;

// An open, locked lock file; closing it releases the lock.
class LockFile {
public:
    LockFile() = default;
    explicit LockFile(int fd) : fd_(fd) {}
    LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    LockFile& operator=(LockFile&& other) noexcept;
    ~LockFile() { close(); }

    bool held() const { return fd_ >= 0; }
    void close();

private:
    int fd_ = -1;
};

enum class LockAttempt { taken, held_elsewhere, failed };

// Takes the lock without waiting and writes this process's id into the file.
LockAttempt take_daemon_lock(const fs::path& lock_path, LockFile& out);

// The process id in a lock file: decimal, optional leading '+', surrounding white space allowed.
std::optional<std::uint32_t> parse_lock_pid(std::string_view text);
std::optional<std::uint32_t> read_lock_pid(const fs::path& lock_path);

// Whether `pid` holds a flock on the file at `lock_path` (read from /proc/locks).
bool holds_flock(std::uint32_t pid, const fs::path& lock_path);

fs::path lock_path_for(const fs::path& endpoint);

enum class LockOutcome { held, not_held, leave_running };

struct SingleInstance {
    LockOutcome outcome = LockOutcome::not_held;
    LockFile lock;
};

struct HandOverTimes {
    std::chrono::milliseconds ask_limit{5000};
    std::chrono::milliseconds wait_for_stop{15000};
    std::chrono::milliseconds poll{100};
    int attempts_after_kill = 50;
};

// Takes the lock, or hands over from the running daemon when `launchd` is set. Fails when
// another daemon keeps the lock: two daemons must never serve one data directory.
asio::awaitable<Result<SingleInstance>> acquire_single_instance(fs::path endpoint, fs::path data_dir, bool launchd,
                                                                HandOverTimes times = {});

// Last step of shutdown: leaves the socket to a newer daemon that already answers on it, else
// removes it; then releases the lock.
asio::awaitable<Status> release_single_instance(fs::path data_dir, SingleInstance instance);

} // namespace wyvel::daemon
