#include "core/proxy/pipeline.hpp"

#include "core/proxy/dispatch.hpp"
#include "core/proxy/host_lookup.hpp"
#include "core/proxy/pages.hpp"
#include "core/proxy/port_hops.hpp"

#include <algorithm>

namespace wyvel::proxy {
namespace {

constexpr std::string_view own_routes = "/.well-known/wyvel/";

bool valid_header_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

std::string_view cut_port(std::string_view host) { return host.substr(0, host.find(':')); }

const sites::Site* site_named(const std::vector<sites::Site>& table, std::string_view name) {
    auto found = std::ranges::find_if(table, [&](const sites::Site& s) { return s.name == name; });
    return found == table.end() ? nullptr : &*found;
}

// The site the request is for, or the page that answers it instead.
struct Resolution {
    std::optional<sites::Site> site;
    unsigned status = 200;
    std::string page;
};

asio::awaitable<Resolution> resolve_site(std::shared_ptr<const ProxyState> state, std::string host, bool via_tunnel) {
    auto table = sites_snapshot(*state);
    const sites::Site* found = nullptr;
    if (via_tunnel) {
        if (auto shared = shared_site_for_host(*state, host)) found = site_named(*table, *shared);
    }
    if (!found) found = find_site_for_host(*table, host, state->tld);
    if (!found) {
        const std::string_view hostname = cut_port(host);
        // Only names in the site domain can be a site the table doesn't hold yet.
        if (hostname.ends_with("." + state->tld)) {
            co_await state->hooks.rescan_sites();
            table = sites_snapshot(*state);
            if (const auto* fresh = find_site_for_host(*table, host, state->tld)) co_return Resolution{*fresh, 200, {}};
        }
        if (hostname.empty() || hostname == "localhost" || is_ip_address(hostname)) co_return Resolution{{}, 200, default_page()};
        co_return Resolution{{}, 404, nothing_served_page(host, state->tld)};
    }
    Resolution resolved{*found, 200, {}};
    if (found->kind.variant == sites::KindVariant::Undetected) {
        co_await state->hooks.rescan_sites();
        table = sites_snapshot(*state);
        if (const auto* fresh = site_named(*table, resolved.site->name)) resolved.site = *fresh;
    }
    co_return resolved;
}

std::string https_location(const ProxyState& state, std::string_view host, std::string_view target) {
    const std::uint16_t port = state.https_port.load();
    std::string location = "https://" + std::string(cut_port(host));
    if (port != 443) location += ":" + std::to_string(port);
    location += target.empty() ? "/" : target;
    return location;
}

// Ids and trace context are the proxy's to give: whatever the client sent for them goes.
void tag_request(RequestHead& head, std::uint64_t id) {
    head.headers.set("x-wyvel-request", std::to_string(id));
    head.headers.erase("traceparent");
    head.headers.erase("tracestate");
    head.headers.erase("x-wyvel-page");
}

} // namespace

std::string body_limit_sentence(std::uint64_t limit) {
    return "The request body is larger than " + std::to_string(limit >> 20) + " MB.";
}

asio::awaitable<void> site_proxy_request(std::shared_ptr<const ProxyState> state, ProxyRequest request,
                                         AnswerSink& sink) {
    auto& head = request.head;
    const std::string host = host_text(head);
    if (head.headers.find(http::field::host) == head.headers.end() && valid_header_value(host))
        head.headers.set(http::field::host, host);

    auto resolved = co_await resolve_site(state, host, request.facts.via_tunnel);
    if (!resolved.site) {
        co_await send_page(sink, resolved.status, std::move(resolved.page));
        co_return;
    }
    SiteRequest target{state, std::move(*resolved.site), host, 0};
    const auto& site = target.site;

    if (site.kind.variant == sites::KindVariant::Port) {
        const auto hops = port_hop_entries(head.headers);
        if (hops.size() >= port_hop_limit || std::ranges::find(hops, site.name) != hops.end()) {
            co_await send_page(sink, 508,
                               no_answer_page(site.domain, site.domain + " sends requests to port " +
                                                               std::to_string(site.kind.port) +
                                                               ", and that's Quenlo itself. Use the port your app listens on."));
            co_return;
        }
    }
    if (request.facts.via_tunnel) {
        if (auto public_host = share_host_for_site(*state, site.name)) request.facts.public_host = std::move(*public_host);
    }
    if (request.facts.scheme == "http" && !request.facts.via_tunnel && site.settings.secure) {
        AnswerHead moved;
        moved.status = 301;
        moved.headers.set(http::field::location, https_location(*state, host, head.target));
        co_await send_answer(sink, std::move(moved), {});
        co_return;
    }
    const std::string path = request_path(head.target);
    if (path.size() >= own_routes.size() && path.starts_with(own_routes)) {
        co_await send_page(sink, 404, not_found_page(path));
        co_return;
    }
    if (site.settings.stopped) {
        co_await send_page(sink, 503, stopped_page(site.domain));
        co_return;
    }

    co_await state->hooks.start_site_on_visit(site);

    target.request_id = state->next_request_id.fetch_add(1);
    tag_request(head, target.request_id);

    if (!request.upgrade) {
        if (auto declared = request.body->declared_length(); declared && *declared > request.body->limit) {
            co_await send_page(sink, 413, process_failed_page(site.domain, body_limit_sentence(request.body->limit)));
            co_return;
        }
    }
    co_await dispatch_site_request(target, request, sink);
}

} // namespace wyvel::proxy
