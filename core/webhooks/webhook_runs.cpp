#include "core/webhooks/webhook_runs.hpp"

#include "core/base/log.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/ports/free_port.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/proxy/tunnel/webhook_reception.hpp"
#include "core/sharing/named_domain.hpp"
#include "core/sharing/quick_tunnel.hpp"
#include "core/sharing/sharing_of.hpp"
#include "core/sharing/sharing_settings.hpp"
#include "core/sharing/sharing_state.hpp"
#include "core/sharing/tunnel_program.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/webhooks/definitions.hpp"
#include "core/webhooks/webhooks_of.hpp"

#include <fmt/format.h>

namespace wyvel::webhooks {
namespace {

constexpr std::string_view log_target = "wyvel::webhooks";
// The start-up resume is the engine's work, and its warning is read under the engine's target.
constexpr std::string_view resume_target = "wyvel_core::engine::webhooks";
constexpr std::string_view not_ready_text = "Sharing isn't ready yet. Try again in a moment.";

using Clock = std::chrono::steady_clock;
using Kind = supervisor::ProcessStatus::Kind;
using engine::EngineError;
using engine::EngineResult;

std::string process_key(const std::string& id) { return "webhook:" + id; }

asio::any_io_executor task_executor(const engine::Engine& engine) {
    return unstranded(supervisor_of(engine)->executor());
}

void set_host(engine::Engine& engine, const std::string& id, std::optional<std::string> host) {
    if (proxy_of(engine)) proxy::set_webhook_host(*proxy_of(engine), id, std::move(host));
}

asio::awaitable<void> stop_key(std::shared_ptr<engine::Engine> engine, std::string key) {
    if (supervisor_of(*engine))
        co_await supervisor::stop_named_process(supervisor_of(*engine), std::move(key));
}

bool start_is_current(const engine::Engine& engine, const std::string& id, std::uint64_t generation) {
    auto live = live_webhook_state(engine, id);
    return live && live->generation == generation && engine::features_snapshot(engine).webhooks;
}

std::vector<std::string> output_lines(const engine::Engine& engine, const std::string& key) {
    std::vector<std::string> lines;
    for (auto& line : supervisor_of(engine)->logs().recent(key, 200)) lines.push_back(std::move(line.text));
    return lines;
}

struct QuickWatch {
    std::string id;
    std::string key;
    std::string metrics;
    std::uint64_t generation = 0;
};

// Follows a quick tunnel from its start to live, through restarts and new addresses, until its
// start is replaced, its process failed, or no address came in time.
asio::awaitable<void> watch_quick_tunnel(std::shared_ptr<engine::Engine> engine, QuickWatch watch) {
    const auto times = webhooks_of(*engine)->times;
    auto deadline = Clock::now() + times.give_up;
    std::optional<std::string> live_address;
    sharing::QuickPublishCheck check;
    check.checks = sharing_of(*engine)->checks;
    check.metrics = watch.metrics;
    check.cache = &sharing_of(*engine)->name_servers;
    auto update = [&](std::string status, std::optional<std::string> url, std::optional<std::string> error) {
        update_live_webhook_state(*engine, watch.id, watch.generation, std::move(status), std::move(url), std::move(error));
    };
    auto connecting_again = [&] {
        live_address.reset();
        deadline = Clock::now() + times.give_up;
        update("connecting", std::nullopt, std::nullopt);
    };
    while (true) {
        auto live = live_webhook_state(*engine, watch.id);
        if (!live || live->generation != watch.generation) co_return;
        const auto status = supervisor_of(*engine)->process_status(watch.key);
        if (status.kind == Kind::failed) {
            update("failed", std::nullopt, status.message);
            co_return;
        }
        if (status.kind == Kind::restarting && live_address) connecting_again();

        auto address = co_await sharing::quick_tunnel_address_from_metrics(watch.metrics);
        if (!address && (status.kind == Kind::starting || status.kind == Kind::running))
            address = sharing::find_quick_tunnel_address(output_lines(*engine, watch.key));
        if (address && live_address && *address != *live_address) connecting_again();
        if (address && address != live_address) {
            if (co_await sharing::quick_address_ready(*address, &check)) {
                live_address = address;
                update("live", *address, std::nullopt);
                log::info(log_target, "webhook is live", {{"webhook", watch.id}, {"url", *address}});
            }
        }
        if (!live_address && !check.waiting() && Clock::now() > deadline) {
            co_await stop_key(engine, watch.key);
            update("failed", std::nullopt, std::string(sharing::quick_tunnel_timeout_text));
            co_return;
        }
        co_await sleep_for(live_address ? times.poll_live : times.poll_waiting);
    }
}

asio::awaitable<void> wait_domain_live(std::shared_ptr<engine::Engine> engine, std::string id, std::uint64_t generation,
                                       std::string host) {
    co_await sharing::wait_host_published(engine, host);
    update_live_webhook_state(*engine, id, generation, "live", "https://" + host, std::nullopt);
}

asio::awaitable<std::optional<sharing::CloudflareClient>> provider_client(std::shared_ptr<engine::Engine> engine) {
    auto read = [engine] { return sharing::read_sharing_secrets(*engine).record.api_token; };
    auto token = co_await run_blocking(std::move(read));
    if (!token || !*token) co_return std::nullopt;
    auto client = sharing::new_cloudflare_client(**token);
    if (!client) co_return std::nullopt;
    co_return std::move(*client);
}

asio::awaitable<void> remove_dns_record(std::shared_ptr<engine::Engine> engine, config::NamedTunnel domain,
                                        std::string host) {
    auto client = co_await provider_client(engine);
    if (!client) co_return;
    auto removed = co_await sharing::delete_dns_record(*client, domain.zone_id, host);
    if (!removed) log::warn(log_target, "couldn't remove the DNS record", {{"error", removed.error()}, {"host", host}});
}

asio::awaitable<EngineResult<void>> start_on_domain(std::shared_ptr<engine::Engine> engine, std::string id,
                                                    std::uint64_t generation, WebhookSettings settings,
                                                    std::uint16_t share_port) {
    const auto domain = engine::sharing_snapshot(*engine).domain;
    if (!domain) co_return std::unexpected(EngineError::invalid(std::string(sharing::connect_domain_again_text)));
    const auto name = usable_name(settings);
    if (!name) co_return std::unexpected(EngineError::invalid("Give it a name to serve it on your domain"));
    auto client = co_await sharing::start_named_share(engine, *domain, share_port);
    if (!client && client.error() == sharing::connect_domain_again_text)
        co_return std::unexpected(EngineError::invalid(std::move(client.error())));
    if (!client) co_return std::unexpected(EngineError::other(std::move(client.error())));
    const auto host = sharing::share_host_name(domain->pattern, *name);
    auto record = co_await sharing::put_dns_record(*client, domain->zone_id, host, domain->tunnel_id);
    if (!record) co_return std::unexpected(EngineError::other(std::move(record.error())));
    if (start_is_current(*engine, id, generation)) {
        set_host(*engine, id, host);
        webhooks_of(*engine)->tasks.spawn(task_executor(*engine),
                                          wait_domain_live(engine, id, generation, host));
        co_return EngineResult<void>{};
    }
    co_await remove_dns_record(engine, *domain, host);
    if (!named_tunnel_in_use(*engine, id)) co_await stop_key(engine, std::string(sharing::named_tunnel_key));
    co_return EngineResult<void>{};
}

asio::awaitable<EngineResult<void>> start_quick(std::shared_ptr<engine::Engine> engine, std::string id,
                                                std::uint64_t generation, std::uint16_t share_port) {
    const auto key = process_key(id);
    const auto host = id + std::string(internal_host_suffix);
    auto program = co_await sharing::ensure_cloudflared(engine);
    if (!program) co_return std::unexpected(EngineError::other(std::move(program.error())));
    auto port = co_await run_blocking(ports::free_local_port);
    if (!port) co_return std::unexpected(EngineError::other(port.error().message()));
    const auto metrics = fmt::format("127.0.0.1:{}", *port);
    auto launch = sharing::new_supervised_process(key, *program, sharing::cloudflared_tunnel_args(share_port, host, metrics));
    auto started = co_await supervisor::ensure_process_running(supervisor_of(*engine), std::move(launch));
    if (!started) co_return std::unexpected(EngineError::other(started.error().message()));
    if (start_is_current(*engine, id, generation)) {
        set_host(*engine, id, host);
        webhooks_of(*engine)->tasks.spawn(task_executor(*engine),
                                      watch_quick_tunnel(engine, QuickWatch{id, key, metrics, generation}));
        co_return EngineResult<void>{};
    }
    co_await stop_key(engine, key);
    co_return EngineResult<void>{};
}

asio::awaitable<void> resume_one(std::shared_ptr<engine::Engine> engine, std::string id) {
    auto started = co_await start_webhook(engine, id);
    if (!started) log::warn(resume_target, "webhook didn't start", {{"webhook", id}, {"error", started.error().text()}});
}

EngineResult<void> mark_running(engine::Engine& engine, const std::string& id, bool running) {
    return change_definition(engine, id, [running](WebhookSettings& settings) { settings.running = running; });
}

} // namespace

std::optional<std::string> usable_name(const WebhookSettings& settings) {
    if (!settings.name || webhook_name_error(*settings.name)) return std::nullopt;
    return settings.name;
}

bool named_tunnel_in_use(const engine::Engine& engine, const std::optional<std::string>& except) {
    if (sharing_of(engine) && !sharing::named_share_sites(engine).empty()) return true;
    if (!webhooks_of(engine)) return false;
    std::lock_guard lock(webhooks_of(engine)->live_lock);
    for (const auto& [id, live] : webhooks_of(engine)->live)
        if (live.named && live.status != "failed" && (!except || id != *except)) return true;
    return false;
}

asio::awaitable<EngineResult<void>> start_webhook(std::shared_ptr<engine::Engine> engine, std::string id) {
    if (!engine::features_snapshot(*engine).webhooks)
        co_return std::unexpected(EngineError::invalid(
            "Webhooks are turned off in Settings › Features. Turn them on there to start this one."));
    auto found = find_webhook_settings(*engine, id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto mark = [engine, id] { return mark_running(*engine, id, true); };
    auto marked = co_await run_blocking(std::move(mark));
    if (!marked) co_return std::unexpected(EngineError::other(marked.error().message()));
    if (!*marked) co_return std::unexpected(std::move(marked->error()));
    if (is_webhook_active(live_webhook_state(*engine, id))) co_return EngineResult<void>{};

    const auto generation = webhooks_of(*engine)->next_generation.fetch_add(1);
    const bool named = found->settings.address == api::webhooks::AddressMode::domain;
    set_live_webhook_state(*engine, id, LiveWebhook{"connecting", std::nullopt, std::nullopt, generation, named});
    const auto share_port = engine::listening_snapshot(*engine).share;
    if (share_port == 0 || !supervisor_of(*engine) || !sharing_of(*engine)) {
        update_live_webhook_state(*engine, id, generation, "failed", std::nullopt, std::string(not_ready_text));
        co_return std::unexpected(EngineError::other(std::string(not_ready_text)));
    }
    EngineResult<void> started;
    if (named) started = co_await start_on_domain(engine, id, generation, found->settings, share_port);
    else started = co_await start_quick(engine, id, generation, share_port);
    if (!started) {
        update_live_webhook_state(*engine, id, generation, "failed", std::nullopt, started.error().text());
        co_return std::unexpected(std::move(started.error()));
    }
    co_return EngineResult<void>{};
}

asio::awaitable<EngineResult<void>> stop_webhook(std::shared_ptr<engine::Engine> engine, std::string id) {
    auto found = find_webhook_settings(*engine, id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    co_await remove_webhook_route(engine, id, found->settings);
    auto mark = [engine, id] { return mark_running(*engine, id, false); };
    auto marked = co_await run_blocking(std::move(mark));
    if (!marked) co_return std::unexpected(EngineError::other(marked.error().message()));
    if (!*marked) co_return std::unexpected(std::move(marked->error()));
    engine::emit_state_changed(*engine);
    co_return EngineResult<void>{};
}

asio::awaitable<void> remove_webhook_route(std::shared_ptr<engine::Engine> engine, std::string id,
                                           WebhookSettings settings) {
    auto live = live_webhook_state(*engine, id);
    if (!live) co_return;
    set_host(*engine, id, std::nullopt);
    if (live->named) {
        const auto domain = engine::sharing_snapshot(*engine).domain;
        const auto name = usable_name(settings);
        if (domain && name) co_await remove_dns_record(engine, *domain, sharing::share_host_name(domain->pattern, *name));
        if (!named_tunnel_in_use(*engine, id)) co_await stop_key(engine, std::string(sharing::named_tunnel_key));
    } else {
        co_await stop_key(engine, process_key(id));
    }
    set_live_webhook_state(*engine, id, std::nullopt);
}

void resume_webhooks(std::shared_ptr<engine::Engine> engine) {
    const auto config = engine::config_snapshot(*engine);
    if (!config.features->webhooks || !supervisor_of(*engine)) return;
    for (const auto& [id, settings] : webhook_definitions(config)) {
        if (!settings.running) continue;
        webhooks_of(*engine)->tasks.spawn(task_executor(*engine), resume_one(engine, id));
    }
}

} // namespace wyvel::webhooks
