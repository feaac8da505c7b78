#pragma once
// The published site table and its refresh: every settings change that touches sites ends in
// refresh_sites, which rebuilds the table, rewrites the hosts list for PHP, publishes the table
// and stops processes no site has any more.
//
// Kept light: Site stays incomplete here.

#include "core/base/runtime.hpp"
#include "core/base/task_group.hpp"
#include "core/sites/site_texts.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sites {

struct Site;
class FolderFactsCache;

// A counted, read-only list of sites; readers keep using it without any lock.
using SitesSnapshot = std::shared_ptr<const std::vector<Site>>;

// The engine's holder of the table. A refresh takes a generation before it reads the settings;
// a table whose build began before that of the table already published is dropped, so two
// overlapping refreshes can't leave the older table in place.
class SiteRegistry {
public:
    SiteRegistry();

    SitesSnapshot snapshot() const;
    // Reads the current table later on, for background tasks that may outlive a caller's engine
    // reference.
    std::function<SitesSnapshot()> reader() const;

    // The generation of a build about to read the settings and folders.
    std::uint64_t begin_build();

    // Runs `before_swap` and swaps `table` in, both under the publish lock, unless a build that
    // began later was published already. Whether it was published.
    bool publish(std::uint64_t generation, SitesSnapshot table, const std::function<void()>& before_swap = {});

    // The sites' background work: the folder watch's reconcile and the stops of processes no
    // site has any more.
    TaskGroup tasks;

    // The state record's site items; readers of a const engine fill it too.
    mutable SiteTexts state_texts;
    // What the sites' folders hold, for their views.
    const std::shared_ptr<FolderFactsCache> folder_facts;

private:
    struct Table {
        mutable std::shared_mutex lock;
        SitesSnapshot list;
    };
    std::shared_ptr<Table> table_;
    std::mutex publish_lock_;
    std::uint64_t begun_ = 0;      // under publish_lock_
    std::uint64_t published_ = 0;  // under publish_lock_
};

// The registry an engine holds; the daemon and the test engine install it.
std::shared_ptr<SiteRegistry> make_registry();

// The current table (empty before the first refresh).
SitesSnapshot sites_snapshot(const engine::Engine& engine);

// Whether a site of that name is in the published table.
bool site_exists(const engine::Engine& engine, std::string_view name);

// The names of the sites, in table order.
std::vector<std::string> site_names(const std::vector<Site>& sites);

// Rebuilds, publishes and announces the table. Never fails: each step that goes wrong logs a
// warning and the refresh goes on. Blocks (reads every site folder): run it on the blocking pool.
void refresh_sites(engine::Engine& engine);

// The folder of the generated PHP files, where wyvel-hosts.php lives.
std::filesystem::path generated_php_folder(const std::filesystem::path& data_dir);

// wyvel-hosts.php's text: every site's domain and alias hosts, in table order, leaving out hosts
// with characters other than ASCII letters, digits, "-" and ".".
std::string hosts_file_text(const std::vector<Site>& sites);

// Stops, one after another, the live site processes that no site of the current table has, and
// sends the state event when one was stopped. Service processes are never touched.
asio::awaitable<void> stop_processes_no_site_has(std::shared_ptr<engine::Engine> engine);

// Whether `key` is a site process ("proc:{site}:{id}") whose site or process the table lacks.
bool process_has_no_site(std::string_view key, const std::vector<Site>& sites);

} // namespace wyvel::sites
