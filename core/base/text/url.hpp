#pragma once
// URLs as browsers read them (the WHATWG URL rules): what a developer types into a request reaches
// the same host and path as it would from their browser, so `http://0x7f.1/` is 127.0.0.1 and
// `http://ＳＨＯＰ.test/` is shop.test. Boost.URL follows RFC 3986, which reads such text
// differently, hence this parser. Also the `application/x-www-form-urlencoded` codec.

#include "core/base/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel {

struct UrlHost {
    enum class Kind : std::uint8_t { domain, ipv4, ipv6, opaque, empty };
    Kind kind = Kind::empty;
    std::string text;                     // a domain (ASCII, lower case) or an opaque host as written
    std::uint32_t ipv4 = 0;
    std::array<std::uint16_t, 8> ipv6{};  // pieces, the first the most significant

    // "127.0.0.1", "[::1]", "shop.test".
    std::string serialize() const;
    bool operator==(const UrlHost&) const = default;
};

struct Url {
    std::string scheme;  // lower case, without the colon
    std::string username;
    std::string password;
    std::optional<UrlHost> host;
    std::optional<std::uint16_t> port;  // none for the scheme's default port
    std::vector<std::string> path;      // segments, percent-encoded
    std::optional<std::string> opaque_path;  // "mailto:a@b" and the like have one instead of segments
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    bool is_special() const;  // http, https, ws, wss, ftp, file
    // The parts as a browser's URL object names them.
    std::string href() const;
    std::string origin() const;    // "null" for schemes without a tuple origin
    std::string protocol() const;  // "https:"
    std::string host_port() const; // "shop.test:8443", the `host` getter
    std::string hostname() const;
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const;    // "?a=1", or empty when there is no or an empty query
    std::string hash() const;
    // The port that is used, the scheme's default when none is written.
    std::optional<std::uint16_t> effective_port() const;

    // As the `search` and `hash` setters: a leading "?" or "#" is dropped, empty text removes it.
    void set_search(std::string_view text);
    void set_hash(std::string_view text);
};

// Parses `input` on its own, or relative to `base`. Fails with a short phrase naming what is wrong
// ("invalid host", "relative URL without a base").
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);
Result<Url> parse_url(std::string_view input, std::string_view base);

// The host parser: IPv4 in its short, octal and hex forms, bracketed IPv6, domains through
// UTS 46 (ICU); `opaque` for hosts of non-special schemes.
Result<UrlHost> parse_url_host(std::string_view input, bool opaque = false);
// UTS 46 processing to ASCII, as the host parser does it; fails on a name that cannot be a host.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// The percent-encode sets.
enum class PercentEncodeSet : std::uint8_t {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
    form,  // application/x-www-form-urlencoded, where a space becomes "+"
};
std::string percent_encode(std::string_view text, PercentEncodeSet set);
// Bytes; "%zz" and a lone "%" stay as they are.
std::string percent_decode(std::string_view text);

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// `application/x-www-form-urlencoded`: "+" is a space, invalid UTF-8 is replaced.
FormPairs parse_form(std::string_view text);
std::string serialize_form(const FormPairs& pairs);

} // namespace wyvel
