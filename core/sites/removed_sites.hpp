#pragma once
// What the engine keeps under a site's name beyond the settings, and its clean-up once the name
// is no longer a site (forgotten, unlinked or renamed away): its own server, share, processes and
// terminals, and its place among the sites visited since the daemon started.

#include "core/base/runtime.hpp"

#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sites {

// The sites visited since the daemon started. A site leaves when it is removed or renamed, so a
// later site of that name starts its processes on its first visit again.
class SiteVisits {
public:
    // True for the first caller of a name only.
    bool first(std::string_view name);
    // Whether a first caller came already; what every request asks, so it only reads.
    bool seen(std::string_view name) const;
    void forget(std::string_view name);

private:
    mutable std::shared_mutex lock_;
    std::set<std::string, std::less<>> names_;
};

// Takes the name out of the engine's visited sites (nothing when the engine keeps none).
void forget_visited_site(engine::Engine& engine, std::string_view name);

// Whether the supervisor key belongs to the site: "site:{name}", "share:{name}" or
// "proc:{name}:{id}".
bool key_of_site(std::string_view key, std::string_view name);

// Hands the deletion of the site's review comments to the store thread; nothing without a store.
void forget_site_comments(engine::Engine& engine, const std::string& name);

// Clears each of `names` that the current site table no longer has; names still there are left
// alone. Callers run it right after their settings change. Never fails.
asio::awaitable<void> clear_removed_sites(std::shared_ptr<engine::Engine> engine, std::vector<std::string> names);

// Clears the name whatever the site table says.
asio::awaitable<void> clear_removed_site(std::shared_ptr<engine::Engine> engine, std::string name);

} // namespace wyvel::sites
