#pragma once
// Hands a request that the pipeline matched to a site to what serves it, by the site's kind: PHP,
// a file of its document root, its own process or a local port. Every failure becomes one of the
// built-in pages; nothing here fails to its caller.

#include "core/proxy/exchange.hpp"
#include "core/proxy/proxy_state.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::proxy {

// The site's side of one request, as every branch that serves a site gets it.
struct SiteRequest {
    std::shared_ptr<const ProxyState> state;
    const sites::Site& site;  // in `table` when it is set, else the caller's own
    std::string host;  // the request's host text (Host header, else the authority, else empty)
    std::uint64_t request_id = 0;
    sites::SitesSnapshot table;
};

asio::awaitable<void> dispatch_site_request(SiteRequest& target, ProxyRequest& request, AnswerSink& sink);

// The request path: the target's path as received (not decoded), "/" when empty, "" for a
// target in authority form.
std::string request_path(std::string_view target);

// Whether the query or the cookies name an Xdebug trigger (names compared exactly).
bool xdebug_trigger_present(std::string_view query, std::string_view cookies);

// Whether `port` is one of the daemon's own: the HTTPS or DNS port, or a proxy listener's.
bool is_own_port(const ProxyState& state, std::uint16_t port);
std::string own_port_message(std::uint16_t port);

} // namespace wyvel::proxy
