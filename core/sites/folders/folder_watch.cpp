#include "core/sites/folders/folder_watch.hpp"

#include "core/base/log.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/sites/folders/detect.hpp"
#include "core/sites/removed_sites.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace wyvel::sites {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "wyvel::sites";

// lstat: a link in a site folder is looked at, never through.
FileStamp stamp_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {true, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<std::uintmax_t>(st.st_size)};
}

bool any_undetected_now_recognised(const std::vector<Site>& sites) {
    for (const auto& site : sites) {
        if (site.kind.variant != KindVariant::Undetected) continue;
        if (detect_php_framework(site.folder, site.settings->command).variant != KindVariant::Undetected) return true;
    }
    return false;
}

bool parked_folders_changed(const engine::Engine& engine, FolderWatch& watch) {
    auto now = sorted_snapshot_names(engine::config_snapshot(engine));
    std::lock_guard lock(watch.parked_lock);
    if (now == watch.parked_folders_seen) return false;
    watch.parked_folders_seen = std::move(now);
    return true;
}

} // namespace

std::optional<ProjectFileStamp> read_project_files_for_trust(const fs::path& folder) {
    ProjectFileStamp stamp;
    stamp.folder = folder;
    stamp.committed = stamp_of(folder / "wyvel.toml");
    stamp.local = stamp_of(folder / "wyvel.local.toml");
    if (!stamp.committed.exists && !stamp.local.exists) return std::nullopt;
    stamp.has_git = stamp_of(folder / ".git").exists;
    return stamp;
}

std::vector<ProjectFileStamp> project_file_stamps(const std::vector<Site>& sites) {
    std::vector<ProjectFileStamp> stamps;
    for (const auto& site : sites) {
        if (site.origin == SiteOrigin::Service) continue;
        if (auto stamp = read_project_files_for_trust(site.folder)) stamps.push_back(std::move(*stamp));
    }
    std::stable_sort(stamps.begin(), stamps.end(),
                     [](const ProjectFileStamp& a, const ProjectFileStamp& b) { return a.folder < b.folder; });
    auto same_folder = [](const ProjectFileStamp& a, const ProjectFileStamp& b) { return a.folder == b.folder; };
    stamps.erase(std::unique(stamps.begin(), stamps.end(), same_folder), stamps.end());
    return stamps;
}

std::vector<fs::path> sorted_snapshot_names(const config::Config& config) {
    std::vector<fs::path> names;
    for (const auto& parked : config.parked) {
        std::error_code ec;
        fs::directory_iterator it(parked, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code kind_ec;
            if (it->is_directory(kind_ec)) names.push_back(it->path());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void prime_folder_watch(engine::Engine& engine, FolderWatch& watch) {
    auto stamps = project_file_stamps(*sites_snapshot(engine));
    {
        std::lock_guard lock(watch.stamps_lock);
        watch.project_stamps_seen = std::move(stamps);
    }
    auto names = sorted_snapshot_names(engine::config_snapshot(engine));
    std::lock_guard lock(watch.parked_lock);
    watch.parked_folders_seen = std::move(names);
}

bool project_files_changed(engine::Engine& engine, FolderWatch& watch) {
    auto now = project_file_stamps(*sites_snapshot(engine));
    std::lock_guard lock(watch.stamps_lock);
    if (now == watch.project_stamps_seen) return false;
    watch.project_stamps_seen = std::move(now);
    return true;
}

bool refresh_sites_if_changed(engine::Engine& engine, FolderWatch& watch) {
    const bool parked = parked_folders_changed(engine, watch);
    // Always runs, so the stored stamps stay current whatever the parked folders did.
    const bool projects = project_files_changed(engine, watch);
    const bool changed = parked || projects || any_undetected_now_recognised(*sites_snapshot(engine));
    if (changed) refresh_sites(engine);
    return changed;
}

asio::awaitable<void> reconcile_changed_sites(std::weak_ptr<engine::Engine> engine, std::shared_ptr<FolderWatch> watch) {
    for (;;) {
        co_await sleep_for(watch->period);
        auto alive = engine.lock();
        if (!alive) co_return;
        std::vector<std::string> before;
        for (const auto& site : *sites_snapshot(*alive)) before.push_back(site.name);
        auto look = [alive, watch] { return refresh_sites_if_changed(*alive, *watch); };
        alive.reset();
        auto looked = co_await run_blocking(std::move(look));
        if (!looked) log::warn(log_target, "couldn't look for changed sites", {{"error", looked.error().message()}});
        // A folder that went takes its site's own server and place among the visited sites along.
        if (looked && *looked) {
            if (auto again = engine.lock()) co_await clear_removed_sites(std::move(again), std::move(before));
        }
    }
}

} // namespace wyvel::sites
