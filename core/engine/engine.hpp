#pragma once
// The daemon's one shared record. It grows with the subsystems that hang off it.

#include "core/api/event.hpp"
#include "core/base/broadcast.hpp"
#include "core/base/notify.hpp"
#include "core/config/config.hpp"
#include "core/store/store_handle.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>

namespace wyvel::engine {

inline constexpr std::size_t event_capacity = 2048;

struct Engine {
    std::filesystem::path data_dir;
    // The settings as loaded at start; their lock and saving come with the engine's settings work.
    config::Config config;
    // The main store; none when it couldn't be opened (the daemon then runs without it).
    std::optional<store::StoreHandle> store;
    // Live events for every client's stream; a slow reader only loses its own place.
    Broadcast<api::Event> events{event_capacity};
    // Raised by POST /v1/shutdown; kept when nobody waits yet, so an early request still stops.
    Notify shutdown;
};

} // namespace wyvel::engine
