#include "cli/link/stdin_lines.hpp"

#include "core/base/async/keyed_lock.hpp"
#include "core/base/notify.hpp"
#include "core/base/utf8.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace wyvel::cli {

struct StdinLines::State {
    int fd;
    KeyedLock turns;
    Notify ready;
    std::mutex mutex;
    std::condition_variable asked;
    std::size_t requests = 0;  // asked for, not yet read
    std::deque<LineOutcome> outcomes;
    bool outstanding = false;  // a line was asked for and nobody has taken it yet
    bool started = false;
    bool closing = false;
    bool finished = false;  // the reader ended after the end of input or an error
};

namespace {

// One byte per read: the only way to take a line from a pipe without taking what follows it.
LineOutcome read_line(int fd) {
    std::string line;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {LineOutcome::Kind::error, std::strerror(errno)};
        }
        if (n == 0) break;
        line.push_back(c);
        if (c == '\n') break;
    }
    if (line.empty()) return {LineOutcome::Kind::end, {}};
    if (!is_utf8(line)) return {LineOutcome::Kind::error, "stream did not contain valid UTF-8"};
    return {LineOutcome::Kind::line, std::move(line)};
}

void reader(std::shared_ptr<StdinLines::State> state) {
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            state->asked.wait(lock, [&] { return state->requests > 0 || state->closing; });
            if (state->closing) return;
            --state->requests;
        }
        LineOutcome outcome = read_line(state->fd);
        const bool last = outcome.kind != LineOutcome::Kind::line;
        {
            std::lock_guard lock(state->mutex);
            state->outcomes.push_back(std::move(outcome));
            state->finished = last;
        }
        state->ready.notify_one();
        if (last) return;
    }
}

} // namespace

StdinLines::StdinLines(int fd) : state_(std::make_shared<State>()) { state_->fd = fd; }

StdinLines::~StdinLines() {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    state_->asked.notify_all();
}

asio::awaitable<LineOutcome> StdinLines::next_line() {
    auto state = state_;
    auto turn = co_await state->turns.lock("stdin");
    {
        std::lock_guard lock(state->mutex);
        if (state->finished && state->outcomes.empty()) co_return LineOutcome{};
        // A prompt abandoned while it waited left its request behind: its line answers this one,
        // so nothing is read twice or ahead.
        if (!state->outstanding) {
            state->outstanding = true;
            ++state->requests;
            if (!state->started) {
                state->started = true;
                try {
                    std::thread(reader, state).detach();
                } catch (const std::system_error&) {
                    // Nothing can answer a prompt then: the client stops with this fatal error.
                    throw std::runtime_error("failed to spawn thread");
                }
            }
            state->asked.notify_one();
        }
    }
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (!state->outcomes.empty()) {
                LineOutcome outcome = std::move(state->outcomes.front());
                state->outcomes.pop_front();
                state->outstanding = false;
                co_return outcome;
            }
        }
        // The wake may have gone to an abandoned waiter, hence the look before each wait.
        co_await state->ready.wait();
    }
}

StdinLines& stdin_lines() {
    static auto* lines = new StdinLines(STDIN_FILENO);
    return *lines;
}

} // namespace wyvel::cli
