#include "core/proxy/host_lookup.hpp"

#include "core/config/site_settings.hpp"
#include "core/sites/site.hpp"

#include <boost/asio/ip/address.hpp>

namespace wyvel::proxy {
namespace {

bool visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if ((c < 0x20 || c > 0x7e) && c != '\t') return false;
    }
    return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

// The short form the tunnel lookups use: cut at the first ':' and lower case, dots kept.
std::string tunnel_host(std::string_view host) { return lower_ascii(host.substr(0, host.find(':'))); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

} // namespace

std::string host_text(const RequestHead& head) {
    auto host = head.headers.find(http::field::host);
    if (host != head.headers.end() && visible_ascii(host->value())) return std::string(host->value());
    return head.authority.value_or("");
}

std::string host_without_port(std::string_view host) {
    std::string_view h = host.substr(0, host.find(':'));
    while (h.ends_with('.')) h.remove_suffix(1);
    return lower_ascii(h);
}

const sites::Site* find_site_for_host(const std::vector<sites::Site>& sites, std::string_view host,
                                      std::string_view tld) {
    const std::string h = host_without_port(host);
    const std::string suffix = "." + std::string(tld);
    if (!std::string_view(h).ends_with(suffix)) return nullptr;
    std::string_view rest = std::string_view(h).substr(0, h.size() - suffix.size());
    for (;;) {
        for (const auto& site : sites) {
            if (site.name == rest) return &site;
        }
        for (const auto& site : sites) {
            for (const auto& alias : site.settings->aliases) {
                if (alias == rest) return &site;
            }
        }
        auto dot = rest.find('.');
        if (dot == std::string_view::npos) return nullptr;
        rest.remove_prefix(dot + 1);
    }
}

std::optional<std::string> shared_site_for_host(const ProxyState& state, std::string_view host) {
    const std::string h = tunnel_host(host);
    return state.share_hosts.read([&](const auto& hosts) -> std::optional<std::string> {
        for (const auto& [site, public_host] : hosts) {
            if (equal_ignoring_case(public_host, h)) return site;
        }
        return std::nullopt;
    });
}

std::optional<std::string> webhook_for_host(const ProxyState& state, std::string_view host) {
    const std::string h = tunnel_host(host);
    return state.webhook_hosts.read([&](const auto& hosts) -> std::optional<std::string> {
        auto found = hosts.find(h);
        if (found != hosts.end()) return found->second;
        // A webhook's own tunnel host that no started webhook holds: the pipeline answers that
        // it isn't running, rather than the host passing for a site.
        if (h.ends_with(".webhook.wyvel.invalid")) return std::string();
        return std::nullopt;
    });
}

bool is_pair_host(const ProxyState& state, std::string_view host) {
    const std::string h = tunnel_host(host);
    return state.pair_host.read([&](const auto& pair) { return pair && *pair == h; });
}

std::optional<std::string> share_host_for_site(const ProxyState& state, std::string_view site) {
    return state.share_hosts.read([&](const auto& hosts) -> std::optional<std::string> {
        auto found = hosts.find(std::string(site));
        if (found == hosts.end()) return std::nullopt;
        return found->second;
    });
}

bool is_ip_address(std::string_view text) {
    boost::system::error_code ec;
    asio::ip::make_address(std::string(text), ec);
    return !ec;
}

} // namespace wyvel::proxy
