#include "core/webhooks/pipeline.hpp"

#include "core/base/log.hpp"
#include "core/base/notify.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/engine/operations.hpp"
#include "core/proxy/in_process.hpp"
#include "core/proxy/pipeline.hpp"
#include "core/proxy/monitoring/request_identity.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/webhooks/webhooks_of.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace wyvel::webhooks {
namespace {

using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using api::webhooks::Answer;

constexpr std::uint32_t longest_delay_secs = 120;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::int64_t now_secs() { return std::max<std::int64_t>(now_ms() / 1000, 0); }

bool forwardable(std::string_view name) {
    for (std::string_view hop : {"te", "host", "upgrade", "trailer", "keep-alive", "connection", "content-length",
                                 "transfer-encoding"})
        if (ascii_iequals(name, hop)) return false;
    return true;
}

HeaderPairs forwardable_headers(const HeaderPairs& headers) {
    HeaderPairs kept;
    for (const auto& pair : headers)
        if (forwardable(pair.first)) kept.push_back(pair);
    return kept;
}

asio::awaitable<std::expected<ResponseParts, std::string>> forward_through_proxy(
    std::weak_ptr<engine::Engine> weak, std::string site, std::string method, std::string target, HeaderPairs headers,
    std::shared_ptr<const std::string> body, std::string client) {
    auto engine = weak.lock();
    if (!engine || !proxy_of(*engine)) co_return std::unexpected(std::string("Quenlo is shutting down"));
    auto found = sites::site_by_name(*engine, site);
    if (!found) co_return std::unexpected(found.error().text());
    proxy::ConnectionFacts facts;
    facts.client_address = std::move(client);
    facts.scheme = "https";
    // A header no request can carry is left out, so the rest of the delivery still reaches the site.
    std::erase_if(headers, [](const auto& header) {
        return !proxy::is_token(header.first) || !proxy::is_valid_header_value(header.second);
    });
    auto request = proxy::in_process_request(method, target, headers, found->domain, *body, facts);
    if (!request) co_return std::unexpected(request.error().message());
    proxy::CollectingSink sink(shown_body_limit);
    std::shared_ptr<const proxy::ProxyState> state = proxy_of(*engine);
    engine.reset();
    co_await proxy::site_proxy_request(state, std::move(*request), sink);
    auto answer = sink.take();
    ResponseParts parts;
    parts.status = static_cast<std::uint16_t>(answer.status);
    for (auto& [name, value] : answer.headers) parts.headers.emplace_back(proxy::ascii_lower(name), std::move(value));
    parts.body = std::move(answer.body);
    parts.size = answer.size;
    co_return parts;
}

CapturedBody capture_prefix(std::string_view shown, std::uint64_t size) {
    auto body = capture_body(shown);
    body.size = size;
    body.truncated = size > shown_body_limit;
    return body;
}

// One destination's forward, within the limit.
asio::awaitable<DestinationReply> forward_one(SiteForwarder forwarder, Destination destination, std::string method,
                                              std::string uri, HeaderPairs headers,
                                              std::shared_ptr<const std::string> body, std::string client,
                                              std::chrono::milliseconds limit) {
    DestinationReply reply;
    reply.site = destination.site;
    reply.target = forwarder.host_for_site(destination.site) + destination.path;
    const auto path = forward_path(destination.path, uri);
    const auto started = Clock::now();
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto raced = co_await (forwarder.forward(destination.site, std::move(method), path, std::move(headers),
                                             std::move(body), std::move(client)) ||
                           timer.async_wait(asio::use_awaitable));
    reply.duration_ms = ms_since(started);
    if (raced.index() == 1) {
        reply.error = fmt::format("{} didn't answer within {} s", reply.target,
                                  std::chrono::duration_cast<std::chrono::seconds>(limit).count());
        co_return reply;
    }
    auto& result = std::get<0>(raced);
    if (!result) {
        reply.error = std::move(result.error());
        co_return reply;
    }
    reply.status = result->status;
    reply.headers = std::move(result->headers);
    reply.body = capture_prefix(result->body, result->size);
    co_return reply;
}

struct ForwardRun {
    std::vector<DestinationReply> replies;
    std::atomic<std::size_t> left = 0;
    Notify done;
};

asio::awaitable<void> forward_into(std::shared_ptr<ForwardRun> run, std::size_t index, SiteForwarder forwarder,
                                   Destination destination, std::string method, std::string uri, HeaderPairs headers,
                                   std::shared_ptr<const std::string> body, std::string client,
                                   std::chrono::milliseconds limit) {
    DestinationReply reply;
    try {
        reply = co_await forward_one(std::move(forwarder), destination, std::move(method), std::move(uri),
                                     std::move(headers), std::move(body), std::move(client), limit);
    } catch (const std::exception& e) {
        reply.site = destination.site;
        reply.error = e.what();
    }
    run->replies[index] = std::move(reply);
    if (--run->left == 0) run->done.notify_one();
}

// What the first reply gives the sender, and the answer recorded for it.
DeliveryReply reply_from_first(DestinationReply& first, bool mark_answered, Answer& answer) {
    DeliveryReply reply;
    if (mark_answered) first.answered = true;
    if (first.status) {
        reply.status = *first.status;
        reply.headers = forwardable_headers(first.headers);
        reply.body = first.body.text.value_or("");
        answer.from = first.target;
    } else {
        reply = text_answer(502, fmt::format("Quenlo couldn't reach {}: {}", first.target, first.error.value_or("")));
        answer.from = "wyvel";
    }
    return reply;
}

std::chrono::seconds capped_delay(std::uint32_t secs) { return std::chrono::seconds(std::min(secs, longest_delay_secs)); }

struct PipelineResult {
    DeliveryReply reply;
    std::uint64_t id = 0;
};

// The sender's answer for a delivery that wasn't kept: a refusal it may send again later.
DeliveryReply not_recorded(const DeliveryLog& log, Recorded recorded, const std::string& webhook) {
    if (recorded == Recorded::held_full) {
        log::warn("wyvel::webhooks", "a delivery wasn't held: the held bodies reached their limit", {{"webhook", webhook}});
        auto size = [](std::uint64_t bytes) {
            return bytes >= (1u << 20) ? fmt::format("{} MiB", bytes >> 20) : fmt::format("{} KiB", bytes >> 10);
        };
        return text_answer(507, fmt::format("Quenlo already holds as much as it keeps for webhooks ({} for this one, "
                                            "{} in all). Release or delete held deliveries, then send this again.",
                                            size(log.held_limits.per_webhook), size(log.held_limits.in_all)));
    }
    return text_answer(503, "Quenlo couldn't save this delivery. Send it again.");
}

// Steps from the start instant on: check, decide, record, forward and answer.
asio::awaitable<PipelineResult> run_pipeline(std::shared_ptr<engine::Engine> engine, FoundWebhook webhook,
                                             IncomingDelivery request, bool straight_to_sites) {
    auto& state = *webhooks_of(*engine);
    auto log = state.log;
    const auto started = Clock::now();
    const auto& settings = webhook.settings;
    std::optional<std::string_view> secret;
    if (webhook.secret) secret = *webhook.secret;
    auto check = verify_signature(settings.provider, settings.generic, secret, settings.tolerance_secs,
                                  SignedRequest{request.headers, *request.body, now_secs()});
    auto found = event_name_and_id(settings.provider, request.headers, *request.body);

    DeliveryOutcome outcome = DeliveryOutcome::forwarded;
    if (!straight_to_sites) {
        if (settings.reject_invalid && check.verdict == SignatureVerdict::failed) outcome = DeliveryOutcome::rejected;
        else if (settings.hold) outcome = DeliveryOutcome::held;
        else if (settings.destinations.empty()) outcome = DeliveryOutcome::caught;
    }

    KeptDelivery kept;
    auto& d = kept.record;
    d.id = take_delivery_id(*log);
    d.webhook = webhook.id;
    d.received_at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0));
    d.source = request.source;
    d.method = request.method;
    d.uri = request.uri;
    d.client_ip = request.client_ip;
    d.via = request.via;
    d.event = found.event;
    d.event_id = found.id;
    d.resent_from = request.resent_from;
    d.headers = request.headers;
    d.body = capture_body(*request.body);
    d.signature = std::move(check);
    d.outcome = outcome;
    kept.raw = request.body;
    const auto id = d.id;

    if (outcome != DeliveryOutcome::forwarded) {
        DeliveryReply reply;
        if (outcome == DeliveryOutcome::rejected) {
            reply = text_answer(401, "Signature check failed. Not forwarded.");
        } else if (settings.reply) {
            reply = canned_reply(*settings.reply);
            reply.delay = capped_delay(settings.reply->delay_secs);
        } else if (outcome == DeliveryOutcome::held) {
            reply = text_answer(202, "Held by Quenlo. It goes on to your app when you release it.");
        } else {
            reply = text_answer(200, "OK");
        }
        d.answer = Answer{reply.status, utf8_lossy(reply.body), "wyvel"};
        d.duration_ms = ms_since(started);
        const auto webhook_id = d.webhook;
        const auto recorded = co_await record_delivery(log, std::move(kept));
        if (recorded != Recorded::kept) co_return PipelineResult{not_recorded(*log, recorded, webhook_id), 0};
        co_return PipelineResult{std::move(reply), id};
    }

    const auto method = d.method;
    const auto uri = d.uri;
    const auto client = d.client_ip;
    const auto webhook_id = d.webhook;
    // Forwarding only once the row is kept: a crash then can't forget a delivery a site has seen.
    if (auto recorded = co_await record_delivery(log, std::move(kept), false); recorded != Recorded::kept)
        co_return PipelineResult{not_recorded(*log, recorded, webhook_id), 0};
    auto replies = co_await forward_to_destinations(engine_forwarder(engine), settings.destinations, method, uri,
                                                    request.headers, request.body, client, state.times.forward_limit);
    const bool from_provider = request.source == DeliverySource::provider;
    Answer answer;
    DeliveryReply reply;
    if (settings.reply && !straight_to_sites) {
        reply = canned_reply(*settings.reply);
        reply.delay = capped_delay(settings.reply->delay_secs);
        answer.from = "wyvel";
    } else if (!replies.empty()) {
        reply = reply_from_first(replies.front(), from_provider, answer);
    } else {
        reply = text_answer(200, "OK");
        answer.from = "wyvel";
    }
    answer.status = reply.status;
    answer.body = utf8_lossy(reply.body);
    const double duration = ms_since(started);
    auto change = [replies = std::move(replies), answer, from_provider, duration](WebhookDelivery& stored) {
        stored.replies = replies;
        if (from_provider) stored.answer = answer;
        stored.duration_ms = duration;
        return true;
    };
    co_await update_delivery(log, id, std::move(change));
    co_return PipelineResult{std::move(reply), id};
}

engine::EngineError not_kept_error(std::uint64_t id) { return engine::EngineError::invalid(not_kept(id)); }

} // namespace

std::string not_kept(std::uint64_t id) { return fmt::format("Delivery {} isn't kept any more", id); }

SiteForwarder engine_forwarder(std::weak_ptr<engine::Engine> engine) {
    SiteForwarder forwarder;
    forwarder.forward = [engine](std::string site, std::string method, std::string target, HeaderPairs headers,
                                 std::shared_ptr<const std::string> body, std::string client) {
        return forward_through_proxy(engine, std::move(site), std::move(method), std::move(target), std::move(headers),
                                     std::move(body), std::move(client));
    };
    forwarder.host_for_site = [engine](const std::string& site) {
        if (auto strong = engine.lock())
            if (auto found = sites::site_by_name(*strong, site)) return found->domain;
        return site + ".test";
    };
    return forwarder;
}

std::string forward_path(std::string_view destination, std::string_view target) {
    const auto question = target.find('?');
    const auto path = target.substr(0, question);
    std::string out;
    if (path.empty() || path == "/") {
        out = std::string(destination);
    } else {
        auto base = destination;
        while (base.ends_with('/')) base.remove_suffix(1);
        out = std::string(base) + std::string(path);
    }
    if (question != std::string_view::npos && question + 1 < target.size()) {
        out += '?';
        out += target.substr(question + 1);
    }
    return out;
}

DeliveryReply text_answer(std::uint16_t status, std::string text) {
    return DeliveryReply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text), std::chrono::seconds(0)};
}

DeliveryReply canned_reply(const Reply& reply) {
    const auto start = trim_unicode_space(reply.body);
    const bool json = start.starts_with('{') || start.starts_with('[');
    return DeliveryReply{reply.status,
                         {{"Content-Type", json ? "application/json" : "text/plain; charset=utf-8"}},
                         reply.body,
                         std::chrono::seconds(0)};
}

asio::awaitable<std::optional<DeliveryReply>> receive_delivery(std::weak_ptr<engine::Engine> weak, std::string webhook,
                                                               IncomingDelivery request) {
    auto engine = weak.lock();
    if (!engine || !webhooks_of(*engine)) co_return std::nullopt;
    auto found = find_webhook_settings(*engine, webhook);
    if (!found) co_return std::nullopt;
    std::string host;
    if (auto live = live_webhook_state(*engine, webhook); live && live->url) {
        std::string_view url = *live->url;
        while (url.starts_with("https://")) url.remove_prefix(8);
        host = std::string(url);
    }
    if (!host.empty())
        for (auto& [name, value] : request.headers)
            if (ascii_iequals(name, "host")) value = host;
    request.via = host;
    request.source = DeliverySource::provider;
    auto result = co_await run_pipeline(engine, std::move(*found), std::move(request), false);
    co_return std::move(result.reply);
}

asio::awaitable<std::vector<DestinationReply>> forward_to_destinations(
    SiteForwarder forwarder, std::vector<Destination> destinations, std::string method, std::string uri,
    HeaderPairs headers, std::shared_ptr<const std::string> body, std::string client, std::chrono::milliseconds limit) {
    if (destinations.empty()) co_return std::vector<DestinationReply>{};
    const auto filtered = forwardable_headers(headers);
    auto run = std::make_shared<ForwardRun>();
    run->replies.resize(destinations.size());
    run->left = destinations.size();
    auto executor = unstranded(co_await asio::this_coro::executor);
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        // Each forward races its time limit on a strand of its own.
        asio::co_spawn(asio::make_strand(executor),
                       forward_into(run, i, forwarder, destinations[i], method, uri, filtered, body, client, limit),
                       asio::detached);
    }
    co_await run->done.wait();
    co_return std::move(run->replies);
}

asio::awaitable<engine::EngineResult<WebhookDelivery>> send_delivery(std::shared_ptr<engine::Engine> engine,
                                                                     SendRequest request) {
    auto found = find_webhook_settings(*engine, request.webhook);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const bool straight = request.route == api::SendRoute::sites;
    if (straight && found->settings.destinations.empty())
        co_return std::unexpected(engine::EngineError::invalid(
            "This webhook just catches. Add a site under Send to, or send it through the webhook."));
    const auto& settings = found->settings;
    const auto message_id = "wyvel_" + random_hex(8);
    const bool signs = request.sign != SignatureMode::valid || found->secret.has_value();

    auto headers = filter_sent_headers(request.headers, signs, provider_header_names(settings.provider, settings.generic));
    for (auto& [name, value] : provider_event_headers(settings.provider, request.event.value_or(""), message_id)) {
        auto there = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return ascii_iequals(h.first, name); });
        if (there != headers.end()) {
            if (request.event && !ascii_iequals(name, "user-agent")) there->second = value;
        } else if (!value.empty()) {
            headers.emplace_back(name, value);
        }
    }
    auto has = [&](std::string_view name) {
        return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ascii_iequals(h.first, name); });
    };
    if (!has("content-type")) headers.emplace_back("Content-Type", "application/json");
    if (!has("user-agent")) headers.emplace_back("User-Agent", "Quenlo");
    if (signs) {
        std::optional<std::string_view> secret;
        if (found->secret) secret = *found->secret;
        for (auto& pair : sign_by_mode(settings.provider, settings.generic, secret, request.body, request.sign, now_secs(),
                                       message_id))
            headers.push_back(std::move(pair));
    }

    IncomingDelivery incoming;
    incoming.resent_from = request.resent_from;
    incoming.method = "POST";
    incoming.uri = "/";
    incoming.headers = std::move(headers);
    incoming.client_ip = "127.0.0.1";
    incoming.via = "local";
    incoming.body = std::make_shared<const std::string>(std::move(request.body));
    incoming.source = request.resent_from ? DeliverySource::resend : DeliverySource::wyvel;
    auto result = co_await run_pipeline(engine, std::move(*found), std::move(incoming), straight);
    if (result.id == 0) co_return std::unexpected(engine::EngineError::other(std::move(result.reply.body)));
    engine::emit_state_changed(*engine);
    auto stored = co_await load_delivery(webhooks_of(*engine)->log, result.id);
    if (!stored) co_return std::unexpected(not_kept_error(result.id));
    co_return std::move(stored->record);
}

asio::awaitable<engine::EngineResult<void>> release_delivery(std::shared_ptr<engine::Engine> engine,
                                                             FoundWebhook webhook, std::uint64_t id) {
    auto log = webhooks_of(*engine)->log;
    auto stored = co_await load_delivery(log, id);
    if (!stored) co_return std::unexpected(not_kept_error(id));
    if (stored->record.outcome != DeliveryOutcome::held) co_return engine::EngineResult<void>{};
    // Testing and marking in one step: of two releases at once only one forwards.
    auto mark = [](WebhookDelivery& d) {
        if (d.outcome != DeliveryOutcome::held) return false;
        d.outcome = DeliveryOutcome::forwarded;
        return true;
    };
    if (!co_await update_delivery(log, id, mark, false)) co_return engine::EngineResult<void>{};
    if (webhook.settings.destinations.empty()) {
        auto caught = [](WebhookDelivery& d) {
            d.outcome = DeliveryOutcome::caught;
            return true;
        };
        co_await update_delivery(log, id, caught);
        co_return engine::EngineResult<void>{};
    }
    const auto started = Clock::now();
    auto replies = co_await forward_to_destinations(engine_forwarder(engine), webhook.settings.destinations,
                                                    stored->record.method, stored->record.uri, stored->record.headers,
                                                    stored->raw, stored->record.client_ip,
                                                    webhooks_of(*engine)->times.forward_limit);
    const double took = ms_since(started);
    auto result = [replies = std::move(replies), took](WebhookDelivery& d) {
        d.replies = replies;
        d.duration_ms += took;
        return true;
    };
    co_await update_delivery(log, id, std::move(result));
    co_return engine::EngineResult<void>{};
}

asio::awaitable<engine::EngineResult<WebhookDelivery>> recheck_delivery_signature(std::shared_ptr<engine::Engine> engine,
                                                                                  std::uint64_t id) {
    auto log = webhooks_of(*engine)->log;
    auto stored = co_await load_delivery(log, id);
    if (!stored) co_return std::unexpected(not_kept_error(id));
    auto found = find_webhook_settings(*engine, stored->record.webhook);
    if (!found) co_return std::unexpected(std::move(found.error()));
    std::optional<std::string_view> secret;
    if (found->secret) secret = *found->secret;
    const auto at = static_cast<std::int64_t>(stored->record.received_at_ms / 1000);
    auto check = verify_signature(found->settings.provider, found->settings.generic, secret,
                                  found->settings.tolerance_secs, SignedRequest{stored->record.headers, *stored->raw, at});
    auto set_check = [check = std::move(check)](WebhookDelivery& d) {
        d.signature = check;
        return true;
    };
    auto changed = co_await update_delivery(log, id, std::move(set_check));
    if (!changed) co_return std::unexpected(not_kept_error(id));
    co_return std::move(changed->record);
}

} // namespace wyvel::webhooks
