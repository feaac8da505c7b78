#pragma once
// The engine start's entry to the Monitor's history database (monitor.db): its notices for the
// user. Opening and migrating the file itself belong to the Monitor.

#include "core/store/open_store.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::store {

struct MonitorOpened {
    StoreHandle handle;
    std::vector<std::string> notes;  // what the opener had to do, for the user
};

using MonitorOpener = std::function<StoreResult<MonitorOpened>()>;

// Runs the Monitor's opener and files its notes ("monitor:open:{i}"), or one notice
// ("monitor:open") when it fails and the main store did open; when both failed the store's own
// notice says enough. None: the Monitor keeps only what it sees while the daemon runs.
std::optional<StoreHandle> open_monitor_history(const MonitorOpener& opener, const std::filesystem::path& data_dir,
                                                bool main_store_failed, std::vector<StartupNotice>& notices);

} // namespace wyvel::store
