#include "core/proxy/files/file_cache.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>

namespace wyvel::proxy {
namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The same file reached from two site folders is checked for each of them.
std::string& key_of(std::string_view root, std::string_view file) {
    thread_local std::string key;
    key.assign(root);
    key += '\0';
    key += file;
    return key;
}

bool settled(const timespec& changed, std::chrono::milliseconds settle_time) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto since = std::chrono::seconds(now.tv_sec - changed.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - changed.tv_nsec);
    return since >= settle_time;
}

} // namespace

bool same_file(const CachedFile& cached, const struct stat& st) {
    return cached.device == st.st_dev && cached.inode == st.st_ino && cached.size == st.st_size &&
           same_time(cached.modified, st.st_mtim) && same_time(cached.changed, st.st_ctim);
}

FileCache::FileCache(std::size_t byte_limit, std::size_t file_limit)
    : byte_limit_(byte_limit), file_limit_(std::min(file_limit, byte_limit)) {}

std::shared_ptr<const CachedFile> FileCache::find(std::string_view root, std::string_view file,
                                                  const struct stat& st) const {
    const auto& key = key_of(root, file);
    std::shared_lock lock(lock_);
    auto found = slots_.find(key);
    if (found == slots_.end() || !same_file(*found->second.entry, st)) return nullptr;
    return found->second.entry;
}

void FileCache::keep(std::string_view root, std::string_view file, std::shared_ptr<const CachedFile> entry) {
    if (!entry || entry->bytes.size() > file_limit_ || !settled(entry->changed, settle_time)) return;
    std::string key = key_of(root, file);
    std::unique_lock lock(lock_);
    if (auto old = slots_.find(key); old != slots_.end()) drop_locked(old);
    while (bytes_ + entry->bytes.size() > byte_limit_ && !oldest_first_.empty())
        drop_locked(slots_.find(oldest_first_.front()));
    bytes_ += entry->bytes.size();
    oldest_first_.push_back(key);
    slots_.emplace(std::move(key), Slot{std::move(entry), std::prev(oldest_first_.end())});
}

std::size_t FileCache::bytes_held() const {
    std::shared_lock lock(lock_);
    return bytes_;
}

void FileCache::drop_locked(std::unordered_map<std::string, Slot>::iterator at) {
    bytes_ -= at->second.entry->bytes.size();
    oldest_first_.erase(at->second.age);
    slots_.erase(at);
}

} // namespace wyvel::proxy
