#include "core/base/async/blocking_pool.hpp"

#include <system_error>
#include <thread>

namespace wyvel {

BlockingPool::BlockingPool(unsigned threads, std::chrono::milliseconds rest)
    : most_(threads == 0 ? 1 : threads), rest_(rest) {}

BlockingPool::~BlockingPool() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
        work_ready_.notify_all();
    }
    // Outside the lock: a dropped job's parts may post again.
    dropped.clear();
    {
        std::unique_lock lock(mutex_);
        all_ended_.wait(lock, [this] { return alive_ == 0; });
    }
    shutdown();
    destroy();
}

unsigned BlockingPool::threads() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

void BlockingPool::submit(Job job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    // Each resting thread takes one waiting job; a job beyond them needs a thread of its own.
    if (jobs_.size() <= resting_ || alive_ >= most_) {
        work_ready_.notify_one();
        return;
    }
    ++alive_;
    try {
        std::thread([this] { serve(); }).detach();
    } catch (const std::system_error&) {
        // The job waits for a thread that lives; with none, the caller learns now.
        --alive_;
        if (alive_ == 0) {
            jobs_.pop_back();
            throw;
        }
    }
}

void BlockingPool::serve() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!jobs_.empty()) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            continue;
        }
        ++resting_;
        const bool woken = work_ready_.wait_for(lock, rest_, [this] { return stopping_ || !jobs_.empty(); });
        --resting_;
        if (!woken) break;
    }
    --alive_;
    // Notified under the lock: once it is released the pool may be gone.
    if (alive_ == 0) all_ended_.notify_all();
}

} // namespace wyvel
