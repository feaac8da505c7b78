#pragma once
// A site's address with the ports the proxy really serves on, for the daemon's answers.

#include <cstdint>
#include <string>
#include <string_view>

namespace wyvel::engine {

struct Engine;

// The proxy's HTTP and HTTPS ports: those it bound, or the settings' until it has bound them.
struct SitePorts {
    std::uint16_t http = 80;
    std::uint16_t https = 443;
};
SitePorts site_ports(const Engine& engine);

// The site's address (site_address) with the proxy's port for its scheme.
std::string site_url(const Engine& engine, bool secure, std::string_view host);

} // namespace wyvel::engine
