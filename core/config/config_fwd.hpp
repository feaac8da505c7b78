#pragma once
// The settings record's sections, declared only: for headers that name a section without reading
// it, so a change to one section rebuilds only its readers.

namespace wyvel::config {

struct AiSettings;
struct BackupSettings;
struct Config;
struct Features;
struct Link;
struct MonitorSettings;
struct NotificationSettings;
struct PairSettings;
struct PhpSettings;
struct Ports;
struct Preferences;
struct ServiceSettings;
struct SharingSettings;
struct SiteSettings;
struct TaskSettings;
struct Webhooks;
struct Workspace;
struct XdebugSettings;

} // namespace wyvel::config
