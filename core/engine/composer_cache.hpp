#pragma once
// Which PHP line each site folder's composer.json picked, kept briefly so the request path doesn't
// parse composer.json. The PHP runtime fills it; every settings save and every new PHP install
// empties it, so a changed default or a new line is seen on the next request.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace wyvel::engine {

struct ComposerEntry {
    std::chrono::steady_clock::time_point stored_at;
    std::optional<std::filesystem::file_time_type> composer_modified;  // none: unreadable or missing
    std::optional<std::string> version;                                // none: the default
};

struct ComposerCache {
    std::mutex lock;
    std::map<std::filesystem::path, ComposerEntry> entries;
    std::chrono::milliseconds fresh{2000};
};

inline void clear_composer_cache(ComposerCache& cache) {
    std::lock_guard hold(cache.lock);
    cache.entries.clear();
}

} // namespace wyvel::engine
