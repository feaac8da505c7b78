#include "core/ports/port_owner.hpp"

#include "core/platform/processes.hpp"
#include "core/ports/proc_net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

namespace wyvel::ports {

BindResult bind_tcp(const std::string& address, std::uint16_t port) {
    sockaddr_storage storage{};
    socklen_t len = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
    } else {
        return BindResult::bad_address;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return BindResult::in_use;
    // As servers bind: a port left only with closed connections (TIME_WAIT, for a minute after a
    // server ends them) is free to them, while a listener still refuses the bind.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), len);
    int err = errno;
    ::close(fd);
    if (rc == 0) return BindResult::bound;
    // A privileged port without the capability: nobody holds it, set-up is missing.
    return err == EACCES ? BindResult::needs_setup : BindResult::in_use;
}

bool try_bind_tcp(const std::string& address, std::uint16_t port) {
    return bind_tcp(address, port) == BindResult::bound;
}

std::optional<std::string> port_holder(std::uint16_t port) {
    if (try_bind_tcp("127.0.0.1", port)) return std::nullopt;
    if (auto owner = port_owner_pid(port, Protocol::tcp)) return fmt::format("{} (pid {})", owner->name, owner->pid);
    return std::string(another_program);
}

std::optional<PortOwner> port_owner_pid(std::uint16_t port, Protocol protocol) {
    auto pid = socket_owner(port, protocol);
    if (!pid) return std::nullopt;
    return PortOwner{*pid, process_name(*pid)};
}

std::optional<PortHolder> port_holder_info(std::uint16_t port, Protocol protocol, const std::filesystem::path& data_dir) {
    auto owner = port_owner_pid(port, protocol);
    if (!owner) return std::nullopt;
    const bool own = owner->pid == static_cast<std::uint32_t>(::getpid());
    return PortHolder{.pid = owner->pid,
                      .name = owner->name,
                      .wyvel = !own && platform::process_matches_command(owner->pid, data_dir.native()),
                      .own = own};
}

std::string port_held_message(std::uint16_t port, std::string_view label, const std::optional<PortHolder>& holder) {
    if (!holder) {
        return fmt::format("Port {} is in use by another app. Quenlo tries again every {} seconds and starts {} as soon "
                           "as the port is free.",
                           port, port_retry_secs, label);
    }
    if (holder->own) {
        return fmt::format("Port {} is in use by {} (PID {}), which Quenlo runs for another service or site. Move {} "
                           "to another port.",
                           port, holder->name, holder->pid, label);
    }
    return fmt::format("Port {} is in use by {} (PID {}). {} it; Quenlo tries again every {} seconds and starts {} as "
                       "soon as the port is free.",
                       port, holder->name, holder->pid, "Close or stop", port_retry_secs, label);
}

std::string port_needs_setup_message(std::uint16_t port, std::string_view label) {
    return fmt::format("Port {} is a privileged port that Quenlo isn't allowed to use yet. Run Quenlo's set-up to "
                       "allow it, or move {} to another port.",
                       port, label);
}

} // namespace wyvel::ports
