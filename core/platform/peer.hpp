#pragma once

#include <filesystem>
#include <string>

namespace wyvel::platform {

// Whether the other end of a connected Unix socket runs as this process's user. The API's
// socket and its clients both check it: anything else may be another user's squatter.
bool peer_is_current_user(int socket_fd);

enum class SocketPlace { ready, missing, unsafe };

struct SocketCheck {
    SocketPlace place = SocketPlace::missing;
    std::string problem;  // unsafe: why, as a phrase naming the path
};

// Before a client sends anything: the socket's folder must be a real folder of this user that
// nobody else may enter, and the socket a socket of this user. Nothing there is missing.
SocketCheck check_private_socket(const std::filesystem::path& socket);

} // namespace wyvel::platform
