/*
 * Unpacks a zip, or a tar packed with gzip or xz, by passing entries one at a time from a
 * libarchive reader to a libarchive disk writer. The public unpack functions all end in one loop,
 * which checks an entry's header, rewrites its paths to absolute ones below the resolved folder
 * and copies its data against the size limit. libarchive is reached through a table of function
 * pointers, which must be loaded before a reader or writer is made or freed. The awaitable
 * variants run the same loop as a blocking job with default limits. A failure leaves in place what
 * earlier entries wrote.
 */
#include "core/downloads/unpack.hpp"

#include "core/base/loaded_library.hpp"
#include "core/base/runtime.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace wyvel::downloads {

namespace fs = std::filesystem;

namespace {

// Chooses which libarchive readers are registered and which kind of error a bad archive gives.
// `tar_gz` also covers tar.xz.
enum class Format { zip, tar_gz };

// libarchive with the compressors and the XML reader it links is opened on the first unpack, not
// at every start of the daemon.
struct ArchiveLibrary {
    // decltype doesn't evaluate its operand, so naming the functions here takes their signatures
    // from the headers without making the program link against libarchive.
    decltype(&::archive_entry_filetype) entry_filetype = nullptr;
    decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&::archive_entry_is_encrypted) entry_is_encrypted = nullptr;
    decltype(&::archive_entry_pathname) entry_pathname = nullptr;
    decltype(&::archive_entry_perm) entry_perm = nullptr;
    decltype(&::archive_entry_set_hardlink) entry_set_hardlink = nullptr;
    decltype(&::archive_entry_set_pathname) entry_set_pathname = nullptr;
    decltype(&::archive_entry_set_perm) entry_set_perm = nullptr;
    decltype(&::archive_entry_symlink) entry_symlink = nullptr;
    decltype(&::archive_error_string) error_string = nullptr;
    decltype(&::archive_read_data_block) read_data_block = nullptr;
    decltype(&::archive_read_data_skip) read_data_skip = nullptr;
    decltype(&::archive_read_free) read_free = nullptr;
    decltype(&::archive_read_new) read_new = nullptr;
    decltype(&::archive_read_next_header) read_next_header = nullptr;
    decltype(&::archive_read_open_fd) read_open_fd = nullptr;
    decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
    decltype(&::archive_read_support_filter_xz) read_support_filter_xz = nullptr;
    decltype(&::archive_read_support_format_tar) read_support_format_tar = nullptr;
    decltype(&::archive_read_support_format_zip) read_support_format_zip = nullptr;
    decltype(&::archive_write_close) write_close = nullptr;
    decltype(&::archive_write_data_block) write_data_block = nullptr;
    decltype(&::archive_write_disk_new) write_disk_new = nullptr;
    decltype(&::archive_write_disk_set_options) write_disk_set_options = nullptr;
    decltype(&::archive_write_finish_entry) write_finish_entry = nullptr;
    decltype(&::archive_write_free) write_free = nullptr;
    decltype(&::archive_write_header) write_header = nullptr;
};

// Stops at the first symbol that can't be taken, so true means the whole table is filled. A field
// added to ArchiveLibrary needs its own line here, or it stays null and the first call through it
// crashes.
bool take_libarchive(void* library, ArchiveLibrary& into) {
    return take_symbol(library, "archive_entry_filetype", into.entry_filetype) &&
           take_symbol(library, "archive_entry_hardlink", into.entry_hardlink) &&
           take_symbol(library, "archive_entry_is_encrypted", into.entry_is_encrypted) &&
           take_symbol(library, "archive_entry_pathname", into.entry_pathname) &&
           take_symbol(library, "archive_entry_perm", into.entry_perm) &&
           take_symbol(library, "archive_entry_set_hardlink", into.entry_set_hardlink) &&
           take_symbol(library, "archive_entry_set_pathname", into.entry_set_pathname) &&
           take_symbol(library, "archive_entry_set_perm", into.entry_set_perm) &&
           take_symbol(library, "archive_entry_symlink", into.entry_symlink) &&
           take_symbol(library, "archive_error_string", into.error_string) &&
           take_symbol(library, "archive_read_data_block", into.read_data_block) &&
           take_symbol(library, "archive_read_data_skip", into.read_data_skip) &&
           take_symbol(library, "archive_read_free", into.read_free) &&
           take_symbol(library, "archive_read_new", into.read_new) &&
           take_symbol(library, "archive_read_next_header", into.read_next_header) &&
           take_symbol(library, "archive_read_open_fd", into.read_open_fd) &&
           take_symbol(library, "archive_read_support_filter_gzip", into.read_support_filter_gzip) &&
           take_symbol(library, "archive_read_support_filter_xz", into.read_support_filter_xz) &&
           take_symbol(library, "archive_read_support_format_tar", into.read_support_format_tar) &&
           take_symbol(library, "archive_read_support_format_zip", into.read_support_format_zip) &&
           take_symbol(library, "archive_write_close", into.write_close) &&
           take_symbol(library, "archive_write_data_block", into.write_data_block) &&
           take_symbol(library, "archive_write_disk_new", into.write_disk_new) &&
           take_symbol(library, "archive_write_disk_set_options", into.write_disk_set_options) &&
           take_symbol(library, "archive_write_finish_entry", into.write_finish_entry) &&
           take_symbol(library, "archive_write_free", into.write_free) &&
           take_symbol(library, "archive_write_header", into.write_header);
}

// None when it can't be opened.
const ArchiveLibrary* libarchive_library() {
    // The signatures in the table come from the headers used at build time, so the soname must
    // stand for a library with the same interface.
    return opened_library<ArchiveLibrary>("libarchive.so.13", take_libarchive);
}

// Only once `libarchive_library()` gave the library.
const ArchiveLibrary& libarchive() { return *libarchive_library(); }


// The two deleters go through `libarchive()`, so a reader or writer may exist only after
// `libarchive_library()` has given a non-null table.
struct ReaderFree {
    void operator()(archive* a) const { libarchive().read_free(a); }
};
struct WriterFree {
    void operator()(archive* a) const { libarchive().write_free(a); }
};
// Owns one descriptor; a negative value, as from a failed open, owns nothing. Don't copy it: each
// copy would close the same descriptor.
struct FdClose {
    int fd = -1;
    ~FdClose() {
        if (fd >= 0) ::close(fd);
    }
};

// libarchive gives null when it recorded no message, and building a std::string from null is
// undefined, so a fixed text takes its place.
const char* error_text(archive* a) {
    const char* text = libarchive().error_string(a);
    return text ? text : "unknown archive error";
}

// The entry's name as a path below the folder; an absolute name or a ".." refuses the archive.
// Empty means the folder itself.
std::optional<fs::path> relative_entry_path(std::string_view name) {
    // An entry without a name arrives here as an empty string and is refused too, unlike "./",
    // which comes out as an empty path.
    if (name.empty() || name.starts_with('/')) return std::nullopt;
    fs::path out;
    for (const auto& part : fs::path(name)) {
        if (part == "..") return std::nullopt;
        // A trailing slash yields an empty last part, so "a/./b/" becomes "a/b" and folders and
        // files get the same form.
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out;
}

// A link's target read from the link's own folder must stay inside the folder.
bool link_stays_inside(const fs::path& link, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    // Works on the text alone, without touching the disk. For the link "a/b/link", the target
    // "../c" gives "a/c" and stays inside, while "../../../c" gives "../c" and is refused. After
    // normalizing, a ".." that climbs out can stand only at the front, so looking at the first
    // part is enough.
    fs::path resolved = (link.parent_path() / fs::path(target)).lexically_normal();
    auto first = resolved.begin();
    return first == resolved.end() || *first != "..";
}

// The first existing link among the folders from `root` (not itself) down to the entry's parent.
bool link_on_the_way(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    // Only the parent folders are walked; the entry's own last part may be an existing link, since
    // a link there isn't followed on the way to the entry.
    for (const auto& part : relative.parent_path()) {
        at /= part;
        std::error_code ec;
        auto status = fs::symlink_status(at, ec);
        // A part that doesn't exist yet ends the walk, because nothing below it can exist either.
        if (ec) return false;
        if (fs::is_symlink(status)) return true;
    }
    return false;
}

InstallResult<void> unpack(Format format, const fs::path& archive_path, const fs::path& dest,
                           const UnpackLimits& limits, const UnpackChecks& checks = {}) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return io_failure(dest, ec.message());
    // Resolving the folder needs it to exist, hence the order. It leaves no symlink in the root's
    // own path, so the symlink checks further down meet just the links below it.
    fs::path root = fs::canonical(dest, ec);
    if (ec) return io_failure(dest, ec.message());

    // Declared before the reader so that it is destroyed after it: the reader is freed while the
    // descriptor is still open, and libarchive leaves closing it to the caller.
    FdClose file{::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return io_failure(archive_path, std::strerror(errno));

    // Shapes failures of the archive itself. A zip reports Unavailable with the archive's path in
    // front of the text, a tar reports Io at dest. The failures above don't pass through here, so
    // a missing archive is Io at its own path for both formats.
    auto broken = [&](std::string text) -> std::unexpected<InstallError> {
        if (format == Format::zip) return unavailable(fmt::format("{}: {}", archive_path.string(), text));
        return io_failure(dest, std::move(text));
    };

    // Has to come before the two pointers below, since both creating and freeing them dereference
    // the table.
    if (!libarchive_library()) return broken("the archive library couldn't be opened");
    std::unique_ptr<archive, ReaderFree> reader(libarchive().read_new());
    std::unique_ptr<archive, WriterFree> writer(libarchive().write_disk_new());
    if (!reader || !writer) return broken("out of memory");
    // Only the readers for the requested format are registered, so libarchive won't accept some
    // other kind of archive in its place.
    if (format == Format::zip) {
        libarchive().read_support_format_zip(reader.get());
    } else {
        // MySQL publishes its Linux builds as tar.xz; the decoder is picked from the data.
        libarchive().read_support_filter_gzip(reader.get());
        libarchive().read_support_filter_xz(reader.get());
        libarchive().read_support_format_tar(reader.get());
    }
    // These options back up the path checks in the loop by refusing to write through symlinks or
    // to names with "..". The option that refuses absolute paths is left off, because the loop
    // hands the writer absolute paths itself.
    libarchive().write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (libarchive().read_open_fd(reader.get(), file.fd, 32768) != ARCHIVE_OK) return broken(error_text(reader.get()));

    std::uint64_t entries = 0, total = 0;
    while (true) {
        archive_entry* entry = nullptr;
        int r = libarchive().read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // libarchive's codes fall as they get worse, from OK through WARN to FAILED and FATAL, so
        // `< ARCHIVE_WARN` lets warnings pass and stops on real failures. The same test is used
        // for the calls below.
        if (r < ARCHIVE_WARN) return broken(error_text(reader.get()));
        // Counted before any `continue`, so skipped symbol files and entries for the folder itself
        // use up the limit as well.
        if (++entries > limits.max_entries)
            return broken(fmt::format("the archive holds more than {} entries", limits.max_entries));

        const char* raw_name = libarchive().entry_pathname(entry);
        std::string name = raw_name ? raw_name : "";
        // The flag that refuses links also turns on this check, which ends the unpack at the
        // encrypted entry's header, before its data is read.
        if (checks.refuse_links_on_the_way && libarchive().entry_is_encrypted(entry))
            return broken("Password required to decrypt file");
        auto relative = relative_entry_path(name);
        if (!relative) {
            if (!checks.outside_text.empty()) return broken(std::string(checks.outside_text));
            return broken(fmt::format("the entry `{}` leads outside the folder", name));
        }
        // An entry such as "./" stands for the folder itself, which already exists, so its stored
        // mode and time aren't applied to it.
        if (relative->empty()) continue;
        if (checks.refuse_links_on_the_way && link_on_the_way(root, *relative))
            return broken(fmt::format("{} would be written through a symlink", name));

        const auto type = libarchive().entry_filetype(entry);
        if (checks.skip_symbol_files && type == AE_IFREG && is_symbol_file(*relative)) {
            // Skipped data isn't added to `total`, so symbol files don't count against the byte
            // limit.
            if (libarchive().read_data_skip(reader.get()) < ARCHIVE_WARN) return broken(error_text(reader.get()));
            continue;
        }
        // The mask drops the set-id and sticky bits and write access for group and others: 04777
        // becomes 0755.
        const auto mode = libarchive().entry_perm(entry) & 0755;
        if (type == AE_IFDIR) {
            // The owner keeps full access to folders and read and write access to files, whatever
            // the archive stored. A folder stored as 0555 becomes 0755, so later entries can still
            // be written into it.
            libarchive().entry_set_perm(entry, mode | 0700);
        } else if (type == AE_IFREG) {
            libarchive().entry_set_perm(entry, mode | 0600);
        } else if (type == AE_IFLNK) {
            const char* target = libarchive().entry_symlink(entry);
            // The target is checked but written as stored, so a relative link stays relative.
            if (!target || !link_stays_inside(*relative, target))
                return broken(fmt::format("the link `{}` leads outside the folder", name));
        } else {
            return broken(fmt::format("the entry `{}` is neither a file, a folder nor a link", name));
        }
        // A hard link names another entry from the top of the archive, not from the link's own
        // folder, so it goes through the entry-name check and is placed below the root. An empty
        // result would mean linking to the folder itself.
        if (const char* hardlink = libarchive().entry_hardlink(entry)) {
            auto inside = relative_entry_path(hardlink);
            if (!inside || inside->empty())
                return broken(fmt::format("the link `{}` leads outside the folder", name));
            libarchive().entry_set_hardlink(entry, (root / *inside).c_str());
        }
        libarchive().entry_set_pathname(entry, (root / *relative).c_str());

        r = libarchive().write_header(writer.get(), entry);
        if (r < ARCHIVE_WARN) return broken(error_text(writer.get()));
        while (true) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            r = libarchive().read_data_block(reader.get(), &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) return broken(error_text(reader.get()));
            // Counts the bytes that really come out, across all entries, and not the sizes stated
            // in headers. The check comes before the write, so the block that passes the limit
            // isn't written: with a limit of 12, three files of 5 bytes stop at 15.
            total += size;
            if (total > limits.max_total_bytes)
                return broken(fmt::format("the archive unpacks to more than {} bytes", limits.max_total_bytes));
            if (libarchive().write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                return broken(error_text(writer.get()));
        }
        if (libarchive().write_finish_entry(writer.get()) < ARCHIVE_WARN) return broken(error_text(writer.get()));
    }
    // Closing applies work the writer put off, such as folder times. Freeing the writer would
    // close it as well, but the error would be lost.
    if (libarchive().write_close(writer.get()) < ARCHIVE_WARN) return broken(error_text(writer.get()));
    return {};
}

// The paths are taken by value so that they live in the coroutine's frame and don't depend on the
// caller's arguments.
asio::awaitable<InstallResult<void>> unpack_on_pool(Format format, fs::path archive_path, fs::path dest) {
    auto work = [format, archive_path, dest] { return unpack(format, archive_path, dest, UnpackLimits{}); };
    auto done = co_await run_blocking(std::move(work));
    // Two results are nested: the outer one fails when the job itself failed, the inner one is
    // what `unpack` returned.
    if (!done) co_return unavailable(done.error().message());
    co_return std::move(*done);
}

} // namespace

bool is_symbol_file(const fs::path& path) {
    auto extension = path.extension().string();
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast through unsigned char.
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".pdb";
}

InstallResult<void> unpack_zip_now(const fs::path& archive_path, const fs::path& dest, const UnpackLimits& limits,
                                   const UnpackChecks& checks) {
    return unpack(Format::zip, archive_path, dest, limits, checks);
}

InstallResult<void> unpack_tar_gz_now(const fs::path& archive_path, const fs::path& dest, const UnpackLimits& limits) {
    return unpack(Format::tar_gz, archive_path, dest, limits);
}

asio::awaitable<InstallResult<void>> unpack_zip(fs::path archive_path, fs::path dest) {
    return unpack_on_pool(Format::zip, std::move(archive_path), std::move(dest));
}

asio::awaitable<InstallResult<void>> unpack_tar_gz(fs::path archive_path, fs::path dest) {
    return unpack_on_pool(Format::tar_gz, std::move(archive_path), std::move(dest));
}

} // namespace wyvel::downloads
