#include "core/base/runtime.hpp"

#include "core/base/processors.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

#include <condition_variable>
#include <future>
#include <mutex>

#include <pthread.h>

namespace wyvel {

namespace {

// How many threads run a runtime's loop, kept with the loop.
class WorkerCount : public asio::execution_context::service {
public:
    static asio::execution_context::id id;
    explicit WorkerCount(asio::execution_context& context) : service(context) {}
    void shutdown() override {}

    unsigned threads = 0;
};

asio::execution_context::id WorkerCount::id;

} // namespace

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(io_)) {
    if (threads == 0) threads = usable_processors();
    asio::use_service<WorkerCount>(io_).threads = threads;
    workers_.reserve(threads);
    // Named, so a thread's CPU in /proc tells which of the process's parts spent it.
    for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "runtime");
            io_.run();
        });
    }
}

Runtime::~Runtime() {
    stop();
}

void Runtime::stop() {
    work_.reset();
    io_.stop();
    for (auto& t : workers_) {
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
    detail::close_result_gate(io_);
}

Status Runtime::block_on(std::function<asio::awaitable<Status>()> main) {
    std::promise<Status> done;
    auto result = done.get_future();
    // On a strand: Asio's cancellation is not thread-safe, so a coroutine that races operations
    // (`||`, parallel groups) must not have its pieces run on two threads at once.
    asio::co_spawn(asio::make_strand(io_), std::move(main), [&done](std::exception_ptr ex, Status status) {
        if (ex) {
            try {
                std::rethrow_exception(ex);
            } catch (const std::exception& e) {
                status = fail(Error("the main task failed").caused_by(e.what()));
            } catch (...) {
                status = fail("the main task failed");
            }
        }
        done.set_value(std::move(status));
    });
    return result.get();
}

asio::any_io_executor unstranded(const asio::any_io_executor& executor) {
    using IoStrand = asio::strand<asio::io_context::executor_type>;
    using AnyStrand = asio::strand<asio::any_io_executor>;
    if (const auto* strand = executor.target<IoStrand>()) return strand->get_inner_executor();
    if (const auto* strand = executor.target<AnyStrand>()) return unstranded(strand->get_inner_executor());
    return executor;
}

void run_on_each_worker(const asio::any_io_executor& executor, std::function<void()> work,
                        std::chrono::milliseconds wait) {
    auto plain = unstranded(executor);
    auto& context = asio::query(plain, asio::execution::context);
    const unsigned threads = asio::has_service<WorkerCount>(context) ? asio::use_service<WorkerCount>(context).threads : 1;
    struct Meeting {
        std::mutex mutex;
        std::condition_variable all_came;
        unsigned came = 0;
        unsigned expected = 0;
        std::function<void()> work;
    };
    auto meeting = std::make_shared<Meeting>();
    meeting->expected = std::max(1u, threads);
    meeting->work = std::move(work);
    for (unsigned i = 0; i < meeting->expected; ++i) {
        asio::post(plain, [meeting, wait] {
            meeting->work();
            std::unique_lock lock(meeting->mutex);
            if (++meeting->came == meeting->expected) meeting->all_came.notify_all();
            else meeting->all_came.wait_for(lock, wait, [&] { return meeting->came >= meeting->expected; });
        });
    }
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

namespace detail {
namespace {

class ResultGateService : public asio::execution_context::service {
public:
    static asio::execution_context::id id;
    explicit ResultGateService(asio::execution_context& context)
        : service(context), gate(std::make_shared<ResultGate>()) {}
    void shutdown() override { gate->close(); }

    const std::shared_ptr<ResultGate> gate;
};

asio::execution_context::id ResultGateService::id;

} // namespace

void ResultGate::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

std::shared_ptr<ResultGate> result_gate(asio::execution_context& context) {
    return asio::use_service<ResultGateService>(context).gate;
}

void close_result_gate(asio::execution_context& context) { result_gate(context)->close(); }

} // namespace detail

BlockingPool& blocking_pool() {
    static BlockingPool pool(std::max(4u, std::thread::hardware_concurrency() * 2), std::chrono::seconds(3));
    return pool;
}

} // namespace wyvel
