#pragma once
// Threads for blocking work, started when work waits and none is free, and ended after they rested
// a while. A pool that starts all its threads at once keeps each one's stack and allocator heap for
// the life of the process, though most of the time none of them has anything to do.

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace wyvel {

namespace asio = boost::asio;

class BlockingPool : public asio::execution_context {
public:
    // At most `threads` at once; a thread with nothing to do for `rest` ends.
    BlockingPool(unsigned threads, std::chrono::milliseconds rest);
    // Drops the work still waiting and waits for what runs to end.
    ~BlockingPool();

    class executor_type {
    public:
        explicit executor_type(BlockingPool& pool) : pool_(&pool) {}
        template <class F>
        void execute(F&& f) const {
            pool_->submit(Job(std::forward<F>(f)));
        }
        asio::execution_context& query(asio::execution::context_t) const noexcept { return *pool_; }
        static constexpr asio::execution::blocking_t::never_t query(asio::execution::blocking_t) noexcept {
            return {};
        }
        friend bool operator==(const executor_type&, const executor_type&) = default;

    private:
        BlockingPool* pool_;
    };
    executor_type get_executor() noexcept { return executor_type(*this); }

    // Threads alive now, working or resting.
    unsigned threads() const;

private:
    using Job = std::move_only_function<void()>;
    void submit(Job job);
    void serve();

    const unsigned most_;
    const std::chrono::milliseconds rest_;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable all_ended_;
    std::deque<Job> jobs_;
    unsigned alive_ = 0;
    unsigned resting_ = 0;
    bool stopping_ = false;
};

} // namespace wyvel
