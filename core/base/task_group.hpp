#pragma once
// The long-lived background work of one subsystem (relays, watchers, servers, accept loops, jobs
// that outlive their request): spawned into the subsystem's group rather than detached, and
// stopped together, so a shutdown ends every task before the runtime and its pools go away.

#include "core/base/task.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace wyvel {

class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    // Dropping the group leaves its members to the runtime: stop it first. (Aborting here could
    // post to an executor that is already gone.)
    ~TaskGroup() = default;

    // Starts `work` on a strand of `executor` as a member of the group; the handle lets the caller
    // wait for it too. In a stopped group the task is aborted at once. Members that have finished
    // leave as new ones come.
    template <class T>
    TaskHandle<T> spawn(asio::any_io_executor executor, asio::awaitable<T> work) {
        auto handle = wyvel::spawn(std::move(executor), std::move(work), OnDrop::detach);
        add(handle.state_);
        return handle;
    }

    // Aborts every member and waits until all have ended or `limit` has passed; false when some
    // were still running then. Nothing starts in the group afterwards. (Pass a value of exactly
    // this type: g++ 12 corrupts a coroutine's frame built from a converted temporary.)
    asio::awaitable<bool> stop(std::chrono::milliseconds limit);

    // Members that have not finished yet.
    std::size_t running() const;

private:
    void add(std::shared_ptr<detail::TaskCore> task);

    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::vector<std::shared_ptr<detail::TaskCore>> tasks_;
};

} // namespace wyvel
