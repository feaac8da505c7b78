#include "core/proxy/own_routes.hpp"

#include "core/config/site_settings.hpp"
#include "core/proxy/monitoring/browser_monitor.hpp"
#include "core/proxy/pages.hpp"
#include "core/proxy/monitoring/request_identity.hpp"
#include "core/proxy/monitoring/request_records.hpp"

namespace wyvel::proxy {
namespace {

asio::awaitable<Status> send_empty(AnswerSink& sink, unsigned status) {
    AnswerHead head;
    head.status = status;
    co_return co_await send_answer(sink, std::move(head), std::string());
}

std::string query_of(std::string_view target) {
    auto mark = target.find('?');
    return mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
}

// The Host header when readable (even empty), else the authority without its port.
std::string report_host(const RequestHead& head) {
    if (auto found = head.headers.find(http::field::host); found != head.headers.end() && is_visible_ascii(found->value())) {
        return std::string(found->value());
    }
    if (head.authority) return std::string(std::string_view(*head.authority).substr(0, head.authority->rfind(':')));
    return {};
}

} // namespace

bool is_own_route(std::string_view path) { return path.size() >= own_route_prefix.size() && path.starts_with(own_route_prefix); }

asio::awaitable<Result<std::string>> read_whole_body(BodySource& body, std::uint64_t limit) {
    if (auto declared = body.declared_length(); declared && *declared > limit) co_return fail(std::string(body_too_large));
    std::string out;
    while (true) {
        auto piece = co_await body.read(64 * 1024);
        if (!piece) co_return std::unexpected(std::move(piece.error()));
        if (piece->empty()) co_return out;
        if (out.size() + piece->size() > limit) co_return fail(std::string(body_too_large));
        out.append(*piece);
    }
}

asio::awaitable<bool> complete_oauth_redirect(std::shared_ptr<const ProxyState> state, const ProxyRequest& request,
                                              AnswerSink& sink) {
    auto handle = state->oauth_sign_in.get();
    if (!handle || !handle->sign_in_pending || !handle->sign_in_pending()) co_return false;
    auto outcome = co_await handle->complete_sign_in(query_of(request.head.target));
    co_await send_page(sink, outcome.signed_in ? 200 : 400, sign_in_page(outcome.signed_in, outcome.sentence));
    co_return true;
}

asio::awaitable<void> serve_own_route(std::shared_ptr<const ProxyState> state, const sites::Site& site,
                                      ProxyRequest& request, std::string_view path, AnswerSink& sink) {
    const bool enabled =
        !request.facts.via_tunnel && !site.settings->no_browser_capture && state->recorder && recorder_enabled(*state->recorder);
    const auto method = request.head.method;
    if (enabled && path == monitor_report_path && method == http::verb::post) {
        if (!is_same_origin_report(request.head.headers, report_host(request.head))) {
            co_await send_empty(sink, 403);
            co_return;
        }
        auto body = co_await read_whole_body(*request.body, report_body_limit);
        if (!body) {
            co_await send_empty(sink, 413);
            co_return;
        }
        if (auto reports = state->browser_report_sink.get(); reports && reports->read_page_view_report) {
            reports->read_page_view_report(site.name, std::move(*body));
        }
        co_await send_empty(sink, 204);
        co_return;
    }
    if (enabled && path == monitor_script_path && method == http::verb::get) {
        co_await send_monitor_script(sink);
        co_return;
    }
    co_await send_empty(sink, 404);
}

} // namespace wyvel::proxy
