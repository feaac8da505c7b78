#include "core/proxy/pipeline.hpp"

#include "core/base/free_memory.hpp"
#include "core/base/text/site_address.hpp"
#include "core/base/time.hpp"
#include "core/config/site_settings.hpp"
#include "core/proxy/monitoring/browser_monitor.hpp"
#include "core/proxy/serving/dispatch.hpp"
#include "core/proxy/host_lookup.hpp"
#include "core/proxy/own_routes.hpp"
#include "core/proxy/pages.hpp"
#include "core/proxy/port_hops.hpp"
#include "core/proxy/monitoring/request_identity.hpp"
#include "core/proxy/monitoring/request_records.hpp"
#include "core/proxy/tunnel/sharing.hpp"
#include "core/proxy/serving/upstream.hpp"
#include "core/proxy/serving/vite.hpp"
#include "core/proxy/tunnel/pair_site_link.hpp"
#include "core/proxy/tunnel/pair_slot.hpp"
#include "core/proxy/tunnel/webhook_reception.hpp"

#include <algorithm>
#include <chrono>

namespace wyvel::proxy {
namespace {

std::string_view cut_port(std::string_view host) { return host.substr(0, host.find(':')); }

const sites::Site* site_named(const std::vector<sites::Site>& table, std::string_view name) {
    auto found = std::ranges::find_if(table, [&](const sites::Site& s) { return s.name == name; });
    return found == table.end() ? nullptr : &*found;
}

// The site the request is for, or the page that answers it instead.
struct Resolution {
    sites::SitesSnapshot table;  // holds `site`
    const sites::Site* site = nullptr;
    unsigned status = 200;
    std::string page;
};

asio::awaitable<Resolution> resolve_site(std::shared_ptr<const ProxyState> state, std::string host, bool via_tunnel,
                                         std::optional<std::string> pair_site) {
    auto table = sites_snapshot(*state);
    const sites::Site* found = nullptr;
    if (pair_site) {
        // The call shares this site with the browser's guest, whatever sharing says of it.
        if (const auto* shared = site_named(*table, *pair_site)) co_return Resolution{table, shared, 200, {}};
        co_return Resolution{{}, nullptr, 404, nothing_served_page(host, state->tld)};
    }
    if (via_tunnel) {
        if (auto shared = shared_site_for_host(*state, host)) found = site_named(*table, *shared);
        // A quick tunnel names the site's own host; anyone reaching the share listener can name
        // another, so a site that isn't shared is never served through it.
        if (!found) found = find_site_for_host(*table, host, state->tld);
        if (!found || !share_host_for_site(*state, found->name))
            co_return Resolution{{}, nullptr, 404, nothing_served_page(host, state->tld)};
    }
    if (!found) found = find_site_for_host(*table, host, state->tld);
    if (!found) {
        const std::string_view hostname = cut_port(host);
        // Only names in the site domain can be a site the table doesn't hold yet.
        if (hostname.ends_with("." + state->tld)) {
            co_await state->hooks.rescan_sites();
            table = sites_snapshot(*state);
            if (const auto* fresh = find_site_for_host(*table, host, state->tld)) co_return Resolution{table, fresh, 200, {}};
        }
        if (hostname.empty() || hostname == "localhost" || is_ip_address(hostname))
            co_return Resolution{{}, nullptr, 200, default_page(state->https_port.load())};
        co_return Resolution{{}, nullptr, 404, nothing_served_page(host, state->tld)};
    }
    if (found->kind.variant == sites::KindVariant::Undetected) {
        co_await state->hooks.rescan_sites();
        auto fresh_table = sites_snapshot(*state);
        if (const auto* fresh = site_named(*fresh_table, found->name)) co_return Resolution{fresh_table, fresh, 200, {}};
    }
    co_return Resolution{table, found, 200, {}};
}

std::string https_location(const ProxyState& state, std::string_view host, std::string_view target) {
    std::string location = site_address("https", cut_port(host), state.https_port.load());
    location += target.empty() ? "/" : target;
    return location;
}

// What the proxy changes on a site's answer before it is recorded: a redirect to the site's
// domain points at the public host of its share, and shares that aren't to be indexed say so.
class AnswerEdits final : public SinkFilter {
public:
    AnswerEdits(AnswerSink& next, std::string domain, std::optional<std::string> public_host, bool no_index)
        : SinkFilter(next), domain_(std::move(domain)), public_host_(std::move(public_host)), no_index_(no_index) {}

    asio::awaitable<Status> head(AnswerHead head) override {
        if (public_host_) rewrite_location_to_public_host(head.headers, domain_, *public_host_);
        if (no_index_) head.headers.set("x-robots-tag", "noindex, nofollow");
        co_return co_await SinkFilter::head(std::move(head));
    }
    asio::awaitable<Status> write_file(const FileBody& file) override { co_return co_await pass_file(file); }

private:
    std::string domain_;
    std::optional<std::string> public_host_;
    bool no_index_;
};

// A tunnel request's way past the sharing rules and the call's door; false when it was answered
// here. A browser a call lets see its shared site comes out with that site's name.
asio::awaitable<bool> pass_tunnel_gate(std::shared_ptr<const ProxyState> state, ProxyRequest& request,
                                       std::string host, AnswerSink& sink, std::optional<std::string>& pair_site) {
    const auto sharing = state->sharing.get();
    const auto& address = request.facts.client_address;
    if (!address_allowed(sharing, address)) {
        co_await send_page(sink, 403, not_open_page(address));
        co_return false;
    }
    if (is_pair_host(*state, host)) {
        auto route = pair_site_link(*state, request);
        if (auto* answer = std::get_if<PairAnswer>(&route)) {
            co_await send_answer(sink, std::move(answer->head), std::move(answer->body));
            co_return false;
        }
        if (auto* site = std::get_if<PairSite>(&route)) {
            // The site never sees the call's cookie.
            remove_request_cookie(request.head.headers, pair_cookie);
            pair_site = std::move(site->name);
            co_return true;
        }
        co_await serve_pair_request(state, request, sink);
        co_return false;
    }
    if (auto webhook = webhook_for_host(*state, host)) {
        co_await receive_webhook_request(state, request, std::move(*webhook), sink);
        co_return false;
    }
    const bool accepted = co_await check_shared_password(sharing, state->password_throttle, address, request.head.headers);
    if (!accepted) {
        co_await send_password_challenge(sink);
        co_return false;
    }
    co_return true;
}

// The dev server's own requests go to it; a server that doesn't answer gets the site's page.
asio::awaitable<void> forward_to_vite(ViteHotAddress hot, SiteRequest& target, ProxyRequest& request, AnswerSink& sink) {
    forwarded_headers(request.head.headers, request.facts, target.host, request.upgrade != nullptr);
    request.head.headers.set(http::field::host, "localhost");
    UpstreamAddress address = TcpAddress{hot.socket_address};
    auto forwarded = co_await proxy_http_upstream(request, address, sink);
    if (forwarded || sink.head_sent()) co_return;
    co_await send_page(sink, 502, process_failed_page(target.site.domain, "Vite's dev server at " + hot.origin +
                                                                              " didn't respond: " + forwarded.error().text));
}

} // namespace

std::string body_limit_sentence(std::uint64_t limit) {
    return "The request body is larger than " + std::to_string(limit >> 20) + " MB.";
}

asio::awaitable<void> site_proxy_request(std::shared_ptr<const ProxyState> state, ProxyRequest request,
                                         AnswerSink& sink) {
    const auto entered = std::chrono::steady_clock::now();
    const auto started_ms = static_cast<std::uint64_t>(now_ms());
    auto& head = request.head;
    const std::string host = host_text(head);
    if (head.headers.find(http::field::host) == head.headers.end() && is_valid_header_value(host))
        head.headers.set(http::field::host, host);

    std::optional<std::string> pair_site;
    if (request.facts.via_tunnel) {
        const bool passed = co_await pass_tunnel_gate(state, request, host, sink, pair_site);
        if (!passed) co_return;
    }

    auto resolved = co_await resolve_site(state, host, request.facts.via_tunnel, pair_site);
    if (!resolved.site) {
        co_await send_page(sink, resolved.status, std::move(resolved.page));
        co_return;
    }
    SiteRequest target{state, *resolved.site, host, 0, resolved.table};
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
    if (pair_site) request.facts.public_host = std::string(cut_port(host));
    else if (request.facts.via_tunnel) {
        if (auto public_host = share_host_for_site(*state, site.name)) request.facts.public_host = std::move(*public_host);
    }
    if (request.facts.scheme == "http" && !request.facts.via_tunnel && site.settings->secure) {
        AnswerHead moved;
        moved.status = 301;
        moved.headers.set(http::field::location, https_location(*state, host, head.target));
        co_await send_answer(sink, std::move(moved), {});
        co_return;
    }
    const std::string path = request_path(head.target);
    if (!request.facts.via_tunnel && path == oauth_redirect_path) {
        const bool answered = co_await complete_oauth_redirect(state, request, sink);
        if (answered) co_return;
    }
    if (is_own_route(path)) {
        co_await serve_own_route(state, site, request, path, sink);
        co_return;
    }
    if (site.settings->stopped) {
        co_await send_page(sink, 503, stopped_page(site.domain));
        co_return;
    }

    auto visited = std::shared_ptr<const sites::Site>(target.table, &site);
    co_await state->hooks.start_site_on_visit(std::move(visited));

    // The request's identity, and what the monitor keeps of it.
    const bool in_process = request.request_id_hint.has_value();
    target.request_id = in_process ? *request.request_id_hint : state->next_request_id.fetch_add(1);
    const bool monitoring = state->recorder && recorder_enabled(*state->recorder);
    // A file from disk reads nothing of the request's headers: with no record to show them, its
    // request goes untagged.
    const bool tagged = monitoring || site.kind.variant != sites::KindVariant::Static;
    const auto page_id = tagged ? tag_request(head.headers, target.request_id, request.facts.via_tunnel) : std::nullopt;
    // With recording off nothing of the request is kept: no record is built and no tap copies the answer.
    RequestDetail record;
    if (monitoring) {
        AllocateFrom apart(ThreadPages::apart);
        record.id = target.request_id;
        record.site = site.name;
        record.started_at_ms = started_ms;
        record.method = head.method_text.empty() ? std::string(http::to_string(head.method)) : head.method_text;
        record.uri = head.target.empty() ? "/" : head.target;
        record.scheme = request.facts.scheme;
        record.page_id = page_id;
        record.via = request.facts.via_tunnel ? Via::tunnel : Via::local;
        record.client_ip = request.facts.client_address;
        record.request_headers = header_list(head.headers);
    }
    const auto facts = monitor_facts(head.headers);
    // Switched protocols are no pages and leave no record.
    const bool upgrading = head.headers.find(http::field::upgrade) != head.headers.end();
    const bool browser_page = !in_process && !request.facts.via_tunnel && head.method == http::verb::get &&
                              !site.settings->no_browser_capture && monitoring && !upgrading;
    // Only a page the browser navigates to can take the monitor's script; the injection must see
    // it as the site wrote it, not compressed.
    const bool html_page = browser_page && is_html_navigation(facts);
    if (html_page) head.headers.erase(http::field::accept_encoding);

    if (!request.upgrade) {
        if (auto declared = request.body->declared_length(); declared && *declared > request.body->limit) {
            co_await send_page(sink, 413, process_failed_page(site.domain, body_limit_sentence(request.body->limit)));
            co_return;
        }
    }

    std::optional<ViteHotAddress> hot;
    if (request.facts.via_tunnel && site.kind.variant == sites::KindVariant::Php) hot = co_await read_vite_hot(site.folder);

    // The answer passes, on its way to the client: the vite rewrite, the share's edits, the record,
    // and the monitor script.
    std::optional<MonitorInjection> injection;
    AnswerSink* out = &sink;
    if (html_page) out = &injection.emplace(*out, facts, monitor_script_tag(target.request_id));
    std::optional<RecordTap> recording;
    const RecordedBody* recorded_body = nullptr;
    if (!upgrading && monitoring) {
        // A request known to have no body keeps the record's empty one.
        if (request.body->declared_length() != 0) {
            auto body = std::make_unique<RecordedBody>(std::move(request.body));
            recorded_body = body.get();
            request.body = std::move(body);
        }
        out = &recording.emplace(*out, state->recorder, std::move(record), entered, recorded_body);
    }
    const bool no_index = request.facts.via_tunnel && state->sharing.read([](const SharingState& s) { return s.no_index; });
    std::optional<AnswerEdits> edits;
    if (request.facts.public_host || no_index) out = &edits.emplace(*out, site.domain, request.facts.public_host, no_index);
    std::optional<ViteRewrite> rewrite;
    if (hot) out = &rewrite.emplace(*out, hot->origin);

    if (recording) recording->mark_dispatch();
    if (hot && is_vite_request(path, head.headers)) {
        co_await forward_to_vite(*hot, target, request, *out);
    } else {
        co_await dispatch_site_request(target, request, *out);
    }
}

} // namespace wyvel::proxy
