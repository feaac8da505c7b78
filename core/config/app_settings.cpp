#include "core/config/app_settings.hpp"

#include <algorithm>
#include <set>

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

bool normalize_preferences(Preferences& preferences) {
    const Preferences before = preferences;
    auto keep_first = [](std::vector<std::string>& list, std::set<std::string>& seen) {
        std::erase_if(list, [&seen](const std::string& name) { return !seen.insert(name).second; });
    };
    std::set<std::string> pinned;
    keep_first(preferences.pinned_sites, pinned);

    std::set<std::string> group_ids;
    std::erase_if(preferences.site_groups,
                  [&group_ids](const SiteGroup& group) { return !group_ids.insert(group.id).second; });
    std::set<std::string> grouped;
    for (auto& group : preferences.site_groups) keep_first(group.sites, grouped);

    // Grouped sites count as seen, so the order keeps only the ungrouped ones, each once.
    keep_first(preferences.site_order, grouped);
    return preferences != before;
}

} // namespace wyvel::config
