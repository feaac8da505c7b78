#pragma once
// Ending a process of an earlier run that still holds a port the daemon wants. A holder that is
// not ours is never touched, only reported.

#include "core/base/runtime.hpp"
#include "core/ports/port_owner.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace wyvel::ports {

enum class ClearKind {
    no_holder,  // nothing found holding the port
    cleared,    // a leftover held it, was ended and the port is free
    held,       // held by something that is not a leftover, or a leftover that didn't let go
};

struct PortClearOutcome {
    ClearKind kind = ClearKind::no_holder;
    std::string message;               // cleared: "Stopped a leftover {} (PID {}) from an earlier run."
    std::optional<PortHolder> holder;  // held: the holder read last
};

struct ClearTimes {
    int port_checks = 30;
    std::chrono::milliseconds interval{100};
};

// Finds the port's holder; when it is a leftover of this data directory, ends it and its children
// and waits (up to port_checks × interval) until nothing owns the port.
asio::awaitable<PortClearOutcome> clear_leftover_on_port(std::uint16_t port, Protocol protocol,
                                                         std::filesystem::path data_dir, ClearTimes times = {});

} // namespace wyvel::ports
