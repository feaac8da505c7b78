#include "core/proxy/tunnel/pair_site_link.hpp"

#include "core/proxy/pages.hpp"
#include "core/proxy/tunnel/pair_slot.hpp"
#include "core/proxy/monitoring/request_identity.hpp"

namespace wyvel::proxy {

PairRoute pair_site_link(const ProxyState& state, const ProxyRequest& request) {
    auto handler = state.pair_links.get();
    if (!handler) return PairPage{};
    std::string_view path = request.head.target;
    path = path.substr(0, path.find('?'));
    if (path.empty()) path = "/";
    if (path.starts_with(pair_site_prefix)) {
        const auto token = path.substr(pair_site_prefix.size());
        auto cookie = handler->open_site_link ? handler->open_site_link(token) : std::nullopt;
        if (!cookie) return PairAnswer{html_head(410), link_used_page()};
        PairAnswer moved;
        moved.head.status = 303;
        moved.head.headers.set(http::field::location, "/");
        moved.head.headers.set(http::field::set_cookie,
                               std::string(pair_cookie) + "=" + *cookie + "; Path=/; HttpOnly; Secure; SameSite=Lax");
        return moved;
    }
    auto cookie = request_cookie(request.head.headers, pair_cookie);
    if (!cookie || !handler->site_for_cookie) return PairPage{};
    if (auto site = handler->site_for_cookie(*cookie)) return PairSite{std::move(*site)};
    return PairPage{};
}

} // namespace wyvel::proxy
