#include "core/config/app_settings.hpp"

namespace wyvel::config {

Level level_for(const Levels& levels, NotificationCategory category) {
    switch (category) {
    case NotificationCategory::processes: return levels.processes;
    case NotificationCategory::terminals: return levels.terminals;
    case NotificationCategory::mail: return levels.mail;
    case NotificationCategory::webhooks: return levels.webhooks;
    case NotificationCategory::dumps: return levels.dumps;
    case NotificationCategory::sharing: return levels.sharing;
    case NotificationCategory::monitor: return levels.monitor;
    case NotificationCategory::tasks: return levels.tasks;
    }
    return Level::app;
}

} // namespace wyvel::config
