/*
 * Turns the inotify event stream into a short list of watch ids. All watches share one
 * non-blocking descriptor, which drain reads until nothing is queued. If it couldn't be opened,
 * the methods do nothing and give empty answers.
 */
#include "core/platform/folder_notices.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wyvel::platform {
namespace {

// IN_ONLYDIR is no event: it makes adding a watch fail for anything but a folder.
constexpr std::uint32_t changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

FolderNotices::FolderNotices() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

std::optional<int> FolderNotices::watch(const std::filesystem::path& folder, bool every_write) {
    if (!fd_) return std::nullopt;
    // Watching a folder again replaces its mask, so the latest `every_write` counts.
    const int id = ::inotify_add_watch(fd_.get(), folder.c_str(), every_write ? changes : changes & ~IN_MODIFY);
    if (id < 0) return std::nullopt;
    return id;
}

void FolderNotices::forget(int id) {
    if (fd_) ::inotify_rm_watch(fd_.get(), id);
}

bool FolderNotices::pending() const {
    if (!fd_) return false;
    pollfd ready{fd_.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

FolderNotices::News FolderNotices::drain() {
    News news;
    if (!fd_) return news;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // The name after the header has varying length, so the step includes event.len.
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) news.overflowed = true;
            // An overflow notice belongs to no watch and carries -1.
            if (event.wd < 0) continue;
            if (std::ranges::find(news.ids, event.wd) == news.ids.end()) news.ids.push_back(event.wd);
            if (event.mask & IN_IGNORED) news.gone.push_back(event.wd);
        }
    }
    return news;
}

} // namespace wyvel::platform
