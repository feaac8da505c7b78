#include "core/store/store_handle.hpp"

#include "core/base/free_memory.hpp"
#include "core/base/log.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

namespace wyvel::store {

namespace {
constexpr std::string_view log_target = "wyvel::store";
} // namespace

namespace detail {

struct CloseRequest {
    std::promise<void> done;
};

using StoreMessage = std::variant<StoreJob, CloseRequest>;

// Unbounded FIFO from any number of handles to the one database thread.
struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<StoreMessage> queue;
    bool senders_gone = false;   // the last handle was dropped
    bool receiver_gone = false;  // the thread ended, or never started

    bool send(StoreMessage message) {
        std::lock_guard lock(mutex);
        if (receiver_gone) return false;
        queue.push_back(std::move(message));
        ready.notify_one();
        return true;
    }

    // The next message; none once every sender is gone and the queue is empty, or when `rest`
    // passed without one (`rested` tells which).
    std::optional<StoreMessage> receive(std::optional<std::chrono::milliseconds> rest, bool& rested) {
        std::unique_lock lock(mutex);
        auto woken = [&] { return !queue.empty() || senders_gone; };
        rested = false;
        if (!rest) ready.wait(lock, woken);
        else if (!ready.wait_for(lock, *rest, woken)) {
            rested = true;
            return std::nullopt;
        }
        if (queue.empty()) return std::nullopt;
        StoreMessage message = std::move(queue.front());
        queue.pop_front();
        return message;
    }

    void close_senders() {
        std::lock_guard lock(mutex);
        senders_gone = true;
        ready.notify_one();
    }

    // Messages still queued are dropped outside the lock: a job's reply may run code.
    void close_receiver() {
        std::deque<StoreMessage> dropped;
        {
            std::lock_guard lock(mutex);
            receiver_gone = true;
            dropped.swap(queue);
        }
    }
};

struct HandleState {
    std::shared_ptr<Channel> channel;
    std::filesystem::path dir;
    std::shared_future<void> ended;

    ~HandleState() { channel->close_senders(); }
};

} // namespace detail

namespace {

// A burst of calls fills the connection's page cache and this thread's heap; at rest both go back
// rather than keep the burst's peak for the daemon's life.
constexpr std::chrono::milliseconds rest_before_giving_back{2000};

void give_back_at_rest(std::optional<Connection>& conn) {
    if (conn) (void)conn->execute_batch("PRAGMA shrink_memory;");
    give_back_free_memory();
}

void store_thread_loop(std::optional<Connection> conn, std::shared_ptr<detail::Channel> channel) {
    bool worked = false;
    for (;;) {
        bool rested = false;
        auto message = channel->receive(worked ? std::optional(rest_before_giving_back) : std::nullopt, rested);
        if (rested) {
            give_back_at_rest(conn);
            worked = false;
            continue;
        }
        if (!message) break;
        worked = true;
        if (auto* job = std::get_if<StoreJob>(&*message)) {
            try {
                (*job)(conn ? &*conn : nullptr);
            } catch (...) {
                log::error(log_target, "a database call panicked");
            }
        } else {
            auto& close = std::get<detail::CloseRequest>(*message);
            if (conn) {
                close_store_connection(std::move(*conn));
                conn.reset();
            }
            close.done.set_value();
        }
    }
    if (conn) close_store_connection(std::move(*conn));
    channel->close_receiver();
}

} // namespace

const std::filesystem::path& StoreHandle::dir() const {
    static const std::filesystem::path none;
    return state_ ? state_->dir : none;
}

std::shared_future<void> StoreHandle::thread_ended() const {
    return state_ ? state_->ended : std::shared_future<void>{};
}

StoreHandle start_store_thread(Connection conn, std::filesystem::path dir, std::string name) {
    auto channel = std::make_shared<detail::Channel>();
    std::promise<void> ended;
    auto state = std::make_shared<detail::HandleState>();
    state->channel = channel;
    state->dir = std::move(dir);
    state->ended = ended.get_future().share();
    try {
        std::thread thread([conn = std::move(conn), channel, ended = std::move(ended), name]() mutable {
            // Linux keeps 15 characters of a thread's name.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            store_thread_loop(std::move(conn), std::move(channel));
            ended.set_value();
        });
        thread.detach();
    } catch (const std::system_error& e) {
        log::error(log_target, "couldn't start the database thread", {{"error", e.what()}});
        channel->close_receiver();
    }
    StoreHandle handle;
    handle.state_ = std::move(state);
    return handle;
}

StoreStatus post_store_job(const StoreHandle& handle, StoreJob job) {
    if (!handle.state_ || !handle.state_->channel->send(std::move(job))) return store_fail(StoreError::closed());
    return {};
}

void close_store(const StoreHandle& handle) {
    if (!handle.state_) return;
    detail::CloseRequest request;
    auto done = request.done.get_future();
    if (!handle.state_->channel->send(std::move(request))) return;
    // A dropped request (the thread ended meanwhile) ends the wait as well as an answer.
    done.wait();
}

StoreStatus checkpoint_truncate(Connection& conn) {
    auto stmt = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!stmt) return store_fail(std::move(stmt.error()));
    auto row = stmt->step();
    if (!row) return store_fail(std::move(row.error()));
    if (!*row) return store_fail(sqlite::SqliteError::own(sqlite::SqliteError::Fault::no_rows, "the query returned no rows"));
    return {};
}

void close_store_connection(Connection conn) {
    (void)conn.execute_batch("PRAGMA optimize;");
    if (auto s = checkpoint_truncate(conn); !s)
        log::warn(log_target, "couldn't checkpoint the database", {{"error", s.error().text()}});
    conn.clear_cache();
    if (auto s = conn.close(); !s) log::warn(log_target, "couldn't close the database", {{"error", s.error().text()}});
}

} // namespace wyvel::store
