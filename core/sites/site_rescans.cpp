#include "core/sites/site_rescans.hpp"

#include "core/base/notify.hpp"
#include "core/sites/site_registry.hpp"

#include <cstdint>
#include <mutex>

namespace wyvel::sites {
namespace {

struct Rescans {
    std::mutex lock;
    bool running = false;
    std::uint64_t finished = 0;
    Notify done;
};

} // namespace

std::function<asio::awaitable<void>()> coalesced_rescans(std::weak_ptr<engine::Engine> weak) {
    auto rescans = std::make_shared<Rescans>();
    return [weak, rescans]() -> asio::awaitable<void> {
        std::uint64_t seen = 0;
        {
            std::lock_guard hold(rescans->lock);
            seen = rescans->finished;
            if (!rescans->running) {
                rescans->running = true;
                seen = UINT64_MAX;
            }
        }
        if (seen != UINT64_MAX) {
            for (;;) {
                co_await rescans->done.wait();
                std::lock_guard hold(rescans->lock);
                if (rescans->finished != seen) co_return;
            }
        }
        auto rescan = [weak] {
            if (auto engine = weak.lock()) refresh_sites(*engine);
        };
        co_await run_blocking(std::move(rescan));
        {
            std::lock_guard hold(rescans->lock);
            rescans->running = false;
            ++rescans->finished;
        }
        rescans->done.notify_waiters();
    };
}

} // namespace wyvel::sites
