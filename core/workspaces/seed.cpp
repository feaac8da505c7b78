/*
 * Copies the files Git ignores in a site's checkout into a branch workspace. seed_ignored_files
 * gets the paths from Git, and copy_ignored_paths checks both folders and feeds the paths one by
 * one to a single Seeder. There one_path prepares the parent folders, copy_entry compares both
 * sides, and the copy for that kind follows, with folders recursing through copy_contents. A
 * problem with one entry is usually noted in left_out and the run goes on, while an unexpected
 * result is passed up and ends the run.
 */
#include "core/workspaces/seed.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/workspaces/workspace_git.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace wyvel::workspaces {
namespace {

namespace fs = std::filesystem;
constexpr const char* log_target = "wyvel_core::workspaces";

// Entries with a slash are matched from the start of a path and cover everything below them. One
// without a slash is passed over by that match, so a new bare name here also needs a test in
// is_never_copied.
constexpr std::array<std::string_view, 15> never_copied = {
    "bootstrap/cache/config.php", "bootstrap/cache/routes-v7.php", "bootstrap/cache/events.php",
    "bootstrap/cache/packages.php", "bootstrap/cache/services.php", "var/cache", "public/hot", "storage/logs",
    "storage/framework/cache", "storage/framework/sessions", "storage/framework/views", "node_modules/.cache",
    "node_modules/.vite", ".next/cache", ".DS_Store"};

// 8 MiB. Larger files go through copy_large, which can stop partway; a file of exactly this size
// is still copied in one call.
constexpr std::uintmax_t small_file = 8u << 20;
// 1 MiB is read between two checks of the limits, so this sets how soon a stop takes effect inside
// a large file.
constexpr std::size_t chunk = 1u << 20;

enum class EntryKind { missing, file, folder, link };


// Looks at the entry itself and doesn't follow a link, which the link checks below rely on. A path
// whose parent turns out to be a file counts as missing, not as an error.
std::expected<EntryKind, std::string> entry_kind(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return EntryKind::missing;
        return std::unexpected(file_error_text(path, ec.message()));
    }
    switch (status.type()) {
    case fs::file_type::not_found: return EntryKind::missing;
    case fs::file_type::symlink: return EntryKind::link;
    case fs::file_type::directory: return EntryKind::folder;
    default: return EntryKind::file;
    }
}

// Keeps empty parts: "a//b" gives "a", "" and "b", and an empty path gives one empty part. The
// parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> parts_of(std::string_view path) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Absolute paths fail because their leading slash yields an empty first part. "vendor/" fails the
// same way through its last part, so callers trim trailing slashes first.
bool safe_relative(std::string_view path) {
    if (path.empty()) return false;
    for (auto part : parts_of(path)) {
        if (part.empty() || part == "." || part == ".." || part == ".git") return false;
        if (part.find('\0') != std::string_view::npos) return false;
    }
    return true;
}

std::string_view trim_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Applies the rules from the checkout's root and again from the prefix folder. With prefix
// "apps/shop", "apps/shop/storage/logs" is cut to "storage/logs" and skipped, while
// "apps/shop2/storage/logs" has a '2' where the slash must be and is kept.
bool skipped(std::string_view prefix, std::string_view rel) {
    if (is_never_copied(rel)) return true;
    prefix = trim_slashes(prefix);
    if (prefix.empty() || rel.size() <= prefix.size() || !rel.starts_with(prefix) || rel[prefix.size()] != '/')
        return false;
    return is_never_copied(rel.substr(prefix.size() + 1));
}

// Together with the process id this gives each partial file its own name, even when several
// seedings run in one process.
std::atomic<std::uint64_t> partial_counter{0};

// The state of one run. progress and limits are references, so the caller's objects must outlive
// the Seeder. In the methods, leave followed by an empty success means "go on without this entry";
// an unexpected value means "end the run".
struct Seeder {
    fs::path source, destination, canonical;
    std::string prefix;
    const std::function<void(std::uint64_t)>& progress;
    const SeedLimits& limits;
    SeedOutcome out;
    std::uint64_t last_reported = 0;

    void leave(std::string line) {
        log::info(log_target, "seeding a branch workspace: " + line);
        out.left_out.push_back(std::move(line));
    }

    void count() {
        ++out.copied;
        // Reports when the count passes a multiple of 256: 255 >> 8 is 0 and 256 >> 8 is 1, so the
        // first report comes at 256 and the next at 512. copy_ignored_paths reports the final
        // total.
        if ((out.copied >> 8) != (last_reported >> 8)) {
            last_reported = out.copied;
            if (progress) progress(out.copied);
        }
    }

    std::expected<void, std::string> limit(std::string_view rel) {
        auto message = check_seed_limits(limits, out.copied, rel);
        if (!message.empty()) return std::unexpected(std::move(message));
        return {};
    }

    // Writes to a hidden partial file beside the target and renames it at the end, so a stopped or
    // failed copy doesn't leave half a file under the real name. Being in the same folder keeps
    // the rename within one filesystem.
    std::expected<void, std::string> copy_large(const std::string& rel, const fs::path& from, const fs::path& to) {
        const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            leave(fmt::format("Left out {}: Quenlo can't read it ({}).", rel, std::strerror(errno)));
            return {};
        }
        struct Close {
            int fd;
            ~Close() { ::close(fd); }
        } close_in{in};
        if (!to.has_parent_path() || !to.has_filename()) return std::unexpected(file_error_text(to, "no folder to copy into"));
        const auto temp = to.parent_path() / fmt::format(".{}.{}-{}.wyvel-partial", to.filename().string(), ::getpid(),
                                                         partial_counter.fetch_add(1));
        // O_EXCL refuses a name that already exists, links included. The file is private to its
        // owner until the source's mode is applied after the last chunk.
        const int outfd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (outfd < 0) return std::unexpected(file_error_text(temp, std::strerror(errno)));
        bool keep = false;
        // Tidies up on each return below: closes the descriptor if it is still open and deletes
        // the partial file unless keep was set. It refers to temp and keep, which must be declared
        // before it so that they are destroyed after it.
        struct Cleanup {
            int fd;
            const fs::path& path;
            bool& keep;
            ~Cleanup() {
                if (fd >= 0) ::close(fd);
                if (!keep) ::unlink(path.c_str());
            }
        } cleanup{outfd, temp, keep};
        std::vector<char> buffer(chunk);
        while (true) {
            if (auto stop = limit(rel); !stop) return stop;
            std::size_t filled = 0;
            // A read may return less than asked for, so the buffer is filled until it is full or
            // the file ends. A short buffer then means end of file: a 10 MiB file takes ten full
            // rounds and an eleventh that reads nothing.
            while (filled < chunk) {
                const auto got = ::read(in, buffer.data() + filled, chunk - filled);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return std::unexpected(file_error_text(from, std::strerror(errno)));
                if (got == 0) break;
                filled += static_cast<std::size_t>(got);
            }
            std::size_t written = 0;
            while (written < filled) {
                const auto put = ::write(outfd, buffer.data() + written, filled - written);
                if (put < 0 && errno == EINTR) continue;
                if (put < 0) return std::unexpected(file_error_text(temp, std::strerror(errno)));
                written += static_cast<std::size_t>(put);
            }
            if (filled < chunk) break;
        }
        // Sets the mode once the content is in place. If fstat fails, the copy keeps the 0600 it
        // was created with.
        struct stat st{};
        if (::fstat(in, &st) == 0 && ::fchmod(outfd, st.st_mode & 07777) != 0)
            return std::unexpected(file_error_text(temp, std::strerror(errno)));
        // The content is flushed before the rename, so that after a crash the final name shouldn't
        // stand for data that hadn't reached the disk.
        if (::fsync(outfd) != 0) return std::unexpected(file_error_text(temp, std::strerror(errno)));
        ::close(outfd);
        // Keeps Cleanup from closing the same number again, which another thread could have been
        // given by then.
        cleanup.fd = -1;
        // A rename replaces an existing file, so the target is looked at once more after the long
        // copy. If something has appeared there it stays, the partial file is deleted and nothing
        // is counted.
        auto now = entry_kind(to);
        if (now && *now != EntryKind::missing) return {};
        if (::rename(temp.c_str(), to.c_str()) != 0)
            return std::unexpected(file_error_text(to, std::strerror(errno)));
        keep = true;
        count();
        return {};
    }

    std::expected<void, std::string> copy_file(const std::string& rel, const fs::path& from, const fs::path& to) {
        std::error_code ec;
        // If the size can't be read, the plain copy below is tried anyway and its error decides
        // what happens.
        const auto size = fs::file_size(from, ec);
        if (!ec && size > small_file) return copy_large(rel, from, to);
        fs::copy_file(from, to, fs::copy_options::none, ec);
        if (ec) {
            // The copy's error doesn't tell which side failed, so the source is opened on its own.
            // If that fails, this one file is left out; otherwise the trouble is taken to be the
            // target's, which ends the run.
            const int probe = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
            if (probe < 0) {
                leave(fmt::format("Left out {}: Quenlo can't read it ({}).", rel, std::strerror(errno)));
                return {};
            }
            ::close(probe);
            return std::unexpected(file_error_text(to, ec.message()));
        }
        count();
        return {};
    }

    // An absolute target inside the site points into the workspace's copy instead.
    fs::path retarget(const fs::path& target) const {
        // A relative target is kept as written, since it resolves from wherever the new link
        // stands.
        if (!target.is_absolute()) return target;
        // A link may spell the site's folder as the caller does or with links resolved, so both
        // are tried. With source /srv/shop, a target of /srv/shop/storage/app becomes storage/app
        // below the destination, while /srv/shop2 comes out as ../shop2 and is kept unchanged.
        for (const auto& root : {source, canonical}) {
            if (root.empty()) continue;
            auto rest = target.lexically_relative(root);
            if (rest.empty() || rest.native().starts_with("..")) continue;
            bool plain = true;
            for (const auto& part : rest) {
                if (part == "." || part == "..") plain = false;
            }
            if (plain) return rest == "." ? destination : destination / rest;
        }
        return target;
    }

    std::expected<void, std::string> copy_link(const std::string& rel, const fs::path& from, const fs::path& to) {
        std::error_code ec;
        const auto target = fs::read_symlink(from, ec);
        if (ec) {
            leave(fmt::format("Left out the link {}: Quenlo can't read it ({}).", rel, ec.message()));
            return {};
        }
        fs::create_symlink(retarget(target), to, ec);
        if (ec) {
            // Counts links that could be read but not created; unreadable ones appear in left_out
            // alone.
            ++out.links_not_made;
            leave(fmt::format("Left out the link {}: the system didn't let Quenlo make it ({}).", rel, ec.message()));
            return {};
        }
        count();
        return {};
    }

    // Fills a folder that already exists on the branch side, whether make_folder has just created
    // it or the branch had it. A site folder that can't be opened is left out, but an error
    // partway through the listing ends the run.
    std::expected<void, std::string> copy_contents(const std::string& rel, const fs::path& site_folder,
                                                   const fs::path& branch_folder) {
        std::error_code ec;
        fs::directory_iterator it(site_folder, ec);
        if (ec) {
            leave(fmt::format("Left out {}: {}.", rel, ec.message()));
            return {};
        }
        // The listing is read to its end before anything is copied, then sorted by name, so the
        // order, and with it where a stop falls, doesn't depend on the disk.
        std::vector<std::pair<std::string, EntryKind>> entries;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const auto status = it->symlink_status(ec);
            if (ec) break;
            const auto kind = status.type() == fs::file_type::symlink     ? EntryKind::link
                              : status.type() == fs::file_type::directory ? EntryKind::folder
                                                                          : EntryKind::file;
            entries.emplace_back(it->path().filename().string(), kind);
        }
        // A failed increment turns the iterator into the end iterator, so the loop can finish as
        // if complete; ec is what tells the two apart.
        if (ec) return std::unexpected(file_error_text(site_folder, ec.message()));
        std::sort(entries.begin(), entries.end());
        for (const auto& [name, kind] : entries) {
            // The lossy text serves the skip rules and messages. The path on disk is built from
            // the raw name, so a name that isn't UTF-8 is still found.
            const auto child = rel + "/" + utf8_lossy(name);
            if (skipped(prefix, child)) continue;
            if (auto stop = limit(child); !stop) return stop;
            if (auto copied = copy_entry(child, site_folder / name, kind, branch_folder); !copied) return copied;
        }
        return {};
    }

    std::expected<void, std::string> make_folder(const std::string& rel, const fs::path& from, const fs::path& to) {
        std::error_code ec;
        // create_directory also returns false when the folder is already there, so it is a failure
        // only if ec is set.
        if (!fs::create_directory(to, ec) && ec) return std::unexpected(file_error_text(to, ec.message()));
        if (auto contents = copy_contents(rel, from, to); !contents) return contents;
        // Permissions come last, because a read-only folder would refuse the entries still to be
        // put in it.
        const auto status = fs::status(from, ec);
        if (!ec) {
            fs::permissions(to, status.permissions(), ec);
            if (ec) return std::unexpected(file_error_text(to, ec.message()));
        }
        return {};
    }

    // Chooses by what each side has. A missing branch entry is copied, two folders are merged with
    // the branch folder keeping its permissions, and a folder against a file is left out with a
    // note.
    std::expected<void, std::string> copy_entry(const std::string& rel, const fs::path& site_entry, EntryKind kind,
                                                const fs::path& branch_parent) {
        const auto branch_entry = branch_parent / site_entry.filename();
        auto there = entry_kind(branch_entry);
        if (!there) return std::unexpected(there.error());
        // Tested before the kinds are compared, since writing through a link could land outside
        // the workspace.
        if (*there == EntryKind::link) {
            leave(fmt::format("Left out {}: the branch has a link there, and Quenlo never copies through a link.", rel));
            return {};
        }
        switch (kind) {
        case EntryKind::folder:
            if (*there == EntryKind::missing) return make_folder(rel, site_entry, branch_entry);
            if (*there == EntryKind::file) {
                leave(fmt::format("Left out {}: the branch has a file there, where the site has a folder.", rel));
                return {};
            }
            return copy_contents(rel, site_entry, branch_entry);
        case EntryKind::file:
        case EntryKind::link:
            if (*there == EntryKind::folder) {
                leave(fmt::format("Left out {}: the branch has a folder there, where the site has a file.", rel));
                return {};
            }
            // The branch's own file stays, and this isn't noted in left_out.
            if (*there == EntryKind::file) return {};
            return kind == EntryKind::link ? copy_link(rel, site_entry, branch_entry)
                                           : copy_file(rel, site_entry, branch_entry);
        case EntryKind::missing: break;
        }
        return {};
    }

    // Handles one path from the list, which may end in a slash. Paths that break the rules, match
    // a skip rule or have since vanished are passed over without a note.
    std::expected<void, std::string> one_path(std::string_view listed) {
        const std::string rel(trim_slashes(listed));
        if (!safe_relative(rel) || skipped(prefix, rel)) return {};
        if (auto stop = limit(rel); !stop) return stop;
        fs::path site_entry = source;
        for (auto part : parts_of(rel)) site_entry /= std::string(part);
        auto kind = entry_kind(site_entry);
        if (!kind) return std::unexpected(kind.error());
        if (*kind == EntryKind::missing) return {};
        if (*kind == EntryKind::folder) {
            std::error_code ec;
            // Opening the folder now finds an unreadable one before any parent folders are created
            // for it in the branch.
            fs::directory_iterator probe(site_entry, ec);
            if (ec) {
                leave(fmt::format("Left out {}: {}.", rel, ec.message()));
                return {};
            }
        }
        const auto parts = parts_of(rel);
        fs::path parent = destination;
        std::string at;
        // Walks each part but the last: for "storage/app/keys" it checks storage, then
        // storage/app. Missing parents are created with default permissions, and a file or link on
        // the way leaves the whole path out.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            at += (at.empty() ? "" : "/") + std::string(parts[i]);
            parent /= std::string(parts[i]);
            auto there = entry_kind(parent);
            if (!there) return std::unexpected(there.error());
            if (*there == EntryKind::missing) {
                std::error_code ec;
                if (!fs::create_directory(parent, ec) && ec)
                    return std::unexpected(file_error_text(parent, ec.message()));
            } else if (*there == EntryKind::file) {
                leave(fmt::format("Left out {}: the branch has a file at {}.", rel, at));
                return {};
            } else if (*there == EntryKind::link) {
                leave(fmt::format("Left out {}: the branch has a link at {}, and Quenlo never copies through a link.", rel,
                                  at));
                return {};
            }
        }
        return copy_entry(rel, site_entry, *kind, parent);
    }
};

} // namespace

// The name tests apply at any depth and to folders too, so "a/b/debug.log" matches, while the
// table's entries must start the path.
bool is_never_copied(std::string_view path) {
    path = trim_slashes(path);
    for (auto part : parts_of(path)) {
        if (part.ends_with(".log") || part.ends_with("-shm") || part == ".DS_Store") return true;
    }
    for (auto entry : never_copied) {
        if (entry.find('/') == std::string_view::npos) continue;
        // Indexing is in range because a path that starts with the entry without equalling it is
        // longer. The slash test keeps "var/cached" from matching "var/cache".
        if (path == entry || (path.starts_with(entry) && path[entry.size()] == '/')) return true;
    }
    return false;
}

// With --directory Git gives a wholly ignored folder as one entry ending in a slash, which stays
// in the result. -z separates names with NUL and leaves them unquoted, so spaces and newlines
// survive.
std::expected<std::vector<std::string>, std::string> list_ignored_paths(const changes::GitTool& git,
                                                                        const fs::path& source) {
    auto listed = changes::run_git(git, source,
                                   {"ls-files", "--others", "--ignored", "--exclude-standard", "--directory", "-z"});
    if (!listed) return std::unexpected(changes::changes_error_text(listed.error()));
    std::vector<std::string> paths;
    std::string_view rest = *listed;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const auto piece = rest.substr(0, end);
        if (!piece.empty()) {
            // Such a path is dropped with just a debug line, so it doesn't reach the outcome's
            // left_out.
            if (!is_utf8(piece)) {
                log::debug(log_target, "left out an ignored path that isn't UTF-8");
            } else if (safe_relative(trim_slashes(piece))) {
                paths.emplace_back(piece);
            }
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return paths;
}

std::string file_count_text(std::uint64_t count) {
    const auto digits = std::to_string(count);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: for 1234 that is
        // at i = 1 with three left, giving "1,234".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out + (count == 1 ? " file" : " files");
}

namespace {

// Rounds down to whole units: 150 seconds reads "2 minutes", and anything from 3600 to 7199
// seconds reads "an hour".
std::string duration_text(std::chrono::milliseconds limit) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (s < 60) return fmt::format("{} seconds", s);
    if (s < 3600) return fmt::format("{} minutes", s / 60);
    if (s < 7200) return "an hour";
    return fmt::format("{} hours", s / 3600);
}

} // namespace

// A stop request wins when both conditions hold. Time runs from limits.started, by default the
// moment the SeedLimits was built, so work done between then and the first copy counts too. A
// limit of zero ends the run at the first check.
std::string check_seed_limits(const SeedLimits& limits, std::uint64_t copied, std::string_view path) {
    const auto files = copied == 1 ? std::string("1 file") : fmt::format("{} files", copied);
    if (limits.stop.stop_requested()) {
        return fmt::format(
            "Copying the files Git ignores was stopped after {}, at {}: that and what came after it weren't copied.",
            files, path);
    }
    if (std::chrono::steady_clock::now() - limits.started >= limits.limit) {
        return fmt::format(
            "Copying the files Git ignores didn't finish within {}, so it was stopped after {}, at {}: that and what "
            "came after it weren't copied. Check that the site's folder is on a disk that answers, then try again.",
            duration_text(limits.limit), files, path);
    }
    return {};
}

std::expected<SeedOutcome, std::string> copy_ignored_paths(const fs::path& source, const fs::path& destination,
                                                           std::string_view prefix,
                                                           const std::vector<std::string>& paths,
                                                           const std::function<void(std::uint64_t)>& progress,
                                                           const SeedLimits& limits) {
    if (!source.is_absolute() || !destination.is_absolute()) {
        return std::unexpected(fmt::format("Quenlo copies the files Git ignores only between absolute folders, not {} "
                                           "and {}. Make the branch workspace again from its site.",
                                           source.string(), destination.string()));
    }
    // A destination that is itself a link is refused here as well, as entry_kind doesn't follow
    // it.
    auto kind = entry_kind(destination);
    if (!kind) return std::unexpected(kind.error());
    if (*kind != EntryKind::folder) {
        return std::unexpected(fmt::format("{} isn't a folder, so Quenlo can't copy the files Git ignores into it. "
                                           "Remove the branch workspace and make it again.",
                                           destination.string()));
    }
    std::error_code ec;
    auto canonical = fs::canonical(source, ec);
    // If the source can't be resolved, canonical stays empty and retarget passes over it. The
    // values follow the order of Seeder's fields, so reordering those changes what lands where.
    Seeder seeder{source, destination, ec ? fs::path() : canonical, std::string(prefix), progress, limits, {}, 0};
    for (const auto& path : paths) {
        // An error drops the outcome, left_out included, but files already copied stay in the
        // destination.
        if (auto done = seeder.one_path(path); !done) return std::unexpected(done.error());
    }
    if (progress) progress(seeder.out.copied);
    // The move is spelled out because a member of a local isn't moved on return by itself.
    return std::move(seeder.out);
}

std::expected<SeedOutcome, std::string> seed_ignored_files(const changes::GitTool& git, const fs::path& source,
                                                           const fs::path& destination, std::string_view prefix,
                                                           const SeedLimits& limits,
                                                           const std::function<void(std::uint64_t)>& progress) {
    auto paths = list_ignored_paths(git, source);
    if (!paths) return std::unexpected(paths.error());
    return copy_ignored_paths(source, destination, prefix, *paths, progress, limits);
}

} // namespace wyvel::workspaces
