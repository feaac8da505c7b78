/*
 * Builds the shared engine record, hands out references to its members, and holds the operations
 * that must lock, save and announce in a set order. Settings changes run under the exclusive
 * config lock, empty the composer cache and then signal followers; readers work on copies taken
 * under the lock. Notifications combine recent log output, the configured level and the
 * notification board before events go out. The accessors take no lock themselves, so a caller
 * reaching guarded state through them must hold the matching one.
 */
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
#include "core/engine/settings_changes.hpp"
#include "core/engine/site_url.hpp"
#include "core/store/store_handle.hpp"
#include "core/supervisor/supervisor.hpp"

#include <algorithm>

namespace wyvel::engine {

// The parts made here exist from the start, so the functions below use them without a null check.
// The rest, such as logs and the supervisor, stay null until set from outside.
Engine::Engine()
    : config(std::make_unique<config::Config>()),
      events(std::make_unique<api::EventChannel>(event_capacity)),
      settings_changes(std::make_unique<SettingsChanges>(1)),
      notifications(std::make_unique<NotificationBoard>()),
      composer_cache(std::make_shared<ComposerCache>()),
      breakpoints(std::make_shared<BreakpointTable>()) {}

// Defined here because a unique_ptr can only delete a complete type, and the header merely
// declares several of them.
Engine::~Engine() = default;

// What code reads without the record's definition (engine_access.hpp).
std::filesystem::path& data_dir_of(Engine& engine) { return engine.data_dir; }
const std::filesystem::path& data_dir_of(const Engine& engine) { return engine.data_dir; }
// A const engine still yields a lockable mutex, as the member is mutable; readers need that to
// take the shared side.
std::shared_mutex& config_lock_of(const Engine& engine) { return engine.config_lock; }
std::unique_ptr<config::Config>& config_of(Engine& engine) { return engine.config; }
const std::unique_ptr<config::Config>& config_of(const Engine& engine) { return engine.config; }
std::mutex& trust_lock_of(Engine& engine) { return engine.trust_lock; }
std::shared_ptr<const ca::LocalCa>& ca_of(Engine& engine) { return engine.ca; }
const std::shared_ptr<const ca::LocalCa>& ca_of(const Engine& engine) { return engine.ca; }
std::shared_ptr<supervisor::LogBuffer>& logs_of(Engine& engine) { return engine.logs; }
const std::shared_ptr<supervisor::LogBuffer>& logs_of(const Engine& engine) { return engine.logs; }
std::shared_ptr<supervisor::Supervisor>& supervisor_of(Engine& engine) { return engine.supervisor; }
const std::shared_ptr<supervisor::Supervisor>& supervisor_of(const Engine& engine) {
    return engine.supervisor;
}
ToolEnv& tool_env_of(Engine& engine) { return engine.tool_env; }
const ToolEnv& tool_env_of(const Engine& engine) { return engine.tool_env; }
std::unique_ptr<api::EventChannel>& events_of(Engine& engine) { return engine.events; }
const std::unique_ptr<api::EventChannel>& events_of(const Engine& engine) { return engine.events; }
std::unique_ptr<SettingsChanges>& settings_changes_of(Engine& engine) { return engine.settings_changes; }
std::shared_ptr<store::StoreHandle>& store_of(Engine& engine) { return engine.store; }
const std::shared_ptr<store::StoreHandle>& store_of(const Engine& engine) { return engine.store; }
std::optional<std::string>& own_avatar_of(Engine& engine) { return engine.own_avatar; }
const std::optional<std::string>& own_avatar_of(const Engine& engine) { return engine.own_avatar; }
std::unique_ptr<NotificationBoard>& notifications_of(Engine& engine) { return engine.notifications; }
const std::unique_ptr<NotificationBoard>& notifications_of(const Engine& engine) {
    return engine.notifications;
}
std::shared_ptr<ComposerCache>& composer_cache_of(Engine& engine) { return engine.composer_cache; }
const std::shared_ptr<ComposerCache>& composer_cache_of(const Engine& engine) {
    return engine.composer_cache;
}
std::shared_ptr<BreakpointTable>& breakpoints_of(Engine& engine) { return engine.breakpoints; }
const std::shared_ptr<BreakpointTable>& breakpoints_of(const Engine& engine) { return engine.breakpoints; }
std::mutex& listening_lock_of(const Engine& engine) { return engine.listening_lock; }
Listening& listening_of(Engine& engine) { return engine.listening; }
const Listening& listening_of(const Engine& engine) { return engine.listening; }
std::function<asio::awaitable<void>()>& features_changed_of(Engine& engine) {
    return engine.features_changed;
}
const std::function<asio::awaitable<void>()>& features_changed_of(const Engine& engine) {
    return engine.features_changed;
}
std::vector<SiteNameFollower>& site_name_followers_of(Engine& engine) { return engine.site_name_followers; }
const std::vector<SiteNameFollower>& site_name_followers_of(const Engine& engine) {
    return engine.site_name_followers;
}
std::function<void(const std::string& name)>& site_forgotten_of(Engine& engine) {
    return engine.site_forgotten;
}
const std::function<void(const std::string& name)>& site_forgotten_of(const Engine& engine) {
    return engine.site_forgotten;
}
Notify& shutdown_of(Engine& engine) { return engine.shutdown; }
std::weak_ptr<const api::Router>& router_of(Engine& engine) { return engine.router; }
const std::weak_ptr<const api::Router>& router_of(const Engine& engine) { return engine.router; }

// Returns a full copy, so later saves don't show in it. Don't call it while holding config_lock
// exclusively: the mutex isn't recursive and the thread would block itself.
config::Config config_snapshot(const Engine& engine) {
    std::shared_lock lock(engine.config_lock);
    return *engine.config;
}

namespace {

// Sent once the write lock is let go, so a follower reading the settings at once doesn't wait.
void announce_settings_saved(Engine& engine) {
    engine.settings_changes->send(std::monostate{});
}

} // namespace

// The change runs under the exclusive lock, so it must not call config_snapshot or anything that
// does, site_ports included. A failed save returns before the cache is emptied or anyone is told.
EngineResult<void> change_settings(Engine& engine, const std::function<void(config::Config&)>& change) {
    {
        std::unique_lock lock(engine.config_lock);
        auto saved = config::change_config(*engine.config, engine.data_dir, change);
        if (!saved) return std::unexpected(EngineError::config(std::move(saved.error())));
        // Emptied while the write lock is still held, so whoever reads the new settings next finds
        // no older entries. This takes the cache's lock inside config_lock; taking them the other
        // way round elsewhere could deadlock.
        clear_composer_cache(*engine.composer_cache);
    }
    announce_settings_saved(engine);
    return {};
}

// Unlike change_settings, the change may refuse: it edits a copy, and its error goes back to the
// caller with nothing saved. It runs under the exclusive lock too, so the same ban on
// config_snapshot holds.
EngineResult<void> change_settings_checked(Engine& engine,
                                           const std::function<EngineResult<void>(config::Config&)>& change) {
    std::unique_lock lock(engine.config_lock);
    // Must come before the copy, so that the change builds on what this takes in and the
    // comparison below sees only what the change itself did.
    config::take_hand_edit(*engine.config, engine.data_dir);
    config::Config changed = *engine.config;
    if (auto decided = change(changed); !decided) return decided;
    // Nothing changed, nothing written: the file stays as the user wrote it.
    if (changed == *engine.config) {
        // Followers are told here too, since take_hand_edit may have altered the live settings.
        lock.unlock();
        announce_settings_saved(engine);
        return {};
    }
    // The file is written before the live settings are replaced, so a failed save leaves them as
    // they were.
    if (auto saved = config::save_config(changed, engine.data_dir); !saved) {
        return std::unexpected(EngineError::config(std::move(saved.error())));
    }
    *engine.config = std::move(changed);
    clear_composer_cache(*engine.composer_cache);
    lock.unlock();
    announce_settings_saved(engine);
    return {};
}

Listening listening_snapshot(const Engine& engine) {
    std::lock_guard lock(engine.listening_lock);
    return engine.listening;
}

// The change runs under a lock that isn't recursive, so it must not call listening_snapshot,
// site_ports or site_url.
void update_listening(Engine& engine, const std::function<void(Listening&)>& change) {
    std::lock_guard lock(engine.listening_lock);
    change(engine.listening);
}

SitePorts site_ports(const Engine& engine) {
    const auto listening = listening_snapshot(engine);
    // The start-up records both ports together once they are bound.
    if (listening.http != 0) return {listening.http, listening.https};
    // An HTTP port of 0 means none is recorded yet, so the configured pair is used instead; the
    // two sources are never mixed.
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
            // An action that already names a line keeps it.
            if (action.kind != config::ActionKind::logs || action.line) continue;
            const auto lines = engine.logs->recent(action.target, 20);
            if (lines.empty()) continue;
            // Searching from the back finds the newest error line: with 41 out, 42 err and 43 out,
            // the action gets 42; without an error it gets 43.
            const auto error = std::find_if(lines.rbegin(), lines.rend(),
                                            [](const auto& l) { return l.stream == supervisor::LogStream::err; });
            action.line = (error != lines.rend() ? *error : lines.back()).seq;
        }
    }
    // Looked up before the board's lock is taken, so the config lock and that one are never held
    // together here, and before input is moved from.
    const auto level = config::level_for(config_snapshot(engine).notifications->levels, input.category);
    std::optional<Notification> recorded;
    {
        std::lock_guard lock(engine.notifications->lock);
        recorded = engine.notifications->list.raise(std::move(input), level, now_ms());
    }
    // The list may record nothing, and then no client hears of it.
    if (!recorded) return;
    engine.events->send(api::Event(std::move(*recorded)));
    emit_state_changed(engine);
}

// The caller supplies the time; the parameter hides the now_ms function used above. Takes the same
// lock as raise_notification, so it must not be called with that lock held.
std::uint32_t recent_notification_count(const Engine& engine, std::string_view key, std::int64_t now_ms) {
    std::lock_guard lock(engine.notifications->lock);
    return engine.notifications->list.recent_count(key, now_ms);
}

} // namespace wyvel::engine
