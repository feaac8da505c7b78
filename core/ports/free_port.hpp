#pragma once
// Free loopback ports for the daemon's children, from 20000-31999, with a reservation (a flock
// on a file per port in a folder every daemon of this user shares) so that two daemons never
// hand out the same port while both hold it.

#include "core/base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace wyvel::ports {

inline constexpr std::uint16_t free_range_first = 20000;
inline constexpr std::uint16_t free_range_last = 31999;
// Reservations one process keeps; the 65th releases the oldest.
inline constexpr std::size_t held_reservations_max = 64;

// A port of the range that binds on 127.0.0.1 now, reserved for this process until 64 later
// reservations, release_port_reservations or the process's end. Blocks briefly (file locks).
Result<std::uint16_t> free_local_port();

// Drops every reservation this process holds.
void release_port_reservations();

// $XDG_DATA_HOME (absolute only) or ~/.local/share, then Quenlo/wyvel-ports; nothing without a
// home. Read once per process by free_local_port.
std::optional<std::filesystem::path> reservation_folder_from_env();

// free_local_port with the reservation folder given: tests point it at a temporary folder.
Result<std::uint16_t> free_local_port_in(const std::optional<std::filesystem::path>& folder);

// The port the next attempt of this process will try, without taking it: tests use it to stage
// that port.
std::uint16_t next_probe_port();

} // namespace wyvel::ports
