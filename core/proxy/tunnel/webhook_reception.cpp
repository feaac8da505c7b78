#include "core/proxy/tunnel/webhook_reception.hpp"
#include "core/base/utf8.hpp"

#include "core/proxy/own_routes.hpp"
#include "core/proxy/pages.hpp"
#include "core/proxy/monitoring/request_identity.hpp"

#include <boost/beast/http/status.hpp>

#include <algorithm>

namespace wyvel::proxy {
namespace {

asio::awaitable<void> send_text(AnswerSink& sink, unsigned status, std::string text, bool typed) {
    AnswerHead head;
    head.status = status;
    if (typed) head.headers.set(http::field::content_type, "text/plain; charset=utf-8");
    co_await send_answer(sink, std::move(head), std::move(text));
}

} // namespace

asio::awaitable<void> receive_webhook_request(std::shared_ptr<const ProxyState> state, ProxyRequest& request,
                                              std::string webhook_id, AnswerSink& sink) {
    auto receiver = state->webhook_receiver.get();
    if (!receiver || !receiver->receive_webhook) {
        co_await send_page(sink, 404, default_page(state->https_port.load()));
        co_return;
    }
    auto body = co_await read_whole_body(*request.body, webhook_body_limit);
    if (!body) {
        co_await send_text(sink, 413, "Webhook deliveries can be up to 16 MB.", false);
        co_return;
    }
    ReceivedWebhook delivery;
    delivery.method = request.head.method_text.empty() ? std::string(http::to_string(request.head.method))
                                                       : request.head.method_text;
    delivery.target = request.head.target.starts_with('/') ? request.head.target : "/";
    // As the provider wrote them: a delivery shows its headers, and fixtures keep them, by their own names.
    for (const auto& field : request.head.headers)
        delivery.headers.emplace_back(std::string(field.name_string()), utf8_lossy(field.value()));
    delivery.body = std::move(*body);
    delivery.client_address = request.facts.client_address;

    auto reply = co_await receiver->receive_webhook(std::move(webhook_id), std::move(delivery));
    if (!reply) {
        co_await send_text(sink, 404, "This webhook isn't running.", true);
        co_return;
    }
    if (reply->delay > std::chrono::nanoseconds::zero()) co_await sleep_for(reply->delay);
    AnswerHead head;
    bool valid = reply->status >= 100 && reply->status <= 999;
    for (const auto& [name, value] : reply->headers) {
        if (!is_token(name) || !is_valid_header_value(value)) {
            valid = false;
            break;
        }
        head.headers.insert(name, value);
    }
    if (!valid) {
        AnswerHead empty;
        co_await send_answer(sink, std::move(empty), std::string());
        co_return;
    }
    head.status = reply->status;
    co_await send_answer(sink, std::move(head), std::move(reply->body));
}

void set_webhook_host(ProxyState& state, const std::string& webhook_id, std::optional<std::string> host) {
    state.webhook_hosts.change([&](auto& hosts) {
        std::erase_if(hosts, [&](const auto& entry) { return entry.second == webhook_id; });
        if (host) {
            hosts[ascii_lower(*host)] = webhook_id;
        }
    });
}

} // namespace wyvel::proxy
