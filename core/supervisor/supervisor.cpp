/*
 * Keeps the record of supervised processes and their recent output, and turns that record into
 * views for a site. Supervisor maps each key to a ProcessEntry under one mutex: insert_run starts
 * a new run, set_process_status and mark_running move it on and announce the change, and the
 * readers return copies. LogBuffer has its own mutex, stores a limited number of lines per source
 * and also passes each line to a live feed. same_launch decides whether two launch descriptions
 * mean the same process, and site_process_views joins configured processes with their recorded
 * state.
 */
#include "core/supervisor/supervisor.hpp"

#include "core/base/time.hpp"
#include "core/config/process_def.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace wyvel::supervisor {

std::string_view log_stream_text(LogStream stream) {
    switch (stream) {
    case LogStream::out: return "stdout";
    case LogStream::err: return "stderr";
    case LogStream::system: return "system";
    }
    // Reached only for a value outside the enum. With no default in the switch, a compiler can
    // warn when a new stream is not handled.
    return "system";
}

std::string address_text(const SocketAddress& address) {
    // An IPv6 address needs brackets to keep its colons apart from the port: "::1" with port 8080
    // becomes "[::1]:8080".
    if (address.ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", address.ip, address.port);
    return fmt::format("{}:{}", address.ip, address.port);
}

// At least one line is kept per source. With a limit of 0, append would try to remove the front of
// an empty queue.
LogBuffer::LogBuffer(std::size_t per_source, std::size_t feed_capacity)
    : per_source_(std::max<std::size_t>(per_source, 1)), tx_(feed_capacity) {}

void LogBuffer::append(std::string_view source, LogStream stream, std::string_view text) {
    LogLine line;
    // One counter serves all sources, so a number is not repeated between them and a single source
    // can show gaps.
    line.seq = next_seq_.fetch_add(1);
    line.source = std::string(source);
    line.at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0));
    line.stream = stream;
    line.text = std::string(text);
    {
        std::lock_guard lock(mutex_);
        auto it = lines_.find(source);
        // The key string is built only for the first line of a source; later lines are found
        // through the view.
        if (it == lines_.end()) it = lines_.emplace(std::string(source), std::deque<LogLine>{}).first;
        // Room is made before adding, so the queue does not grow past the limit: with a limit of
        // 3, the fourth line pushes out the first.
        if (it->second.size() >= per_source_) it->second.pop_front();
        it->second.push_back(line);
    }
    // Sent after the mutex is released, so passing a line on does not hold up other users of the
    // buffer. The queue has its own copy, so this one can be moved.
    tx_.send(std::move(line));
}

std::vector<LogLine> LogBuffer::recent(std::string_view source, std::size_t count) const {
    std::lock_guard lock(mutex_);
    auto it = lines_.find(source);
    if (it == lines_.end()) return {};
    const auto& ring = it->second;
    // With 5 lines stored and a count of 2, copying starts at index 3. A count larger than the
    // queue returns everything, oldest first.
    auto first = ring.size() > count ? ring.size() - count : 0;
    return {ring.begin() + static_cast<std::ptrdiff_t>(first), ring.end()};
}

std::vector<LogSourceSpan> LogBuffer::sources() const {
    std::lock_guard lock(mutex_);
    std::vector<LogSourceSpan> out;
    out.reserve(lines_.size());
    for (const auto& [id, ring] : lines_) {
        LogSourceSpan span{id};
        if (!ring.empty()) {
            // This is the time of the oldest line still kept, which moves forward once the queue
            // is full.
            span.first_at_ms = ring.front().at_ms;
            span.last_at_ms = ring.back().at_ms;
        }
        out.push_back(std::move(span));
    }
    return out;
}

void LogBuffer::remove(std::string_view source) {
    std::lock_guard lock(mutex_);
    // Erasing goes through an iterator because std::map cannot erase by a string_view key before
    // C++23.
    if (auto found = lines_.find(source); found != lines_.end()) lines_.erase(found);
}

namespace {

// Works on the text alone: the disk is not touched and symbolic links are not resolved. Trailing
// slashes are cut because lexically_normal keeps one, while the size check preserves the root "/".
std::string normal_path(const std::string& path) {
    auto normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

bool same_path(const std::string& a, const std::string& b) { return a == b || normal_path(a) == normal_path(b); }

bool same_optional_path(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Both are present or both absent at this point, so an empty a means that the two are equal.
    return !a || same_path(*a, *b);
}

bool same_ready(const ReadyCheck& a, const ReadyCheck& b) {
    // Comparing the kinds first is what lets std::get below read b without throwing.
    if (a.index() != b.index()) return false;
    if (auto* fa = std::get_if<ReadyFile>(&a)) return same_path(fa->path, std::get<ReadyFile>(b).path);
    if (auto* ta = std::get_if<ReadyTcp>(&a)) return ta->address == std::get<ReadyTcp>(b).address;
    if (auto* ha = std::get_if<ReadyHttp>(&a)) {
        const auto& hb = std::get<ReadyHttp>(b);
        return ha->path == hb.path && ha->expect == hb.expect && ha->address == hb.address;
    }
    // Any other kind of check is equal by its kind alone.
    return true;
}

bool same_stop(const std::optional<StopCommand>& a, const std::optional<StopCommand>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return same_path(a->program, b->program) && a->args == b->args && a->timeout == b->timeout &&
           a->child_image == b->child_image;
}

} // namespace

// Paths match by their normal form, so "/a/./b" equals "/a/b". Arguments and environment must
// match in order as well as in content. A field added to ProcessLaunch has to be added here too,
// or a change to it goes unnoticed.
bool same_launch(const ProcessLaunch& a, const ProcessLaunch& b) {
    return a.restart_on_exit == b.restart_on_exit && a.clean_exit_ends_run == b.clean_exit_ends_run &&
           a.name == b.name && same_path(a.program, b.program) && a.args == b.args && a.env == b.env &&
           same_optional_path(a.cwd, b.cwd) && same_ready(a.ready, b.ready) && a.ready_timeout == b.ready_timeout &&
           a.quiet == b.quiet && same_stop(a.stop, b.stop);
}

Supervisor::Supervisor(asio::any_io_executor executor, std::shared_ptr<LogBuffer> logs, SupervisorTimes times)
    : executor_(std::move(executor)), logs_(std::move(logs)), times_(std::move(times)) {}

void Supervisor::append_log_line(std::string_view key, LogStream stream, std::string_view text) {
    logs_->append(key, stream, text);
}

void Supervisor::set_process_status(const std::string& key, const ProcessStatus& status) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = processes_.find(key); it != processes_.end()) it->second.status = status;
    }
    // The event goes out after the mutex is released, and also for a key that has no entry.
    status_tx_.send({key, status});
}

bool Supervisor::mark_running(const std::string& key, std::uint64_t run) {
    {
        std::lock_guard lock(mutex_);
        auto it = processes_.find(key);
        // The run number guards against a late result: if a check for run 3 ends after run 4 was
        // inserted, it must not mark run 4 as running. A run that has already left the starting
        // state is not moved back either.
        if (it == processes_.end() || it->second.run != run || it->second.status.kind != ProcessStatus::Kind::starting)
            return false;
        it->second.status = ProcessStatus::running();
    }
    status_tx_.send({key, ProcessStatus::running()});
    return true;
}

// The key is taken by value so that the coroutine owns it while it waits. The caller holds the
// lock for as long as it keeps the returned guard.
asio::awaitable<KeyedLock::Guard> Supervisor::process_lock(std::string key) {
    co_return co_await locks_.lock(std::move(key));
}

ProcessStatus Supervisor::process_status(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(key);
    // An unknown key and a stopped process look the same to the caller.
    return it == processes_.end() ? ProcessStatus::stopped() : it->second.status;
}

std::optional<std::uint64_t> Supervisor::process_started_ms(std::string_view key) const {
    std::chrono::steady_clock::time_point started;
    {
        std::lock_guard lock(mutex_);
        auto it = processes_.find(key);
        if (it == processes_.end()) return std::nullopt;
        auto kind = it->second.status.kind;
        if (kind != ProcessStatus::Kind::starting && kind != ProcessStatus::Kind::running) return std::nullopt;
        started = it->second.started;
    }
    // The start is stored on the steady clock, so it is converted by subtracting its age from the
    // present wall time: an age of 5000 ms at 100000 gives 95000. Setting the wall clock therefore
    // shifts the result.
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(times_.now() - started).count();
    auto start = now_ms() - std::max<std::int64_t>(elapsed, 0);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(start, 0));
}

std::optional<LastRun> Supervisor::process_last_run(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(key);
    if (it == processes_.end()) return std::nullopt;
    return it->second.last_run;
}

std::vector<std::pair<std::string, ProcessStatus>> Supervisor::process_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, ProcessStatus>> out;
    for (const auto& [key, entry] : processes_) out.emplace_back(key, entry.status); // std::map: by key
    return out;
}

bool Supervisor::service_is_running(std::string_view name) const {
    // A service that is still starting or waiting to restart does not count as running.
    return process_status("service:" + std::string(name)).kind == ProcessStatus::Kind::running;
}

void Supervisor::set_restart_on_exit(std::string_view key, bool value) {
    // This changes the stored launch, and same_launch compares the flag, so a launch with the old
    // value no longer matches.
    update(key, [value](ProcessEntry& e) { e.launch.restart_on_exit = value; });
}

std::optional<ProcessEntry> Supervisor::entry(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = processes_.find(key);
    if (it == processes_.end()) return std::nullopt;
    // The caller gets a copy and can read it without the lock, but later changes do not reach it.
    return it->second;
}

std::vector<Supervisor::LiveProcess> Supervisor::list_processes() const {
    // The time is read before waiting for the mutex, so a run inserted meanwhile can have a later
    // start. The lower bound of zero below covers that.
    auto now = times_.now();
    std::lock_guard lock(mutex_);
    std::vector<LiveProcess> out;
    for (const auto& [key, entry] : processes_) {
        auto kind = entry.status.kind;
        if (kind != ProcessStatus::Kind::starting && kind != ProcessStatus::Kind::running &&
            kind != ProcessStatus::Kind::restarting)
            continue;
        out.push_back({key, entry.status, entry.pid, std::max(now - entry.started, std::chrono::steady_clock::duration{})});
    }
    return out;
}

std::optional<std::uint64_t> Supervisor::insert_run(ProcessLaunch launch, std::optional<std::uint32_t> pid,
                                                   std::uint32_t crash_streak) {
    std::lock_guard lock(mutex_);
    // Checked under the same mutex that close takes, so no run can be added once close has
    // returned.
    if (closed_) return std::nullopt;
    ProcessEntry next;
    auto it = processes_.find(launch.name);
    if (it != processes_.end()) {
        // The new entry replaces the old one completely. The last result is carried over so it
        // stays visible during the new run, and the run number goes up so that mark_running can
        // tell the two apart.
        next.last_run = it->second.last_run;
        next.run = it->second.run + 1;
    }
    next.status = ProcessStatus::starting();
    next.pid = pid;
    next.started = times_.now();
    next.crash_streak = crash_streak;
    // The key is copied before the launch is moved away, and the run number below before the entry
    // is.
    auto key = launch.name;
    next.launch = std::move(launch);
    auto run = next.run;
    processes_[key] = std::move(next);
    return run;
}

void Supervisor::close() {
    std::lock_guard lock(mutex_);
    // Existing entries stay and can still be read or updated; only new runs are refused.
    closed_ = true;
}

bool Supervisor::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::uint64_t restart_delay_s(std::uint32_t streak) {
    // The delay doubles with each failure: streaks 0 and 1 give 1 s, then 2, 4, 8 and 16 s. From
    // streak 6 on, the exponent stops at 5 and the resulting 32 is cut to 30 s. Limiting the
    // exponent also keeps the shift in range for any streak.
    std::uint32_t e = std::min<std::uint32_t>(streak == 0 ? 0 : streak - 1, 5);
    return std::min<std::uint64_t>(std::uint64_t{1} << e, 30);
}

// running_item splits this key at its colons, so a site name with a colon would be cut short
// there, while an id may contain one.
std::string process_key(std::string_view site, std::string_view id) { return fmt::format("proc:{}:{}", site, id); }

std::vector<ProcessView> site_process_views(const Supervisor& supervisor, std::string_view site,
                                            const std::vector<ProcessDef>& processes,
                                            const std::map<std::string, SettingSource>* sources) {
    std::vector<ProcessView> out;
    for (const auto& def : processes) {
        ProcessView view;
        auto key = process_key(site, def.id);
        // Status, last run and start time are read in separate calls, each taking the lock, so a
        // change in between can show in one and not in another.
        auto status = supervisor.process_status(key);
        switch (status.kind) {
        case ProcessStatus::Kind::starting: view.state = ProcessState::starting; break;
        case ProcessStatus::Kind::running: view.state = ProcessState::running; break;
        case ProcessStatus::Kind::restarting:
            // ProcessView is given no separate restarting state; the detail text tells it apart
            // from a first start.
            view.state = ProcessState::starting;
            view.detail = fmt::format("Exited, restarting in {} s: {}", status.delay_s, status.message);
            break;
        case ProcessStatus::Kind::failed:
            view.state = ProcessState::failed;
            view.detail = status.message;
            break;
        case ProcessStatus::Kind::exited:
            view.state = ProcessState::stopped;
            // A clean end is expected of a run-once process, so only the others get an
            // explanation.
            if (!def.once) view.detail = "Stopped: exited with status 0";
            break;
        case ProcessStatus::Kind::stopped: view.state = ProcessState::stopped; break;
        }
        view.id = def.id;
        view.name = def.name;
        view.command = def.command;
        // Once wins over both flags: a run-once process is shown neither as kept running nor as
        // started on a visit, whatever its definition says.
        view.keep_running = def.keep_running && !def.once;
        view.once = def.once;
        view.start_on_visit = def.start_on_visit && !def.once;
        view.last_run = supervisor.process_last_run(key);
        view.started_ms = supervisor.process_started_ms(key);
        view.log_source = key;
        // The origin is wyvel unless the optional map names another one for this id. A null map
        // leaves every view at this value.
        view.from = SettingSource::wyvel;
        if (sources) {
            if (auto it = sources->find(def.id); it != sources->end()) view.from = it->second;
        }
        out.push_back(std::move(view));
    }
    return out;
}

} // namespace wyvel::supervisor
