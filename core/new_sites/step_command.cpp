#include "core/new_sites/step_command.hpp"

#include "core/new_sites/new_site_jobs.hpp"
#include "core/running/command_output.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <deque>
#include <functional>
#include <variant>

namespace wyvel::new_sites {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using engine::EngineError;

// A line longer than this is handed on in pieces, so one endless line can't fill the memory.
constexpr std::size_t max_line_bytes = 64 * 1024;
// What a collected stream keeps.
constexpr std::size_t max_collected_bytes = 1024 * 1024;
// How long a command past its limit has to end before it is killed.
constexpr std::chrono::milliseconds stop_grace{2000};

std::string cause_text(const Error& error) { return error.code() ? error.code().message() : error.message(); }

using LineSink = std::function<void(std::string_view)>;

// Reads one pipe to its end (or first error), a line at a time through an 8 KiB buffer; the line
// end ("\n" or "\r\n") is not part of the line.
asio::awaitable<void> read_lines(int fd, LineSink sink) {
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd);
    std::string pending;
    char buf[8192];
    auto hand_on = [&sink](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        sink(line);
    };
    for (;;) {
        boost::system::error_code ec;
        const auto n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || n == 0) break;
        pending.append(buf, n);
        std::size_t start = 0;
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
            hand_on(std::string_view(pending).substr(start, nl - start));
            start = nl + 1;
        }
        pending.erase(0, start);
        if (pending.size() > max_line_bytes) {
            hand_on(pending);
            pending.clear();
        }
    }
    if (!pending.empty()) hand_on(pending);
}

// Reads a pipe's bytes up to the bound, and drains the rest so the child never blocks.
asio::awaitable<void> collect_bytes(int fd, std::shared_ptr<std::string> into) {
    asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd);
    char buf[8192];
    for (;;) {
        boost::system::error_code ec;
        const auto n = co_await pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || n == 0) break;
        into->append(buf, std::min(n, max_collected_bytes - std::min(max_collected_bytes, into->size())));
    }
}

asio::awaitable<void> sleep_until_limit(std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Pins the child's process group on the job so a dismissal can end it, and ends it at once when
// the job was dismissed before the group was known.
struct GroupRegistration {
    std::shared_ptr<JobControl> control;
    GroupRegistration(std::shared_ptr<JobControl> c, platform::Pid pid) : control(std::move(c)) {
        if (!control) return;
        {
            std::lock_guard hold(control->lock);
            control->group = pid;
        }
        if (control->stopped) platform::kill_process_tree(pid);
    }
    ~GroupRegistration() { clear(); }
    void clear() {
        if (!control) return;
        std::lock_guard hold(control->lock);
        control->group.reset();
    }
};

// The readers to their end, then the exit.
template <class Readers>
asio::awaitable<Result<platform::ChildExit>> read_then_wait(Readers readers, int out, int err, int pidfd) {
    co_await readers(out, err);
    co_return co_await platform::wait_child(pidfd, false);
}

struct Ended {
    platform::ChildExit exit;
    bool timed_out = false;
};

// Starts the command, hands both pipes to the readers made by `readers`, stops the group at the
// limit and waits for the exit.
template <class Readers>
asio::awaitable<engine::EngineResult<Ended>> run_child(NewSiteCommand command, Readers readers) {
    auto spawned = platform::spawn_child(command.command);
    if (!spawned) co_return std::unexpected(EngineError::other(fmt::format("{}: {}", command.label, cause_text(spawned.error()))));
    if (!spawned->out || !spawned->err) {
        platform::kill_process_tree(spawned->pid);
        co_return std::unexpected(EngineError::other("no output"));
    }
    GroupRegistration registration(command.control, spawned->pid);
    // The descriptors pass to the readers' stream objects, which close them.
    const int out = spawned->out.release();
    const int err = spawned->err.release();
    const int pidfd = spawned->pidfd.get();
    auto outcome = co_await (read_then_wait(std::move(readers), out, err, pidfd) || sleep_until_limit(command.limit));
    Ended ended;
    Result<platform::ChildExit> exit = fail("not waited for");
    if (outcome.index() == 0) {
        exit = std::move(std::get<0>(outcome));
    } else {
        ended.timed_out = true;
        const auto pid = spawned->pid;
        auto stop = [pid] { platform::kill_process_tree(pid, stop_grace); };
        co_await run_blocking(std::move(stop));
        exit = co_await platform::wait_child(pidfd, false);
    }
    // The child stays a zombie until its group can no longer be signalled by a dismissal, so the
    // group id can't have been reused by then.
    registration.clear();
    if (exit) (void)platform::try_reap(pidfd);
    if (!exit) co_return std::unexpected(EngineError::other(cause_text(exit.error())));
    ended.exit = *exit;
    co_return ended;
}

std::string too_long_text(const std::string& label, std::chrono::milliseconds limit) {
    return fmt::format("{} failed: it ran longer than {}, so Quenlo stopped it", label, limit_text(limit));
}

} // namespace

std::string limit_text(std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (seconds >= 60 && seconds % 60 == 0) {
        const auto minutes = seconds / 60;
        return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
    }
    return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

asio::awaitable<engine::EngineResult<void>> run_new_site_command(NewSiteCommand command) {
    // Both readers run on this coroutine's strand, so the tail needs no lock.
    auto tail = std::make_shared<std::deque<std::string>>();
    auto sink = [engine = command.engine, name = command.name, tail](std::string_view line) {
        append_new_site_log(*engine, name, line);
        tail->emplace_back(line);
        if (tail->size() > failure_tail_lines) tail->pop_front();
    };
    auto readers = [sink](int out, int err) { return read_lines(out, sink) && read_lines(err, sink); };
    const auto label = command.label;
    const auto limit = command.limit;
    auto ended = co_await run_child(std::move(command), std::move(readers));
    if (!ended) co_return std::unexpected(std::move(ended.error()));
    if (ended->timed_out) co_return std::unexpected(EngineError::other(too_long_text(label, limit)));
    if (ended->exit.code == 0u) co_return engine::EngineResult<void>{};
    std::string lines;
    for (const auto& line : *tail) lines += line + '\n';
    auto said = running::console_error_line(lines);
    if (!said) said = tail->empty() ? std::string() : tail->back();
    co_return std::unexpected(EngineError::other(fmt::format("{} failed: {}", label, *said)));
}

asio::awaitable<engine::EngineResult<CollectedRun>> run_collected_command(NewSiteCommand command) {
    auto out_bytes = std::make_shared<std::string>();
    auto err_bytes = std::make_shared<std::string>();
    auto readers = [out_bytes, err_bytes](int out, int err) {
        return collect_bytes(out, out_bytes) && collect_bytes(err, err_bytes);
    };
    const auto label = command.label;
    const auto limit = command.limit;
    auto ended = co_await run_child(std::move(command), std::move(readers));
    if (!ended) co_return std::unexpected(std::move(ended.error()));
    if (ended->timed_out) co_return std::unexpected(EngineError::other(too_long_text(label, limit)));
    CollectedRun run;
    run.code = ended->exit.code ? *ended->exit.code : 128u + static_cast<std::uint32_t>(ended->exit.signal);
    run.out = std::move(*out_bytes);
    run.err = std::move(*err_bytes);
    co_return run;
}

} // namespace wyvel::new_sites
