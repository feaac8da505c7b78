#include "core/project/file/plain_file.hpp"

#include "core/base/error.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace wyvel::project {

std::expected<platform::UniqueFd, OpenError> open_plain_file(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO planted in the folder must not hang the reader; it is refused as not
    // being a regular file once open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) return platform::UniqueFd(fd);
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
    if (::fstat(opened->get(), &st) != 0) return errno_error(path.string());
    if (!S_ISREG(st.st_mode)) return RefusedFile{"it isn't a regular file"};
    auto bytes = read_bounded(opened->get(), limit + 1);
    if (!bytes) return std::move(bytes.error());
    if (bytes->size() > limit) return RefusedFile{fmt::format("it's larger than {} KB", limit / 1024)};
    return std::move(*bytes);
}

namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> rewrite_counter{0};

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::error_code last_errno() { return {errno, std::generic_category()}; }

std::unexpected<RewriteError> refuse(RewriteError::Kind kind, std::error_code code) {
    return std::unexpected(RewriteError{kind, code});
}
std::unexpected<RewriteError> refuse(RewriteError::Kind kind, std::errc code) {
    return refuse(kind, std::make_error_code(code));
}

std::error_code write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? last_errno() : std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return last_errno();
    }
    return {};
}

// Where a link at `path` leads when that is a file inside `folder`; none otherwise.
std::optional<fs::path> link_target_inside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const auto root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    const auto target = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    auto [end, at] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (end != root.end() || at == target.end()) return std::nullopt;
    return target;
}

} // namespace

std::expected<bool, RewriteError> rewrite_plain_file(const fs::path& folder, const fs::path& name, std::size_t limit,
                                                     const PlainFileChange& change) {
    using Kind = RewriteError::Kind;
    auto path = folder / name;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        auto target = link_target_inside(folder, path);
        if (!target) return refuse(Kind::leads_out, std::errc::too_many_symbolic_link_levels);
        path = std::move(*target);
    }
    const auto dir = path.parent_path();
    const auto file_name = path.filename();
    platform::UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return refuse(Kind::unwritable, last_errno());

    // Read through one descriptor whose identity is checked again right before the swap; a link
    // put there meanwhile is not followed.
    std::optional<std::string> old;
    struct stat read_stat {};
    {
        platform::UniqueFd file(::openat(parent.get(), file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
        if (file.get() < 0 && errno == ELOOP) return refuse(Kind::leads_out, std::errc::too_many_symbolic_link_levels);
        if (file.get() < 0 && errno != ENOENT) return refuse(Kind::unreadable, last_errno());
        if (file.get() >= 0) {
            if (::fstat(file.get(), &read_stat) != 0) return refuse(Kind::unreadable, last_errno());
            if (S_ISDIR(read_stat.st_mode)) return refuse(Kind::unreadable, std::errc::is_a_directory);
            if (!S_ISREG(read_stat.st_mode)) return refuse(Kind::unreadable, std::errc::invalid_argument);
            auto bytes = read_bounded(file.get(), limit + 1);
            if (!bytes) return refuse(Kind::unreadable, bytes.error().code());
            if (bytes->size() > limit) return refuse(Kind::too_large, std::errc::file_too_large);
            if (bytes->size() != static_cast<std::size_t>(read_stat.st_size))
                return refuse(Kind::unwritable, std::errc::resource_unavailable_try_again);
            old = std::move(*bytes);
        }
    }
    auto next = change(old ? std::optional<std::string_view>(*old) : std::nullopt);
    if (!next) return false;

    const auto temp = fmt::format(".{}.{}-{}.tmp", file_name.string(), ::getpid(), rewrite_counter.fetch_add(1));
    platform::UniqueFd out(::openat(parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) return refuse(Kind::unwritable, last_errno());
    auto discard = [&](std::error_code code) {
        ::unlinkat(parent.get(), temp.c_str(), 0);
        return refuse(Kind::unwritable, code);
    };
    if (old) {
        // Set explicitly so the umask can't change the mode the user chose.
        if (::fchmod(out.get(), read_stat.st_mode & 07777) != 0) return discard(last_errno());
        // Only a privileged daemon can give the file back to its owner; otherwise it is ours anyway.
        if (read_stat.st_uid != ::geteuid() || read_stat.st_gid != ::getegid())
            (void)::fchown(out.get(), read_stat.st_uid, read_stat.st_gid);
    }
    if (auto error = write_whole(out.get(), *next)) return discard(error);
    // On disk before it takes the old file's name, and a late write error is not lost.
    if (::fsync(out.get()) != 0) return discard(last_errno());
    if (!out.close()) return discard(last_errno());

    struct stat now {};
    const bool there = ::fstatat(parent.get(), file_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (there != old.has_value() || (there && !same_file(now, read_stat)))
        return discard(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (::renameat(parent.get(), temp.c_str(), parent.get(), file_name.c_str()) != 0) return discard(last_errno());
    (void)::fsync(parent.get());
    return true;
}

} // namespace wyvel::project
