#pragma once
// The cookies each site's sends have been given, sent back on later sends the way a browser would:
// by host, path, Secure and expiry. At most 300 a site; the oldest go first.

#include "core/base/text/url.hpp"
#include "core/calls/call_records.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::calls {

inline constexpr std::size_t max_site_cookies = 300;

struct KeptCookie {
    std::string name;
    std::string value;
    std::string domain;
    bool subdomains = false;
    std::string path;
    std::optional<std::uint64_t> expires_ms;
    bool secure = false;
};
BOOST_DESCRIBE_STRUCT(KeptCookie, (), (name, value, domain, subdomains, path, expires_ms, secure))

struct CookieJar {
    std::mutex lock;
    std::map<std::string, std::vector<KeptCookie>> sites;  // oldest first
};

std::optional<KeptCookie> read_set_cookie(std::string_view header, const Url& address, std::uint64_t now);
bool cookie_matches(const KeptCookie& cookie, const Url& address, std::uint64_t now);

void store_answer_cookies(CookieJar& jar, const std::string& site, const Url& address, const HeaderPairs& headers);
std::optional<std::string> cookie_header_for(CookieJar& jar, const std::string& site, const Url& address);
std::optional<std::string> cookie_value_for(CookieJar& jar, const std::string& site, const Url& address,
                                            std::string_view name);
std::vector<KeptCookie> site_cookies(CookieJar& jar, const std::string& site);
void forget_site_cookies(CookieJar& jar, const std::string& site);

} // namespace wyvel::calls

template <>
struct wyvel::codec::Options<wyvel::calls::KeptCookie> {
    static constexpr FieldOption fields[] = {{.member = "expires_ms", .omit_default = true}};
};
