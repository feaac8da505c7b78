#include "daemon/single_instance.hpp"

#include "core/base/log.hpp"
#include "core/client/endpoint.hpp"
#include "core/client/exchange.hpp"
#include "core/platform/files.hpp"
#include "core/platform/processes.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace wyvel::daemon {
namespace {

constexpr std::string_view target = "wyveld";

} // namespace

// Tries the lock up to `attempts` times, `poll` apart, while before `deadline`.
static asio::awaitable<LockAttempt> retry_lock(fs::path lock_path, LockFile& out, int attempts,
                                               std::chrono::steady_clock::time_point deadline,
                                               std::chrono::milliseconds poll) {
    LockAttempt last = LockAttempt::failed;
    for (int i = 0; i < attempts && std::chrono::steady_clock::now() < deadline; ++i) {
        last = take_daemon_lock(lock_path, out);
        if (last == LockAttempt::taken) break;
        co_await sleep_for(poll);
    }
    co_return last;
}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void LockFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

fs::path lock_path_for(const fs::path& endpoint) { return endpoint.parent_path() / "wyveld.lock"; }

LockAttempt take_daemon_lock(const fs::path& lock_path, LockFile& out) {
    if (lock_path.has_parent_path() && !platform::ensure_private_dir(lock_path.parent_path())) {
        return LockAttempt::failed;
    }
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return LockAttempt::failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? LockAttempt::held_elsewhere : LockAttempt::failed;
    }
    // A stale id from an ended daemon goes; a failure here leaves the lock held anyway.
    std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0) {
        [[maybe_unused]] auto n = ::write(fd, pid.data(), pid.size());
    }
    out = LockFile(fd);
    return LockAttempt::taken;
}

std::optional<std::uint32_t> parse_lock_pid(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return pid;
}

std::optional<std::uint32_t> read_lock_pid(const fs::path& lock_path) {
    std::ifstream in(lock_path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(64, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parse_lock_pid(text);
}

bool holds_flock(std::uint32_t pid, const fs::path& lock_path) {
    struct stat st{};
    if (::stat(lock_path.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    // Lines read: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (device in hex).
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string n, kind, mode, access, file;
        unsigned long owner = 0;
        if (!(fields >> n >> kind >> mode >> access >> owner >> file) || kind != "FLOCK") continue;
        auto c1 = file.find(':'), c2 = file.rfind(':');
        if (c1 == std::string::npos || c1 == c2) continue;
        unsigned long dev_major = std::stoul(file.substr(0, c1), nullptr, 16);
        unsigned long dev_minor = std::stoul(file.substr(c1 + 1, c2 - c1 - 1), nullptr, 16);
        unsigned long long ino = std::stoull(file.substr(c2 + 1));
        if (owner == pid && dev_major == major(st.st_dev) && dev_minor == minor(st.st_dev) && ino == st.st_ino) {
            return true;
        }
    }
    return false;
}

asio::awaitable<Result<SingleInstance>> acquire_single_instance(fs::path endpoint, fs::path data_dir, bool launchd,
                                                                HandOverTimes times) {
    const fs::path lock_path = lock_path_for(endpoint);
    SingleInstance got;
    LockAttempt first = take_daemon_lock(lock_path, got.lock);
    if (first == LockAttempt::taken) {
        got.outcome = LockOutcome::held;
        co_return got;
    }
    if (first == LockAttempt::failed) {
        // Nobody holds it: the file itself can't be used, so there is no daemon to leave to.
        log::warn(target, "couldn't take the daemon lock; starting anyway", {{"path", lock_path.string()}});
        got.outcome = LockOutcome::not_held;
        co_return got;
    }
    if (!launchd) {
        log::info(target, "wyveld is already running; leaving it to serve .test");
        got.outcome = LockOutcome::leave_running;
        co_return got;
    }
    log::info(target, "another wyveld is running; asking it to stop so this one can serve .test");
    {
        // Whatever comes back counts as asked; a daemon too stuck to answer is ended below.
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer limit(co_await asio::this_coro::executor, times.ask_limit);
        co_await (client::post_value(endpoint, "/v1/shutdown", nlohmann::json::object()) ||
                  limit.async_wait(asio::use_awaitable));
    }

    LockAttempt last = co_await retry_lock(lock_path, got.lock, std::numeric_limits<int>::max(),
                                           std::chrono::steady_clock::now() + times.wait_for_stop, times.poll);
    if (last == LockAttempt::taken) {
        got.outcome = LockOutcome::held;
        co_return got;
    }

    if (last == LockAttempt::held_elsewhere) {
        auto pid = read_lock_pid(lock_path);
        // Only a daemon of ours that really holds this lock is ended, never a recycled id.
        auto still_ours = [&] {
            return platform::process_matches_command(*pid, data_dir.native()) && holds_flock(*pid, lock_path);
        };
        if (pid && still_ours()) {
            log::warn(target, "the other wyveld didn't stop; stopping it", {{"pid", *pid}});
            co_await platform::stop_leftover_by_pid(*pid, still_ours);
            last = co_await retry_lock(lock_path, got.lock, times.attempts_after_kill,
                                       std::chrono::steady_clock::time_point::max(), times.poll);
            if (last == LockAttempt::taken) {
                got.outcome = LockOutcome::held;
                co_return got;
            }
        }
    }
    if (last == LockAttempt::held_elsewhere) {
        auto pid = read_lock_pid(lock_path);
        co_return fail("Another wyveld" + (pid ? " (pid " + std::to_string(*pid) + ")" : std::string()) +
                       " is still serving this data directory and didn't stop. Stop it, then start wyveld again.");
    }
    log::warn(target, "couldn't take the daemon lock; starting anyway", {{"path", lock_path.string()}});
    got.outcome = LockOutcome::not_held;
    co_return got;
}

asio::awaitable<Status> release_single_instance(fs::path data_dir, SingleInstance instance) {
    auto endpoint = client::socket_path(data_dir);
    if (!endpoint) co_return fail(endpoint.error().to_error());
    auto health = co_await client::get_value(*endpoint, "/v1/health");
    if (health) {
        log::info(target, "another wyveld now owns the API socket; leaving it");
    } else {
        std::error_code ec;
        fs::remove(*endpoint, ec);
    }
    instance.lock.close();
    co_return Status{};
}

} // namespace wyvel::daemon
