#pragma once
// The proxy's one shared record. The daemon builds it once and the engine keeps it; every
// request holds a reference until its answer is done. Other subsystems change what the proxy
// sees only through it, and the proxy reaches the engine only through `SiteHooks`, which never
// keep the engine alive.

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/state_record.hpp"
#include "core/proxy/files/file_cache.hpp"
#include "core/proxy/tunnel/sharing.hpp"
#include "core/sites/site_registry.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace wyvel::proxy {

struct RequestRecorder;
struct WebhookReceiver;
struct OAuthSignIn;
struct BrowserReportSink;
struct PairLinkHandler;

// A value read by copying it out under a short read lock, and replaced whole.
template <class T>
class Guarded {
public:
    T get() const {
        std::shared_lock lock(lock_);
        return value_;
    }
    void set(T value) {
        std::unique_lock lock(lock_);
        value_ = std::move(value);
    }
    template <class F>
    auto read(F&& f) const {
        std::shared_lock lock(lock_);
        return f(value_);
    }
    template <class F>
    void change(F&& f) {
        std::unique_lock lock(lock_);
        f(value_);
    }

private:
    mutable std::shared_mutex lock_;
    T value_{};
};

// Where a site's PHP runs: a loopback address, or a Unix socket path.
using FastcgiEndpoint = std::variant<asio::ip::tcp::endpoint, std::filesystem::path>;

// A PHP server taken for one request: nobody else's until `hold` is let go. `left_busy` is
// called before that when the request reached the server and its answer never ended (the
// script may still run). A zero `answer_limit` leaves the answer unbounded but for silence.
struct PhpServer {
    FastcgiEndpoint endpoint;
    std::shared_ptr<void> hold;
    std::function<void()> left_busy;
    std::function<void(bool worker_replaced)> answered;  // before the hold is let go
    std::chrono::seconds answer_limit{0};
    bool worker_spent = false;  // the connection kept to the server leads to a worker that is ending
    bool sent_ahead = false;    // the request went out as the server was handed over (PhpSendAhead)
};
// Writes a request that waits for a PHP server to the server at once as it is handed over, on
// the thread that lets it go; true when it went out. It must not block. It may take `ready`, to
// call once the start of the answer is read on the waiter's `loop` (with true when that is the
// whole answer and the server free), and then sets `stop` to cut that read short.
using PhpSendAhead = std::function<bool(const FastcgiEndpoint& server, const asio::any_io_executor& loop,
                                        std::function<void(bool whole)>& ready, std::function<void()>& stop)>;

struct TcpAddress {
    asio::ip::tcp::endpoint endpoint;
};
struct UnixSocket {
    std::filesystem::path path;
};
struct LoopbackPort {
    std::uint16_t port = 0;
};
// Where a site's own process listens.
using UpstreamAddress = std::variant<TcpAddress, UnixSocket, LoopbackPort>;

// The engine's callbacks. Each gives its "nothing" answer (an error text, false, no effect) once
// the engine is gone. Errors are sentences shown on the proxy's pages.
struct SiteHooks {
    // The PHP hooks are awaited at once and read the site in place: a copy of its record is a
    // few dozen allocations, on every PHP request.
    std::function<asio::awaitable<Result<PhpServer>>(const sites::Site& site, bool debug, PhpSendAhead send_ahead)>
        php_endpoint;
    std::function<asio::awaitable<Result<UpstreamAddress>>(sites::Site site)> site_process_address;
    // Returns when the new table is published.
    std::function<asio::awaitable<void>()> rescan_sites;
    // Asked on every request: a reference into the site table, never a copy of the site.
    std::function<asio::awaitable<void>(std::shared_ptr<const sites::Site> site)> start_site_on_visit;
    std::function<asio::awaitable<bool>(const sites::Site& site)> site_wants_debugging;
    // One line a site's PHP wrote to its error output (error_log(), warnings), for the site's log.
    std::function<void(const std::string& site, std::string_view line)> site_error_line;
};

// Hooks that find no engine: what every operation gives once the engine is gone.
SiteHooks detached_hooks();

struct ProxyState {
    std::string tld = "test";
    SiteHooks hooks = detached_hooks();
    // The current site table; the engine publishes new ones.
    std::function<sites::SitesSnapshot()> sites;

    Guarded<std::unordered_map<std::string, std::string>> share_hosts;    // site name -> public host
    Guarded<std::unordered_map<std::string, std::string>> webhook_hosts;  // public host -> webhook id
    Guarded<std::optional<std::string>> pair_host;
    Guarded<std::vector<std::uint16_t>> proxy_ports;  // each listener's own port
    // Handles other subsystems install while they run; empty otherwise.
    Guarded<std::shared_ptr<WebhookReceiver>> webhook_receiver;
    Guarded<std::shared_ptr<PairLinkHandler>> pair_links;
    Guarded<std::shared_ptr<OAuthSignIn>> oauth_sign_in;
    Guarded<std::shared_ptr<BrowserReportSink>> browser_report_sink;
    Guarded<SharingState> sharing;
    mutable PasswordThrottle password_throttle;
    std::shared_ptr<RequestRecorder> recorder;
    mutable FileCache files;
    std::atomic<std::uint16_t> https_port = 443;
    // Set-up may move the DNS server while the proxy runs; the daemon's current port, or 0.
    std::function<std::uint16_t()> dns_port = [] { return std::uint16_t{0}; };

    // Request ids; the first is the clock in microseconds, so ids stay unique across restarts.
    mutable std::atomic<std::uint64_t> next_request_id = 1;
};

// A record with an empty site table and the engine's callbacks detached; the daemon fills in the rest.
std::shared_ptr<ProxyState> new_proxy_state(std::string tld);

// A new reference to the current site table; an empty one when none is published.
sites::SitesSnapshot sites_snapshot(const ProxyState& state);

// The record's `core` item of the proxy: its HTTP and HTTPS ports once bound, the settings' before.
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

} // namespace wyvel::proxy
