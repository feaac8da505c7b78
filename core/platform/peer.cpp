#include "core/platform/peer.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace wyvel::platform {

bool peer_is_current_user(int socket_fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

} // namespace wyvel::platform
