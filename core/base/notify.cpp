/*
 * Keeps a queue of suspended coroutines and resumes them on wake, cancellation or destruction.
 * wait takes a stored permit at once or joins the back of the list; notify_one takes from the
 * front. Whoever moves a waiter out of the list under the mutex is the one to resume it, so each
 * is resumed once. Resuming happens after the mutex is released.
 */
#include "core/base/notify.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace wyvel {

using boost::system::error_code;

namespace {

struct Waiter {
    std::uint64_t id;
    // Resumes the waiting coroutine on its own executor.
    std::move_only_function<void(error_code)> resume;
};

} // namespace

// Held by shared_ptr so that a wait being set up keeps it alive by itself, while cancellation
// handlers hold it weakly and do nothing once it is gone.
struct Notify::State {
    std::mutex mutex;
    std::list<Waiter> waiters;
    std::uint64_t next_id = 0;
    bool permit = false;
};

Notify::Notify() : state_(std::make_shared<State>()) {}

Notify::~Notify() {
    std::list<Waiter> left;
    {
        std::lock_guard lock(state_->mutex);
        left.swap(state_->waiters);
    }
    for (auto& w : left) w.resume(asio::error::operation_aborted);
}

void Notify::notify_one() {
    std::unique_lock lock(state_->mutex);
    if (state_->waiters.empty()) {
        // A flag and not a count: two calls with nobody waiting still leave one permit.
        state_->permit = true;
        return;
    }
    auto resume = std::move(state_->waiters.front().resume);
    state_->waiters.pop_front();
    lock.unlock();
    resume(error_code{});
}

void Notify::notify_waiters() {
    std::list<Waiter> woken;
    {
        std::lock_guard lock(state_->mutex);
        woken.swap(state_->waiters);
    }
    for (auto& w : woken) w.resume(error_code{});
}

asio::awaitable<void> Notify::wait() {
    auto initiate = [state = state_](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::move_only_function<void(error_code)> resume =
            [handler = std::move(handler), ex](error_code ec) mutable {
                // Posting means the coroutine never runs inside the call that wakes it, so a
                // notifier isn't re-entered by the code it wakes.
                asio::post(ex, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
            };

        std::unique_lock lock(state->mutex);
        if (state->permit) {
            state->permit = false;
            lock.unlock();
            resume(error_code{});
            return;
        }
        // The id lets a cancellation find its own waiter, whatever has joined or left the list
        // since.
        auto id = state->next_id++;
        // The slot is connected before the waiter becomes visible: once it is in the list another
        // thread may wake it, and the resumed coroutine clears its slot.
        if (slot.is_connected()) {
            // The mutex is held from here until the waiter is in the list, so a cancellation from
            // another thread can't look for it too early.
            slot.assign([weak = std::weak_ptr<State>(state), id](asio::cancellation_type type) {
                if (type == asio::cancellation_type::none) return;
                auto state = weak.lock();
                if (!state) return;
                std::unique_lock lock(state->mutex);
                auto it = std::find_if(state->waiters.begin(), state->waiters.end(),
                                       [id](const Waiter& w) { return w.id == id; });
                if (it == state->waiters.end()) return; // already woken
                auto resume = std::move(it->resume);
                state->waiters.erase(it);
                lock.unlock();
                resume(asio::error::operation_aborted);
            });
        }
        state->waiters.push_back(Waiter{id, std::move(resume)});
    };
    return asio::async_initiate<const asio::use_awaitable_t<>, void(error_code)>(initiate, asio::use_awaitable);
}

} // namespace wyvel
