#pragma once
// The address of a site as a browser opens it. Every address the system prints or answers is
// built here, so a proxy that fell back to other ports is never shown without them.

#include <cstdint>
#include <string>
#include <string_view>

namespace wyvel {

// "{scheme}://{host}", with ":{port}" unless the port is the scheme's own (80 for "http", 443
// for "https"). `host` is used as given; a port in it is not looked at.
std::string site_address(std::string_view scheme, std::string_view host, std::uint16_t port);

// The same for a site served over HTTPS (`secure`) or plain HTTP, given the proxy's two ports.
std::string site_address(bool secure, std::string_view host, std::uint16_t http_port, std::uint16_t https_port);

} // namespace wyvel
