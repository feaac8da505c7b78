#include "core/base/async/blocking_pool.hpp"

#include "core/base/free_memory.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace wyvel {

namespace {
constexpr std::chrono::milliseconds give_back_after{1000};
} // namespace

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
        std::thread([this] {
            pthread_setname_np(pthread_self(), "blocking");
            serve();
        }).detach();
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
    bool worked = false;
    auto woken = [this] { return stopping_ || !jobs_.empty(); };
    while (!stopping_) {
        if (!jobs_.empty()) {
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            worked = true;
            continue;
        }
        ++resting_;
        // A thread that a job now and then keeps alive gives back what a burst of jobs left in its
        // heap once it pauses, rather than only when it ends.
        const auto pause = std::min<std::chrono::milliseconds>(rest_, give_back_after);
        bool got = work_ready_.wait_for(lock, worked ? pause : rest_, woken);
        if (!got && worked) {
            lock.unlock();
            give_back_free_memory();
            lock.lock();
            worked = false;
            got = work_ready_.wait_for(lock, rest_ - pause, woken);
        }
        --resting_;
        if (!got) break;
    }
    --alive_;
    // Notified under the lock: once it is released the pool may be gone.
    if (alive_ == 0) all_ended_.notify_all();
}

} // namespace wyvel
