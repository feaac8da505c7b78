// Routes of webhooks: definitions, their run state and held deliveries, test sends, retention,
// and the routes of one delivery.
#include "core/webhooks/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/query.hpp"
#include "core/api/bodies/webhook_bodies.hpp"
#include "core/base/text/decimal_text.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/error_status.hpp"
#include "core/engine/operations.hpp"
#include "core/webhooks/definitions.hpp"
#include "core/webhooks/notices.hpp"
#include "core/webhooks/pipeline.hpp"
#include "core/webhooks/webhook_runs.hpp"
#include "core/webhooks/webhooks_of.hpp"

#include <fmt/format.h>

namespace wyvel::webhooks {
namespace {

using api::Call;
using api::Response;
using engine::EngineError;
using engine::engine_error_response;

constexpr std::uint64_t default_list_limit = 300;

std::shared_ptr<DeliveryLog> log_of(const Call& call) { return webhooks_of(*call.engine)->log; }

Response refused(const EngineError& error) { return engine_error_response(error); }

// A delivery id in the path; the route layer's refusal for anything else.
std::optional<std::uint64_t> delivery_id(const Call& call) {
    auto parsed = parse_unsigned_decimal(call.captures.at(0), UINT64_MAX);
    if (!parsed || call.captures.at(0).starts_with('+')) return std::nullopt;
    return *parsed;
}

Response bad_delivery_id(const Call& call) {
    return api::error_response({fmt::format("Invalid URL: Cannot parse `{}` to a `u64`", call.captures.at(0)), 400});
}

asio::awaitable<Response> list_webhooks(Call call) {
    auto counts = co_await count_deliveries(log_of(call));
    co_return api::json_response(codec::encode_json(webhooks_view(*call.engine, counts)));
}

asio::awaitable<Response> post_webhook(Call call, api::WebhookInput body) {
    auto created = co_await create_webhook(call.engine, std::move(body.settings), std::move(body.secret));
    if (!created) co_return refused(created.error());
    co_return api::json_response(nlohmann::ordered_json{{"id", *created}});
}

asio::awaitable<Response> change_webhook(Call call, api::WebhookInput body) {
    auto id = resolve_webhook(*call.engine, call.captures.at(0));
    if (!id) co_return refused(id.error());
    auto changed = co_await update_webhook(call.engine, *id, std::move(body.settings), std::move(body.secret));
    if (!changed) co_return refused(changed.error());
    co_return api::ok_response();
}

asio::awaitable<Response> remove_webhook(Call call) {
    auto id = resolve_webhook(*call.engine, call.captures.at(0));
    if (!id) co_return refused(id.error());
    auto removed = co_await delete_webhook(call.engine, *id);
    if (!removed) co_return refused(removed.error());
    co_return api::ok_response();
}

asio::awaitable<Response> post_start(Call call) {
    auto id = resolve_webhook(*call.engine, call.captures.at(0));
    if (!id) co_return refused(id.error());
    auto started = co_await start_webhook(call.engine, *id);
    if (!started) co_return refused(started.error());
    co_return api::ok_response();
}

asio::awaitable<Response> post_stop(Call call) {
    auto id = resolve_webhook(*call.engine, call.captures.at(0));
    if (!id) co_return refused(id.error());
    auto stopped = co_await stop_webhook(call.engine, *id);
    if (!stopped) co_return refused(stopped.error());
    co_return api::ok_response();
}

asio::awaitable<Response> post_hold(Call call, api::EnabledBody body) {
    auto id = resolve_webhook(*call.engine, call.captures.at(0));
    if (!id) co_return refused(id.error());
    auto hold = [engine = call.engine, id = *id, enabled = body.enabled] { return set_webhook_hold(*engine, id, enabled); };
    auto done = co_await run_blocking(std::move(hold));
    if (!done || !*done) co_return engine::failed_or(done);
    co_return api::ok_response();
}

asio::awaitable<Response> post_retention(Call call, api::RetentionBody body) {
    if (body.days == 0 || body.days > 365)
        co_return refused(EngineError::invalid(fmt::format("Keep deliveries for 1 to 365 days, not {}.", body.days)));
    auto keep = [engine = call.engine, days = body.days] { return set_webhook_keep_days(*engine, days); };
    auto done = co_await run_blocking(std::move(keep));
    if (!done || !*done) co_return engine::failed_or(done);
    const auto cutoff = std::max<std::int64_t>(now_ms(), 0) - static_cast<std::int64_t>(body.days) * 86'400'000;
    co_await prune_old_deliveries(log_of(call), cutoff, defined_webhook_ids(call.engine));
    engine::emit_state_changed(*call.engine);
    co_return api::ok_response();
}

asio::awaitable<Response> get_deliveries(Call call) {
    auto query = api::read_query_record<api::DeliveriesQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto id = resolve_webhook(*call.engine, call.captures.at(0));
    if (!id) co_return refused(id.error());
    auto list = co_await list_deliveries(log_of(call), *id, query->limit.value_or(default_list_limit));
    co_return api::json_text(api::http::status::ok, codec::write_sorted_json(list));
}

asio::awaitable<Response> delete_deliveries(Call call) {
    auto id = resolve_webhook(*call.engine, call.captures.at(0));
    if (!id) co_return refused(id.error());
    co_await clear_deliveries(log_of(call), *id);
    engine::emit_state_changed(*call.engine);
    co_return api::ok_response();
}

asio::awaitable<Response> release_all(Call call) {
    auto id = resolve_webhook(*call.engine, call.captures.at(0));
    if (!id) co_return refused(id.error());
    auto found = find_webhook_settings(*call.engine, *id);
    if (!found) co_return refused(found.error());
    auto held = co_await held_delivery_ids(log_of(call), *id);
    for (auto delivery : held) {
        auto released = co_await release_delivery(call.engine, *found, delivery);
        if (!released) co_return refused(released.error());
    }
    engine::emit_state_changed(*call.engine);
    co_return api::json_response(nlohmann::ordered_json{{"ok", true}, {"released", held.size()}});
}

asio::awaitable<Response> post_send(Call call, api::SendEventRequest body) {
    auto id = resolve_webhook(*call.engine, call.captures.at(0));
    if (!id) co_return refused(id.error());
    if (body.resent_from) {
        auto repeated = co_await load_delivery(log_of(call), *body.resent_from);
        if (!repeated) co_return refused(EngineError::invalid(not_kept(*body.resent_from)));
    }
    SendRequest request;
    request.webhook = *id;
    request.body = std::move(body.body);
    request.event = std::move(body.event);
    request.resent_from = body.resent_from;
    request.sign = body.sign;
    request.headers = body.headers.value_or(HeaderPairs{});
    request.route = body.route;
    auto sent = co_await send_delivery(call.engine, std::move(request));
    if (!sent) co_return refused(sent.error());
    co_return api::json_text(api::http::status::ok, codec::write_sorted_json(*sent));
}

asio::awaitable<Response> get_delivery(Call call) {
    auto id = delivery_id(call);
    if (!id) co_return bad_delivery_id(call);
    auto stored = co_await load_delivery(log_of(call), *id);
    if (!stored) co_return refused(EngineError::invalid(not_kept(*id)));
    co_return api::json_text(api::http::status::ok, codec::write_sorted_json(stored->record));
}

asio::awaitable<Response> release_one(Call call) {
    auto id = delivery_id(call);
    if (!id) co_return bad_delivery_id(call);
    auto stored = co_await load_delivery(log_of(call), *id);
    if (!stored) co_return refused(EngineError::invalid(not_kept(*id)));
    auto found = find_webhook_settings(*call.engine, stored->record.webhook);
    if (!found) co_return refused(found.error());
    auto released = co_await release_delivery(call.engine, std::move(*found), *id);
    if (!released) co_return refused(released.error());
    engine::emit_state_changed(*call.engine);
    co_return api::ok_response();
}

asio::awaitable<Response> resend(Call call) {
    auto id = delivery_id(call);
    if (!id) co_return bad_delivery_id(call);
    auto stored = co_await load_delivery(log_of(call), *id);
    if (!stored) co_return refused(EngineError::invalid(not_kept(*id)));
    SendRequest request;
    request.webhook = stored->record.webhook;
    request.body = *stored->raw;
    request.resent_from = *id;
    request.headers = stored->record.headers;
    request.route = api::SendRoute::sites;
    auto sent = co_await send_delivery(call.engine, std::move(request));
    if (!sent) co_return refused(sent.error());
    co_return api::json_text(api::http::status::ok, codec::write_sorted_json(*sent));
}

asio::awaitable<Response> check(Call call) {
    auto id = delivery_id(call);
    if (!id) co_return bad_delivery_id(call);
    auto checked = co_await recheck_delivery_signature(call.engine, *id);
    if (!checked) co_return refused(checked.error());
    co_return api::json_text(api::http::status::ok, codec::write_sorted_json(*checked));
}

asio::awaitable<Response> fixture(Call call) {
    auto id = delivery_id(call);
    if (!id) co_return bad_delivery_id(call);
    auto saved = co_await save_delivery_fixture(call.engine, *id);
    if (!saved) co_return refused(saved.error());
    co_return api::json_response(nlohmann::ordered_json{{"path", saved->string()}});
}

} // namespace

void add_routes(api::Router& router) {
    using api::http::verb;
    router.add(verb::get, "/v1/webhooks", list_webhooks);
    api::add(router, verb::post, "/v1/webhooks", api::with_body<api::WebhookInput>(post_webhook));
    api::add(router, verb::post, "/v1/webhooks/retention", api::with_body<api::RetentionBody>(post_retention));
    api::add(router, verb::post, "/v1/webhooks/{id}", api::with_body<api::WebhookInput>(change_webhook));
    router.add(verb::delete_, "/v1/webhooks/{id}", remove_webhook);
    router.add(verb::get, "/v1/webhooks/{id}/deliveries", get_deliveries);
    router.add(verb::delete_, "/v1/webhooks/{id}/deliveries", delete_deliveries);
    api::add(router, verb::post, "/v1/webhooks/{id}/hold", api::with_body<api::EnabledBody>(post_hold));
    router.add(verb::post, "/v1/webhooks/{id}/release", release_all);
    api::add(router, verb::post, "/v1/webhooks/{id}/send", api::with_body<api::SendEventRequest>(post_send));
    router.add(verb::post, "/v1/webhooks/{id}/start", post_start);
    router.add(verb::post, "/v1/webhooks/{id}/stop", post_stop);
    router.add(verb::get, "/v1/deliveries/{id}", get_delivery);
    router.add(verb::post, "/v1/deliveries/{id}/check", check);
    router.add(verb::post, "/v1/deliveries/{id}/fixture", fixture);
    router.add(verb::post, "/v1/deliveries/{id}/release", release_one);
    router.add(verb::post, "/v1/deliveries/{id}/resend", resend);
}

} // namespace wyvel::webhooks
