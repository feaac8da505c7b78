#pragma once

namespace wyvel::platform {

// Whether the other end of a connected Unix socket runs as this process's user. The API's
// socket and its clients both check it: anything else may be another user's squatter.
bool peer_is_current_user(int socket_fd);

} // namespace wyvel::platform
