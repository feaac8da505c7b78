#pragma once
// The php-cgi servers that answer the proxy. Servers belong to a PHP line, not to a site: up to
// four plain ones per line and four with Xdebug, each taken by one request at a time (an idle one
// first), each under the supervisor with an address (a Unix socket, never a port) that stays with
// its name for the daemon's life.

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/servers/php_servers_pool.hpp"
#include "core/supervisor/supervisor.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes::php {

inline constexpr unsigned php_servers_per_line = 4;
// Requests that may wait for a line's busy servers; one more is refused at once.
inline constexpr std::size_t php_waiting_max = 256;
// What PHP's answer may take beyond the execution limit (which counts CPU time, not waits).
inline constexpr std::chrono::seconds php_answer_margin{30};

// "php:8.2", "php:8.2#3", "php:8.2#2:debug".
std::string php_server_name(std::string_view version, bool debug, unsigned slot);
// The supervisor's definition of one server.
supervisor::ProcessLaunch php_cgi_process_def(const PhpState& state, const std::string& name, std::string_view version,
                                           const PhpServerAddress& address, const fs::path& ini, std::string scan_dirs);
// The Unix socket of the server `name`, at php_colon_free_path: in the run folder, or where
// php-cgi can't take it there in a private folder of the temporary folder. Blocks.
Result<fs::path> php_server_socket(const PhpState& state, std::string_view name);

// Makes sure the line is installed, one install at a time per line: first an unfinished swap is
// put back, then a packaged line is linked, else the build the listing offers is installed.
// `progress` hears the fraction done of a download.
asio::awaitable<Status> ensure_php_version(std::shared_ptr<PhpState> state, std::string version,
                                           std::function<void(float)> progress = {});

// Starts (or finds running) the line's first server, installing the line first when it is
// missing, and returns its address.
asio::awaitable<Result<PhpServerAddress>> start_php_server(std::shared_ptr<PhpState> state,
                                                                  std::shared_ptr<supervisor::Supervisor> supervisor,
                                                                  std::string version, bool debug);

// A server of the line held for one request, started when it isn't running.
struct TakenPhpServer {
    PhpServerAddress address;
    std::shared_ptr<ServerSlots::Hold> hold;
    bool worker_spent = false;  // the connection kept to it leads to a worker that is ending
    bool sent_ahead = false;    // the request went out as the server was handed over
    // Ends the server's worker before the server is handed on: for a request whose script may
    // still run. Its master starts a fresh worker on the same port at once.
    std::function<void()> end_worker;
};
// Writes a waiting request to the server at `address` as the server is handed to it; true when
// it went out. Called on the releasing thread: it must not block. `ready` and `stop` as in
// ServerSlots::Ahead::send.
using SendAhead = std::function<bool(const PhpServerAddress& address, const asio::any_io_executor& loop,
                                     std::function<void(bool whole)>& ready, std::function<void()>& stop)>;
// Takes an idle server of the line, or waits up to `wait_limit` for one (php_waiting_max at most
// wait); fails with the codes of ServerSlots::take or the start's sentence.
asio::awaitable<Result<TakenPhpServer>> take_php_server(std::shared_ptr<PhpState> state,
                                                        std::shared_ptr<supervisor::Supervisor> supervisor,
                                                        std::string version, bool debug,
                                                        std::chrono::milliseconds wait_limit,
                                                        SendAhead send_ahead = {});

// Makes the engine's PHP record from the settings and the user's settings folders. Fails only
// when the shared settings folder can't be made.
Status start_php(engine::Engine& engine);

// How long a request may wait for PHP's answer: the execution limit and php_answer_margin; zero
// (no limit) when the execution limit is 0.
std::chrono::seconds php_answer_limit(const PhpState& state);

// The proxy's way to a site's PHP: the site's version, a server held for the request (waiting
// at most the answer limit for one), and a state event.
// `site` is read in place: the caller awaits at once.
asio::awaitable<Result<TakenPhpServer>> php_server_for_site(std::weak_ptr<engine::Engine> engine,
                                                            const sites::Site& site, bool wants_debug,
                                                            SendAhead send_ahead = {});

} // namespace wyvel::runtimes::php
