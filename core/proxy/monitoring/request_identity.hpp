#pragma once
// What every request to a site carries so the monitor can follow it (its id and a trace context
// derived from it), and the header work done before a request leaves the proxy: forwarded
// headers, hop-by-hop clean-up, one cookie removed, and redirects of shared sites rewritten.

#include "core/proxy/exchange.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::proxy {

inline constexpr std::string_view request_id_header = "x-wyvel-request";
inline constexpr std::string_view page_header = "x-wyvel-page";

// Visible ASCII (0x20 to 0x7E) and tab: the only header text the proxy reads.
bool is_visible_ascii(std::string_view text);
// No byte below 0x20 other than tab, and no 0x7F.
bool is_valid_header_value(std::string_view text);
std::string ascii_lower(std::string_view text);
// ASCII white space off both ends.
std::string_view trim_white(std::string_view text);
// An HTTP token: what a method or a header name may be.
bool is_token(std::string_view text);

// A decimal unsigned 64-bit number with at most one leading "+", no overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// "00-<trace id>-<span id>-01"; the monitor reads the id back out of the trace id.
std::string traceparent_value(std::uint64_t request_id);

// Sets the request's id and trace context, drops the client's own, and gives the page id the
// browser monitor sent (never for tunnel requests).
std::optional<std::uint64_t> tag_request(http::fields& headers, std::uint64_t request_id, bool via_tunnel);

std::optional<std::string> joined_cookie_header(const http::fields& headers);

// Prepares a request's headers for a site's HTTP server; `host` is the request's host text.
void forwarded_headers(http::fields& headers, const ConnectionFacts& facts, std::string_view host, bool upgrade);

// The first cookie of that name, byte for byte; headers holding anything but visible ASCII are skipped.
std::optional<std::string> request_cookie(const http::fields& headers, std::string_view name);
void remove_request_cookie(http::fields& headers, std::string_view name);

// Points a redirect to the site's own domain at the public host of its share.
void rewrite_location_to_public_host(http::fields& headers, std::string_view domain, std::string_view public_host);

} // namespace wyvel::proxy
