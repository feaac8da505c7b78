#pragma once
// Small files of the sites' folders held in memory, so a file asked for again costs one stat
// instead of the lookups, an open, a read and a close. An entry serves only while a fresh stat of
// its path shows the same file, size and times, and the cache never holds more than its limit.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wyvel::proxy {

struct CachedFile {
    // The file's stat when it was read.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    std::string path;  // where it was read from
    std::string bytes;
    std::string content_type;
    std::string content_length;
};

// Whether `st` still describes the file `cached` was read from.
bool same_file(const CachedFile& cached, const struct stat& st);

class FileCache {
public:
    static constexpr std::size_t default_byte_limit = 64 * 1024 * 1024;
    static constexpr std::size_t default_file_limit = 1024 * 1024;

    explicit FileCache(std::size_t byte_limit = default_byte_limit, std::size_t file_limit = default_file_limit);
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    // The entry for `file`, found inside `root`, when `st` (a fresh stat of it) still matches it.
    std::shared_ptr<const CachedFile> find(std::string_view root, std::string_view file, const struct stat& st) const;
    // Keeps `entry` for `file` inside `root` in place of any older one, dropping the oldest entries
    // past the byte limit. Entries over the file limit, or changed within the settle time, aren't kept.
    void keep(std::string_view root, std::string_view file, std::shared_ptr<const CachedFile> entry);

    std::size_t file_limit() const { return file_limit_; }
    std::size_t bytes_held() const;

    // A file changed this recently may change again without its times moving, so it isn't kept.
    // Set before the cache is used.
    std::chrono::milliseconds settle_time{1000};

private:
    struct Slot {
        std::shared_ptr<const CachedFile> entry;
        std::list<std::string>::iterator age;
    };
    void drop_locked(std::unordered_map<std::string, Slot>::iterator at);

    std::size_t byte_limit_;
    std::size_t file_limit_;
    mutable std::shared_mutex lock_;
    std::unordered_map<std::string, Slot> slots_;
    std::list<std::string> oldest_first_;
    std::size_t bytes_ = 0;
};

} // namespace wyvel::proxy
