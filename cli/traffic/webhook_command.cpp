#include "cli/traffic/webhook_command.hpp"

#include "cli/text/json_members.hpp"
#include "cli/text/text_columns.hpp"
#include "core/base/quoting.hpp"
#include "core/client/events.hpp"
#include "core/client/exchange.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;

Json copied(const Json& object, const char* name) {
    const Json* value = json_member(object, name);
    return value ? *value : Json(nullptr);
}

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

asio::awaitable<client::ClientResult<Json>> get_list(std::filesystem::path endpoint, std::string path) {
    auto answer = co_await client::get_value(std::move(endpoint), std::move(path));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (!answer->is_array()) {
        co_return std::unexpected(client::ClientError::transport(
            fmt::format("invalid type: {}, expected a sequence", answer->is_null() ? "null" : answer->type_name())));
    }
    co_return std::move(*answer);
}

// Follow mode: one line per new delivery of the webhook until the daemon's stream ends.
asio::awaitable<CommandResult> follow_deliveries(const std::string& id, CommandContext context) {
    auto stream = co_await client::event_stream(context.endpoint);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    while (auto event = co_await client::next_server_event(*stream)) {
        auto* delivery = std::get_if<api::webhooks::DeliverySummary>(&*event);
        if (!delivery || delivery->webhook != id) continue;
        context.console.out(delivery_line(Json(codec::encode_json(*delivery))));
    }
    co_return 0;
}

asio::awaitable<CommandResult> show_deliveries(std::string webhook, bool follow, CommandContext context) {
    auto webhooks = co_await get_list(context.endpoint, "/v1/webhooks");
    if (!webhooks) co_return std::unexpected(std::move(webhooks.error()));
    std::optional<std::string> id;
    for (const auto& hook : *webhooks) {
        if (json_text(hook, "id") == webhook || json_text(hook, "name") == webhook) {
            id = json_text(hook, "id");
            break;
        }
    }
    if (!id) co_return command_error("There's no webhook called " + webhook);
    auto deliveries =
        co_await get_list(context.endpoint, "/v1/webhooks/" + percent_encode_segment(*id) + "/deliveries?limit=30");
    if (!deliveries) co_return std::unexpected(std::move(deliveries.error()));
    std::string out;
    for (auto it = deliveries->rbegin(); it != deliveries->rend(); ++it) out += delivery_line(*it);
    context.console.out(out);
    if (!follow) co_return 0;
    co_return co_await follow_deliveries(*id, std::move(context));
}

asio::awaitable<CommandResult> resend_delivery(std::uint64_t delivery, CommandContext context) {
    auto answer = co_await client::post_value(context.endpoint, fmt::format("/v1/deliveries/{}/resend", delivery),
                                              Json::object());
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const Json& record = *answer;
    Json status(nullptr);
    if (const Json* replies = json_member(record, "replies"); replies && replies->is_array() && !replies->empty()) {
        status = copied((*replies)[0], "status");
    }
    const Json* signature = json_member(record, "signature");
    Json line{{"id", copied(record, "id")},
              {"event", copied(record, "event")},
              {"verdict", signature ? copied(*signature, "verdict") : Json(nullptr)},
              {"outcome", copied(record, "outcome")},
              {"status", status},
              {"durationMs", copied(record, "durationMs")},
              {"attempt", copied(record, "attempt")}};
    context.console.out(delivery_line(line));
    co_return 0;
}

asio::awaitable<CommandResult> post_and_say(CommandContext context, std::string path, std::string said) {
    auto done = co_await client::post_value(context.endpoint, std::move(path), Json::object());
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(said);
    co_return 0;
}

} // namespace

std::string webhook_table(const Json& webhooks) {
    if (!webhooks.is_array() || webhooks.empty()) return "No webhooks yet. Add one on the Webhooks screen.\n";
    std::string out;
    for (const auto& hook : webhooks) {
        std::vector<std::string> where;
        if (const Json* destinations = json_member(hook, "destinations"); destinations && destinations->is_array()) {
            for (const auto& to : *destinations) {
                where.push_back(fmt::format("{}.test{}", json_text(to, "site").value_or(""), json_text(to, "path").value_or("")));
            }
        }
        const std::string name = json_text(hook, "name").value_or(json_text(hook, "id").value_or(""));
        out += fmt::format("{} {} {} {}\n", padded(name, 20), padded(json_text(hook, "state").value_or(""), 10),
                           padded(json_text(hook, "url").value_or("-"), 48),
                           where.empty() ? std::string("just catches") : fmt::format("{}", fmt::join(where, ", ")));
    }
    return out;
}

std::string delivery_line(const Json& delivery) {
    const std::string verdict_text = json_text(delivery, "verdict").value_or("");
    const std::string_view verdict = verdict_text == "verified" ? "verified" : verdict_text == "failed" ? "FAILED" : "not checked";
    std::string outcome;
    if (auto text = json_text(delivery, "outcome")) {
        outcome = *text;
        if (*text == "forwarded") {
            const auto status = json_whole(delivery, "status");
            outcome = status ? std::to_string(*status) : "sent";
        }
    }
    const Json* duration = json_member(delivery, "durationMs");
    const double ms = duration && duration->is_number() ? duration->get<double>() : 0.0;
    const auto attempt = json_whole(delivery, "attempt");
    const Json* id = json_member(delivery, "id");
    return fmt::format("{} {} {} {} {:>6.0f} ms{}\n", padded(id ? id->dump() : "null", 6),
                       padded(json_text(delivery, "event").value_or("(no event type)"), 40), padded(std::string(verdict), 12),
                       padded(outcome, 10), std::round(ms),
                       attempt && *attempt > 1 ? fmt::format("  attempt {}", *attempt) : std::string());
}

asio::awaitable<CommandResult> run_webhook_command(Record command, CommandContext context) {
    const Record* chosen = command.sub();
    if (!chosen) co_return command_error("Name a webhook command. Run wyvel webhook --help.");
    const Record sub = *chosen;
    const std::string& name = sub.name;
    const std::string webhook = sub.text("webhook").value_or("");
    // A typed name stays inside its path segment.
    const std::string webhook_path = "/v1/webhooks/" + percent_encode_segment(webhook);
    if (name == "list") {
        auto webhooks = co_await get_list(context.endpoint, "/v1/webhooks");
        if (!webhooks) co_return std::unexpected(std::move(webhooks.error()));
        context.console.out(sub.flag("json") ? pretty(*webhooks) : webhook_table(*webhooks));
        co_return 0;
    }
    if (name == "start") {
        co_return co_await post_and_say(std::move(context), webhook_path + "/start",
                                        fmt::format("Starting {}. Its address shows in wyvel webhook list.\n", webhook));
    }
    if (name == "stop") co_return co_await post_and_say(std::move(context), webhook_path + "/stop", "Stopped " + webhook + "\n");
    if (name == "deliveries") co_return co_await show_deliveries(webhook, sub.flag("follow"), std::move(context));
    if (name == "show") {
        auto delivery = co_await client::get_value(context.endpoint,
                                                   fmt::format("/v1/deliveries/{}", sub.number("delivery").value_or(0)));
        if (!delivery) co_return std::unexpected(std::move(delivery.error()));
        context.console.out(pretty(*delivery));
        co_return 0;
    }
    if (name == "resend") co_return co_await resend_delivery(sub.number("delivery").value_or(0), std::move(context));
    if (name == "release") {
        auto released = co_await client::post_value(context.endpoint, webhook_path + "/release", Json::object());
        if (!released) co_return std::unexpected(std::move(released.error()));
        context.console.out("Released " + copied(*released, "released").dump() + " deliveries\n");
        co_return 0;
    }
    co_return command_error("Unknown webhook command " + name + ". Run wyvel webhook --help.");
}

} // namespace wyvel::cli
