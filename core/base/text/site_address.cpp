#include "core/base/text/site_address.hpp"

#include <fmt/format.h>

namespace wyvel {

std::string site_address(std::string_view scheme, std::string_view host, std::uint16_t port) {
    const bool own_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
    if (own_port) return fmt::format("{}://{}", scheme, host);
    return fmt::format("{}://{}:{}", scheme, host, port);
}

std::string site_address(bool secure, std::string_view host, std::uint16_t http_port, std::uint16_t https_port) {
    return secure ? site_address("https", host, https_port) : site_address("http", host, http_port);
}

} // namespace wyvel
