#include "core/platform/watched_tree.hpp"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace wyvel::platform {
namespace {

namespace fs = std::filesystem;

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_folder(const fs::path& path, bool follow) {
    struct stat st {};
    return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 && S_ISDIR(st.st_mode);
}

// The folder whose notices say when `path` comes or goes: the path itself when it is a folder,
// else the nearest folder above it that exists.
fs::path nearest_folder(fs::path path) {
    path = path.lexically_normal();
    while (!path.empty() && !is_folder(path, true)) {
        auto parent = path.parent_path();
        if (parent == path) break;
        path = std::move(parent);
    }
    return path;
}

// Where a link leads: the folder it points to (true), the folder holding the file it points to,
// or, while it points nowhere, the nearest folder above where it points.
std::pair<fs::path, bool> link_target(const fs::path& link) {
    if (std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(link.c_str(), nullptr), &std::free); resolved) {
        fs::path target(resolved.get());
        if (is_folder(target, false)) return {std::move(target), true};
        return {target.parent_path(), false};
    }
    char text[PATH_MAX];
    const auto length = ::readlink(link.c_str(), text, sizeof text - 1);
    if (length <= 0) return {link.parent_path(), false};
    fs::path target(std::string(text, static_cast<std::size_t>(length)));
    return {nearest_folder(target.is_absolute() ? target : link.parent_path() / target), false};
}

} // namespace

WatchedTree::WatchedTree(std::vector<Root> roots, std::size_t folder_limit)
    : roots_(std::move(roots)), limit_(folder_limit) {}

std::size_t WatchedTree::watched() const {
    std::lock_guard hold(lock_);
    return ids_.size();
}

std::optional<std::uint64_t> WatchedTree::version() {
    std::lock_guard hold(lock_);
    if (!notices_.ok()) return std::nullopt;
    auto news = notices_.drain();
    for (int id : news.gone) ids_.erase(id);
    if (!news.ids.empty() || news.overflowed) {
        ++version_;
        placed_ = false;
    }
    // Placed again only after a change: an over-large tree isn't listed at every look.
    if (!placed_) {
        place_watches();
        placed_ = true;
    }
    if (too_large_) return std::nullopt;
    return version_;
}

void WatchedTree::place_watches() {
    struct Item {
        fs::path path;
        fs::path below;
        int depth_left;
        const Root* root;
    };
    std::unordered_set<int> placed;
    too_large_ = false;
    // Watched before it is listed, so whatever comes into a folder after its listing is noticed.
    auto watch = [&](const fs::path& folder) {
        if (placed.size() >= limit_) {
            too_large_ = true;
            return false;
        }
        auto id = notices_.watch(folder, false);
        if (!id) return false;
        // A folder reached twice (through a link, say) is listed once.
        return placed.insert(*id).second;
    };
    std::vector<Item> stack;
    for (const auto& root : roots_) {
        // A root that isn't there yet shows up in the notices of the folder it will be made in.
        if (!is_folder(root.folder, true)) {
            watch(nearest_folder(root.folder));
            continue;
        }
        stack.push_back({root.folder, {}, root.depth, &root});
    }
    while (!stack.empty() && !too_large_) {
        auto item = std::move(stack.back());
        stack.pop_back();
        // Gone meanwhile: its parent's notices have said so already.
        if (!watch(item.path)) continue;
        std::unique_ptr<DIR, CloseDir> dir(::opendir(item.path.c_str()));
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            auto path = item.path / name;
            auto type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat(path.c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type != DT_DIR && type != DT_LNK) continue;
            auto below = item.below / name;
            if (item.root->skip && item.root->skip(below)) continue;
            if (type == DT_DIR) {
                if (item.depth_left > 0) stack.push_back({std::move(path), std::move(below), item.depth_left - 1, item.root});
                continue;
            }
            // A linked folder counts as the folder it links; a linked file, by the folder it is in.
            auto [target, folder] = link_target(path);
            if (folder && item.depth_left > 0)
                stack.push_back({std::move(target), std::move(below), item.depth_left - 1, item.root});
            else
                watch(target);
        }
    }
    // Folders that left the tree stop counting.
    for (int id : ids_)
        if (!placed.contains(id)) notices_.forget(id);
    ids_ = std::move(placed);
}

} // namespace wyvel::platform
