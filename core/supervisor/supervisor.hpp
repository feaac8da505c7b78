#pragma once
// The daemon's one record of its child processes: a table of entries by key, a status
// broadcast, recent output per log source, and one operation lock per key so that a start, a
// replacement and a stop of the same key never overlap.

#include "core/base/async/broadcast.hpp"
#include "core/base/async/keyed_lock.hpp"
#include "core/base/runtime.hpp"
#include "core/base/task_group.hpp"
#include "core/api/records/process_records.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wyvel::supervisor {

enum class LogStream { out, err, system };
// "stdout", "stderr", "system".
std::string_view log_stream_text(LogStream stream);

struct LogLine {
    std::uint64_t seq = 0;
    std::string source;
    std::uint64_t at_ms = 0;
    LogStream stream = LogStream::system;
    std::string text;
};

// A source the buffer holds lines of, with the times of its oldest and newest line.
struct LogSourceSpan {
    std::string id;
    std::uint64_t first_at_ms = 0;
    std::uint64_t last_at_ms = 0;
};

// Recent lines per log source, and a live feed of every appended line.
class LogBuffer {
public:
    explicit LogBuffer(std::size_t per_source = 2000, std::size_t feed_capacity = 1024);

    void append(std::string_view source, LogStream stream, std::string_view text);
    // The last `count` lines of `source`, oldest first.
    std::vector<LogLine> recent(std::string_view source, std::size_t count) const;
    // Every source held, in byte order of the ids.
    std::vector<LogSourceSpan> sources() const;
    // Forgets every line of `source`.
    void remove(std::string_view source);
    Broadcast<LogLine>::Receiver subscribe() { return tx_.subscribe(); }

private:
    std::size_t per_source_;
    Broadcast<LogLine> tx_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<LogLine>, std::less<>> lines_;
    std::atomic<std::uint64_t> next_seq_{1};
};

struct SocketAddress {
    std::string ip; // a literal address, IPv4 or IPv6
    std::uint16_t port = 0;
    bool operator==(const SocketAddress&) const = default;
};
// "127.0.0.1:80", "[::1]:80".
std::string address_text(const SocketAddress& address);

struct ReadyFile {
    std::string path;
};
struct ReadyTcp {
    SocketAddress address;
};
struct ReadyHttp {
    std::string path;
    std::string expect;
    SocketAddress address;
};
struct ReadyImmediately {};
using ReadyCheck = std::variant<ReadyFile, ReadyTcp, ReadyHttp, ReadyImmediately>;

struct StopCommand {
    std::string program;
    std::vector<std::string> args;
    std::chrono::nanoseconds timeout{0};
    // The program name (/proc/PID/comm) of a child that may outlive the process.
    std::optional<std::string> child_image;
};

struct ProcessLaunch {
    std::string name; // the key
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> quiet;
    std::optional<std::string> cwd;
    std::optional<StopCommand> stop;
    ReadyCheck ready = ReadyImmediately{};
    std::chrono::nanoseconds ready_timeout{std::chrono::seconds(30)};
    bool restart_on_exit = false;
    bool clean_exit_ends_run = false;
    // Indexes into `args` of values that must not be shown (the "Starting" line masks them).
    // They belong in `env` instead where the program allows: /proc/PID/cmdline is world-readable.
    std::vector<std::size_t> secret_args;
};

// Whether two launches start the same process; paths compare by their normal form.
bool same_launch(const ProcessLaunch& a, const ProcessLaunch& b);

struct ProcessEntry {
    ProcessLaunch launch;
    std::optional<LastRun> last_run;
    ProcessStatus status;
    std::optional<std::uint32_t> pid;
    std::chrono::steady_clock::time_point started;
    std::uint64_t run = 0;
    std::uint32_t crash_streak = 0;
    bool stopping = false;
    bool gave_up = false;
};

// The waits and periods of the supervisor; tests shorten them.
struct SupervisorTimes {
    std::uint32_t crash_limit = 5;
    std::chrono::milliseconds ready_poll{25};
    std::chrono::milliseconds reader_wait{2000};
    std::chrono::milliseconds long_run{60000};
    std::chrono::milliseconds restart_unit{1000}; // one "second" of a restart delay
    std::chrono::milliseconds stop_grace{3000};   // after a stop command that succeeded
    std::chrono::milliseconds forced_wait{8000};  // after a forced end
    std::chrono::milliseconds exit_poll{50};
    int kill_checks = 100;
    std::chrono::milliseconds port_wait{3000};
    std::chrono::milliseconds port_poll{100};
    std::chrono::milliseconds term_grace{2000}; // SIGTERM before SIGKILL in a forced end
    // The monotonic clock: tests move time instead of sleeping.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class Supervisor {
public:
    Supervisor(asio::any_io_executor executor, std::shared_ptr<LogBuffer> logs, SupervisorTimes times = {});

    LogBuffer& logs() { return *logs_; }
    // Where each child is recorded while it runs (the run folder's "children"), so a daemon that
    // follows a killed one can end what it left; set before the first start.
    void keep_child_records(std::filesystem::path folder) { child_records_ = std::move(folder); }
    const std::optional<std::filesystem::path>& child_records() const { return child_records_; }
    const SupervisorTimes& times() const { return times_; }
    asio::any_io_executor executor() const { return executor_; }
    // The supervisor's own background work: output readers, exit waits and planned restarts.
    TaskGroup& tasks() { return tasks_; }
    Broadcast<std::pair<std::string, ProcessStatus>>::Receiver subscribe_status() { return status_tx_.subscribe(); }

    void append_log_line(std::string_view key, LogStream stream, std::string_view text);
    // Replaces the status of an entry (a missing key is not added) and announces it either way.
    void set_process_status(const std::string& key, const ProcessStatus& status);
    // Waits for the key's operation lock. A cancelled waiter holds nothing.
    asio::awaitable<KeyedLock::Guard> process_lock(std::string key);

    ProcessStatus process_status(std::string_view key) const;
    std::optional<std::uint64_t> process_started_ms(std::string_view key) const;
    std::optional<LastRun> process_last_run(std::string_view key) const;
    std::vector<std::pair<std::string, ProcessStatus>> process_names() const;
    bool service_is_running(std::string_view name) const;
    void set_restart_on_exit(std::string_view key, bool value);
    std::optional<ProcessEntry> entry(std::string_view key) const;

    struct LiveProcess {
        std::string key;
        ProcessStatus status;
        std::optional<std::uint32_t> pid;
        std::chrono::steady_clock::duration elapsed{};
    };
    // Entries that are starting, running or restarting, by key.
    std::vector<LiveProcess> list_processes() const;

    // Applies `change` to the key's entry under the table lock; false when there is none.
    template <class F>
    bool update(std::string_view key, F change) {
        std::lock_guard lock(mutex_);
        auto it = processes_.find(key);
        if (it == processes_.end()) return false;
        change(it->second);
        return true;
    }
    // Sets `run` of the key to running, and announces it, only while it is still starting.
    bool mark_running(const std::string& key, std::uint64_t run);
    // Inserts a new run's entry and returns its run number; nothing once the supervisor is closed.
    std::optional<std::uint64_t> insert_run(ProcessLaunch launch, std::optional<std::uint32_t> pid,
                                            std::uint32_t crash_streak);
    // Refuses every later start: what the table holds now is all that is left to stop.
    void close();
    bool closed() const;

private:
    asio::any_io_executor executor_;
    std::shared_ptr<LogBuffer> logs_;
    SupervisorTimes times_;
    Broadcast<std::pair<std::string, ProcessStatus>> status_tx_{256};
    mutable std::mutex mutex_;
    std::map<std::string, ProcessEntry, std::less<>> processes_;
    KeyedLock locks_;
    TaskGroup tasks_;
    std::optional<std::filesystem::path> child_records_;
    bool closed_ = false;  // under mutex_, with the table it ends
};

// Starts the launch's program and waits for it to be ready. The caller holds the key's lock.
asio::awaitable<Status> start_process(ProcessLaunch launch, std::shared_ptr<Supervisor> supervisor,
                                      std::uint32_t crash_streak);
// Keeps a process that runs as asked, replaces one that runs differently, starts a missing one.
asio::awaitable<Status> ensure_process_running(std::shared_ptr<Supervisor> supervisor, ProcessLaunch launch);
// Takes the key's lock and ends the process and its tree.
asio::awaitable<void> stop_named_process(std::shared_ptr<Supervisor> supervisor, std::string key);
// Stops every key of the table, one after the other, as the daemon's shutdown does.
asio::awaitable<void> stop_all_processes(std::shared_ptr<Supervisor> supervisor);
// Stops every process, then ends the supervisor's own tasks within `limit`; no process starts or
// restarts afterwards. The daemon's last word to its supervisor.
asio::awaitable<void> shut_down_supervisor(std::shared_ptr<Supervisor> supervisor, std::chrono::milliseconds limit);
// The same without the lock, for callers that hold it.
asio::awaitable<void> stop_process_tree(std::shared_ptr<Supervisor> supervisor, std::string key);
// True once the key's process has ended (or there is none); false when `limit` passed first.
asio::awaitable<bool> wait_for_process_exit(std::shared_ptr<Supervisor> supervisor, std::string key,
                                            std::chrono::milliseconds limit);

// One HTTP readiness attempt, bounded by `limit` and by the size of what it reads.
asio::awaitable<bool> probe_ready_page(SocketAddress address, std::string path, std::string expect,
                                       std::chrono::milliseconds limit);
// Whether a TCP connection to the address succeeds within `limit`; the connection is closed.
asio::awaitable<bool> probe_tcp(SocketAddress address, std::chrono::milliseconds limit);

// The restart delay, in seconds, of a crash streak: min(2^min(n-1,5), 30).
std::uint64_t restart_delay_s(std::uint32_t streak);

// The key of a site's own process, also its log source.
std::string process_key(std::string_view site, std::string_view id);
// The views of a site's process definitions, in their order.
std::vector<ProcessView> site_process_views(const Supervisor& supervisor, std::string_view site,
                                            const std::vector<ProcessDef>& processes,
                                            const std::map<std::string, SettingSource>* sources = nullptr);

} // namespace wyvel::supervisor
