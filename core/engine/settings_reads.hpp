#pragma once
// One section of the settings at a time, each a copy taken under the read lock. A caller includes
// this and the one section's header it reads, so a change to another section doesn't rebuild it.

#include "core/config/config_fwd.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {

struct Engine;

std::string tld_snapshot(const Engine& engine);
std::string php_version_snapshot(const Engine& engine);
bool capture_dumps_snapshot(const Engine& engine);
std::vector<std::string> parked_snapshot(const Engine& engine);
config::Ports ports_snapshot(const Engine& engine);
config::Preferences preferences_snapshot(const Engine& engine);
config::Features features_snapshot(const Engine& engine);
config::NotificationSettings notifications_snapshot(const Engine& engine);
config::XdebugSettings xdebug_snapshot(const Engine& engine);
config::SharingSettings sharing_snapshot(const Engine& engine);
config::PairSettings pair_snapshot(const Engine& engine);
config::AiSettings ai_snapshot(const Engine& engine);
config::BackupSettings backups_snapshot(const Engine& engine);
config::MonitorSettings monitor_snapshot(const Engine& engine);
config::TaskSettings tasks_snapshot(const Engine& engine);
config::Webhooks webhooks_snapshot(const Engine& engine);
std::map<std::string, config::ServiceSettings> services_snapshot(const Engine& engine);
std::vector<config::Workspace> workspaces_snapshot(const Engine& engine);
// The site's own entry, found by the exact bytes of its name; none when it has no entry.
std::optional<config::SiteSettings> site_settings_snapshot(const Engine& engine, std::string_view site);

} // namespace wyvel::engine
