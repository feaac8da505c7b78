#include "core/sharing/sharing_state.hpp"

#include "core/downloads/publishers.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/sharing/sharing_of.hpp"

#include <charconv>

namespace wyvel::sharing {
namespace {

// "address:port" with an IPv4 address.
std::optional<boost::asio::ip::udp::endpoint> parse_resolver(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address_v4(std::string(text.substr(0, colon)), ec);
    if (ec) return std::nullopt;
    std::uint16_t port = 0;
    const auto digits = text.substr(colon + 1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0) return std::nullopt;
    return boost::asio::ip::udp::endpoint(address, port);
}

} // namespace

std::shared_ptr<SharingState> make_state() {
    auto state = std::make_shared<SharingState>();
    state->checks = default_tunnel_checks();
    return state;
}

TunnelChecks default_tunnel_checks() {
    TunnelChecks checks;
    if (auto resolver = parse_resolver(downloads::publishers().tunnel_resolver)) checks.resolver = *resolver;
    return checks;
}

std::optional<ShareView> share_for_site(const engine::Engine& engine, std::string_view site) {
    if (!sharing_of(engine)) return std::nullopt;
    std::lock_guard lock(sharing_of(engine)->shares_lock);
    auto found = sharing_of(engine)->shares.find(site);
    if (found == sharing_of(engine)->shares.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> named_share_sites(const engine::Engine& engine) {
    std::vector<std::string> names;
    if (!sharing_of(engine)) return names;
    std::lock_guard lock(sharing_of(engine)->shares_lock);
    for (const auto& [site, share] : sharing_of(engine)->shares)
        if (share.mode == "named") names.push_back(site);
    return names;
}

void set_public_host(engine::Engine& engine, const std::string& site, std::optional<std::string> host) {
    if (!proxy_of(engine)) return;
    proxy_of(engine)->share_hosts.change([&](auto& hosts) {
        if (host) hosts.insert_or_assign(site, std::move(*host));
        else hosts.erase(site);
    });
}

void count_share_request(engine::Engine& engine, std::string_view site) {
    if (!sharing_of(engine)) return;
    std::lock_guard lock(sharing_of(engine)->shares_lock);
    auto found = sharing_of(engine)->shares.find(site);
    if (found != sharing_of(engine)->shares.end()) ++found->second.requests;
}

} // namespace wyvel::sharing
