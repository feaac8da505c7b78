#pragma once
// A Laravel or Symfony site's own route list, read by running its console with the site's PHP:
// the JSON found among whatever else the command prints, the framework's and its tools' own
// routes dropped, and the list kept per site for ten minutes while its route files don't change.

#include "core/base/runtime.hpp"
#include "core/api/bodies/call_bodies.hpp"
#include "core/engine/engine_error.hpp"
#include "core/sites/route_records.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::calls {

inline constexpr std::chrono::seconds routes_kept{600};
inline constexpr std::chrono::seconds routes_command_limit{20};

struct RouteCache {
    struct Entry {
        std::uint64_t fingerprint = 0;
        std::chrono::steady_clock::time_point read_at;
        std::vector<sites::Route> routes;
    };
    std::mutex lock;
    std::map<std::string, Entry> by_site;
};

enum class RouteFramework : std::uint8_t { laravel, symfony, other };

// "laravel" and "statamic" are Laravel, "symfony" Symfony, ASCII case and spaces aside.
RouteFramework route_framework_kind(std::string_view framework);

// "Laravel" or "Symfony" when the site's console is a file there; none otherwise.
std::optional<std::string> route_framework(const sites::Site& site);

// Over the files and folders routes come from (at most 5000 folder items). Blocks.
std::uint64_t route_files_fingerprint(const std::filesystem::path& folder, std::string_view framework);

// The line of a failed command's output worth showing: the first that isn't a PHP notice.
std::string command_failure_detail(std::string_view text);

struct RouteOutputError {
    RouteFramework framework;
    std::string detail;
};
std::expected<std::vector<sites::Route>, RouteOutputError> parse_route_output(std::string_view framework,
                                                                             std::string_view output);

// Without HEAD, and without the framework's and its development tools' own routes.
std::vector<sites::Route> filter_framework_routes(std::vector<sites::Route> routes);

// Calls made from picked routes: one per route and method on {{site.url}}, JSON conventions for
// API routes, auth guessed from the middleware, grouped by the first meaningful path segment.
struct RouteFolder {
    std::string key;
    std::string name;
    api::calls::Auth auth;
};
struct RouteCall {
    std::string name;
    std::optional<std::string> folder;  // a folder's key
    api::calls::CallRequest request;
};
struct RouteCalls {
    std::vector<RouteFolder> folders;
    std::vector<RouteCall> calls;
};
RouteCalls routes_to_calls(const std::vector<sites::Route>& routes);

// `by_user` false (an AI tool asked) reads only from a trusted folder: the console runs the
// project's code.
asio::awaitable<engine::EngineResult<sites::RouteList>> read_site_routes(std::shared_ptr<engine::Engine> engine,
                                                                        std::string site, bool refresh, bool by_user);

} // namespace wyvel::calls
