#include "core/engine/settings_reads.hpp"

#include "core/config/ai_settings.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/pair_settings.hpp"
#include "core/config/php_settings.hpp"
#include "core/config/service_settings.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/config/site_links.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine.hpp"

#include <shared_mutex>

namespace wyvel::engine {

namespace {

template <class Pick>
auto read_settings(const Engine& engine, Pick pick) {
    std::shared_lock lock(engine.config_lock);
    return pick(*engine.config);
}

} // namespace

#define WYVEL_SETTINGS_READ(type, reader, member)                                                          \
    type reader(const Engine& engine) {                                                                     \
        return read_settings(engine, [](const config::Config& c) -> type { return c.member; });                     \
    }

WYVEL_SETTINGS_READ(std::string, tld_snapshot, tld)
WYVEL_SETTINGS_READ(std::string, php_version_snapshot, php_version)
WYVEL_SETTINGS_READ(bool, capture_dumps_snapshot, capture_dumps)
WYVEL_SETTINGS_READ(std::vector<std::string>, parked_snapshot, parked)
WYVEL_SETTINGS_READ(config::Ports, ports_snapshot, ports)
WYVEL_SETTINGS_READ(config::Preferences, preferences_snapshot, preferences)
WYVEL_SETTINGS_READ(config::Features, features_snapshot, features)
WYVEL_SETTINGS_READ(config::NotificationSettings, notifications_snapshot, notifications)
WYVEL_SETTINGS_READ(config::XdebugSettings, xdebug_snapshot, xdebug)
WYVEL_SETTINGS_READ(config::SharingSettings, sharing_snapshot, sharing)
WYVEL_SETTINGS_READ(config::PairSettings, pair_snapshot, pair)
WYVEL_SETTINGS_READ(config::AiSettings, ai_snapshot, ai)
WYVEL_SETTINGS_READ(config::BackupSettings, backups_snapshot, backups)
WYVEL_SETTINGS_READ(config::MonitorSettings, monitor_snapshot, monitor)
WYVEL_SETTINGS_READ(config::TaskSettings, tasks_snapshot, tasks)
WYVEL_SETTINGS_READ(config::Webhooks, webhooks_snapshot, webhooks)
using ServiceTable = std::map<std::string, config::ServiceSettings>;
WYVEL_SETTINGS_READ(ServiceTable, services_snapshot, services)
WYVEL_SETTINGS_READ(std::vector<config::Workspace>, workspaces_snapshot, workspaces)

#undef WYVEL_SETTINGS_READ

std::optional<config::SiteSettings> site_settings_snapshot(const Engine& engine, std::string_view site) {
    std::shared_lock lock(engine.config_lock);
    const auto& sites = engine.config->sites;
    if (auto it = sites.find(std::string(site)); it != sites.end()) return it->second;
    return std::nullopt;
}

} // namespace wyvel::engine
