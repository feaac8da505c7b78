#pragma once
// The engine's own members, for code that shouldn't rebuild whenever the engine's record changes;
// each subsystem keeps the same for its state in its own folder (`core/sites/sites_of.hpp`, ...).
// They live in this namespace so that a call finds them by its argument from any module.
// Defined in core/engine/engine.cpp.

#include "core/base/runtime.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace wyvel {
class Notify;
}
namespace wyvel::api {
struct EventChannel;
class Router;
} // namespace wyvel::api
namespace wyvel::config {
struct Config;
}
namespace wyvel::ca {
struct LocalCa;
}
namespace wyvel::store {
class StoreHandle;
}
namespace wyvel::supervisor {
class Supervisor;
class LogBuffer;
} // namespace wyvel::supervisor

namespace wyvel::engine {

struct Engine;
struct Listening;
struct NotificationBoard;
struct ComposerCache;
struct BreakpointTable;
struct SettingsChanges;

// What runtimes and tools are run with.
struct ToolEnv {
    std::string path;     // PATH at start; empty when unset
    std::filesystem::path ca_bundle;
    std::filesystem::path uv;
};

// Told, off the event loop, when a site's name moves to `to` or, with none, stops being a site.
using SiteNameFollower = std::function<void(const std::string& from, const std::optional<std::string>& to)>;

std::filesystem::path& data_dir_of(Engine& engine);
const std::filesystem::path& data_dir_of(const Engine& engine);
// The settings behind their lock: read them through config_snapshot (core/engine/operations.hpp).
std::shared_mutex& config_lock_of(const Engine& engine);
std::unique_ptr<config::Config>& config_of(Engine& engine);
const std::unique_ptr<config::Config>& config_of(const Engine& engine);
std::mutex& trust_lock_of(Engine& engine);
std::shared_ptr<const ca::LocalCa>& ca_of(Engine& engine);
const std::shared_ptr<const ca::LocalCa>& ca_of(const Engine& engine);
std::shared_ptr<supervisor::LogBuffer>& logs_of(Engine& engine);
const std::shared_ptr<supervisor::LogBuffer>& logs_of(const Engine& engine);
std::shared_ptr<supervisor::Supervisor>& supervisor_of(Engine& engine);
const std::shared_ptr<supervisor::Supervisor>& supervisor_of(const Engine& engine);
ToolEnv& tool_env_of(Engine& engine);
const ToolEnv& tool_env_of(const Engine& engine);
std::unique_ptr<api::EventChannel>& events_of(Engine& engine);
const std::unique_ptr<api::EventChannel>& events_of(const Engine& engine);
// Sent after every saved settings change (core/engine/settings_changes.hpp).
std::unique_ptr<SettingsChanges>& settings_changes_of(Engine& engine);
std::shared_ptr<store::StoreHandle>& store_of(Engine& engine);
const std::shared_ptr<store::StoreHandle>& store_of(const Engine& engine);
std::optional<std::string>& own_avatar_of(Engine& engine);
const std::optional<std::string>& own_avatar_of(const Engine& engine);
std::unique_ptr<NotificationBoard>& notifications_of(Engine& engine);
const std::unique_ptr<NotificationBoard>& notifications_of(const Engine& engine);
std::shared_ptr<ComposerCache>& composer_cache_of(Engine& engine);
const std::shared_ptr<ComposerCache>& composer_cache_of(const Engine& engine);
std::shared_ptr<BreakpointTable>& breakpoints_of(Engine& engine);
const std::shared_ptr<BreakpointTable>& breakpoints_of(const Engine& engine);
// The listening ports behind their lock: read them through listening_snapshot.
std::mutex& listening_lock_of(const Engine& engine);
Listening& listening_of(Engine& engine);
const Listening& listening_of(const Engine& engine);
std::function<asio::awaitable<void>()>& features_changed_of(Engine& engine);
const std::function<asio::awaitable<void>()>& features_changed_of(const Engine& engine);
std::vector<SiteNameFollower>& site_name_followers_of(Engine& engine);
const std::vector<SiteNameFollower>& site_name_followers_of(const Engine& engine);
std::function<void(const std::string& name)>& site_forgotten_of(Engine& engine);
const std::function<void(const std::string& name)>& site_forgotten_of(const Engine& engine);
Notify& shutdown_of(Engine& engine);
std::weak_ptr<const api::Router>& router_of(Engine& engine);
const std::weak_ptr<const api::Router>& router_of(const Engine& engine);

} // namespace wyvel::engine
