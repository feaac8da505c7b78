/*
 * Runs one child process to its end on the calling thread and collects both of its output pipes in
 * memory. The public runners fill in a Plan and leave the work to run. Its main loop writes
 * pending input, checks the output cap, tries to reap the child, checks the deadline and the
 * cancel request, then sleeps in poll until a descriptor is ready or the poll interval has passed.
 * Once the child is reaped, a second loop with its own time limit drains what the pipes still
 * hold. Each Stream keeps one pipe's bytes, limits and watcher state.
 */
#include "core/running/command.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace wyvel::running {
namespace {

using Clock = std::chrono::steady_clock;

// How long the output is drained after the child ended, when a descendant still holds a pipe.
constexpr auto drain_limit = std::chrono::seconds(2);

// Sets `len` to the byte length of the last character when that is white space and leaves it alone
// otherwise.
bool is_trailing_space(std::string_view s, std::size_t& len) {
    static constexpr std::string_view wide[] = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
    if (s.empty()) return false;
    char c = s.back();
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        len = 1;
        return true;
    }
    for (auto w : wide) {
        // Compares the whole encoded character: "à" (C3 A0) ends in the same byte as U+00A0 (C2
        // A0) and is kept.
        if (s.ends_with(w)) {
            len = w.size();
            return true;
        }
    }
    return false;
}

std::string trim_end(std::string text) {
    std::size_t len = 0;
    while (is_trailing_space(text, len)) text.resize(text.size() - len);
    return text;
}

// One stream of the child, read without blocking.
struct Stream {
    platform::UniqueFd fd;
    std::string bytes;
    bool open = true;
    // Limits: `cap` keeps the first bytes (plain runner), `keep` the last (cancellable runner).
    std::optional<std::size_t> cap;
    std::optional<std::size_t> keep;
    bool over_cap = false;
    // Line watcher, standard error of the cancellable runner only.
    std::function<bool(std::string_view)>* watcher = nullptr;
    bool watching = false;
    bool seen = false;
    // The unfinished line, as raw bytes carried from one chunk to the next, so a character split
    // between two reads is decoded whole.
    std::string line;

    void take(const char* data, std::size_t n) {
        if (cap) {
            // With a cap of 10 and 8 bytes held, room is 2: a chunk of 2 fits, one of 3 stores 2
            // and sets over_cap.
            std::size_t room = *cap >= bytes.size() ? *cap - bytes.size() : 0;
            if (n > room) over_cap = true;
            bytes.append(data, std::min(n, room));
        } else {
            bytes.append(data, n);
            if (keep && bytes.size() > *keep) bytes.erase(0, bytes.size() - *keep);
        }
        if (!watching) return;
        // A watcher that answered true still sees the rest of this chunk's lines.
        bool was_seen = seen;
        if (was_seen) return;
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                if ((*watcher)(trim_end(utf8_lossy(line)))) seen = true;
                line.clear();
            } else if (!keep || line.size() < *keep) {
                // Bytes of a line past `keep` are dropped, so output without a newline can't grow
                // it without bound; the watcher gets the line's start.
                line.push_back(data[i]);
            }
        }
        if (seen) watching = false;
    }

    // Hands over a last line that had no newline, and ends the watching so a second call can't
    // report it again.
    void finish() {
        open = false;
        if (watching && !line.empty() && (*watcher)(trim_end(utf8_lossy(line)))) seen = true;
        watching = false;
        line.clear();
    }

    // Reads what is there now; false at the end of the stream or on an error.
    void read_ready() {
        char buf[8192];
        while (open) {
            ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n > 0) {
                take(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            finish();
        }
    }
};

// `watcher` and `input` are borrowed and must outlive the run; the runners point them at their own
// parameters, which last until run returns.
struct Plan {
    std::chrono::milliseconds limit;
    std::chrono::milliseconds poll_every;
    std::optional<std::size_t> max_output;
    std::optional<std::size_t> keep;
    std::function<bool(std::string_view)>* watcher = nullptr;
    std::stop_token cancel;
    const std::string* input = nullptr;  // written to standard input, which is then closed
    bool head_only = false;              // output past the cap ends the child without failing
};

std::uint32_t status_of(const platform::ChildExit& exit) {
    return exit.code ? *exit.code : 128u + static_cast<std::uint32_t>(exit.signal);
}

// Call it before the child is reaped, while its pid can't have gone to another process. Waits in
// up to 500 steps of 10 ms, about 5 s, then returns without reporting that the child is still
// there.
void end_child(const platform::SpawnedChild& child) {
    platform::kill_process_tree(child.pid);
    for (int i = 0; i < 500; ++i) {
        auto r = platform::try_reap(child.pidfd.get());
        if (!r || *r) return;
        pollfd p{child.pidfd.get(), POLLIN, 0};
        ::poll(&p, 1, 10);
    }
}

// A child that closed its input gets EPIPE, never a SIGPIPE that would end a program which doesn't
// ignore the signal: it is blocked for the write and a pending one taken back.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const auto n = ::write(fd, data, size);
    const int saved = errno;
    // Takes the signal back unless the caller had already blocked SIGPIPE; then a pending one may
    // be the caller's own.
    if (n < 0 && saved == EPIPE && !sigismember(&before, SIGPIPE)) {
        const timespec none{};
        ::sigtimedwait(&pipe_signal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
    return n;
}

CommandOutput head_of(Stream& out, Stream& err) {
    CommandOutput head;
    head.stdout_bytes = std::move(out.bytes);
    head.stderr_bytes = std::move(err.bytes);
    head.stdout_cut = true;
    return head;
}

Result<CommandOutput> run(platform::SpawnRequest command, const Plan& plan) {
    if (plan.input) command.pipe_stdin = true;
    auto spawned = platform::spawn_child(command);
    if (!spawned) return fail(spawned.error());
    auto& child = *spawned;
    Stream out;
    Stream err;
    out.fd = std::move(child.out);
    err.fd = std::move(child.err);
    // read_ready reads until EAGAIN, so a blocking descriptor would hang the loop and its
    // deadline.
    for (Stream* s : {&out, &err}) ::fcntl(s->fd.get(), F_SETFL, ::fcntl(s->fd.get(), F_GETFL) | O_NONBLOCK);
    out.cap = plan.max_output ? std::optional<std::size_t>(*plan.max_output) : std::nullopt;
    err.cap = out.cap;
    out.keep = err.keep = plan.keep;
    if (plan.watcher) {
        err.watcher = plan.watcher;
        err.watching = true;
    }

    std::size_t written = 0;
    if (plan.input) ::fcntl(child.in.get(), F_SETFL, ::fcntl(child.in.get(), F_GETFL) | O_NONBLOCK);
    // Success with `child.in` still set means the pipe is full for now. Once the whole input is
    // written, closing it lets the child see the end; an empty input is closed at once.
    auto write_input = [&]() -> Status {
        while (child.in && written < plan.input->size()) {
            const auto n = write_without_sigpipe(child.in.get(), plan.input->data() + written, plan.input->size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                return {};
            } else {
                // Taken before the reset, since closing the descriptor can change errno.
                const auto code = n == 0 ? std::make_error_code(std::errc::io_error) : std::error_code(errno, std::system_category());
                child.in.reset();
                return fail(Error("couldn't write its input: " + code.message(), input_code));
            }
        }
        child.in.reset();
        return {};
    };

    auto deadline = Clock::now() + plan.limit;
    std::optional<platform::ChildExit> ended;
    while (true) {
        if (plan.input && child.in) {
            if (auto sent = write_input(); !sent) {
                end_child(child);
                return fail(std::move(sent.error()));
            }
        }
        if (out.over_cap) {
            end_child(child);
            if (plan.head_only) return head_of(out, err);
            return fail(Error(fmt::format("printed more than {} bytes", plan.max_output.value_or(0)), too_large_code));
        }
        // Standard error past the cap is dropped, but still drained so the child never blocks.
        if (err.over_cap) err.bytes.resize(std::min(err.bytes.size(), *err.cap));
        // Reaping comes ahead of the deadline and cancel checks, so a child that has ended counts
        // as finished even when its time is just up.
        if (!ended) {
            auto reaped = platform::try_reap(child.pidfd.get());
            if (!reaped) return fail(reaped.error());
            if (*reaped) ended = **reaped;
        }
        if (ended) break;
        auto now = Clock::now();
        if (now >= deadline) {
            end_child(child);
            return fail(Error(fmt::format("didn't finish within {} s", seconds_text(plan.limit)), timed_out_code));
        }
        if (plan.cancel.stop_requested()) {
            end_child(child);
            return fail(Error("was canceled", canceled_code));
        }
        auto wait = std::min<Clock::duration>(deadline - now, plan.poll_every);
        // poll skips a negative descriptor. Without the -1 a pipe at its end would stay ready and
        // turn the loop into a busy one.
        pollfd fds[4] = {{child.pidfd.get(), POLLIN, 0}, {out.open ? out.fd.get() : -1, POLLIN, 0},
                         {err.open ? err.fd.get() : -1, POLLIN, 0}, {child.in ? child.in.get() : -1, POLLOUT, 0}};
        // Rounded up, because 0.4 ms cut to 0 would make poll return at once until the deadline.
        int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        if (::poll(fds, 4, ms) > 0) {
            // Tests for any event, not POLLIN alone, because a closed pipe can report just
            // POLLHUP.
            if (fds[1].revents) out.read_ready();
            if (fds[2].revents) err.read_ready();
        }
    }
    // The child has ended; a descendant may still hold a pipe open, so the drain is bounded.
    auto drain_end = Clock::now() + drain_limit;
    // Neither the deadline nor a cancel request is looked at here, so a call can outlast its limit
    // by about the drain limit.
    while ((out.open || err.open) && Clock::now() < drain_end && !out.over_cap) {
        pollfd fds[2] = {{out.open ? out.fd.get() : -1, POLLIN, 0}, {err.open ? err.fd.get() : -1, POLLIN, 0}};
        ::poll(fds, 2, 50);
        if (fds[0].revents) out.read_ready();
        if (fds[1].revents) err.read_ready();
    }
    if (out.over_cap && plan.head_only) return head_of(out, err);
    if (out.over_cap)
        return fail(Error(fmt::format("printed more than {} bytes", plan.max_output.value_or(0)), too_large_code));
    // A pipe still held by a descendant never reached its end, so its unfinished last line goes to
    // the watcher here.
    if (err.watching) err.finish();
    if (err.over_cap) err.bytes.resize(std::min(err.bytes.size(), *err.cap));
    return CommandOutput{status_of(*ended), std::move(out.bytes), std::move(err.bytes), err.seen};
}

} // namespace

std::string seconds_text(std::chrono::milliseconds limit) {
    // Divides as a double: 1500 / 1000 in integers would give "1".
    return fmt::format("{}", static_cast<double>(limit.count()) / 1000.0);
}

Result<CommandOutput> run_command_with_timeout(platform::SpawnRequest command, std::chrono::milliseconds limit,
                                               std::optional<std::size_t> max_output) {
    return run(std::move(command), Plan{limit, std::chrono::milliseconds(20), max_output, std::nullopt, nullptr, {}});
}

Result<CommandOutput> run_command_keeping_head(platform::SpawnRequest command, std::chrono::milliseconds limit,
                                               std::size_t max_output) {
    Plan plan{limit, std::chrono::milliseconds(20), max_output, std::nullopt, nullptr, {}};
    plan.head_only = true;
    return run(std::move(command), plan);
}

Result<CommandOutput> run_command_with_input(platform::SpawnRequest command, std::string input,
                                             std::chrono::milliseconds limit, std::size_t max_output) {
    Plan plan{limit, std::chrono::milliseconds(20), max_output, std::nullopt, nullptr, {}};
    plan.input = &input;
    return run(std::move(command), plan);
}

Result<CommandOutput> run_command_with_cancel(platform::SpawnRequest command, std::chrono::milliseconds limit,
                                              std::size_t keep, std::function<bool(std::string_view)> on_stderr_line,
                                              std::stop_token cancel) {
    // An empty function becomes a null watcher, and no lines are gathered. The 50 ms interval
    // bounds how long poll sleeps before a cancel request is noticed.
    auto result = run(std::move(command), Plan{limit, std::chrono::milliseconds(50), std::nullopt, keep,
                                               on_stderr_line ? &on_stderr_line : nullptr, std::move(cancel)});
    return result;
}

} // namespace wyvel::running
