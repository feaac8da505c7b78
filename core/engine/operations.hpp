#pragma once
// What every subsystem does with the engine without reading its members: the settings, the state
// announcement and notifications. Kept apart from the record so that code which only calls these
// doesn't rebuild when the record changes.

#include "core/engine/engine_error.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

namespace wyvel::config {
struct Config;
}

namespace wyvel::engine {

struct Engine;
struct NotificationInput;

// A deep copy of the settings; later changes never show in it.
config::Config config_snapshot(const Engine& engine);

// The one settings write: change under the write lock, save while holding it, and on success
// empty the composer cache. A failed save leaves memory and config.toml as they were.
EngineResult<void> change_settings(Engine& engine, const std::function<void(config::Config&)>& change);
// The same for a change that decides under the lock and may refuse: a refusal saves nothing.
EngineResult<void> change_settings_checked(Engine& engine,
                                           const std::function<EngineResult<void>(config::Config&)>& change);

// Announces that clients should read the state record again.
void emit_state_changed(Engine& engine);

// Records a notification at its category's level and announces it; never fails for the caller.
void raise_notification(Engine& engine, NotificationInput input);

// The count of the notification a new one with `key` would fold into now; 0 when none would.
std::uint32_t recent_notification_count(const Engine& engine, std::string_view key, std::int64_t now_ms);

} // namespace wyvel::engine
