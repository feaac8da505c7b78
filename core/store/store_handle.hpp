#pragma once
// The way to a database: one thread owns its only connection, and everyone else posts jobs to
// that thread through a StoreHandle and waits for the answers.
//
// Jobs run one at a time in the order they were posted. A job must never wait for another call
// on the same store: that call could only run after the job ends. A job that throws is logged
// ("a database call panicked") and its caller gets Closed; the store stays open.
//
// This header stays free of Asio; the awaitable form, call_store, is in call_store.hpp.

#include "core/store/sqlite.hpp"
#include "core/store/store_error.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace wyvel::store {

// A closure run once on the database thread: with the connection, or with nullptr once the store
// was closed. It carries its own way of answering; dropping it unrun drops that too.
class StoreJob {
public:
    StoreJob() = default;
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, StoreJob>)
    StoreJob(F f) : body_(std::make_unique<Body<F>>(std::move(f))) {}

    explicit operator bool() const { return body_ != nullptr; }
    void operator()(Connection* conn) { body_->call(conn); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call(Connection* conn) = 0;
    };
    template <class F>
    struct Body final : Base {
        explicit Body(F f) : f(std::move(f)) {}
        void call(Connection* conn) override { f(conn); }
        F f;
    };
    std::unique_ptr<Base> body_;
};

namespace detail {
struct Channel;
struct HandleState;
} // namespace detail

// Shared by copying; the thread closes its connection and ends once the last copy is gone.
class StoreHandle {
public:
    StoreHandle() = default;

    // The folder of the database file (for the main store, the data directory's `db`).
    const std::filesystem::path& dir() const;
    // Ready once the thread has ended; for tests and orderly shutdown.
    std::shared_future<void> thread_ended() const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    friend StoreHandle start_store_thread(Connection, std::filesystem::path, std::string);
    friend StoreStatus post_store_job(const StoreHandle&, StoreJob);
    friend void close_store(const StoreHandle&);
    std::shared_ptr<detail::HandleState> state_;
};

// Starts the named thread ("wyvel db", "monitor db") with the connection. Never fails: when the
// thread can't be created that is logged and every later call answers Closed.
StoreHandle start_store_thread(Connection conn, std::filesystem::path dir, std::string name);

// Queues the job; Closed (and the job dropped unrun) when the thread is gone.
StoreStatus post_store_job(const StoreHandle& handle, StoreJob job);

// Asks the thread to optimize, checkpoint and close the connection and waits until it has.
// Blocks: code on the runtime calls it through run_blocking. Later jobs answer Closed; a second
// call returns at once.
void close_store(const StoreHandle& handle);

// Runs "PRAGMA optimize;", a truncating WAL checkpoint and the close, logging failures.
void close_store_connection(Connection conn);

// Runs "PRAGMA wal_checkpoint(TRUNCATE)", which must give its one row.
StoreStatus checkpoint_truncate(Connection& conn);

// Runs `work(conn)` (answering StoreResult<T>) on the database thread and blocks the calling
// thread for the answer. Blocking: never call it on a runtime thread, use call_store or
// run_blocking there.
template <class F>
auto store_call_blocking(const StoreHandle& handle, F work) -> std::invoke_result_t<F&, Connection&> {
    using R = std::invoke_result_t<F&, Connection&>;
    // Answers Closed when dropped unanswered: the job ran without a connection, threw, or was
    // never run.
    struct Reply {
        std::promise<R> promise;
        bool answered = false;
        void answer(R r) {
            answered = true;
            promise.set_value(std::move(r));
        }
        ~Reply() {
            if (!answered) promise.set_value(store_fail(StoreError::closed()));
        }
    };
    auto reply = std::make_unique<Reply>();
    auto answer = reply->promise.get_future();
    auto job = [reply = std::move(reply), work = std::move(work)](Connection* conn) mutable {
        if (conn) reply->answer(work(*conn));
    };
    if (!post_store_job(handle, StoreJob(std::move(job)))) return store_fail(StoreError::closed());
    return answer.get();
}

} // namespace wyvel::store
