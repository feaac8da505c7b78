#pragma once
// Free loopback ports for the daemon's children. Only the bind test so far; reservations that
// other daemons respect come with the network layer.

#include "core/base/error.hpp"

#include <cstdint>
#include <string>

namespace wyvel::platform {

// Whether a TCP listener can be bound on the literal address and port; it is closed at once.
bool try_bind_tcp(const std::string& address, std::uint16_t port);

// A port between 20000 and 31999 that binds on 127.0.0.1 now.
Result<std::uint16_t> free_local_port();

} // namespace wyvel::platform
