#include "core/platform/trash.hpp"

#include "core/base/log.hpp"
#include "core/platform/files.hpp"
#include "core/platform/unique_fd.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace wyvel::platform {
namespace {

namespace fs = std::filesystem;

// Path= of a .trashinfo: an absolute path with every byte but the unreserved ones and "/" escaped.
std::string trash_info_path(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string local_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Why a move failed: the system's error number (0 for our own refusals) and the sentence.
struct MoveFailure {
    int code = 0;
    std::string text;
};

std::expected<void, MoveFailure> trash_move(const fs::path& path, const fs::path& trash,
                                            const std::optional<fs::path>& restore_to = std::nullopt) {
    std::error_code ec;
    const auto absolute = fs::absolute(path, ec);
    if (ec) return std::unexpected(MoveFailure{ec.value(), fmt::format("{}: {}", path.string(), ec.message())});
    const auto recorded = restore_to ? fs::absolute(*restore_to, ec) : absolute;
    if (ec) return std::unexpected(MoveFailure{ec.value(), fmt::format("{}: {}", restore_to->string(), ec.message())});
    for (const auto* part : {"files", "info"}) {
        if (auto made = ensure_private_dir(trash / part); !made) return std::unexpected(MoveFailure{0, made.error().message()});
    }
    const auto base = absolute.filename().string();
    // The info record is made first, with O_EXCL, so two moves never claim one name.
    for (int n = 1; n < 10000; ++n) {
        const auto name = n == 1 ? base : fmt::format("{} {}", base, n);
        const auto info = trash / "info" / (name + ".trashinfo");
        const auto target = trash / "files" / name;
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) continue;
        UniqueFd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(MoveFailure{0, fmt::format("{}: {}", info.string(), std::strerror(errno))});
        }
        const auto record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", trash_info_path(recorded.string()),
                                        local_time_text());
        const bool written = ::write(fd.get(), record.data(), record.size()) == static_cast<ssize_t>(record.size());
        fd = UniqueFd();
        if (written && ::rename(absolute.c_str(), target.c_str()) == 0) return {};
        const int error = written ? errno : EIO;
        ::unlink(info.c_str());
        if (error == EXDEV) return std::unexpected(MoveFailure{error, fmt::format("{} is on another drive than the trash", absolute.string())});
        return std::unexpected(MoveFailure{error, fmt::format("{}: {}", absolute.string(), std::strerror(error))});
    }
    return std::unexpected(MoveFailure{0, fmt::format("the trash holds too many items named {}", base)});
}

// The file system of the path, or of its nearest folder that exists.
bool on_network_share(fs::path path) {
    for (;;) {
        struct statfs info {};
        if (::statfs(path.c_str(), &info) == 0) {
            switch (static_cast<unsigned long>(info.f_type)) {
            case NFS_SUPER_MAGIC:
            case SMB_SUPER_MAGIC:
            case 0xFF534D42UL:  // CIFS
            case 0xFE534D42UL:  // SMB2
            case FUSE_SUPER_MAGIC: return true;
            default: return false;
            }
        }
        if (!path.has_relative_path()) return false;
        path = path.parent_path();
    }
}

} // namespace

fs::path home_trash_folder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return fs::path(data) / "Trash";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".local" / "share" / "Trash";
}

Status move_to_trash(const fs::path& path, const fs::path& trash) {
    auto moved = trash_move(path, trash);
    if (!moved) return fail(std::move(moved.error().text));
    return {};
}

std::optional<std::string> move_to_recycle_bin(const fs::path& path, const fs::path& trash,
                                               const std::optional<fs::path>& restore_to) {
    if (!path.is_absolute()) return "the path isn't absolute";
    if (on_network_share(path)) return "network folders have no trash";
    const auto name = path.filename();
    if (name.empty() || name == "." || name == "..") return "the path doesn't end in a file or folder name";
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return "it doesn't exist";
    auto moved = trash_move(path, trash, restore_to);
    if (moved) return std::nullopt;
    switch (moved.error().code) {
    case ENOENT:
    case ENOTDIR: return "its folder can't be found";
    case EXDEV: return "it can't be reached";
    case EBUSY: return "it's a root folder";
    default:
        log::warn("wyveld", fmt::format("moving to the trash failed: {}", moved.error().text));
        return "the system wouldn't move it";
    }
}

} // namespace wyvel::platform
