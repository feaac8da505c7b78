#include "core/config/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace wyvel::config {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

} // namespace

std::expected<std::string, std::error_code> read_file_bounded(const std::filesystem::path& path,
                                                               std::size_t limit) {
    // O_NONBLOCK so that opening a FIFO doesn't wait for a writer; it changes nothing for files.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(last_error());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    // The file may grow while it is read: read on until it ends, one byte past the limit at most.
    for (;;) {
        if (used == bytes.size()) bytes.resize(std::min(limit + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
        if (used == bytes.size()) break;
        auto n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    bytes.resize(used);
    return bytes;
}

} // namespace wyvel::config
