#include "core/dns/retry_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace wyvel::dns {

struct RetrySignal::State {
    mutable std::mutex mutex;
    std::uint64_t generation = 0;
    std::vector<std::shared_ptr<asio::steady_timer>> waiting;
};

RetrySignal::RetrySignal() : state_(std::make_shared<State>()) {}
RetrySignal::~RetrySignal() = default;

void RetrySignal::fire() {
    std::vector<std::shared_ptr<asio::steady_timer>> woken;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->generation;
        woken.swap(state_->waiting);
    }
    for (auto& timer : woken) {
        // Moving the expiry into the past ends a wait already started and makes one about to
        // start end at once; on the waiter's strand it never races the waiter itself.
        asio::post(timer->get_executor(), [timer] { timer->expires_at(asio::steady_timer::time_point::min()); });
    }
}

std::uint64_t RetrySignal::ticket() const {
    std::lock_guard lock(state_->mutex);
    return state_->generation;
}

asio::awaitable<bool> RetrySignal::wait(std::uint64_t ticket, std::chrono::steady_clock::duration timeout) {
    auto state = state_;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, timeout);
    {
        std::lock_guard lock(state->mutex);
        if (state->generation != ticket) co_return true;
        state->waiting.push_back(timer);
    }
    auto [ec] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    bool fired = false;
    {
        std::lock_guard lock(state->mutex);
        std::erase(state->waiting, timer);
        fired = state->generation != ticket;
    }
    if (!fired && ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    co_return fired;
}

} // namespace wyvel::dns
