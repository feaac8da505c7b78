#pragma once
// A site's overview: its last hour of traffic, git state, what the project runs on, the services
// its .env uses, what needs attention and its processes, built in one pass with the slow parts
// (git, Composer, php artisan) cached per site so that the screen can poll.

#include "core/engine/engine_error.hpp"
#include "core/overview/env_services.hpp"
#include "core/overview/git_status.hpp"
#include "core/overview/overview_checks.hpp"
#include "core/sites/site_view.hpp"
#include "core/traffic/traffic_stats.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::overview {

using OverviewGit = GitStatusSummary;

struct OverviewProcess {
    std::string id;
    std::optional<std::uint64_t> uptime_s;
    std::optional<std::uint64_t> memory_bytes;

    bool operator==(const OverviewProcess&) const = default;
};

struct SiteOverview {
    traffic::Stats stats;
    std::optional<OverviewGit> git;
    sites::ProjectInfo project;
    std::vector<OverviewUse> uses;
    bool env_file = false;
    std::vector<SiteCheck> checks;
    std::vector<OverviewProcess> processes;
};

// The JSON object, members in the fixed order; `git` left out when absent.
nlohmann::ordered_json site_summary(const SiteOverview& overview);

using Clock = std::chrono::steady_clock;

struct ProjectScanEntry {
    Clock::time_point taken;
    std::optional<OverviewGit> git;
    std::optional<std::string> composer;
    bool local_file_tracked = false;
};

struct MigrationsEntry {
    Clock::time_point taken;
    std::optional<SiteCheck> check;
};

struct ProcessMemorySnapshot {
    Clock::time_point taken;
    std::unordered_map<std::uint32_t, std::uint64_t> bytes;  // by process id
};

// The engine's overview caches, each behind its own short-held lock. Stale entries are replaced;
// a map that reaches `cache_limit` entries starts over.
struct OverviewState {
    std::mutex scans_lock;
    std::unordered_map<std::string, ProjectScanEntry> scans;
    std::mutex migrations_lock;
    std::map<std::filesystem::path, MigrationsEntry> migrations;
    std::mutex memory_lock;
    std::optional<ProcessMemorySnapshot> memory;
    // Site folder to the project settings fingerprint the user dismissed the apply offer at; not
    // saved, so a restart offers again.
    std::mutex dismissals_lock;
    std::map<std::string, std::string> dismissals;

    std::size_t cache_limit = 4096;
    std::chrono::seconds scan_fresh{59};
    std::chrono::seconds memory_fresh{4};
    std::chrono::milliseconds git_limit{2000};
    std::chrono::milliseconds composer_limit{5000};
    std::chrono::milliseconds artisan_limit{5000};
    std::chrono::milliseconds port_limit{300};
    std::chrono::milliseconds port_recheck{5000};
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// NoSite when no site has the name; every other failure only leaves its member or check out.
// `probe` false (a quick overview) never runs php artisan. Blocks.
// The site's last hour: the proxied requests and the slow queries among the recent dumps.
traffic::Stats site_traffic_stats(engine::Engine& engine, const std::string& site, std::uint64_t now_ms);

engine::EngineResult<SiteOverview> build_site_overview(engine::Engine& engine, const std::string& name, bool probe);

// Unix seconds from "<certs>/<domain>.expires".
std::optional<std::int64_t> cert_expiry_secs(const std::filesystem::path& certs, std::string_view domain);

} // namespace wyvel::overview
