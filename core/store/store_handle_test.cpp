#include "core/store/store_handle.hpp"

#include "core/base/runtime.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/store/records/call_store.hpp"
#include "core/store/connection_settings.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace wyvel::store {
namespace {

using wyvel::testing::TempFolderTest;

namespace fs = std::filesystem;
using namespace store::testing;
using namespace std::chrono_literals;

class StoreThread : public TempFolderTest {
protected:
    StoreHandle start() {
        auto conn = apply_pragmas(db());
        EXPECT_TRUE(conn) << (conn ? "" : conn.error().text());
        auto handle = start_store_thread(std::move(*conn), dir, "wyvel db");
        // A row in the log file, so that a checkpoint has something to do.
        auto made = store_call_blocking(handle, [](Connection& c) -> StoreStatus {
            return from_sql(c.execute_batch("CREATE TABLE t (n INTEGER) STRICT; INSERT INTO t VALUES (1);"));
        });
        EXPECT_TRUE(made);
        return handle;
    }
    fs::path db() const { return dir / "wyvel.db"; }
    // SQLite removes the log when the last connection closes cleanly; a missing one counts as empty.
    std::uintmax_t wal_size() const {
        std::error_code ec;
        auto size = fs::file_size(side_file_paths(db())[0], ec);
        return ec ? 0 : size;
    }
};

TEST_F(StoreThread, RunsJobsOneAtATimeInQueueOrderOnItsNamedThread) {
    auto handle = start();
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running = 0;
    std::atomic<bool> overlapped = false;
    std::string name;
    auto post_range = [&](int from) {
        for (int i = from; i < from + 100; ++i) {
            auto job = [&, i](Connection* conn) {
                ASSERT_NE(conn, nullptr);
                if (running.fetch_add(1) != 0) overlapped = true;
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                running.fetch_sub(1);
            };
            ASSERT_TRUE(post_store_job(handle, StoreJob(job)));
        }
    };
    std::thread a(post_range, 0), b(post_range, 1000);
    a.join();
    b.join();
    auto named = store_call_blocking(handle, [&](Connection&) -> StoreResult<std::string> {
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        return std::string(buf);
    });
    EXPECT_EQ(named.value_or(""), "wyvel db");
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    // Each poster's jobs keep their order among the interleaving.
    std::vector<int> from_a, from_b;
    for (int i : order) (i < 1000 ? from_a : from_b).push_back(i);
    EXPECT_TRUE(std::ranges::is_sorted(from_a));
    EXPECT_TRUE(std::ranges::is_sorted(from_b));
}

TEST_F(StoreThread, AStoreThatRestedGaveBackItsCacheAndStillAnswersWithWhatItSaved) {
    auto handle = start();
    auto wrote = store_call_blocking(handle, [](Connection& c) -> StoreStatus {
        return from_sql(c.execute_batch("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                                        "INSERT INTO t SELECT i FROM n;"));
    });
    ASSERT_TRUE(wrote);
    // Past the thread's rest, so the cache is emptied before the next call reads.
    std::this_thread::sleep_for(2500ms);
    auto sum = store_call_blocking(handle, [](Connection& c) -> StoreResult<std::int64_t> {
        return from_sql(c.query_value<std::int64_t>("SELECT sum(n) FROM t"));
    });
    EXPECT_EQ(sum.value_or(-1), 2000LL * 2001 / 2);
    auto more = store_call_blocking(handle, [](Connection& c) -> StoreStatus {
        return from_sql(c.execute_batch("INSERT INTO t VALUES (7);"));
    });
    EXPECT_TRUE(more);
}

TEST_F(StoreThread, AThrowingJobAnswersClosedAndTheStoreStaysOpen) {
    auto handle = start();
    ::testing::internal::CaptureStdout();
    auto thrown = store_call_blocking(handle, [](Connection&) -> StoreResult<int> { throw std::runtime_error("boom"); });
    auto next = store_call_blocking(handle, [](Connection& c) { return from_sql(c.query_value<std::int64_t>("SELECT n FROM t")); });
    auto out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().text(), "Quenlo's database is closed");
    EXPECT_EQ(next.value_or(0), 1);
    EXPECT_NE(out.find("ERROR wyvel::store: a database call panicked\n"), std::string::npos) << out;
}

TEST_F(StoreThread, AfterCloseJobsAnswerClosedWithoutRunning) {
    auto handle = start();
    close_store(handle);
    close_store(handle);  // the second finds nothing to close and returns
    EXPECT_EQ(wal_size(), 0u);  // checkpointed with TRUNCATE on the way out
    bool ran = false;
    auto after = store_call_blocking(handle, [&](Connection&) -> StoreStatus {
        ran = true;
        return {};
    });
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, StoreError::Kind::closed);
    EXPECT_FALSE(ran);
}

TEST_F(StoreThread, DroppingTheLastHandleClosesTheConnection) {
    auto handle = start();
    auto ended = handle.thread_ended();
    EXPECT_GT(wal_size(), 0u);
    handle = StoreHandle();
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(wal_size(), 0u);
    // Nothing holds the file any more: another connection can take it exclusively.
    auto other = raw_open(db());
    exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;");
}

asio::awaitable<Status> await_calls(StoreHandle handle, std::thread::id db_thread) {
    auto read = [](Connection& c) { return from_sql(c.query_value<std::int64_t>("SELECT n FROM t")); };
    StoreResult<std::int64_t> n = co_await call_store(handle, std::move(read));
    EXPECT_EQ(n.value_or(0), 1);
    // The answer came back to the runtime, not to the database thread.
    EXPECT_NE(std::this_thread::get_id(), db_thread);

    auto boom = [](Connection&) -> StoreStatus { throw std::runtime_error("boom"); };
    StoreStatus thrown = co_await call_store(handle, std::move(boom));
    EXPECT_FALSE(thrown);
    EXPECT_EQ(thrown ? StoreError::Kind::sqlite : thrown.error().kind, StoreError::Kind::closed);

    // Shutdown: the store closes while the runtime still runs.
    auto close = [handle] { close_store(handle); };
    co_await run_blocking(std::move(close));
    auto late = [](Connection&) -> StoreStatus { return {}; };
    StoreStatus after = co_await call_store(handle, std::move(late));
    EXPECT_EQ(after ? StoreError::Kind::sqlite : after.error().kind, StoreError::Kind::closed);
    co_return Status{};
}

TEST_F(StoreThread, AwaitedCallsAnswerOnTheRuntimeAndShutdownClosesFirst) {
    auto handle = start();
    auto db_thread = store_call_blocking(handle, [](Connection&) -> StoreResult<std::thread::id> {
        return std::this_thread::get_id();
    });
    ASSERT_TRUE(db_thread);
    ::testing::internal::CaptureStdout();
    {
        Runtime rt(2);
        EXPECT_TRUE(rt.block_on([&] { return await_calls(handle, *db_thread); }));
    }
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("a database call panicked"), std::string::npos) << out;
    EXPECT_EQ(wal_size(), 0u);
}

// The database thread may still be answering when the runtime that waits is torn down: its post
// into the freed loop once killed the process with SIGSEGV. Such an answer is dropped instead.
TEST_F(StoreThread, AnAnswerThatOutlivesItsRuntimeIsDroppedNotDelivered) {
    auto handle = start();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> busy;
    auto is_busy = busy.get_future();
    // Holds the thread, so the call below is answered only once its runtime is gone.
    auto hold = [released, &busy](Connection*) {
        busy.set_value();
        released.wait();
    };
    ASSERT_TRUE(post_store_job(handle, StoreJob(std::move(hold))));
    ASSERT_EQ(is_busy.wait_for(10s), std::future_status::ready);
    std::atomic<bool> resumed = false;
    {
        Runtime rt(1);
        std::promise<void> calling;
        auto is_calling = calling.get_future();
        auto waiter = [](StoreHandle h, std::promise<void>* called, std::atomic<bool>* flag) -> asio::awaitable<void> {
            auto read = [](Connection& c) { return from_sql(c.query_value<std::int64_t>("SELECT n FROM t")); };
            called->set_value();
            // The runtime's stop waits for this step, which posts the call before it suspends.
            (void)co_await call_store(h, std::move(read));
            flag->store(true);
        };
        asio::co_spawn(rt.executor(), waiter(handle, &calling, &resumed), asio::detached);
        ASSERT_EQ(is_calling.wait_for(10s), std::future_status::ready);
    }
    release.set_value();
    // The thread answered the abandoned call and goes on to the next.
    auto next = store_call_blocking(handle, [](Connection& c) { return from_sql(c.query_value<std::int64_t>("SELECT n FROM t")); });
    EXPECT_EQ(next.value_or(0), 1);
    EXPECT_FALSE(resumed.load());
}

} // namespace
} // namespace wyvel::store
