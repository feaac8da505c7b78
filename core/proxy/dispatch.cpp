#include "core/proxy/dispatch.hpp"

#include "core/proxy/docroot.hpp"
#include "core/proxy/pages.hpp"
#include "core/proxy/port_hops.hpp"
#include "core/proxy/static_files.hpp"
#include "core/proxy/upstream.hpp"

#include <algorithm>

namespace wyvel::proxy {
namespace {

bool valid_header_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

asio::awaitable<void> forward(SiteRequest& target, ProxyRequest& request, UpstreamAddress address, AnswerSink& sink) {
    const bool port_site = target.site.kind.variant == sites::KindVariant::Port;
    auto forwarded = co_await proxy_http_upstream(request, address, sink);
    if (forwarded || sink.head_sent()) co_return;
    const auto& failure = forwarded.error();
    const std::string& domain = target.site.domain;
    if (failure.refused_port) {
        co_await send_page(sink, 502,
                           no_answer_page(domain, "Nothing answers on port " + std::to_string(*failure.refused_port) +
                                                      ". Start what serves this site, then reload."));
    } else if (port_site) {
        co_await send_page(sink, 502, no_answer_page(domain, "The app didn't respond: " + failure.text));
    } else {
        co_await send_page(sink, 502, process_failed_page(domain, "The app didn't respond: " + failure.text));
    }
}

asio::awaitable<void> serve_php(SiteRequest& target, ProxyRequest&, AnswerSink& sink) {
    auto endpoint = co_await target.state->hooks.php_endpoint(target.site, false);
    if (!endpoint) {
        co_await send_page(sink, 502, process_failed_page(target.site.domain, endpoint.error().message()));
        co_return;
    }
    co_await send_page(sink, 502,
                       process_failed_page(target.site.domain, "PHP didn't respond: this daemon can't run PHP yet"));
}

asio::awaitable<void> serve_static(SiteRequest& target, ProxyRequest& request, AnswerSink& sink) {
    const auto& site = target.site;
    const std::string path = request_path(request.head.target);
    const auto docroot = document_root(site);
    auto file = static_fallback_index(static_index_for_path(site.folder, docroot, path), docroot, site);
    if (!file) {
        co_await send_page(sink, 404, not_found_page(path));
        co_return;
    }
    co_await serve_static_file(*file, request.head.method, sink);
}

asio::awaitable<void> serve_port(SiteRequest& target, ProxyRequest& request, AnswerSink& sink) {
    const auto port = target.site.kind.port;
    if (is_own_port(*target.state, port)) {
        co_await send_page(sink, 502, no_answer_page(target.site.domain, own_port_message(port)));
        co_return;
    }
    auto hops = port_hop_entries(request.head.headers);
    hops.push_back(target.site.name);
    std::string joined;
    for (const auto& hop : hops) joined += (joined.empty() ? "" : ",") + hop;
    if (valid_header_value(joined)) request.head.headers.set(port_hop_header, joined);
    co_await forward(target, request, LoopbackPort{port}, sink);
}

asio::awaitable<void> serve_process(SiteRequest& target, ProxyRequest& request, AnswerSink& sink) {
    auto address = co_await target.state->hooks.site_process_address(target.site);
    if (!address) {
        co_await send_page(sink, 502, process_failed_page(target.site.domain, address.error().message()));
        co_return;
    }
    co_await forward(target, request, *address, sink);
}

} // namespace

std::string request_path(std::string_view target) {
    if (!target.starts_with('/') && !target.starts_with('*') && target.find("://") == std::string_view::npos &&
        !target.empty())
        return "";  // authority form
    std::string_view path = target.substr(0, target.find('?'));
    if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
        auto slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    return path.empty() ? "/" : std::string(path);
}

bool is_own_port(const ProxyState& state, std::uint16_t port) {
    if (port == state.https_port.load() || port == state.dns_port.load()) return true;
    return state.proxy_ports.read([port](const auto& ports) { return std::ranges::find(ports, port) != ports.end(); });
}

std::string own_port_message(std::uint16_t port) {
    return "Port " + std::to_string(port) + " is Quenlo's own. Use the port your app listens on.";
}

asio::awaitable<void> dispatch_site_request(SiteRequest& target, ProxyRequest& request, AnswerSink& sink) {
    const auto& site = target.site;
    if (auto refusal = check_docroot_links(site)) {
        co_await send_page(sink, 403, no_answer_page(site.domain, *refusal));
        co_return;
    }
    switch (site.kind.variant) {
    case sites::KindVariant::Php: co_await serve_php(target, request, sink); break;
    case sites::KindVariant::Static: co_await serve_static(target, request, sink); break;
    case sites::KindVariant::Port: co_await serve_port(target, request, sink); break;
    case sites::KindVariant::Python:
    case sites::KindVariant::Command: co_await serve_process(target, request, sink); break;
    case sites::KindVariant::Undetected:
        co_await send_page(sink, 404, cannot_serve_page(site.domain, site.folder.string()));
        break;
    }
}

} // namespace wyvel::proxy
