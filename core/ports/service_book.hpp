#pragma once
// What the engine keeps for service starts: the chosen admin ports, one start lock per service
// data folder and the PostGIS additions in progress with their last outcomes. The operations on
// it are in service_ports.hpp.

#include "core/base/async/keyed_lock.hpp"
#include "core/base/notify.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace wyvel::ports {

struct ServiceBook {
    // The mail catcher's web port; 0: none chosen, 8025 is used.
    std::atomic<std::uint16_t> mail_web_port{0};

    mutable std::mutex admin_ports_lock;
    std::map<std::string, std::uint16_t, std::less<>> admin_ports;  // by service id, kept for the daemon's life

    KeyedLock start_locks;  // by service data folder

    mutable std::mutex postgis_busy_lock;
    std::set<std::string, std::less<>> postgis_busy;  // service ids with an addition running
    Notify postgis_finished;                          // wakes every waiter when one ends
    mutable std::mutex postgis_outcomes_lock;
    std::map<std::string, std::optional<std::string>, std::less<>> postgis_outcomes;  // none: success
};

} // namespace wyvel::ports
