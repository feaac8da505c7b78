#include "core/platform/unique_fd.hpp"

#include <unistd.h>

namespace wyvel::platform {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() {
    return ::close(std::exchange(fd_, -1)) == 0;
}

} // namespace wyvel::platform
