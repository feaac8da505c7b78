/*
 * Checks who is behind a local socket. One function asks the kernel for the user of a connected
 * peer; the other inspects a socket path before anything connects. The path check goes from the
 * folder to the socket and stops at the first failure, so problem names just that one.
 */
#include "core/platform/peer.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace wyvel::platform {

bool peer_is_current_user(int socket_fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

SocketCheck check_private_socket(const std::filesystem::path& socket) {
    auto unsafe = [](std::string problem) { return SocketCheck{SocketPlace::unsafe, std::move(problem)}; };
    const std::filesystem::path folder = socket.parent_path();
    struct stat st {};
    // lstat doesn't follow a symbolic link, so the link itself is seen and can be refused below.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return unsafe(folder.string() + " can't be inspected");
    }
    if (S_ISLNK(st.st_mode)) return unsafe(folder.string() + " is a symbolic link, not the daemon's own folder");
    if (!S_ISDIR(st.st_mode)) return unsafe(folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) return unsafe(folder.string() + " belongs to another user");
    // The mask covers all group and other bits: 0701 leaves 01 and is refused.
    if ((st.st_mode & 077) != 0) return unsafe(folder.string() + " is open to other users; it must be mode 0700");
    if (::lstat(socket.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return unsafe(socket.string() + " can't be inspected");
    }
    if (!S_ISSOCK(st.st_mode)) return unsafe(socket.string() + " is not a socket");
    if (st.st_uid != ::geteuid()) return unsafe(socket.string() + " belongs to another user");
    return {SocketPlace::ready, {}};
}

} // namespace wyvel::platform
