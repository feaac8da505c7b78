#pragma once
// Deliveries to a webhook's public host, as they arrive through the sharing tunnel: read within
// their limit, handed to the webhook pipeline, and its reply turned into the sender's answer.

#include "core/proxy/exchange.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/proxy/monitoring/request_records.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace wyvel::proxy {

inline constexpr std::uint64_t webhook_body_limit = 16'777'216;

struct ReceivedWebhook {
    std::string method;
    std::string target;
    HeaderList headers;
    std::string body;
    std::string client_address;
};

struct WebhookReply {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::nanoseconds delay{0};
};

// Installed by the webhooks subsystem while webhooks run; no reply means the webhook isn't running.
struct WebhookReceiver {
    std::function<asio::awaitable<std::optional<WebhookReply>>(std::string webhook_id, ReceivedWebhook delivery)>
        receive_webhook;
};

asio::awaitable<void> receive_webhook_request(std::shared_ptr<const ProxyState> state, ProxyRequest& request,
                                              std::string webhook_id, AnswerSink& sink);

// Maps `host` (lower-cased) to the webhook, after removing the webhook's earlier host.
void set_webhook_host(ProxyState& state, const std::string& webhook_id, std::optional<std::string> host);

} // namespace wyvel::proxy
