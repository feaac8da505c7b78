#include "core/platform/trash.hpp"

#include "core/platform/files.hpp"
#include "core/platform/unique_fd.hpp"

#include <fmt/format.h>

#include <fcntl.h>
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

} // namespace

fs::path home_trash_folder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return fs::path(data) / "Trash";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".local" / "share" / "Trash";
}

Status move_to_trash(const fs::path& path, const fs::path& trash) {
    std::error_code ec;
    const auto absolute = fs::absolute(path, ec);
    if (ec) return fail(fmt::format("{}: {}", path.string(), ec.message()));
    for (const auto* part : {"files", "info"}) {
        if (auto made = ensure_private_dir(trash / part); !made) return made;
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
            return fail(fmt::format("{}: {}", info.string(), std::strerror(errno)));
        }
        const auto record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", trash_info_path(absolute.string()),
                                        local_time_text());
        const bool written = ::write(fd.get(), record.data(), record.size()) == static_cast<ssize_t>(record.size());
        fd = UniqueFd();
        if (written && ::rename(absolute.c_str(), target.c_str()) == 0) return {};
        const int error = written ? errno : EIO;
        ::unlink(info.c_str());
        if (error == EXDEV) return fail(fmt::format("{} is on another drive than the trash", absolute.string()));
        return fail(fmt::format("{}: {}", absolute.string(), std::strerror(error)));
    }
    return fail(fmt::format("the trash holds too many items named {}", base));
}

} // namespace wyvel::platform
