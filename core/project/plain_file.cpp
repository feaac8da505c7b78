#include "core/project/plain_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace wyvel::project {

PlainFile& PlainFile::operator=(PlainFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PlainFile::~PlainFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<PlainFile, OpenError> open_plain_file(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO planted in the folder must not hang the reader; it is refused as not
    // being a regular file once open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) return PlainFile(fd);
    int error = errno;
    std::error_code code(error, std::generic_category());
    if (error == ELOOP) return std::unexpected(OpenError{OpenFailure::link, code});
    if (error == ENOENT) return std::unexpected(OpenError{OpenFailure::absent, code});
    return std::unexpected(OpenError{OpenFailure::other, code});
}

Result<std::string> read_bounded(int fd, std::size_t most) {
    std::string out;
    out.resize(most);
    std::size_t filled = 0;
    while (filled < most) {
        ssize_t n = ::read(fd, out.data() + filled, most - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error("read"));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return out;
}

PlainFileRead check_plain_file(const std::filesystem::path& path, std::size_t limit) {
    auto opened = open_plain_file(path);
    if (!opened) {
        switch (opened.error().failure) {
        case OpenFailure::link: return RefusedFile{"it's a link"};
        case OpenFailure::absent: return PlainFileAbsent{};
        case OpenFailure::other: return system_error(path.string(), opened.error().code);
        }
    }
    struct stat st {};
    if (::fstat(opened->fd(), &st) != 0) return errno_error(path.string());
    if (!S_ISREG(st.st_mode)) return RefusedFile{"it isn't a regular file"};
    auto bytes = read_bounded(opened->fd(), limit + 1);
    if (!bytes) return std::move(bytes.error());
    if (bytes->size() > limit) return RefusedFile{fmt::format("it's larger than {} KB", limit / 1024)};
    return std::move(*bytes);
}

} // namespace wyvel::project
