#pragma once
// Socket owners from /proc: the socket tables of /proc/net and the descriptors under /proc/*/fd.

#include "core/ports/port_owner.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::ports {

// The inode of the socket that holds `port` in a table of /proc/net (tcp, tcp6, udp or udp6;
// `v6` says which kind the text is). TCP counts listening sockets only. A socket on 127.0.0.1
// wins at once, else the first on 0.0.0.0, else the first on :: (a dual-stack socket holds the
// IPv4 port too). Other addresses are ignored: they leave 127.0.0.1 free.
struct SocketMatch {
    std::uint64_t inode = 0;
    int rank = 0;  // 0 loopback, 1 IPv4 any, 2 IPv6 any
};
std::optional<SocketMatch> holding_socket(std::string_view table, bool v6, std::uint16_t port, Protocol protocol);

// The process holding the port, when its socket and a process with that socket open are found.
// Processes of other users can't be looked into and give nothing.
std::optional<std::uint32_t> socket_owner(std::uint16_t port, Protocol protocol);

// The inode of the listening (TCP) or bound (UDP) socket that holds the port, as above.
std::optional<std::uint64_t> listening_socket_inode(std::uint16_t port, Protocol protocol);
bool process_holds_socket(std::uint32_t pid, std::uint64_t inode);

// Who has the socket listening on the TCP port open, seen from `root`: `root` or one of its
// descendants, another process this user can look into (a worker an earlier run left, say), or
// nobody visible (another user's process, a container's port proxy, or no listener).
enum class PortHolding { tree, other, unseen };
PortHolding port_holding(std::uint16_t port, std::uint32_t root);

// /proc/<pid>/comm, or "another program".
std::string process_name(std::uint32_t pid);

} // namespace wyvel::ports
