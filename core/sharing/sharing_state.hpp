#pragma once
// What the engine keeps of sharing: the share table, the quick shares' generations, the lock
// around every read-change-write of the sharing secrets, the publication checks' settings and
// name-server cache, and the tasks that follow shares.

#include "core/base/async/keyed_lock.hpp"
#include <memory>
#include "core/base/task_group.hpp"
#include "core/sites/site_view.hpp"

#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sharing {

using ShareView = sites::ShareView;

// How a found address is checked before it is shown; fixed from the start to the shutdown.
struct TunnelChecks {
    std::chrono::milliseconds publish_wait{std::chrono::seconds(20)};
    // The provider's public resolver, which names a zone's name servers.
    boost::asio::ip::udp::endpoint resolver{boost::asio::ip::make_address_v4("1.1.1.1"), 53};
    std::uint16_t name_server_port = 53;
};

// The name servers of each zone, as the resolver named them.
struct NameServerCache {
    struct Entry {
        std::chrono::steady_clock::time_point made;
        std::vector<boost::asio::ip::udp::endpoint> servers;
    };
    KeyedLock discovery;  // one discovery per zone at a time
    std::mutex lock;
    std::map<std::string, Entry, std::less<>> zones;
};

// The periods of sharing; tests shorten them.
struct SharingTimes {
    std::chrono::milliseconds minute{std::chrono::minutes(1)};  // a unit of a share's time limit
    std::chrono::milliseconds give_up{std::chrono::minutes(1)}; // a quick tunnel's wait for its address
    std::chrono::milliseconds poll_waiting{500};
    std::chrono::milliseconds poll_live{std::chrono::seconds(3)};
};

struct SharingState {
    // Site name -> its share; no entry for a site that isn't shared. Never held across a wait.
    mutable std::mutex shares_lock;
    std::map<std::string, ShareView, std::less<>> shares;

    // The current quick share of each site, by the generation its watcher holds.
    mutable std::mutex generations_lock;
    std::uint64_t next_generation = 0;
    std::map<std::string, std::uint64_t, std::less<>> generations;

    // Held around every read-change-write of secrets/sharing.json.
    std::mutex secrets_lock;
    // Whether a share password is stored; kept with the file so the state record needn't read it.
    std::atomic<bool> has_password = false;

    TunnelChecks checks;
    SharingTimes times;
    NameServerCache name_servers;

    // Whether a webhook is served on the domain, which keeps the named tunnel up; set by webhooks.
    std::function<bool()> webhooks_on_domain;
    // Stops the webhooks served on the domain, before it is disconnected; set by webhooks.
    asio::awaitable<void> (*stop_domain_webhooks)(std::shared_ptr<engine::Engine> engine) = nullptr;

    // Watchers and time limits.
    TaskGroup tasks;
};

std::shared_ptr<SharingState> make_state();

// The tunnel checks this run uses: the defaults, with the resolver a test build may point elsewhere.
TunnelChecks default_tunnel_checks();

// A copy of the site's share; none when it isn't shared (or sharing isn't set up).
std::optional<ShareView> share_for_site(const engine::Engine& engine, std::string_view site);

// The names of the sites shared on the connected domain.
std::vector<std::string> named_share_sites(const engine::Engine& engine);

// Sets or, with no host, removes the public host name the proxy serves the site under.
void set_public_host(engine::Engine& engine, const std::string& site, std::optional<std::string> host);

// Counts one request that came through the site's tunnel; a site that isn't shared counts nothing.
void count_share_request(engine::Engine& engine, std::string_view site);

} // namespace wyvel::sharing
