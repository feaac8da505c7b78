#include "daemon/store_upkeep.hpp"

#include "core/engine/engine.hpp"
#include "core/notes/note_ops.hpp"
#include "core/store/store_handle.hpp"
#include "core/store/upkeep.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace wyvel::daemon {

std::optional<std::chrono::milliseconds> env_upkeep_cycle() {
    const char* text = std::getenv("WYVEL_STORE_UPKEEP_CYCLE_MS");
    if (!text) return std::nullopt;
    const std::string_view value(text);
    std::uint32_t ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ec != std::errc{} || end != value.data() + value.size() || ms == 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

void StoreUpkeep::stop() {
    task.abort();
    task = {};
    host.reset();
}

StoreUpkeep start_store_upkeep(asio::any_io_executor executor, const std::shared_ptr<engine::Engine>& engine,
                               std::optional<std::chrono::milliseconds> cycle) {
    StoreUpkeep upkeep;
    upkeep.host = std::make_shared<store::UpkeepHost>();
    // Traffic counters, dumps, meetings and the feature tables' retention join as they land.
    upkeep.host->store = [weak = std::weak_ptr<engine::Engine>(engine)]() -> std::optional<store::StoreHandle> {
        auto engine = weak.lock();
        if (!engine || !engine->store) return std::nullopt;
        return *engine->store;
    };
    upkeep.host->retention.push_back([weak = std::weak_ptr<engine::Engine>(engine)](std::int64_t now) {
        return notes::sweep_note_pictures(weak, now);
    });
    if (cycle) upkeep.host->cycle = *cycle;
    upkeep.task = store::spawn_store_upkeep(std::move(executor), upkeep.host);
    return upkeep;
}

} // namespace wyvel::daemon
