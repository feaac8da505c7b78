#pragma once
// Quick tunnels: the tunnel program's command line, finding the public address it got (from its
// metrics endpoint, else from its output), and the checks that hold an address back until the
// tunnel is ready and the provider's name servers publish it.

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"
#include "core/sharing/sharing_state.hpp"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sharing {

// What a quick tunnel that got no address within its minute shows.
inline constexpr std::string_view quick_tunnel_timeout_text =
    "Cloudflare didn't connect the tunnel within a minute. Check your internet connection and try again.";

// The provider's domain of quick-tunnel addresses.
inline constexpr std::string_view quick_tunnel_domain = "trycloudflare.com";

// "tunnel --no-autoupdate --url http://127.0.0.1:{port} --http-host-header {host} --metrics {metrics}".
std::vector<std::string> cloudflared_tunnel_args(std::uint16_t port, const std::string& host_header,
                                                 const std::string& metrics);

// The quick-tunnel address in one output line: only the first "https://" is looked at.
std::optional<std::string> quick_tunnel_address_in_line(std::string_view line);
// The address that counts after the process's latest "Starting " line, oldest line first.
std::optional<std::string> find_quick_tunnel_address(const std::vector<std::string>& lines);

// GET http://{metrics}/quicktunnel within 2 s: "https://" and its host name, or nothing.
asio::awaitable<std::optional<std::string>> quick_tunnel_address_from_metrics(std::string metrics);
// GET http://{metrics}/ready within 2 s: whether a connection is ready; nothing when unreadable.
asio::awaitable<std::optional<bool>> tunnel_has_connections(std::string metrics);

// What the publication checks read of a DNS reply.
struct DnsReply {
    std::uint16_t id = 0;
    bool authoritative = false;
    unsigned rcode = 0;                   // 0 NOERROR, 3 NXDOMAIN
    std::size_t answers = 0;
    std::vector<std::string> name_servers; // the NS records' targets, in answer order
};
inline constexpr std::uint16_t dns_type_a = 1;
inline constexpr std::uint16_t dns_type_ns = 2;

// One question to one server; the first matching reply within `limit`, or an error.
asio::awaitable<Result<DnsReply>> dns_query(boost::asio::ip::udp::endpoint server, std::string name,
                                            std::uint16_t type, bool recursion,
                                            std::chrono::milliseconds limit = std::chrono::seconds(1));

enum class Publication { published, not_published, unknown };

// Asks the zone's authoritative servers (found through the resolver, cached) for the host.
asio::awaitable<Publication> host_published(std::string host, std::string zone, TunnelChecks checks,
                                            NameServerCache* cache);
// The same within `limit`; running out reads as not published.
asio::awaitable<Publication> host_published_within(std::chrono::milliseconds limit, std::string host, std::string zone,
                                                   TunnelChecks checks, NameServerCache* cache);

// One quick tunnel watcher's progress towards showing an address.
struct QuickPublishCheck {
    std::optional<std::string> url;
    std::optional<std::chrono::steady_clock::time_point> ready_since;
    TunnelChecks checks;
    std::string metrics;  // "127.0.0.1:{port}"
    NameServerCache* cache = nullptr;

    // Still waiting for an address to be published.
    bool waiting() const { return url && ready_since; }
};

// True when `url` may be shown now: the tunnel has a ready connection (or can't say) and the
// address is published (or can't be checked, or the publish wait is over).
asio::awaitable<bool> quick_address_ready(std::string url, QuickPublishCheck* check);

// Returns once the host is published, can't be checked, or the publish wait is over.
asio::awaitable<void> wait_host_published(std::shared_ptr<engine::Engine> engine, std::string host);

} // namespace wyvel::sharing
