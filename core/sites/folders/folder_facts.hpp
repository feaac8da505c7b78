#pragma once
// What a site's view reads from its folder (package.json present, the offered processes and
// steps, Octane in composer.json, .python-version), kept between state answers. An entry is
// dropped as soon as the folder's notices say something in it changed, so the state record
// rereads only the folders that changed.

#include "core/platform/folder_notices.hpp"
#include "core/sites/folders/suggestions.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::sites {

struct FolderFacts {
    bool has_package = false;  // package.json is a file, through links
    std::vector<Offer> processes;
    std::vector<Offer> steps;
    bool octane_in_composer = false;
    std::optional<std::string> python_version;  // .python-version, trimmed, when not empty

    bool operator==(const FolderFacts&) const = default;
};

// Reads them now. Blocks.
FolderFacts read_folder_facts(const std::filesystem::path& folder);

// The facts of up to `limit` folders. Safe from several threads; blocks.
//
// The notices say when a folder's files change, or when the folder itself is moved or removed;
// nothing says when another folder comes to stand at the path because a folder above it was
// moved. So whether the path still names the folder kept is checked again once `recheck` has
// passed since the last check, and at every notice.
class FolderFactsCache {
public:
    using Clock = std::chrono::steady_clock;

    explicit FolderFactsCache(std::size_t limit = 4096, Clock::duration recheck = std::chrono::seconds(1))
        : limit_(limit), recheck_(recheck) {}

    // Answers for many folders after one look at the notices: whatever changed before the look
    // shows in every answer through it.
    class Look {
    public:
        std::shared_ptr<const FolderFacts> facts(const std::filesystem::path& folder) const {
            return cache_->facts_at(folder, at_);
        }

    private:
        friend class FolderFactsCache;
        Look(FolderFactsCache& cache, Clock::time_point at) : cache_(&cache), at_(at) {}
        FolderFactsCache* cache_;
        Clock::time_point at_;
    };
    Look look();

    std::shared_ptr<const FolderFacts> facts(const std::filesystem::path& folder) { return look().facts(folder); }

    // Folders held now; for tests of the bound.
    std::size_t size() const;

private:
    struct Entry {
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t version = 0;  // a new one with every notice
        Clock::time_point checked;  // when the path was last seen to name this folder
        std::shared_ptr<const FolderFacts> facts;
    };

    std::shared_ptr<const FolderFacts> facts_at(const std::filesystem::path& folder, Clock::time_point look);

    // All under lock_.
    void apply_notices();
    void drop_all();
    void drop(const std::filesystem::path& folder);
    bool watch(const std::filesystem::path& folder);

    std::size_t limit_;
    Clock::duration recheck_;
    mutable std::mutex lock_;
    platform::FolderNotices notices_;
    std::uint64_t versions_ = 0;
    std::unordered_map<std::string, Entry> entries_;  // by the folder's path
    // Watch id -> the folders it stands for: the folder itself and its bin folder both count.
    std::multimap<int, std::string> watchers_;
};

} // namespace wyvel::sites
