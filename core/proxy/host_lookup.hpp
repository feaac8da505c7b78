#pragma once
// Which site a request's host names: the host text of a request, the general rule for names
// under the local top-level domain, and the public hosts of shares, webhooks and the Rova call.

#include "core/proxy/exchange.hpp"
#include "core/proxy/proxy_state.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::proxy {

// The first Host header when it is visible ASCII and tab, else the target's authority, else "".
std::string host_text(const RequestHead& head);

// Cut at the first ':', trailing dots removed, ASCII lower case.
std::string host_without_port(std::string_view host);

// The most specific name under `tld` first (api.shop, then shop); at each step a site's name
// before an alias, the earlier site of the table among equals. Points into `sites`.
const sites::Site* find_site_for_host(const std::vector<sites::Site>& sites, std::string_view host,
                                      std::string_view tld);

std::optional<std::string> shared_site_for_host(const ProxyState& state, std::string_view host);
std::optional<std::string> webhook_for_host(const ProxyState& state, std::string_view host);
bool is_pair_host(const ProxyState& state, std::string_view host);
std::optional<std::string> share_host_for_site(const ProxyState& state, std::string_view site);

// Whether `text` reads as an IPv4 or IPv6 address.
bool is_ip_address(std::string_view text);

} // namespace wyvel::proxy
