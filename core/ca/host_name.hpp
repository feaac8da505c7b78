#pragma once
// Host names that may become file names in the certs folder.

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::ca {

// Dot-separated labels of 1 to 63 ASCII letters, digits and hyphens, 253 characters in all.
bool is_host_name(std::string_view name);

// A server name from a TLS handshake as the certificate files know it: one trailing dot dropped,
// ASCII letters lower-cased; none when the rest is not a host name.
std::optional<std::string> normalise_server_name(std::string_view name);

// An outside name as logs and messages may show it: printable ASCII kept, any other byte as '?',
// at most 300 characters.
std::string printable_name(std::string_view name);

} // namespace wyvel::ca
