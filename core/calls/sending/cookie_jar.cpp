#include "core/calls/sending/cookie_jar.hpp"

#include "core/base/curl_library.hpp"
#include "core/base/loaded_library.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/calls/call_text.hpp"

#include <libpsl.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace wyvel::calls {
namespace {

std::uint64_t now() { return static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0)); }

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

// curl's reader takes the three forms servers send (RFC 1123, RFC 850 and asctime) and the dashed
// form many cookies use.
std::optional<std::uint64_t> expires_ms(const std::string& text) {
    if (!curl_library()) return std::nullopt;
    const auto seconds = curl_lib().getdate(text.c_str(), nullptr);
    if (seconds == -1) return std::nullopt;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)) * 1000;
}

// libpsl, opened on the first cookie with a Domain rather than linked: with the two libraries it
// loads, it was three of the 23 the daemon mapped at every start, for cookies few runs see.
struct PslLibrary {
    decltype(&::psl_latest) latest = nullptr;
    decltype(&::psl_builtin) builtin = nullptr;
    decltype(&::psl_is_public_suffix2) is_public_suffix2 = nullptr;
};

bool take_psl(void* library, PslLibrary& into) {
    return take_symbol(library, "psl_latest", into.latest) && take_symbol(library, "psl_builtin", into.builtin) &&
           take_symbol(library, "psl_is_public_suffix2", into.is_public_suffix2);
}

const PslLibrary* psl_library() { return opened_library<PslLibrary>("libpsl.so.5", take_psl); }

const psl_ctx_t* suffix_list() {
    // The system's list when it is newer than the copy built into the library.
    static const psl_ctx_t* const list = []() -> const psl_ctx_t* {
        const auto* psl = psl_library();
        if (!psl) return nullptr;
        const psl_ctx_t* latest = psl->latest(nullptr);
        return latest ? latest : psl->builtin();
    }();
    return list;
}

// A Domain that a site may claim for its subdomains: never a single label (`test`, `localhost`)
// nor a public suffix (`com`, `co.uk`), which would hand the cookie to every other site under it.
bool may_span_subdomains(const std::string& domain) {
    if (domain.find('.') == std::string::npos) return false;
    const auto* list = suffix_list();
    return list && !psl_library()->is_public_suffix2(list, domain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE);
}

std::string host_of(const Url& address) { return address.host ? ascii_lower(address.hostname()) : std::string(); }

} // namespace

std::optional<KeptCookie> read_set_cookie(std::string_view header, const Url& address, std::uint64_t at) {
    const auto semi = header.find(';');
    const auto first = header.substr(0, semi);
    const auto eq = first.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    KeptCookie cookie;
    cookie.name = trimmed(first.substr(0, eq));
    if (cookie.name.empty() || !address.host) return std::nullopt;
    cookie.domain = host_of(address);
    const auto path = address.pathname();
    const auto last = path.rfind('/');
    cookie.path = (last == std::string::npos || last == 0) ? "/" : path.substr(0, last);
    std::string value = trimmed(first.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.erase(value.begin());
    while (!value.empty() && value.back() == '"') value.pop_back();
    cookie.value = std::move(value);
    bool max_age = false;
    bool expiry_set = false;
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!rest.empty()) {
        const auto next = rest.find(';');
        const auto piece = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        const auto e = piece.find('=');
        const auto name = ascii_lower(trimmed(piece.substr(0, e)));
        const auto val = e == std::string_view::npos ? std::string() : trimmed(piece.substr(e + 1));
        if (name == "max-age") {
            // Any run of digits counts, however long: past the range it means now or never.
            std::string_view digits = val;
            const bool negative = digits.starts_with('-');
            if (negative || digits.starts_with('+')) digits.remove_prefix(1);
            if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) continue;
            std::uint64_t n = 0;
            const auto max = std::numeric_limits<std::uint64_t>::max();
            if (std::from_chars(digits.data(), digits.data() + digits.size(), n).ec != std::errc{}) n = max;
            if (negative || n == 0) cookie.expires_ms = 0;
            else cookie.expires_ms = n > (max - at) / 1000 ? max : at + n * 1000;
            max_age = expiry_set = true;
        } else if (name == "expires") {
            if (max_age || expiry_set) continue;
            if (auto ms = expires_ms(val)) {
                cookie.expires_ms = *ms;
                expiry_set = true;
            }
        } else if (name == "domain") {
            std::string d = val;
            while (!d.empty() && d.front() == '.') d.erase(d.begin());
            d = ascii_lower(d);
            const auto host = host_of(address);
            const bool by_name = address.host->kind == UrlHost::Kind::domain;
            if (d == host && (!by_name || !may_span_subdomains(d))) {
                // The host's own name that can't span subdomains keeps the cookie to this host.
                cookie.domain = d;
                cookie.subdomains = false;
            } else if (by_name && (d == host || host.ends_with("." + d)) && may_span_subdomains(d)) {
                cookie.domain = d;
                cookie.subdomains = true;
            } else {
                return std::nullopt;
            }
        } else if (name == "secure") {
            cookie.secure = true;
        } else if (name == "path") {
            if (val.starts_with('/')) cookie.path = val;
        }
    }
    return cookie;
}

bool cookie_matches(const KeptCookie& cookie, const Url& address, std::uint64_t at) {
    const auto host = host_of(address);
    if (!(host == cookie.domain || (cookie.subdomains && host.ends_with("." + cookie.domain)))) return false;
    const auto path = address.pathname();
    std::string_view base = cookie.path;
    while (base.ends_with('/')) base.remove_suffix(1);
    if (!(path == cookie.path || cookie.path == "/" || path.starts_with(std::string(base) + "/"))) return false;
    if (cookie.secure && address.scheme != "https") return false;
    return !cookie.expires_ms || at < *cookie.expires_ms;
}

void store_answer_cookies(CookieJar& jar, const std::string& site, const Url& address, const HeaderPairs& headers) {
    const auto at = now();
    std::vector<KeptCookie> fresh;
    for (const auto& [name, value] : headers) {
        if (!iequals(name, "set-cookie")) continue;
        if (auto cookie = read_set_cookie(value, address, at)) fresh.push_back(std::move(*cookie));
    }
    if (fresh.empty()) return;
    std::lock_guard lock(jar.lock);
    auto& list = jar.sites[site];
    for (auto& cookie : fresh) {
        std::erase_if(list, [&](const KeptCookie& kept) {
            return kept.name == cookie.name && kept.domain == cookie.domain && kept.path == cookie.path;
        });
        list.push_back(std::move(cookie));
    }
    std::erase_if(list, [&](const KeptCookie& kept) { return kept.expires_ms && *kept.expires_ms <= at; });
    if (list.size() > max_site_cookies) list.erase(list.begin(), list.end() - max_site_cookies);
}

std::optional<std::string> cookie_header_for(CookieJar& jar, const std::string& site, const Url& address) {
    const auto at = now();
    std::vector<KeptCookie> matching;
    {
        std::lock_guard lock(jar.lock);
        auto it = jar.sites.find(site);
        if (it == jar.sites.end()) return std::nullopt;
        for (const auto& cookie : it->second) {
            if (cookie_matches(cookie, address, at)) matching.push_back(cookie);
        }
    }
    if (matching.empty()) return std::nullopt;
    std::stable_sort(matching.begin(), matching.end(),
                     [](const KeptCookie& a, const KeptCookie& b) { return a.path.size() > b.path.size(); });
    std::string out;
    for (const auto& cookie : matching) {
        if (!out.empty()) out += "; ";
        out += cookie.name + "=" + cookie.value;
    }
    return out;
}

std::optional<std::string> cookie_value_for(CookieJar& jar, const std::string& site, const Url& address,
                                            std::string_view name) {
    const auto at = now();
    std::lock_guard lock(jar.lock);
    auto it = jar.sites.find(site);
    if (it == jar.sites.end()) return std::nullopt;
    for (const auto& cookie : it->second) {
        if (cookie.name == name && cookie_matches(cookie, address, at)) return cookie.value;
    }
    return std::nullopt;
}

std::vector<KeptCookie> site_cookies(CookieJar& jar, const std::string& site) {
    const auto at = now();
    std::lock_guard lock(jar.lock);
    std::vector<KeptCookie> out;
    if (auto it = jar.sites.find(site); it != jar.sites.end()) {
        for (const auto& cookie : it->second) {
            if (!cookie.expires_ms || at < *cookie.expires_ms) out.push_back(cookie);
        }
    }
    return out;
}

void forget_site_cookies(CookieJar& jar, const std::string& site) {
    std::lock_guard lock(jar.lock);
    jar.sites.erase(site);
}

} // namespace wyvel::calls
