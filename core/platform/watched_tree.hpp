#pragma once
// Whether anything changed under a few folders, for whoever keeps what it read there between
// looks (which programs are installed, their versions). Every folder down to a depth is watched,
// and so is the folder each link met there points into, so a packaged program that the package
// manager removes counts too. The notices are drained at every look, so a change made before the
// look, by the daemon or by hand, always shows in it; no thread of its own.

#include "core/platform/folder_notices.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace wyvel::platform {

class WatchedTree {
public:
    struct Root {
        std::filesystem::path folder;
        int depth = 0;  // how far below `folder` folders are watched; 0: the folder alone
        // Sub-folders left out with all they hold (say, a server's data, written all the time),
        // by their path below `folder`; their coming and going still counts.
        std::function<bool(const std::filesystem::path& below)> skip;
    };

    explicit WatchedTree(std::vector<Root> roots, std::size_t folder_limit = 1024);

    // The tree's version: it moves on with every change under it. Nothing when the tree can't be
    // watched (the system gave no notices, or it holds more folders than the limit): then nothing
    // read there may be kept. Blocks (it lists the folders again after a change).
    std::optional<std::uint64_t> version();

    // Folders watched now; for tests of the bound.
    std::size_t watched() const;

private:
    void place_watches();  // under lock_

    std::vector<Root> roots_;
    std::size_t limit_;
    mutable std::mutex lock_;
    FolderNotices notices_;
    std::uint64_t version_ = 1;
    bool placed_ = false;     // the watches cover the tree as it stood since version_ began
    bool too_large_ = false;  // the last placing met more folders than the limit
    std::unordered_set<int> ids_;
};

// Values read under a watched tree, by key, kept until anything under it changes. A value read
// while a change came in isn't kept, so no answer hides a change behind what was read before it.
// Safe from several threads; `read` runs unlocked.
template <class T>
class KeptReads {
public:
    explicit KeptReads(std::vector<WatchedTree::Root> roots, std::size_t folder_limit = 1024,
                       std::size_t entry_limit = 1024)
        : tree_(std::move(roots), folder_limit), entry_limit_(entry_limit) {}

    // One pass over many keys after one look at the tree.
    class Look {
    public:
        T get(const std::string& key, const std::function<T()>& read) const {
            return reads_->get_at(key, version_, read);
        }

    private:
        friend class KeptReads;
        Look(KeptReads& reads, std::optional<std::uint64_t> version) : reads_(&reads), version_(version) {}
        KeptReads* reads_;
        std::optional<std::uint64_t> version_;
    };

    Look look() {
        auto version = tree_.version();
        std::lock_guard hold(lock_);
        if (version != kept_version_) {
            kept_.clear();
            kept_version_ = version;
        }
        return Look(*this, version);
    }

private:
    T get_at(const std::string& key, std::optional<std::uint64_t> version, const std::function<T()>& read) {
        if (version) {
            std::lock_guard hold(lock_);
            if (kept_version_ == version)
                if (auto it = kept_.find(key); it != kept_.end()) return it->second;
        }
        T value = read();
        if (!version || tree_.version() != version) return value;
        std::lock_guard hold(lock_);
        if (kept_version_ != version) return value;
        if (kept_.size() >= entry_limit_) kept_.clear();
        kept_.insert_or_assign(key, value);
        return value;
    }

    WatchedTree tree_;
    std::size_t entry_limit_;
    std::mutex lock_;
    std::optional<std::uint64_t> kept_version_;
    std::unordered_map<std::string, T> kept_;
};

} // namespace wyvel::platform
