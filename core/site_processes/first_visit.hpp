#pragma once
// What the proxy asks of the engine for a site: its start-on-visit processes on the first request
// of the daemon's run, and the address of the server a site runs of its own.

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"
#include "core/sites/removed_sites.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::supervisor {
class Supervisor;
}

namespace wyvel::site_processes {

// The waits of the hooks; tests shorten them.
struct VisitTimes {
    std::chrono::milliseconds hot_file_wait{10000};
    std::chrono::milliseconds hot_file_step{100};
    std::chrono::milliseconds service_step{250};
    int service_checks = 240;
};

// Whether the command runs a vite dev server, directly or through a package runner's script.
bool is_vite_dev_command(std::string_view command);

// A Laravel project with a vite config, no built assets and no hot file yet. Blocks.
bool needs_vite_hot_file(const std::filesystem::path& folder);

// Starts the site's start-on-visit processes on its first visit, one at a time; later visits,
// also those arriving meanwhile, go on at once. Never fails: a failed start is logged.
asio::awaitable<void> start_site_on_visit(std::weak_ptr<engine::Engine> weak, sites::SiteVisits& visits,
                                          sites::Site site, VisitTimes times = {});

// The loopback port of the server behind a site that is served by one (its own command or
// Python app, or the Reverb service); the failure is the sentence the proxy shows.
asio::awaitable<Result<std::uint16_t>> start_site_upstream(std::weak_ptr<engine::Engine> weak, sites::Site site,
                                                           VisitTimes times = {});

// The port a running server was given (its PORT); none for a key that runs nothing.
std::optional<std::uint16_t> running_port(const supervisor::Supervisor& supervisor, const std::string& key);

// Starts the own server of a site that was just renamed; a failure is logged, as nobody waits.
asio::awaitable<void> start_renamed_site_server(std::weak_ptr<engine::Engine> weak, sites::Site site);

} // namespace wyvel::site_processes
