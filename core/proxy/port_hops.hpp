#pragma once
// The "x-wyvel-port-hop" header: the sites a request has passed through on its way to a site's
// port, so a port that leads back into the proxy can't loop.

#include <boost/beast/http/fields.hpp>

#include <string>
#include <vector>

namespace wyvel::proxy {

inline constexpr std::string_view port_hop_header = "x-wyvel-port-hop";
// A hop list this long is a loop, whichever names it holds.
inline constexpr std::size_t port_hop_limit = 8;

// Every visible-ASCII value's comma-separated names, trimmed and lower case, empty ones dropped.
std::vector<std::string> port_hop_entries(const boost::beast::http::fields& headers);

} // namespace wyvel::proxy
