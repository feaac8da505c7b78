/*
 * Finds processes by a variable in their environment and kills them. end_marked_processes() goes
 * through /proc, pins a candidate with a pidfd, checks its owner, reads its environment and
 * signals it only if the mark fits. process_mark_prefix() derives the start of the marks from the
 * text of the data folder's path, so a later daemon given the same path finds what an earlier one
 * started.
 */
#include "core/platform/process_marks.hpp"

#include "core/base/hash.hpp"
#include "core/platform/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <string>

namespace wyvel::platform {
namespace {

// The mark in a NUL-separated environment, or empty.
std::string_view mark_in(std::string_view environ) {
    const auto name = process_mark_variable;
    while (!environ.empty()) {
        const auto end = environ.find('\0');
        const auto entry = environ.substr(0, end);
        // The '=' has to follow the name at once, so a longer variable that merely begins with it
        // is passed over.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
        if (end == std::string_view::npos) break;
        environ.remove_prefix(end + 1);
    }
    return {};
}

std::string read_environ(int proc_dir) {
    // Opened relative to the process's own folder handle, so an id reused in the meantime can't
    // supply another process's environment.
    const int fd = ::openat(proc_dir, "environ", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    UniqueFd file(fd);
    std::string text;
    char chunk[16384];
    // Environments past 1 MiB aren't read further; the mark is set first thing.
    while (text.size() < (1u << 20)) {
        const auto got = ::read(file.get(), chunk, sizeof chunk);
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

} // namespace

std::string process_mark_prefix(const std::filesystem::path& data_dir) {
    // Works on the text alone: symbolic links aren't resolved, so the folder has to be spelled by
    // the same path each time to get the same prefix.
    auto folder = data_dir.lexically_normal();
    // "/a/b/." and "/a/b/" are "/a/b".
    if (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    return "q" + to_hex(sha256(folder.string())).substr(0, 16) + ".";
}

std::size_t end_marked_processes(std::string_view mark, bool prefix) {
    // Every text starts with the empty one, so with `prefix` an empty mark would end all marked
    // processes of the user.
    if (mark.empty()) return 0;
    const pid_t self = ::getpid();
    const uid_t user = ::getuid();
    std::size_t ended = 0;
    DIR* dir = ::opendir("/proc");
    if (!dir) return 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        pid_t pid = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a positive number: "self" has no digits and "12ab" leaves a rest,
        // so both are skipped.
        if (ec != std::errc{} || end != name.data() + name.size() || pid <= 0 || pid == self) continue;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) continue;
        UniqueFd pinned(pidfd);
        const int proc = ::open(("/proc/" + std::string(name)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc < 0) continue;
        UniqueFd proc_dir(proc);
        struct stat owner{};
        if (::fstat(proc_dir.get(), &owner) != 0 || owner.st_uid != user) continue;
        const auto environ = read_environ(proc_dir.get());
        const auto found = mark_in(environ);
        // With `prefix`, a mark "p." fits both "p.r.1" and "p.r.2"; without it, "p.r.1" fits only
        // itself. A process without a mark is left alone.
        if (found.empty() || !(prefix ? found.starts_with(mark) : found == mark)) continue;
        // Still the process read: its pidfd would otherwise fail to signal.
        if (::syscall(SYS_pidfd_send_signal, pinned.get(), SIGKILL, nullptr, 0) == 0) ++ended;
    }
    ::closedir(dir);
    return ended;
}

} // namespace wyvel::platform
