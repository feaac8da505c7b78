#include "core/sites/folders/folder_facts.hpp"

#include "core/config/bounded_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace wyvel::sites {

namespace fs = std::filesystem;

namespace {

// The files whose content the facts come from; a link among them may point where no notice
// reaches, so such a folder is read every time.
constexpr std::array<std::string_view, 8> read_through = {"composer.json", "package.json",  "requirements.txt",
                                                          "pyproject.toml", "Gemfile.lock",  "Procfile",
                                                          "Procfile.dev",   ".python-version"};

std::optional<std::string> trimmed_file(const fs::path& path) {
    auto bytes = config::read_file_bounded(path, 4096);
    if (!bytes) return std::nullopt;
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto start = bytes->find_first_not_of(space);
    if (start == std::string::npos) return std::nullopt;
    return bytes->substr(start, bytes->find_last_not_of(space) - start + 1);
}

bool holds_links(const fs::path& folder) {
    return std::ranges::any_of(read_through, [&](std::string_view name) {
        struct stat st {};
        return ::lstat((folder / name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    });
}

} // namespace

FolderFacts read_folder_facts(const fs::path& folder) {
    FolderFacts facts;
    std::error_code ec;
    facts.has_package = fs::is_regular_file(folder / "package.json", ec);
    facts.processes = suggested_processes(folder);
    facts.steps = setup_steps(folder);
    facts.octane_in_composer = octane_in_composer(folder);
    facts.python_version = trimmed_file(folder / ".python-version");
    return facts;
}

std::size_t FolderFactsCache::size() const {
    std::lock_guard hold(lock_);
    return entries_.size();
}

void FolderFactsCache::drop_all() {
    for (auto it = watchers_.begin(); it != watchers_.end(); it = watchers_.upper_bound(it->first))
        notices_.forget(it->first);
    watchers_.clear();
    entries_.clear();
}

void FolderFactsCache::drop(const fs::path& folder) {
    entries_.erase(folder.native());
    for (auto it = watchers_.begin(); it != watchers_.end();) {
        if (it->second != folder.native()) {
            ++it;
            continue;
        }
        const int id = it->first;
        it = watchers_.erase(it);
        if (!watchers_.contains(id)) notices_.forget(id);
    }
}

void FolderFactsCache::apply_notices() {
    auto news = notices_.drain();
    if (news.overflowed) {
        drop_all();
        return;
    }
    for (int id : news.ids) {
        auto [first, last] = watchers_.equal_range(id);
        for (auto it = first; it != last; ++it) {
            auto entry = entries_.find(it->second);
            if (entry == entries_.end()) continue;
            entry->second.version = ++versions_;
            entry->second.facts.reset();
        }
    }
    for (int id : news.gone) watchers_.erase(id);
}

bool FolderFactsCache::watch(const fs::path& folder) {
    // Watching again is how a bin folder made since the last look is noticed; a folder already
    // watched keeps its id.
    for (const fs::path& watched : {folder, folder / "bin"}) {
        const auto id = notices_.watch(watched);
        if (!id) {
            if (watched == folder) return false;
            continue;
        }
        auto [first, last] = watchers_.equal_range(*id);
        if (std::none_of(first, last, [&](const auto& w) { return w.second == folder.native(); }))
            watchers_.emplace(*id, folder.native());
    }
    return true;
}

FolderFactsCache::Look FolderFactsCache::look() {
    std::lock_guard hold(lock_);
    apply_notices();
    return Look(*this, Clock::now());
}

std::shared_ptr<const FolderFacts> FolderFactsCache::facts_at(const fs::path& folder, Clock::time_point look) {
    if (!notices_.ok()) return std::make_shared<const FolderFacts>(read_folder_facts(folder));
    {
        std::lock_guard hold(lock_);
        auto it = entries_.find(folder.native());
        if (it != entries_.end() && it->second.facts && look - it->second.checked < recheck_) return it->second.facts;
    }
    struct stat st {};
    const auto checked = Clock::now();
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::make_shared<const FolderFacts>(read_folder_facts(folder));
    std::uint64_t version = 0;
    {
        std::lock_guard hold(lock_);
        apply_notices();
        auto it = entries_.find(folder.native());
        if (it != entries_.end() && (it->second.device != st.st_dev || it->second.inode != st.st_ino)) {
            // Another folder stands at the path now.
            drop(folder);
            it = entries_.end();
        }
        if (it != entries_.end() && it->second.facts) {
            it->second.checked = checked;
            return it->second.facts;
        }
        if (it == entries_.end()) {
            if (entries_.size() >= limit_ || watchers_.size() >= 4 * limit_) drop_all();
            it = entries_.emplace(folder.native(), Entry{st.st_dev, st.st_ino, 0, checked, nullptr}).first;
        }
        if (!watch(folder)) {
            drop(folder);
            return std::make_shared<const FolderFacts>(read_folder_facts(folder));
        }
        it->second.version = ++versions_;
        it->second.checked = checked;
        version = it->second.version;
    }
    // Read unlocked, and kept only when no notice came in meanwhile: a change made while reading
    // is never hidden behind what was read before it.
    auto read = std::make_shared<const FolderFacts>(read_folder_facts(folder));
    const bool keep = !holds_links(folder);
    std::lock_guard hold(lock_);
    apply_notices();
    if (auto it = entries_.find(folder.native()); keep && it != entries_.end() && it->second.version == version)
        it->second.facts = read;
    return read;
}

} // namespace wyvel::sites
