#pragma once
// Who holds a port, read from /proc, and the sentence shown for a port the daemon cannot take.
// Everything here blocks (it reads /proc); call it through run_blocking from coroutines.

#include "core/api/records/port_records.hpp"
#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::ports {

// Seconds between the daemon's own retries of a held port, as its port problems state it.
inline constexpr std::uint32_t port_retry_secs = 10;

// The name given when the owner, or its name, cannot be found (another user's process, say).
inline constexpr std::string_view another_program = "another program";

enum class Protocol { tcp, udp };

struct PortOwner {
    std::uint32_t pid = 0;
    std::string name;

    bool operator==(const PortOwner&) const = default;
};

enum class BindResult {
    bound,        // the port can be taken
    in_use,       // someone holds it
    needs_setup,  // a privileged port this program may not bind (EACCES): set-up, not a holder
    bad_address,  // the text is not a literal IP address
};

// Binds a TCP listener on the literal address and port, as a server does (SO_REUSEADDR), and closes
// it at once.
BindResult bind_tcp(const std::string& address, std::uint16_t port);
// Whether that bind succeeded.
bool try_bind_tcp(const std::string& address, std::uint16_t port);

// Nothing when the port binds on 127.0.0.1; else "{name} (pid {pid})" of the TCP owner, or
// "another program".
std::optional<std::string> port_holder(std::uint16_t port);

// The process listening on the port (TCP) or bound to it (UDP): the one on 127.0.0.1 first, else
// one on the any-address. Nothing when no socket names the port or no process holding it is found.
std::optional<PortOwner> port_owner_pid(std::uint16_t port, Protocol protocol);

// The owner as a PortHolder: `own` when it is this process, else `wyvel` when its command line
// shows a program of this system for `data_dir`.
std::optional<PortHolder> port_holder_info(std::uint16_t port, Protocol protocol,
                                           const std::filesystem::path& data_dir);

// The sentence for a port that the listener or service named `label` cannot take.
std::string port_held_message(std::uint16_t port, std::string_view label, const std::optional<PortHolder>& holder);

// The sentence for a privileged port this program may not bind yet (BindResult::needs_setup):
// no holder is to blame, set-up (the bind capability) is missing.
std::string port_needs_setup_message(std::uint16_t port, std::string_view label);

} // namespace wyvel::ports
