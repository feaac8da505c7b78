#pragma once
// A delivery's way through a webhook: its signature checked, its event found, the decision
// (forward, hold, catch or reject), the record kept, the forwards to the destination sites and
// the answer for the sender. Test events, resends, releases and signature re-checks take the
// same road from their own starts.

#include "core/api/bodies/webhook_bodies.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/webhooks/delivery_log.hpp"
#include "core/webhooks/signatures.hpp"
#include "core/webhooks/webhooks_state.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::webhooks {

using api::webhooks::Destination;
using api::webhooks::DestinationReply;
using api::webhooks::Reply;

// A forwarded request's answer: names in lower case, the body's first MiB with its whole size.
struct ResponseParts {
    std::uint16_t status = 0;
    HeaderPairs headers;
    std::string body;
    std::uint64_t size = 0;
};

// How the delivery code reaches sites: through the site proxy in-process. Holds the engine weakly.
struct SiteForwarder {
    std::function<asio::awaitable<std::expected<ResponseParts, std::string>>(
        std::string site, std::string method, std::string target, HeaderPairs headers,
        std::shared_ptr<const std::string> body, std::string client)>
        forward;
    std::function<std::string(const std::string& site)> host_for_site;
};
SiteForwarder engine_forwarder(std::weak_ptr<engine::Engine> engine);

struct IncomingDelivery {
    std::optional<std::uint64_t> resent_from;
    std::string method;
    std::string uri = "/";
    HeaderPairs headers;
    std::string client_ip;
    std::string via;
    std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
    DeliverySource source = DeliverySource::provider;
};

struct DeliveryReply {
    std::uint16_t status = 200;
    HeaderPairs headers;
    std::string body;
    std::chrono::seconds delay{0};  // at most 120 s
};

// The destination's path joined with the request's path and query.
std::string forward_path(std::string_view destination, std::string_view target);
DeliveryReply text_answer(std::uint16_t status, std::string text);
DeliveryReply canned_reply(const Reply& reply);

// A request that reached a started webhook's host; none when there is no such webhook.
asio::awaitable<std::optional<DeliveryReply>> receive_delivery(std::weak_ptr<engine::Engine> engine,
                                                               std::string webhook, IncomingDelivery request);

// One reply per destination, in their order; each forward waits at most `limit`.
asio::awaitable<std::vector<DestinationReply>> forward_to_destinations(
    SiteForwarder forwarder, std::vector<Destination> destinations, std::string method, std::string uri,
    HeaderPairs headers, std::shared_ptr<const std::string> body, std::string client, std::chrono::milliseconds limit);

struct SendRequest {
    std::string webhook;
    std::string body;
    std::optional<std::string> event;
    std::optional<std::uint64_t> resent_from;
    SignatureMode sign = SignatureMode::valid;
    HeaderPairs headers;
    api::SendRoute route = api::SendRoute::webhook;
};
// A test event or resend through the webhook; the stored delivery as read back.
asio::awaitable<engine::EngineResult<WebhookDelivery>> send_delivery(std::shared_ptr<engine::Engine> engine,
                                                                     SendRequest request);
// Sends a held delivery on to the webhook's destinations as they are now; anything else is left.
asio::awaitable<engine::EngineResult<void>> release_delivery(std::shared_ptr<engine::Engine> engine,
                                                             FoundWebhook webhook, std::uint64_t id);
// Checks a stored delivery again with the webhook's current settings, as of its arrival.
asio::awaitable<engine::EngineResult<WebhookDelivery>> recheck_delivery_signature(std::shared_ptr<engine::Engine> engine,
                                                                                  std::uint64_t id);

std::string not_kept(std::uint64_t id);

} // namespace wyvel::webhooks
