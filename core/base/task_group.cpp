#include "core/base/task_group.hpp"

#include <algorithm>

namespace wyvel {
namespace {

bool ended(const std::shared_ptr<detail::TaskCore>& task) { return task->done.load(); }

} // namespace

void TaskGroup::add(std::shared_ptr<detail::TaskCore> task) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        task->request_abort();
        return;
    }
    std::erase_if(tasks_, ended);
    tasks_.push_back(std::move(task));
}

asio::awaitable<bool> TaskGroup::stop(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<detail::TaskCore>> tasks;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        tasks.swap(tasks_);
    }
    for (const auto& task : tasks) task->request_abort();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polled rather than joined: a member that ignores the abort must not hold the caller past
    // `limit`.
    while (!std::all_of(tasks.begin(), tasks.end(), ended)) {
        if (std::chrono::steady_clock::now() >= deadline) co_return false;
        co_await sleep_for(std::chrono::milliseconds(10));
    }
    co_return true;
}

std::size_t TaskGroup::running() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(tasks_.begin(), tasks_.end(), [](const auto& task) { return !ended(task); }));
}

} // namespace wyvel
