#include "core/engine/process_relay.hpp"

#include "core/engine/engine.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/supervisor/supervisor.hpp"

namespace wyvel::engine {

asio::awaitable<void> relay_process_status(std::weak_ptr<Engine> weak) {
    auto receiver = [&weak]() -> std::optional<Broadcast<std::pair<std::string, supervisor::ProcessStatus>>::Receiver> {
        auto engine = weak.lock();
        if (!engine || !engine->supervisor) return std::nullopt;
        return engine->supervisor->subscribe_status();
    }();
    if (!receiver) co_return;
    for (;;) {
        auto received = co_await receiver->recv();
        if (received.kind == RecvKind::closed) co_return;
        auto engine = weak.lock();
        if (!engine) co_return;
        // A lag lost some changes: the state event still tells clients to read the state again.
        if (received.value) notify_process_status(*engine, received.value->first, received.value->second);
        emit_state_changed(*engine);
    }
}

} // namespace wyvel::engine
