#pragma once
// Noticing folders that changed without the daemon being told: a new sub-folder of a parked
// folder, a project file added, edited or removed, or an unrecognised folder that now is a
// project. Cheap by design (listings and metadata only): it runs every few seconds.

#include "core/base/runtime.hpp"

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wyvel::config {
struct Config;
}
namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sites {

struct Site;

// One project file as metadata shows it; a link counts as a file of its own, never followed.
struct FileStamp {
    bool exists = false;
    std::int64_t modified_ns = 0;
    std::uintmax_t size = 0;

    bool operator==(const FileStamp&) const = default;
};

// The cheap look at one site folder.
struct ProjectFileStamp {
    std::filesystem::path folder;
    FileStamp committed;  // wyvel.toml
    FileStamp local;      // wyvel.local.toml
    bool has_git = false;

    bool operator==(const ProjectFileStamp&) const = default;
};

// None when the folder holds neither project file.
std::optional<ProjectFileStamp> read_project_files_for_trust(const std::filesystem::path& folder);

// The stamps of the sites' folders (service sites left out), sorted by folder, one per folder.
std::vector<ProjectFileStamp> project_file_stamps(const std::vector<Site>& sites);

// Every sub-folder of every parked folder, sorted; unreadable ones are skipped.
std::vector<std::filesystem::path> sorted_snapshot_names(const config::Config& config);

// What the last look found, each behind its own lock, and how often to look.
struct FolderWatch {
    std::chrono::milliseconds period{3000};

    std::mutex parked_lock;
    std::vector<std::filesystem::path> parked_folders_seen;
    std::mutex stamps_lock;
    std::vector<ProjectFileStamp> project_stamps_seen;
};

// Records what the folders hold now, so the first look compares with the state at start-up.
// Blocks.
void prime_folder_watch(engine::Engine& engine, FolderWatch& watch);

// Whether the project-file stamps differ from the last call's; stores the new ones. Blocks.
bool project_files_changed(engine::Engine& engine, FolderWatch& watch);

// Refreshes the site table when a parked folder's sub-folders or a site's project files changed,
// or an undetected site's folder is now recognised. Whether it refreshed. Blocks.
bool refresh_sites_if_changed(engine::Engine& engine, FolderWatch& watch);

// Looks every `watch.period` (the first time one period after the start) until the engine is gone.
asio::awaitable<void> reconcile_changed_sites(std::weak_ptr<engine::Engine> engine, std::shared_ptr<FolderWatch> watch);

} // namespace wyvel::sites
