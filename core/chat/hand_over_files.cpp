#include "core/chat/hand_over_files.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wyvel::chat {
namespace {

constexpr std::size_t file_limit = 262144;
constexpr std::string_view bom = "\xef\xbb\xbf";

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

int open_beneath(int dir, const std::string& path, std::uint64_t flags, std::uint64_t mode = 0) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
}

std::string link_text(const std::string& path) {
    return path + " goes through a link in the branch workspace, so Quenlo doesn't read or write it for the model. Hand "
                  "over the file the link points to instead.";
}
std::string io_text(std::string_view action, const std::string& path, int error) {
    return fmt::format("Couldn't {} {}: {}", action, path, std::strerror(error));
}

// The text of a file, none when it doesn't exist, or the refusal.
std::variant<std::optional<std::string>, std::string> read_file(int root, const std::string& path) {
    Fd file(open_beneath(root, path, O_RDONLY | O_NOFOLLOW));
    if (file.fd < 0) {
        const int error = errno;
        if (error == ENOENT) return std::optional<std::string>{};
        if (error == ELOOP || error == EXDEV) return link_text(path);
        if (error == EISDIR) return path + " isn't a file. Name the files in it instead.";
        return io_text("read", path, error);
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return io_text("read", path, errno);
    if (!S_ISREG(info.st_mode)) return path + " isn't a file. Name the files in it instead.";
    auto too_large = [&] {
        return path + " is over 256 KB, more than Quenlo hands the local model. Make the change in it yourself, or move "
                      "the part to change into a smaller file.";
    };
    if (static_cast<std::uint64_t>(info.st_size) > file_limit) return too_large();
    std::string bytes(file_limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        auto n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_text("read", path, errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > file_limit) return too_large();
    bytes.resize(got);
    if (!is_utf8(bytes)) return path + " isn't UTF-8 text, so the local model can't work on it.";
    return std::optional<std::string>(std::move(bytes));
}

// The folder that holds `path`, opened beneath the root, made when missing.
std::variant<Fd, int> parent_folder(int root, const std::string& path) {
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::size_t at = 0;
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', at)) {
        const std::string part = path.substr(at, slash - at);
        at = slash + 1;
        Fd next(open_beneath(dir.fd, part, O_DIRECTORY | O_RDONLY | O_NOFOLLOW));
        if (next.fd < 0 && errno == ENOENT) {
            if (::mkdirat(dir.fd, part.c_str(), 0755) != 0 && errno != EEXIST) return errno;
            next = Fd(open_beneath(dir.fd, part, O_DIRECTORY | O_RDONLY | O_NOFOLLOW));
        }
        if (next.fd < 0) return errno;
        dir = std::move(next);
    }
    return dir;
}

// Replaces the file whole: a new file beside it, flushed, renamed over it with the old mode.
int write_whole(int root, const std::string& path, std::string_view content) {
    auto parent = parent_folder(root, path);
    if (auto* error = std::get_if<int>(&parent)) return *error;
    const int dir = std::get<Fd>(parent).fd;
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    mode_t mode = 0644;
    struct stat old {};
    if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(old.st_mode)) return ELOOP;
        mode = old.st_mode & 07777;
    } else if (errno != ENOENT) {
        return errno;
    }
    unsigned char random[6];
    if (RAND_bytes(random, sizeof random) != 1) return EIO;
    std::string temp = ".wyvel-";
    for (auto b : random) temp += fmt::format("{:02x}", b);
    temp += ".tmp";
    Fd file(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) return errno;
    auto fail = [&](int error) {
        ::unlinkat(dir, temp.c_str(), 0);
        return error;
    };
    for (std::size_t done = 0; done < content.size();) {
        auto n = ::write(file.fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(file.fd, mode) != 0 || ::fsync(file.fd) != 0) return fail(errno);
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return fail(errno);
    (void)::fsync(dir);
    return 0;
}

bool lower_contains(const std::string& lower, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

} // namespace

std::uint64_t count_lines(std::string_view text) {
    if (text.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : text) n += c == '\n';
    return text.back() == '\n' ? n : n + 1;
}

std::optional<std::string> check_rewrite(std::string_view content, const std::optional<std::string>& old) {
    std::size_t at = 0;
    while (at < content.size()) {
        auto end = content.find('\n', at);
        auto line = content.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? content.size() : end + 1;
        auto t = trim_unicode_space(line);
        while (!t.empty() && std::string_view(" !#*-/<").find(t.front()) != std::string_view::npos) t.remove_prefix(1);
        std::string lower(trim_unicode_space(t));
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "..." || lower == "\xe2\x80\xa6" ||
            lower_contains(lower, {"rest unchanged", "rest of the file", "remains unchanged", "existing code"}))
            return "A line looks like a placeholder for code the model left out. Check the file before keeping it.";
    }
    if (old) {
        const auto before = count_lines(*old), after = count_lines(content);
        if (before >= 20 && 2 * after < before)
            return fmt::format("It has {} lines, less than half the {} it had. Check the model didn't leave parts out.", after, before);
    }
    return std::nullopt;
}

std::variant<HandedFiles, HandOverFailure> read_handed_files(const std::filesystem::path& folder,
                                                             const std::vector<std::string>& read,
                                                             const std::vector<std::string>& write) {
    Fd root(::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0) return HandOverFailure{io_text("read", folder.string(), errno), {}};
    HandedFiles out;
    for (const auto& path : read) {
        auto got = read_file(root.fd, path);
        if (auto* text = std::get_if<std::string>(&got)) return HandOverFailure{*text, {}};
        auto& file = std::get<0>(got);
        if (!file)
            return HandOverFailure{path + " isn't in the branch workspace. Check the path, or put it in write to have the "
                                          "model create it.",
                                   {}};
        out.read.emplace_back(path, std::move(*file));
    }
    for (const auto& path : write) {
        auto got = read_file(root.fd, path);
        if (auto* text = std::get_if<std::string>(&got)) return HandOverFailure{*text, {}};
        out.write.emplace_back(path, std::move(std::get<0>(got)));
    }
    return out;
}

std::variant<std::vector<WrittenFile>, HandOverFailure> write_hand_over_files(const std::filesystem::path& folder,
                                                                             const std::vector<AnswerFile>& files,
                                                                             const HandedFiles& snapshot) {
    Fd root(::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (root.fd < 0) return HandOverFailure{io_text("write", folder.string(), errno), {}};
    struct Planned {
        std::string path;
        std::string content;
        std::optional<std::string> old;
        std::size_t hidden = 0;
    };
    std::vector<Planned> plan;
    for (const auto& file : files) {
        std::optional<std::string> old;
        for (const auto& [p, text] : snapshot.write)
            if (p == file.path) old = text;
        std::string content = file.content;
        if (old && old->find("\r\n") != std::string::npos && content.find("\r\n") == std::string::npos) {
            std::string crlf;
            for (char c : content) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
            content = std::move(crlf);
        }
        // The model drops a byte-order mark it can't see; the file keeps the one it had.
        if (old && old->starts_with(bom) && !content.starts_with(bom)) content = std::string(bom) + content;
        auto now = read_file(root.fd, file.path);
        if (auto* text = std::get_if<std::string>(&now)) return HandOverFailure{*text, {}};
        if (std::get<0>(now) != old)
            return HandOverFailure{file.path + " changed while the model worked, so Quenlo wrote nothing. Hand the work over again.", {}};
        plan.push_back({file.path, std::move(content), std::move(old), file.hidden_removed});
    }
    std::vector<WrittenFile> written;
    for (auto& p : plan) {
        WrittenFile entry{p.path, !p.old, false, count_lines(p.content), std::nullopt, std::nullopt};
        if (p.old) entry.lines_before = count_lines(*p.old);
        if (p.old && *p.old == p.content) {
            entry.unchanged = true;
            written.push_back(std::move(entry));
            continue;
        }
        entry.warning = check_rewrite(p.content, p.old);
        if (!entry.warning && p.hidden > 0)
            entry.warning = fmt::format("The model's text held {} hidden characters, which Quenlo left out. Check the "
                                        "file before keeping it.",
                                        p.hidden);
        if (int error = write_whole(root.fd, p.path, p.content)) {
            if (error == ELOOP || error == EXDEV) return HandOverFailure{link_text(p.path), written};
            if (written.empty()) return HandOverFailure{io_text("write", p.path, error), {}};
            std::string names;
            for (const auto& w : written) names += (names.empty() ? "" : ", ") + w.path;
            return HandOverFailure{fmt::format("Quenlo wrote {}, then {} failed: {}. Review what it wrote with "
                                               "site_changes, then hand the rest over again.",
                                               names, p.path, std::strerror(error)),
                                   written};
        }
        written.push_back(std::move(entry));
    }
    return written;
}

} // namespace wyvel::chat
