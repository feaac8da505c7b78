#include "core/platform/files.hpp"

#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <csignal>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

namespace wyvel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "wyvel::platform";

// A temporary name left by a crashed process whose id came round again is skipped, not fatal;
// in a container the daemon often gets the same id on every start.
constexpr int max_temp_names = 16;

std::atomic<std::uint64_t> temp_counter{0};

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Creates `dir` and its missing ancestors as 0700. Existing entries are left for the caller to
// judge, so a symlink or a file in the way gets the caller's clearer error.
Status create_folders(const fs::path& dir) {
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty();) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) break;
        if (errno != ENOENT) return fail(errno_error("couldn't create folder " + p.string()));
        missing.push_back(p);
        auto parent = p.parent_path();
        if (parent == p) break;
        p = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Another thread or process may have made it meanwhile.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return fail(errno_error("couldn't create folder " + it->string()));
    }
    return {};
}

// The writer's process id when `name` is one of write_atomically's temporary names.
std::optional<pid_t> temp_file_writer(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
    name.remove_suffix(4);
    const auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
    const auto tail = name.substr(dot + 1);
    const auto dash = tail.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(tail.substr(0, dash)) || !digits(tail.substr(dash + 1))) return std::nullopt;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(tail.data(), tail.data() + dash, pid);
    if (ec != std::errc{} || pid <= 0) return std::nullopt;
    return pid;
}

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::size_t remove_stale_in(const fs::path& dir, int depth) {
    std::size_t removed = 0;
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        const auto status = it->symlink_status(kind);
        if (kind) continue;
        if (fs::is_directory(status)) {
            if (depth > 0) folders.push_back(it->path());
            continue;
        }
        if (!fs::is_regular_file(status)) continue;
        const auto writer = temp_file_writer(it->path().filename().native());
        if (!writer || (*writer != ::getpid() && process_runs(*writer))) continue;
        if (::unlink(it->path().c_str()) == 0) {
            ++removed;
            log::info(log_target, "removed a temporary file left by an interrupted write", {{"path", it->path().string()}});
        }
    }
    for (const auto& folder : folders) removed += remove_stale_in(folder, depth - 1);
    return removed;
}

fs::path next_temp_path(const fs::path& dir, const fs::path& name) {
    auto n = temp_counter.fetch_add(1, std::memory_order_relaxed);
    return dir / fmt::format(".{}.{}-{}.tmp", name.string(), ::getpid(), n);
}

Status write_all(int fd, const fs::path& temp, std::string_view bytes) {
    constexpr std::size_t max_chunk = std::size_t{1} << 30;
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), std::min(bytes.size(), max_chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error("couldn't write " + temp.string()));
        }
        if (n == 0)
            return fail(
                system_error("couldn't write " + temp.string(), std::make_error_code(std::errc::io_error)));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::error_code sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return last_error();
    }
    return {};
}

// The rename is durable only once the folder entry is on disk. The new content is in place by
// now, so a failure here can't be undone and is only worth a warning.
void flush_folder(const fs::path& dir) {
    fs::path where = dir.empty() ? fs::path(".") : dir;
    UniqueFd fd(::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto error = fd.get() >= 0 ? sync(fd.get()) : last_error();
    if (error)
        log::warn(log_target, "couldn't flush the folder",
                  {{"path", where.string()}, {"error", error.message()}});
}

enum class Flush { to_disk, no };

Status write_through_temp(const fs::path& path, std::string_view bytes, unsigned new_file_mode, bool make_folders,
                          Flush flush = Flush::to_disk) {
    auto name = path.filename();
    if (name.empty() || name == "." || name == "..") return fail(path.string() + " doesn't name a file");
    auto dir = path.parent_path();
    if (!dir.empty() && make_folders) {
        if (auto made = create_folders(dir); !made) return made;
    }

    // Only a regular file passes its mode on: a symlink there is replaced, not written through.
    struct stat old {};
    bool keep_mode = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    fs::path temp;
    int raw = -1;
    for (int tries = 1;; ++tries) {
        temp = next_temp_path(dir, name);
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (raw >= 0) break;
        if (errno != EEXIST || tries == max_temp_names)
            return fail(errno_error("couldn't create " + temp.string()));
    }
    UniqueFd fd(raw);

    auto written = [&]() -> Status {
        // Set explicitly so the umask can't change a mode the user chose.
        const unsigned mode = keep_mode ? old.st_mode & 0777 : new_file_mode & 0777;
        if (mode != 0600 && ::fchmod(fd.get(), mode) != 0)
            return fail(errno_error("couldn't set the mode of " + temp.string()));
        if (auto w = write_all(fd.get(), temp, bytes); !w) return w;
        if (flush == Flush::to_disk) {
            if (auto error = sync(fd.get())) return fail(system_error("couldn't flush " + temp.string(), error));
        }
        if (!fd.close()) return fail(errno_error("couldn't close " + temp.string()));
        return rename_retrying(temp, path);
    }();
    if (!written) {
        if (fd.get() >= 0) fd.close();
        ::unlink(temp.c_str());
        return written;
    }
    if (flush == Flush::to_disk) flush_folder(dir);
    return {};
}

bool holds_exactly(const fs::path& path, std::string_view bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // One byte more than the new text: a longer file can't be equal.
    std::string present(bytes.size() + 1, '\0');
    in.read(present.data(), static_cast<std::streamsize>(present.size()));
    present.resize(static_cast<std::size_t>(in.gcount()));
    return present == bytes;
}

} // namespace

void make_private(const fs::path& path, bool is_folder) {
    if (::chmod(path.c_str(), is_folder ? 0700 : 0600) != 0) {
        auto error = last_error();
        log::warn(log_target, "couldn't make it private",
                  {{"path", path.string()}, {"error", error.message()}});
    }
}

Status ensure_private_dir(const fs::path& path) {
    if (auto made = create_folders(path); !made) return made;

    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(errno_error("couldn't inspect " + path.string()));
    if (S_ISLNK(st.st_mode))
        return fail(
            fmt::format("{} is a symbolic link; a private folder has to be a real folder", path.string()));
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", path.string()));
    if (st.st_uid != ::geteuid())
        return fail(fmt::format("{} belongs to another user, so it can't be used as a private folder",
                                path.string()));
    if ((st.st_mode & 077) == 0) return {};

    // Through a descriptor of the very folder checked above, so a swap in between can't
    // redirect the chmod.
    auto subject = "couldn't restrict " + path.string() + " to its owner";
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return fail(errno_error(subject));
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) return fail(errno_error(subject));
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return fail(fmt::format("{} changed while it was being checked", path.string()));
    if (::fchmod(fd.get(), 0700) != 0) return fail(errno_error(subject));
    return {};
}

Status rename_retrying(const fs::path& from, const fs::path& to, const RenameRetry& retry) {
    auto call = retry.call ? retry.call : &::rename;
    int attempts = std::max(retry.attempts, 1);
    for (int attempt = 1;; ++attempt) {
        if (call(from.c_str(), to.c_str()) == 0) return {};
        auto error = last_error();
        // Linux has no sharing locks; only a busy file can clear up by itself.
        bool busy = error.value() == EBUSY || error.value() == ETXTBSY;
        if (!busy || attempt >= attempts)
            return fail(
                system_error(fmt::format("couldn't rename {} to {}", from.string(), to.string()), error));
        std::this_thread::sleep_for(retry.wait);
    }
}

Status write_atomically(const fs::path& path, std::string_view bytes, unsigned new_file_mode, bool make_folders) {
    return with_context(write_through_temp(path, bytes, new_file_mode, make_folders), "couldn't write " + path.string());
}

Status write_if_changed(const fs::path& path, std::string_view bytes, unsigned new_file_mode) {
    if (holds_exactly(path, bytes)) return {};
    return write_atomically(path, bytes, new_file_mode);
}

Status write_generated_file(const fs::path& path, std::string_view bytes, unsigned new_file_mode) {
    if (holds_exactly(path, bytes)) return {};
    return with_context(write_through_temp(path, bytes, new_file_mode, true, Flush::no),
                        "couldn't write " + path.string());
}

std::size_t remove_stale_temp_files(const fs::path& root, int depth) { return remove_stale_in(root, depth); }

std::optional<std::string> argument_text_problem(std::string_view what, std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return fmt::format("{} holds a NUL character, which the system can't take. Remove it, then try again.", what);
    return std::nullopt;
}

std::filesystem::path expand_home_prefix(const std::string& text) {
    const char* home = std::getenv("HOME");
    if (text.starts_with("~/") && home && *home) return std::filesystem::path(home) / text.substr(2);
    return std::filesystem::path(text);
}

std::optional<std::string> path_text_problem(std::string_view what, std::string_view text) {
    if (auto problem = argument_text_problem(what, text)) return problem;
    if (text.size() > max_path_bytes)
        return fmt::format("{} is longer than {} bytes, the longest path the system takes.", what, max_path_bytes);
    return std::nullopt;
}

fs::path set_aside_path(const fs::path& path, std::string_view tag, std::int64_t seconds) {
    auto base = fmt::format("{}.{}-{}", path.filename().string(), tag, std::max<std::int64_t>(seconds, 0));
    auto dir = path.parent_path();
    // lstat: a dangling symlink is still a name in use, and a rename would replace it.
    auto taken = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0;
    };
    auto candidate = dir / base;
    for (std::uint64_t n = 2; taken(candidate); ++n) candidate = dir / fmt::format("{}-{}", base, n);
    return candidate;
}

} // namespace wyvel::platform
