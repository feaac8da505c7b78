// Starting, watching, restarting and stopping supervised processes.

#include "core/supervisor/supervisor.hpp"

#include "core/supervisor/child_records.hpp"

#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/platform/child_process.hpp"
#include "core/ports/proc_net.hpp"
#include "core/running/command.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace wyvel::supervisor {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = ProcessStatus::Kind;

// A line longer than this is logged in pieces rather than held without bound.
constexpr std::size_t max_line_bytes = 64 * 1024;
// How many of the newest log lines a failure message is made from. The supervisor's own lines use
// up places among them but aren't quoted.
constexpr std::size_t failure_lines = 12;
constexpr std::size_t quoted_lines = 4;

constexpr const char* stopping_text = "Quenlo is stopping";

// Suspends the coroutine without blocking its thread. A cancelled wait throws, which also unwinds
// the coroutines awaiting it.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// secret_args holds positions in args, not texts. The mask has a fixed length, so the log doesn't
// show how long the hidden value is.
std::string starting_line(const ProcessLaunch& launch) {
    std::string line = "Starting " + launch.program + " ";
    for (std::size_t i = 0; i < launch.args.size(); ++i) {
        if (i) line += ' ';
        bool secret = std::find(launch.secret_args.begin(), launch.secret_args.end(), i) != launch.secret_args.end();
        line += secret ? "********" : launch.args[i];
    }
    return line;
}

// An empty text in quiet is found in every line and would silence the whole process.
bool is_quiet(std::string_view line, const std::vector<std::string>& quiet) {
    return std::any_of(quiet.begin(), quiet.end(), [&](const std::string& q) { return line.find(q) != std::string_view::npos; });
}

// The carriage return goes first, so that a line ending in "\r\n" is logged like one ending in
// "\n". The quiet texts are compared with the child's raw bytes, before invalid UTF-8 is replaced.
void log_line(LogBuffer& logs, const std::string& key, LogStream stream, const std::vector<std::string>& quiet,
              std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (is_quiet(raw, quiet)) return;
    logs.append(key, stream, utf8_lossy(raw));
}

// Moves one output stream of a child into the key's log, line by line. It drains the pipe to its
// end whatever the bytes are, so the child never blocks on a full pipe.
asio::awaitable<void> read_output_lines(int fd, LogStream stream, std::string key, std::vector<std::string> quiet,
                                        std::shared_ptr<LogBuffer> logs, std::shared_ptr<std::atomic<int>> running) {
    // Lowers the count on every way out of the body, exceptions included. handle_process_exit
    // waits for it to reach 0 before it quotes the last lines.
    struct Done {
        std::shared_ptr<std::atomic<int>> running;
        ~Done() { running->fetch_sub(1); }
    } done{running};
    // Owns the descriptor from here on and closes it when the coroutine ends.
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd);
    std::string pending;
    char buf[8192];
    while (true) {
        boost::system::error_code ec;
        std::size_t n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || n == 0) break;
        pending.append(buf, n);
        // Moves past each newline and erases the used part once at the end: "a\nb\nc" logs a and b
        // and leaves c in pending for the next read to complete.
        std::size_t start = 0;
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
            log_line(*logs, key, stream, quiet, std::string_view(pending).substr(start, nl - start));
            start = nl + 1;
        }
        pending.erase(0, start);
        if (pending.size() > max_line_bytes) {
            // At most 65,536 bytes were pending before this read, which adds up to 8,192, so a
            // piece is at most 73,728 bytes long.
            log_line(*logs, key, stream, quiet, pending);
            pending.clear();
        }
    }
    // Output that ends without a newline still counts as a line; it is often the one that tells
    // why a program died.
    if (!pending.empty()) log_line(*logs, key, stream, quiet, pending);
}

using platform::missing_library_hint;

// The last output lines, and a hint when the loader could not find a library the program needs
// (exit 127 with the loader's message; 0xC0000135 is the same end on the other platform).
std::string failure_message(Supervisor& sup, const std::string& key, const std::string& exit_text,
                            std::optional<std::uint32_t> code) {
    std::vector<std::string> kept;
    for (auto& line : sup.logs().recent(key, failure_lines)) {
        if (line.stream != LogStream::system) kept.push_back(std::move(line.text));
    }
    std::string tail;
    // Skips to the last quoted_lines entries: with 9 kept, it starts at index 5 and quotes 5 to 8.
    auto first = kept.size() > quoted_lines ? kept.size() - quoted_lines : 0;
    for (std::size_t i = first; i < kept.size(); ++i) {
        if (i > first) tail += '\n';
        tail += kept[i];
    }
    // Searches all the kept lines, since the loader's message can stand above the few that are
    // quoted.
    bool loader_failed = std::any_of(kept.begin(), kept.end(), [](const std::string& l) {
        return l.find("error while loading shared libraries") != std::string::npos;
    });
    // Exit code 127 alone proves nothing, because a shell also uses it for a command it can't
    // find.
    bool library_missing = code && (*code == 0xC0000135u || (*code == 127 && loader_failed));
    if (!tail.empty() && library_missing) return tail + "\n" + std::string(missing_library_hint);
    if (!tail.empty()) return tail;
    if (library_missing) return std::string(missing_library_hint);
    return "Exited (" + exit_text + ")";
}

asio::awaitable<void> handle_process_exit(platform::SpawnedChild child, std::shared_ptr<std::atomic<int>> readers,
                                          std::string key, std::shared_ptr<Supervisor> sup);

// Ending a tree can take as long as grace, so it runs through run_blocking and not on the
// coroutine's thread. No failure is reported to the caller.
asio::awaitable<void> force_end(platform::Pid pid, std::chrono::milliseconds grace) {
    auto work = [pid, grace] { platform::kill_process_tree(pid, grace); };
    co_await run_blocking(std::move(work));
}

// Puts the work into the supervisor's own group of tasks, which is what shut_down_supervisor stops
// and waits for.
void spawn_background(const std::shared_ptr<Supervisor>& sup, asio::awaitable<void> work) {
    sup->tasks().spawn(sup->executor(), std::move(work));
}

// Sleeps without the key's lock, so that a stop or a new start can go ahead meanwhile. The plan
// holds for one run number only: if the entry has moved on to another run, is being stopped or is
// gone, the restart is dropped.
asio::awaitable<void> restart_later(std::shared_ptr<Supervisor> sup, std::string key, ProcessLaunch launch,
                                    std::uint64_t run, std::uint64_t delay_s, std::uint32_t streak) {
    sup->append_log_line(key, LogStream::system, fmt::format("Restarting in {} s", delay_s));
    co_await sleep_for(sup->times().restart_unit * static_cast<std::int64_t>(delay_s));
    auto still_planned = [&] {
        auto e = sup->entry(key);
        return e && !e->stopping && e->run == run && !sup->closed();
    };
    if (!still_planned()) co_return;
    auto guard = co_await sup->process_lock(key);
    // A stop that finished while this waited for the lock must not be undone.
    if (!still_planned()) co_return;
    // Hands the streak on, so that the next crash counts up from it instead of from 0.
    co_await start_process(std::move(launch), sup, streak);
}

// One of these follows each registered run to its end. It ends the rest of the group, waits for
// the output, works out the result and writes it to the entry. Clearing the entry's pid comes
// after that, as the sign others wait for, and reaping the child last.
asio::awaitable<void> handle_process_exit(platform::SpawnedChild child, std::shared_ptr<std::atomic<int>> readers,
                                          std::string key, std::shared_ptr<Supervisor> sup) {
    const auto& times = sup->times();
    // Reaped only once the entry no longer names the pid: until then a stop may still signal it
    // and its group, and a zombie's pid cannot be handed to another process.
    auto result = co_await platform::wait_child(child.pidfd.get(), false);
    // What it forked lives on in its group (a PHP master's worker keeps the master's port and
    // serves outside the supervisor): the group ends with its leader, whose zombie keeps the
    // group id from being reused until then.
    co_await force_end(child.pid, std::chrono::milliseconds(0));
    // Comes after the group has been ended, so that a daemon killed before this point leaves a
    // record by which the next one can find the rest.
    if (const auto& records = sup->child_records()) forget_child(*records, child.pid);
    // The last output may still be on its way, and failure_message needs it. The limit is there
    // because a process that still holds the pipe open would keep a reader from ending.
    auto reader_deadline = Clock::now() + times.reader_wait;
    while (readers->load() > 0 && Clock::now() < reader_deadline) co_await sleep_for(std::chrono::milliseconds(10));

    // Stays true if the entry is gone, so a removed process counts as stopped and not as crashed.
    bool stopping = true;
    sup->update(key, [&](ProcessEntry& e) { stopping = e.stopping; });

    // Stays empty when the wait itself failed; unless a stop was asked for, such a run counts as
    // failed.
    std::optional<std::uint32_t> code;
    std::string exit_text;
    if (result) {
        code = result->code;
        exit_text = platform::exit_text(*result);
    } else {
        exit_text = result.error().message();
    }
    sup->append_log_line(key, LogStream::system, "Exited (" + exit_text + ")");

    bool present = false;
    ProcessLaunch launch;
    Clock::time_point started{};
    std::uint64_t run = 0;
    std::uint32_t streak = 0;
    sup->update(key, [&](ProcessEntry& e) {
        present = true;
        launch = e.launch;
        started = e.started;
        run = e.run;
        streak = e.crash_streak;
    });
    auto ran = present ? times.now() - started : Clock::duration{};
    auto ran_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(ran).count(), 0));

    ProcessStatus status;
    LastRun last;
    // A requested stop outweighs the exit code. Otherwise code 0 is a finished run only if the
    // launch allows it and doesn't ask for restarts. For the other launches the status becomes
    // failed even with code 0, while the outcome in last_run still says done.
    if (stopping || !present) {
        status = ProcessStatus::stopped();
        last.outcome = Outcome::stopped;
    } else if (code && *code == 0 && launch.clean_exit_ends_run && !launch.restart_on_exit) {
        status = ProcessStatus::exited();
        last.outcome = Outcome::done;
    } else {
        last.message = failure_message(*sup, key, exit_text, code);
        status = ProcessStatus::failed(last.message);
        last.outcome = code && *code == 0 ? Outcome::done : Outcome::failed;
    }
    if (code) last.code = static_cast<std::int32_t>(*code);
    last.ended_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0));
    last.took_ms = ran_ms;
    // Stored before the status changes, because start_process looks for last_run as soon as it
    // sees the run failed.
    sup->update(key, [&](ProcessEntry& e) { e.last_run = last; });

    bool restart = false;
    std::uint32_t new_streak = 0;
    std::uint64_t delay_s = 0;
    if (status.kind == Kind::failed && present && launch.restart_on_exit) {
        // A streak of 2 becomes 3 after a short run and 0 after one longer than long_run, so
        // crashes far apart don't add up to the limit.
        bool long_run = ran > times.long_run;
        new_streak = long_run ? 0 : streak + 1;
        delay_s = restart_delay_s(new_streak);
        // Reached on the crash that makes the streak equal to the limit: with a limit of 5, the
        // fifth short run in a row is the last.
        if (new_streak >= times.crash_limit) {
            sup->update(key, [](ProcessEntry& e) { e.gave_up = true; });
            sup->append_log_line(key, LogStream::system,
                                 fmt::format("Crashed {} times in a row; not restarting it", new_streak));
            status = ProcessStatus::failed(fmt::format(
                "Crashed {} times in a row, so Quenlo stopped restarting it. Start it again once it's fixed.\n{}",
                new_streak, last.message));
        } else {
            status = ProcessStatus::restarting(last.message, delay_s);
            restart = true;
        }
    }
    // The status goes in before the pid is cleared, since wait_for_process_exit takes a missing
    // pid to mean that the result is there. In the other order a waiter could set its own status
    // and have it overwritten here.
    sup->set_process_status(key, status);
    sup->update(key, [](ProcessEntry& e) { e.pid.reset(); });
    (void)platform::try_reap(child.pidfd.get());
    // A task of its own, so that this watcher ends and lets go of the old child instead of keeping
    // it through the delay.
    if (restart) spawn_background(sup, restart_later(sup, key, std::move(launch), run, delay_s, new_streak));
}

// Process ids and their program names, for finding children left behind after a forced end.
std::vector<std::pair<platform::Pid, std::string>> children_named(platform::Pid pid, const std::string& image) {
    std::vector<std::pair<platform::Pid, std::string>> out;
    for (auto p : platform::process_descendants(pid)) {
        std::ifstream in("/proc/" + std::to_string(p) + "/comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == image) out.emplace_back(p, comm);
    }
    return out;
}

// Ends the process of `key` whose id is `pid`: the stop command first when there is one, then
// the whole tree; then children left behind and the port. Never fails.
asio::awaitable<void> end_process(std::shared_ptr<Supervisor> sup, std::string key, std::uint32_t pid,
                                  std::optional<StopCommand> stop, ReadyCheck ready) {
    const auto& times = sup->times();
    // Without a stop command the signals go out at once. What is then polled for is the entry's
    // pid, which handle_process_exit clears; if it is still there after kill_checks looks, the
    // tree is killed again with no grace.
    if (!stop) {
        co_await force_end(pid, times.term_grace);
        for (int i = 0; i < times.kill_checks; ++i) {
            if (co_await wait_for_process_exit(sup, key, std::chrono::milliseconds(0))) co_return;
            co_await sleep_for(times.exit_poll);
        }
        co_await force_end(pid, std::chrono::milliseconds(0));
        co_return;
    }
    platform::SpawnRequest request{stop->program, stop->args, {}, std::nullopt};
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(stop->timeout);
    auto work = [request, limit] { return running::run_command_with_timeout(request, limit); };
    auto ran = co_await run_blocking(std::move(work));
    // Exit code 0 only says that the stop was accepted, so the process gets stop_grace to leave.
    // If it does, nothing further is done; if not, it is ended by force below, as after a failed
    // command.
    if (ran && ran->status == 0) {
        if (co_await wait_for_process_exit(sup, key, times.stop_grace)) co_return;
    } else if (ran) {
        auto text = utf8_lossy(ran->stderr_bytes);
        std::string detail;
        std::size_t start = 0;
        // Picks the first line that isn't blank and trims it for the log: "\n  no such pid \n"
        // becomes ": no such pid". If there is none, detail stays empty.
        while (start <= text.size()) {
            auto end = text.find('\n', start);
            auto line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
            if (!line.empty()) {
                detail = ": " + std::string(line);
                break;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        sup->append_log_line(key, LogStream::system,
                             fmt::format("Its stop command failed ({}){}; ending it", platform::exit_code_text(ran->status), detail));
    } else if (ran.error().code() == running::timed_out_code) {
        // Kept as a float, so that a timeout of 1500 ms reads as 1.5 and not as 1.
        float seconds = std::chrono::duration<float>(stop->timeout).count();
        sup->append_log_line(key, LogStream::system, fmt::format("It didn't stop within {} s; ending it", seconds));
    } else {
        sup->append_log_line(key, LogStream::system,
                             fmt::format("Couldn't run its stop command ({}); ending it", ran.error().message()));
    }

    std::vector<std::pair<platform::Pid, std::string>> left;
    // Has to be listed before the tree is ended, since orphans get another parent and can't be
    // found below pid any more.
    if (stop->child_image) left = children_named(pid, *stop->child_image);
    co_await force_end(pid, times.term_grace);
    co_await wait_for_process_exit(sup, key, times.forced_wait);
    for (const auto& [child, name] : left) {
        if (!platform::process_exists(child)) continue;
        log::info("wyveld", "ending a process left behind", {{"parent", pid}, {"pid", child}, {"name", name}});
        co_await force_end(child, std::chrono::milliseconds(0));
    }
    // Waits until the address stops answering, so that the next start doesn't meet the old
    // listener. A port still in use after port_wait is only logged, because this function has no
    // failure to report.
    if (auto* tcp = std::get_if<ReadyTcp>(&ready)) {
        auto deadline = Clock::now() + times.port_wait;
        while (co_await probe_tcp(tcp->address, times.port_poll)) {
            if (Clock::now() >= deadline) {
                log::warn("wyveld", "its port is still in use after it was ended",
                          {{"process", key}, {"port", tcp->address.port}});
                break;
            }
            co_await sleep_for(times.port_poll);
        }
    }
}

// An answer on the port proves nothing while a process outside the new tree (a worker left by
// an earlier run) holds it. A holder out of sight (a container's port proxy) is given the benefit
// of the doubt.
asio::awaitable<bool> owns_port(std::uint32_t pid, std::uint16_t port) {
    auto work = [pid, port] { return ports::port_holding(port, pid) != ports::PortHolding::other; };
    auto owned = co_await run_blocking(std::move(work));
    // A look that failed counts as not owned, so the start goes on polling instead of being
    // declared ready.
    co_return owned && *owned;
}

// A Unix socket's file is there from its bind, before its listen: until a connection is taken the
// server refuses requests, and more so on a busy machine.
bool unix_socket_listens(const std::string& path) {
    sockaddr_un address{};
    // The path has to be shorter than the field, since a closing zero must fit behind it; the
    // zeroed address supplies that zero.
    if (path.size() >= sizeof address.sun_path) return true;  // can't be asked; its file stands
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // Non-blocking, so that a full backlog makes connect answer at once instead of holding up the
    // thread.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    const int made = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A full backlog still means it listens.
    const bool listens = made == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return listens;
}

// Makes a single attempt, which start_process repeats. A launch that names no file, TCP address or
// page is ready at once. ready is held by reference and has to outlive the awaited call.
asio::awaitable<bool> check_ready(const ReadyCheck& ready, std::uint32_t pid, std::chrono::milliseconds limit) {
    if (auto* file = std::get_if<ReadyFile>(&ready)) {
        std::error_code ec;
        const auto status = std::filesystem::status(file->path, ec);
        if (ec || !std::filesystem::exists(status)) co_return false;
        co_return status.type() != std::filesystem::file_type::socket || unix_socket_listens(file->path);
    }
    if (auto* tcp = std::get_if<ReadyTcp>(&ready)) {
        // Asks who owns the port only after something has answered, since without an answer the
        // owner doesn't matter.
        if (!co_await probe_tcp(tcp->address, limit)) co_return false;
        co_return co_await owns_port(pid, tcp->address.port);
    }
    if (auto* http = std::get_if<ReadyHttp>(&ready)) {
        if (!co_await probe_ready_page(http->address, http->path, http->expect, limit)) co_return false;
        co_return co_await owns_port(pid, http->address.port);
    }
    co_return true;
}

} // namespace

// Spawns the child, enters the run, gives its output and its end to background tasks and then
// polls until it is ready, has ended or has used up its time. restart_later and ensure_under_lock
// hold the key's lock for the whole call, so two starts of theirs for one key can't overlap.
asio::awaitable<Status> start_process(ProcessLaunch launch, std::shared_ptr<Supervisor> sup, std::uint32_t crash_streak) {
    const auto& times = sup->times();
    const std::string key = launch.name;
    // A file left by an earlier run would pass the ready check before the new process has made its
    // own.
    if (auto* file = std::get_if<ReadyFile>(&launch.ready)) {
        std::error_code ec;
        std::filesystem::remove(file->path, ec);
    }
    if (sup->closed()) co_return fail(stopping_text);
    sup->append_log_line(key, LogStream::system, starting_line(launch));
    platform::SpawnRequest request{launch.program, launch.args, launch.env, launch.cwd};
    auto spawned = platform::spawn_child(request);
    if (!spawned) {
        auto text = fmt::format("Couldn't start {}: {}", launch.program, spawned.error().message());
        sup->append_log_line(key, LogStream::system, text);
        co_return fail(text);
    }
    // Copied out, because the child moves into its exit watcher below while the polling still
    // needs the pid.
    auto pid = spawned->pid;
    if (const auto& records = sup->child_records()) record_child(*records, pid);
    auto inserted = sup->insert_run(launch, pid, crash_streak);
    if (!inserted) {
        // Closed since the look above: the shutdown's stop can no longer see this one.
        co_await force_end(pid, std::chrono::milliseconds(0));
        (void)co_await platform::wait_child(spawned->pidfd.get());
        if (const auto& records = sup->child_records()) forget_child(*records, pid);
        co_return fail(stopping_text);
    }
    // Tells this run from others of the same key, so that a late "ready" can't be credited to
    // another one.
    const auto run = *inserted;
    sup->set_process_status(key, ProcessStatus::starting());

    // One for each reader started below. A higher number would make the exit watcher sit out its
    // whole wait, and a lower one could let it quote the output too early.
    auto readers = std::make_shared<std::atomic<int>>(2);
    // Points at the log but shares ownership of the supervisor, so the log can't be destroyed
    // while a reader still writes to it.
    auto logs = std::shared_ptr<LogBuffer>(sup, &sup->logs());
    spawn_background(sup, read_output_lines(spawned->out.release(), LogStream::out, key, launch.quiet, logs, readers));
    spawn_background(sup, read_output_lines(spawned->err.release(), LogStream::err, key, launch.quiet, logs, readers));
    // The watcher takes over the child with its pidfd, so from here on it alone waits for and
    // reaps it. The two output descriptors were already released to the readers.
    spawn_background(sup, handle_process_exit(std::move(*spawned), readers, key, sup));

    auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(launch.ready_timeout);
    auto deadline = Clock::now() + timeout_ms;
    while (true) {
        // The shutdown waits for this key's lock to end what started.
        if (sup->closed()) co_return fail(stopping_text);
        // Looked at before each probe, so that a process that dies early ends the wait at once
        // instead of using up the timeout.
        auto status = sup->process_status(key);
        switch (status.kind) {
        case Kind::failed:
        case Kind::restarting: {
            auto entry = sup->entry(key);
            // A program meant to run once and end did start, even if it failed, so the start
            // succeeds and its result is left in last_run.
            if (launch.clean_exit_ends_run && !launch.restart_on_exit && entry && entry->last_run) co_return Status{};
            co_return fail(status.message);
        }
        case Kind::stopped: co_return fail("Stopped while starting");
        case Kind::exited: co_return Status{};
        case Kind::starting:
        case Kind::running: break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Gives a probe at least 200 ms, even when less is left: with 50 ms to go it gets 200, and
        // the start may run over its timeout by that much.
        auto probe_limit = std::max(left, std::chrono::milliseconds(200));
        if (co_await check_ready(launch.ready, pid, probe_limit)) {
            // Only this run, and only while it still starts: an end seen by the exit watcher
            // meanwhile must not be covered up by "running".
            if (!sup->mark_running(key, run)) continue;
            sup->append_log_line(key, LogStream::system, "Ready");
            co_return Status{};
        }
        // The time is checked after a failed probe, so even a timeout of 0 allows one attempt.
        if (Clock::now() <= deadline) {
            co_await sleep_for(times.ready_poll);
            continue;
        }
        auto message = fmt::format("Didn't become ready within {} s",
                                   std::chrono::duration_cast<std::chrono::seconds>(launch.ready_timeout).count());
        sup->append_log_line(key, LogStream::system, message);
        std::optional<std::uint32_t> live_pid;
        std::optional<StopCommand> stop;
        ReadyCheck ready;
        // stopping has to be set before the process is ended, or the exit watcher would take the
        // end for a crash and plan a restart. The rest is copied out, as the entry can change
        // while end_process waits.
        sup->update(key, [&](ProcessEntry& e) {
            e.stopping = true;
            live_pid = e.pid;
            stop = e.launch.stop;
            ready = e.launch.ready;
        });
        if (live_pid) {
            co_await end_process(sup, key, *live_pid, stop, ready);
        } else {
            sup->set_process_status(key, ProcessStatus::stopped());
        }
        // Comes after end_process, because the exit watcher writes "stopped" during it and would
        // cover up the reason for the failure.
        sup->set_process_status(key, ProcessStatus::failed(message));
        co_return fail(message);
    }
}

// Watches the entry and not the process: its pid goes away only once the exit watcher has stored
// the result. A missing entry counts as ended, and a limit of 0 makes this a single look without a
// sleep.
asio::awaitable<bool> wait_for_process_exit(std::shared_ptr<Supervisor> sup, std::string key,
                                            std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (true) {
        auto entry = sup->entry(key);
        if (!entry || !entry->pid) co_return true;
        if (Clock::now() >= deadline) co_return false;
        co_await sleep_for(sup->times().exit_poll);
    }
}

// Doesn't take the key's lock itself; stop_named_process and ensure_under_lock already hold it
// when they call this.
asio::awaitable<void> stop_process_tree(std::shared_ptr<Supervisor> sup, std::string key) {
    std::optional<std::uint32_t> pid;
    std::optional<StopCommand> stop;
    ReadyCheck ready;
    bool found = sup->update(key, [&](ProcessEntry& e) {
        e.stopping = true;
        pid = e.pid;
        stop = e.launch.stop;
        ready = e.launch.ready;
    });
    if (!found) co_return;
    // Nothing is running, for example while a restart is waiting out its delay. The stopping flag
    // set above is what cancels that restart.
    if (!pid) {
        sup->set_process_status(key, ProcessStatus::stopped());
        co_return;
    }
    co_await end_process(sup, key, *pid, stop, ready);
}

asio::awaitable<void> stop_named_process(std::shared_ptr<Supervisor> sup, std::string key) {
    auto guard = co_await sup->process_lock(key);
    co_await stop_process_tree(sup, key);
}

asio::awaitable<void> stop_all_processes(std::shared_ptr<Supervisor> sup) {
    // Goes one by one, so a slow stop delays those after it and the times add up.
    for (auto& [key, status] : sup->process_names()) co_await stop_named_process(sup, key);
}

asio::awaitable<void> shut_down_supervisor(std::shared_ptr<Supervisor> sup, std::chrono::milliseconds limit) {
    // The order matters. Closing makes starts under way give up and release their locks, which the
    // stops need. The tasks are stopped last, since the exit watchers among them clear the pids
    // the stops wait for.
    sup->close();
    co_await stop_all_processes(sup);
    const bool ended = co_await sup->tasks().stop(limit);
    if (!ended) {
        log::warn("wyveld", "the supervisor's tasks didn't end in time", {{"running", static_cast<std::int64_t>(sup->tasks().running())}});
    }
}

namespace {

asio::awaitable<Status> ensure_under_lock(std::shared_ptr<Supervisor> sup, ProcessLaunch launch) {
    auto guard = co_await sup->process_lock(launch.name);
    auto entry = sup->entry(launch.name);
    bool stop_first = false;
    if (entry) {
        switch (entry->status.kind) {
        // A start keeps the lock until it is through, so with the lock held here this status is
        // left from one that was abandoned. Its process is ended and started afresh.
        case Kind::starting: stop_first = true; break;
        case Kind::running:
            // Running with the same settings needs nothing; with changed ones the old process has
            // to go before the new one starts.
            if (same_launch(entry->launch, launch)) co_return Status{};
            stop_first = true;
            break;
        case Kind::stopped:
        case Kind::restarting:
        case Kind::failed:
        case Kind::exited: break;
        }
    }
    if (stop_first) co_await stop_process_tree(sup, launch.name);
    // A start that was asked for begins with a streak of 0, whatever the crashes before it.
    co_return co_await start_process(std::move(launch), sup, 0);
}

} // namespace

asio::awaitable<Status> ensure_process_running(std::shared_ptr<Supervisor> sup, ProcessLaunch launch) {
    // A caller that goes away (a visitor who gave up waiting) must not cut a start short: the next
    // ensure would find it still starting, take it for abandoned and start it all over again.
    auto executor = co_await asio::this_coro::executor;
    // The empty slot keeps the caller's cancellation from reaching the inner coroutine, which owns
    // its supervisor reference and launch and so can run on alone.
    co_return co_await asio::co_spawn(executor, ensure_under_lock(std::move(sup), std::move(launch)),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

} // namespace wyvel::supervisor
