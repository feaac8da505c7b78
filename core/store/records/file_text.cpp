#include "core/store/records/file_text.hpp"

#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

namespace wyvel::store {

Result<std::string> read_file_text(const std::filesystem::path& path, std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno_error(path.string()));
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto e = errno_error(path.string());
            ::close(fd);
            return fail(std::move(e));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            ::close(fd);
            return fail(fmt::format("{}: the file is larger than {} bytes", path.string(), limit));
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Status set_aside_unreadable(const std::filesystem::path& path, const std::string& why) {
    auto moved = platform::set_aside_path(path, "unreadable");
    if (auto s = platform::rename_retrying(path, moved); !s) {
        log::warn("wyvel::store", "couldn't move an unreadable file aside",
                  {{"file", path.string()}, {"why", why}, {"error", s.error().message()}});
        return s;
    }
    log::warn("wyvel::store", "moved an unreadable file aside",
              {{"file", path.string()}, {"moved", moved.string()}, {"why", why}});
    return {};
}

} // namespace wyvel::store
