#pragma once
// A cancellation that a waiting coroutine can race against its other wake-ups: cancelling sets the
// flag and wakes every Notify that registered with it.

#include "core/base/notify.hpp"

#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace wyvel::models {

class CancelToken {
public:
    CancelToken() : state_(std::make_shared<State>()) {}
    void cancel() const {
        std::vector<std::weak_ptr<Notify>> woken;
        {
            std::lock_guard hold(state_->lock);
            if (state_->cancelled) return;
            state_->cancelled = true;
            woken.swap(state_->wakes);
        }
        state_->source.request_stop();
        for (auto& w : woken)
            if (auto n = w.lock()) n->notify_one();
    }
    bool cancelled() const {
        std::lock_guard hold(state_->lock);
        return state_->cancelled;
    }
    // For work that takes a std::stop_token: it is requested with the cancellation.
    std::stop_token stop_token() const { return state_->source.get_token(); }
    // Wakes `wake` on cancellation, or at once when it has happened already.
    void wake_on_cancel(const std::shared_ptr<Notify>& wake) const {
        {
            std::lock_guard hold(state_->lock);
            if (!state_->cancelled) {
                state_->wakes.push_back(wake);
                return;
            }
        }
        wake->notify_one();
    }

private:
    struct State {
        std::mutex lock;
        bool cancelled = false;
        std::vector<std::weak_ptr<Notify>> wakes;
        std::stop_source source;
    };
    std::shared_ptr<State> state_;
};

// Cancels its token when dropped.
struct CancelGuard {
    CancelToken token;
    CancelGuard(const CancelGuard&) = delete;
    explicit CancelGuard(CancelToken t) : token(std::move(t)) {}
    ~CancelGuard() { token.cancel(); }
};

} // namespace wyvel::models
