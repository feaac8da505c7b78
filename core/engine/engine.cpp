#include "core/engine/engine.hpp"

#include "core/api/event.hpp"
#include "core/base/text/site_address.hpp"
#include "core/base/time.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/breakpoint_table.hpp"
#include "core/engine/composer_cache.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/site_url.hpp"
#include "core/store/store_handle.hpp"
#include "core/supervisor/supervisor.hpp"

#include <algorithm>

namespace wyvel::engine {

Engine::Engine()
    : config(std::make_unique<config::Config>()),
      events(std::make_unique<api::EventChannel>(event_capacity)),
      notifications(std::make_unique<NotificationBoard>()),
      composer_cache(std::make_shared<ComposerCache>()),
      breakpoints(std::make_shared<BreakpointTable>()) {}

Engine::~Engine() = default;

config::Config config_snapshot(const Engine& engine) {
    std::shared_lock lock(engine.config_lock);
    return *engine.config;
}

EngineResult<void> change_settings(Engine& engine, const std::function<void(config::Config&)>& change) {
    std::unique_lock lock(engine.config_lock);
    auto saved = config::change_config(*engine.config, engine.data_dir, change);
    if (!saved) return std::unexpected(EngineError::config(std::move(saved.error())));
    clear_composer_cache(*engine.composer_cache);
    return {};
}

EngineResult<void> change_settings_checked(Engine& engine,
                                           const std::function<EngineResult<void>(config::Config&)>& change) {
    std::unique_lock lock(engine.config_lock);
    config::take_hand_edit(*engine.config, engine.data_dir);
    config::Config changed = *engine.config;
    if (auto decided = change(changed); !decided) return decided;
    if (auto saved = config::save_config(changed, engine.data_dir); !saved) {
        return std::unexpected(EngineError::config(std::move(saved.error())));
    }
    *engine.config = std::move(changed);
    clear_composer_cache(*engine.composer_cache);
    return {};
}

Listening listening_snapshot(const Engine& engine) {
    std::lock_guard lock(engine.listening_lock);
    return engine.listening;
}

void update_listening(Engine& engine, const std::function<void(Listening&)>& change) {
    std::lock_guard lock(engine.listening_lock);
    change(engine.listening);
}

SitePorts site_ports(const Engine& engine) {
    const auto listening = listening_snapshot(engine);
    // The start-up records both ports together once they are bound.
    if (listening.http != 0) return {listening.http, listening.https};
    const auto config = config_snapshot(engine);
    return {config.ports->http, config.ports->https};
}

std::string site_url(const Engine& engine, bool secure, std::string_view host) {
    const auto ports = site_ports(engine);
    return site_address(secure, host, ports.http, ports.https);
}

void emit_state_changed(Engine& engine) { engine.events->send(api::StateEvent{}); }

void raise_notification(Engine& engine, NotificationInput input) {
    // A logs action points at the line that most likely tells why: the last error line of the
    // source's recent output, else its last line.
    if (engine.logs) {
        for (auto& action : input.actions) {
            if (action.kind != config::ActionKind::logs || action.line) continue;
            const auto lines = engine.logs->recent(action.target, 20);
            if (lines.empty()) continue;
            const auto error = std::find_if(lines.rbegin(), lines.rend(),
                                            [](const auto& l) { return l.stream == supervisor::LogStream::err; });
            action.line = (error != lines.rend() ? *error : lines.back()).seq;
        }
    }
    const auto level = config::level_for(config_snapshot(engine).notifications->levels, input.category);
    std::optional<Notification> recorded;
    {
        std::lock_guard lock(engine.notifications->lock);
        recorded = engine.notifications->list.raise(std::move(input), level, now_ms());
    }
    if (!recorded) return;
    engine.events->send(api::Event(std::move(*recorded)));
    emit_state_changed(engine);
}

std::uint32_t recent_notification_count(const Engine& engine, std::string_view key, std::int64_t now_ms) {
    std::lock_guard lock(engine.notifications->lock);
    return engine.notifications->list.recent_count(key, now_ms);
}

} // namespace wyvel::engine
