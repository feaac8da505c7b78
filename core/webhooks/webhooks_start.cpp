#include "core/webhooks/webhooks_start.hpp"

#include "core/api/state.hpp"
#include "core/base/free_memory.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/secret_records.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/proxy/tunnel/webhook_reception.hpp"
#include "core/sharing/sharing_of.hpp"
#include "core/sharing/sharing_state.hpp"
#include "core/store/store_handle.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/webhooks/definitions.hpp"
#include "core/webhooks/notices.hpp"
#include "core/webhooks/pipeline.hpp"
#include "core/webhooks/webhook_runs.hpp"
#include "core/webhooks/webhooks_of.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <string>
#include <vector>

namespace wyvel::webhooks {
namespace {

constexpr std::string_view log_target = "wyvel::webhooks";
constexpr std::size_t large_body = 1 << 20;

asio::awaitable<std::optional<proxy::WebhookReply>> receive(std::weak_ptr<engine::Engine> engine, std::string webhook,
                                                            proxy::ReceivedWebhook delivery) {
    IncomingDelivery request;
    request.method = std::move(delivery.method);
    request.uri = delivery.target.empty() ? "/" : std::move(delivery.target);
    request.headers = std::move(delivery.headers);
    request.client_ip = std::move(delivery.client_address);
    const bool large = delivery.body.size() > large_body;
    request.body = std::make_shared<const std::string>(std::move(delivery.body));
    auto reply = co_await receive_delivery(std::move(engine), std::move(webhook), std::move(request));
    // The body is gone by now; without this the process would stay at the peak of a burst.
    if (large) {
        if (heaps_per_thread()) give_back_free_memory();
        else co_await run_blocking(give_back_free_memory);
    }
    if (!reply) co_return std::nullopt;
    proxy::WebhookReply out;
    out.status = reply->status;
    out.headers = std::move(reply->headers);
    out.body = std::move(reply->body);
    out.delay = reply->delay;
    co_return out;
}

asio::awaitable<void> announce_held_at_start(std::weak_ptr<engine::Engine> weak, std::shared_ptr<DeliveryLog> log) {
    auto held = co_await held_deliveries_at_start(log);
    auto engine = weak.lock();
    if (!engine) co_return;
    for (const auto& summary : held) notify_webhook_outcome(*engine, summary);
}

std::int64_t cutoff_for(std::int64_t now, std::uint32_t days) {
    return std::max<std::int64_t>(now, 0) - static_cast<std::int64_t>(days) * 86'400'000;
}

asio::awaitable<void> retention_step(std::weak_ptr<engine::Engine> weak, std::int64_t now) {
    auto engine = weak.lock();
    if (!engine || !webhooks_of(*engine)) co_return;
    const auto days = engine::webhooks_snapshot(*engine).keep_days;
    auto log = webhooks_of(*engine)->log;
    engine.reset();
    const auto removed = co_await prune_old_deliveries(log, cutoff_for(now, days), defined_webhook_ids(weak));
    // The state carries each webhook's delivery counts.
    if (removed > 0)
        if (auto still = weak.lock()) engine::emit_state_changed(*still);
}

asio::awaitable<void> features_changed(std::weak_ptr<engine::Engine> weak) {
    auto engine = weak.lock();
    if (!engine) co_return;
    if (engine::features_snapshot(*engine).webhooks) {
        resume_webhooks(engine);
        co_return;
    }
    std::vector<std::string> live;
    {
        std::lock_guard lock(webhooks_of(*engine)->live_lock);
        for (const auto& [id, entry] : webhooks_of(*engine)->live) live.push_back(id);
    }
    const auto definitions = webhook_definitions(engine::config_snapshot(*engine));
    for (const auto& id : live) {
        auto found = definitions.find(id);
        // Made before the call: g++ 12 builds a `?:` of class type in a coroutine's arguments
        // from freed memory once the loop comes round again.
        WebhookSettings settings = found == definitions.end() ? WebhookSettings{} : found->second;
        co_await remove_webhook_route(engine, id, std::move(settings));
    }
}

// A webhook that can't be stopped is left for the next stop; the domain goes all the same.
asio::awaitable<void> stop_domain_webhooks(std::shared_ptr<engine::Engine> engine) {
    std::vector<std::string> on_domain;
    {
        std::lock_guard lock(webhooks_of(*engine)->live_lock);
        for (const auto& [id, live] : webhooks_of(*engine)->live)
            if (live.named) on_domain.push_back(id);
    }
    for (auto& id : on_domain) {
        auto stopped = co_await stop_webhook(engine, id);
        if (!stopped) log::warn(log_target, "couldn't stop the webhook", {{"webhook", id}, {"error", stopped.error().text()}});
    }
}

} // namespace

void add_store_open_steps(store::StoreOpenOptions& options, const std::filesystem::path& data_dir) {
    options.before_start.push_back(
        [blobs = data_dir / "db" / "blobs"](store::Connection& conn) { sweep_delivery_blobs(conn, blobs); });
}

void open_webhooks(engine::Engine& engine) {
    auto& state = *webhooks_of(engine);
    state.log = store_of(engine) ? open_deliveries_store(*store_of(engine)) : open_memory_deliveries();
    state.log->held_limits = state.held_limits;
    auto read = config::read_secrets_file<config::WebhookSecrets>(
        config::secrets_path(data_dir_of(engine), config::webhook_secrets_file));
    if (read.kept) {
        engine::raise_notification(engine, engine::notify_secrets_reset(std::string(config::webhook_secrets_notice),
                                                                        config::webhook_secrets_reset_text(*read.kept)));
    }
    const auto defined = engine::webhooks_snapshot(engine).definitions;
    // A secret whose webhook is gone would pass to a later webhook drawn with the same id.
    std::map<std::string, std::string> kept;
    bool dropped = false;
    {
        std::lock_guard lock(state.secrets_lock);
        for (auto& [id, secret] : read.record.secrets) {
            state.used_ids.insert(id);
            if (defined.contains(id)) kept.emplace(id, std::move(secret));
            else dropped = true;
        }
        state.secrets = kept;
    }
    if (dropped) {
        auto saved = config::write_secrets_file(
            config::secrets_path(data_dir_of(engine), config::webhook_secrets_file),
            config::WebhookSecrets{kept});
        if (!saved) log::warn(log_target, "couldn't drop the secrets of removed webhooks", {{"error", saved.error().message()}});
    }
}

void start_webhooks(std::shared_ptr<engine::Engine> engine) {
    if (!webhooks_of(*engine) || !proxy_of(*engine)) return;
    auto receiver = std::make_shared<proxy::WebhookReceiver>();
    receiver->receive_webhook = [weak = std::weak_ptr<engine::Engine>(engine)](std::string webhook,
                                                                               proxy::ReceivedWebhook delivery) {
        return receive(weak, std::move(webhook), std::move(delivery));
    };
    proxy_of(*engine)->webhook_receiver.set(std::move(receiver));
    features_changed_of(*engine) = [weak = std::weak_ptr<engine::Engine>(engine)] {
        return features_changed(weak);
    };
    if (sharing_of(*engine))
        sharing_of(*engine)->webhooks_on_domain = [weak = std::weak_ptr<engine::Engine>(engine)] {
            auto strong = weak.lock();
            if (!strong || !webhooks_of(*strong)) return false;
            const auto& state = *webhooks_of(*strong);
            std::lock_guard lock(state.live_lock);
            return std::any_of(state.live.begin(), state.live.end(),
                               [](const auto& entry) { return entry.second.named && entry.second.status != "failed"; });
        };
    if (sharing_of(*engine)) sharing_of(*engine)->stop_domain_webhooks = &stop_domain_webhooks;
    auto executor = unstranded(supervisor_of(*engine)->executor());
    auto log = webhooks_of(*engine)->log;
    webhooks_of(*engine)->tasks.spawn(executor, relay_delivery_news(engine, log));
    webhooks_of(*engine)->tasks.spawn(executor, announce_held_at_start(engine, log));
    // Deliveries of webhooks removed while the daemon was away go, with the old ones.
    const auto days = engine::webhooks_snapshot(*engine).keep_days;
    webhooks_of(*engine)->tasks.spawn(executor, prune_old_deliveries(log, cutoff_for(now_ms(), days), defined_webhook_ids(engine)));
    resume_webhooks(engine);
}

std::function<asio::awaitable<void>(std::int64_t now_ms)> webhook_retention(std::weak_ptr<engine::Engine> weak) {
    return [weak](std::int64_t now) { return retention_step(weak, now); };
}

void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state) {
    if (!webhooks_of(engine)) return;
    (void)config;
    auto log = webhooks_of(engine)->log;
    DeliveryCounts counts;
    if (log->store) {
        auto read = store::store_call_blocking(*log->store, [](store::Connection& conn) { return select_delivery_counts(conn); });
        if (read) counts = std::move(*read);
        else log::warn(log_target, "couldn't count webhook deliveries", {{"error", read.error().text()}});
    } else {
        std::lock_guard lock(log->memory_lock);
        for (const auto& [webhook, queue] : log->memory) {
            std::uint64_t held = 0;
            for (const auto& kept : queue) held += kept.record.outcome == DeliveryOutcome::held;
            counts[webhook] = {queue.size(), held};
        }
    }
    state.webhooks = webhooks_view(engine, counts);
}

} // namespace wyvel::webhooks
