#pragma once
// The php-cgi servers that answer the proxy. Servers belong to a PHP line, not to a site: up to
// four plain ones per line and four with Xdebug, taken in turn, each under the supervisor with a
// port that stays with its name for the daemon's life.

#include "core/base/error.hpp"
#include "core/base/runtime.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/sites/site.hpp"
#include "core/supervisor/supervisor.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes::php {

inline constexpr unsigned php_servers_per_line = 4;

// "php:8.2", "php:8.2#3", "php:8.2#2:debug".
std::string php_server_name(std::string_view version, bool debug, unsigned slot);
// The supervisor's definition of one server.
supervisor::ProcessLaunch php_cgi_process_def(const PhpState& state, const std::string& name, std::string_view version,
                                           const asio::ip::tcp::endpoint& address, const fs::path& ini,
                                           std::string scan_dirs);

// Makes sure the line is installed, one install at a time per line: first an unfinished swap is
// put back, then a packaged line is linked, else the build the listing offers is installed.
// `progress` hears the fraction done of a download.
asio::awaitable<Status> ensure_php_version(std::shared_ptr<PhpState> state, std::string version,
                                           std::function<void(float)> progress = {});

// Starts (or finds running) the next server of the line, installing the line first when it is
// missing, and returns its address.
asio::awaitable<Result<asio::ip::tcp::endpoint>> start_php_server(std::shared_ptr<PhpState> state,
                                                                  std::shared_ptr<supervisor::Supervisor> supervisor,
                                                                  std::string version, bool debug);

// Makes the engine's PHP record from the settings and the user's settings folders. Fails only
// when the shared settings folder can't be made.
Status start_php(engine::Engine& engine);

// The proxy's way to a site's PHP: the site's version, its server, and a state event.
asio::awaitable<Result<asio::ip::tcp::endpoint>> php_server_for_site(std::weak_ptr<engine::Engine> engine,
                                                                     sites::Site site, bool wants_debug);

} // namespace wyvel::runtimes::php
