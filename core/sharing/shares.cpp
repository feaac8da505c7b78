#include "core/sharing/shares.hpp"

#include "core/base/log.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/ports/free_port.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/proxy_state.hpp"
#include "core/proxy/monitoring/request_records.hpp"
#include "core/sharing/named_domain.hpp"
#include "core/sharing/quick_tunnel.hpp"
#include "core/sharing/sharing_of.hpp"
#include "core/sharing/sharing_settings.hpp"
#include "core/sharing/tunnel_program.hpp"
#include "core/supervisor/running_report.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

namespace wyvel::sharing {
namespace {

// Starts the time limit of the site's share when the settings set one.
void start_share_expiry(std::shared_ptr<engine::Engine> engine, const std::string& site);

constexpr std::string_view log_target = "wyvel::sharing";
constexpr std::string_view not_ready_text = "Sharing isn't ready yet. Try again in a moment.";
constexpr std::string_view no_connection_text =
    "Cloudflare didn't connect the tunnel within a minute. Check your internet connection and try again.";

using Clock = std::chrono::steady_clock;
using Kind = supervisor::ProcessStatus::Kind;

std::string quick_key(std::string_view site) { return fmt::format("share:{}", site); }

asio::any_io_executor task_executor(const engine::Engine& engine) {
    return unstranded(supervisor_of(engine)->executor());
}

// The notification a change of a site's share deserves, if any.
std::optional<engine::NotificationInput> share_notification(const engine::Engine& engine, const std::string& site,
                                                            const std::optional<ShareView>& before,
                                                            const ShareView& after) {
    const bool was_live = before && before->state == "live";
    if (after.state == "live" && after.url) {
        const auto domain = engine::site_host(engine, site);
        if (!was_live) return engine::notify_shared(site, domain, *after.url);
        if (before->url && *before->url != *after.url) return engine::notify_share_address(site, domain, *after.url);
        return std::nullopt;
    }
    if (after.state == "connecting" && was_live) return engine::notify_share_dropped(site, engine::site_host(engine, site));
    if (after.state == "failed" && !(before && before->state == "failed"))
        return engine::notify_share_stopped(site, engine::site_host(engine, site), after.error.value_or(""));
    return std::nullopt;
}

asio::awaitable<void> stop_key(std::shared_ptr<engine::Engine> engine, std::string key) {
    if (supervisor_of(*engine))
        co_await supervisor::stop_named_process(supervisor_of(*engine), std::move(key));
}

// What a quick share's watcher was started with.
struct QuickWatch {
    std::string site;
    std::string key;
    std::string metrics;
    std::uint64_t generation = 0;
    bool is_protected = false;
};

bool quick_share_is_current(const engine::Engine& engine, const QuickWatch& watch) {
    {
        std::lock_guard lock(sharing_of(engine)->generations_lock);
        auto found = sharing_of(engine)->generations.find(watch.site);
        if (found == sharing_of(engine)->generations.end() || found->second != watch.generation) return false;
    }
    auto share = share_for_site(engine, watch.site);
    return share && share->mode == "quick";
}

std::vector<std::string> output_lines(const engine::Engine& engine, const std::string& key) {
    std::vector<std::string> lines;
    for (auto& line : supervisor_of(engine)->logs().recent(key, 200)) lines.push_back(std::move(line.text));
    return lines;
}

// Follows a quick share from its start to live, through reconnections, until it is no longer the
// site's current quick share, its tunnel failed, or no address came in time.
asio::awaitable<void> quick_share_watcher(std::shared_ptr<engine::Engine> engine, QuickWatch watch) {
    const auto times = sharing_of(*engine)->times;
    auto give_up = Clock::now() + times.give_up;
    std::optional<std::string> last;
    bool live_before = false;
    QuickPublishCheck check;
    check.checks = sharing_of(*engine)->checks;
    check.metrics = watch.metrics;
    check.cache = &sharing_of(*engine)->name_servers;
    // A share ended while this pass was under way must not come back.
    auto set_if_current = [&](ShareView view) {
        if (quick_share_is_current(*engine, watch)) set_share(*engine, watch.site, std::move(view));
    };
    auto connecting_again = [&] {
        last.reset();
        give_up = Clock::now() + times.give_up;
        set_public_host(*engine, watch.site, std::nullopt);
        set_if_current(quick_share_view(watch.is_protected, "connecting"));
    };

    while (true) {
        if (!quick_share_is_current(*engine, watch)) co_return;
        const auto status = supervisor_of(*engine)->process_status(watch.key);
        if (status.kind == Kind::failed) {
            set_if_current(quick_share_view(watch.is_protected, "failed", std::nullopt, status.message));
            co_return;
        }
        if (status.kind == Kind::restarting && last) connecting_again();

        auto address = co_await quick_tunnel_address_from_metrics(watch.metrics);
        if (!address && (status.kind == Kind::starting || status.kind == Kind::running))
            address = find_quick_tunnel_address(output_lines(*engine, watch.key));
        if (address && last && *address != *last) connecting_again();
        if (address && address != last) {
            const bool usable = co_await quick_address_ready(*address, &check);
            if (usable) {
                if (!quick_share_is_current(*engine, watch)) co_return;
                set_public_host(*engine, watch.site, supervisor::strip_https_prefix(*address));
                set_share(*engine, watch.site, quick_share_view(watch.is_protected, "live", *address));
                if (live_before) {
                    log::info(log_target, "tunnel came back with a new address", {{"site", watch.site}, {"url", *address}});
                } else {
                    start_share_expiry(engine, watch.site);
                    live_before = true;
                }
                last = std::move(address);
            }
        }
        if (!last && !check.waiting() && Clock::now() > give_up) {
            co_await stop_key(engine, watch.key);
            set_if_current(quick_share_view(watch.is_protected, "failed", std::nullopt, std::string(no_connection_text)));
            co_return;
        }
        co_await sleep_for(last ? times.poll_live : times.poll_waiting);
    }
}

// A named share goes live once its host name is published, unless it was ended or replaced.
asio::awaitable<void> named_share_watcher(std::shared_ptr<engine::Engine> engine, std::string host, std::string site,
                                          bool is_protected) {
    co_await wait_host_published(engine, host);
    auto share = share_for_site(*engine, site);
    if (!share || share->mode != "named" || share->state != "connecting") co_return;
    set_share(*engine, site, named_share_view(is_protected, "live", "https://" + host));
    start_share_expiry(engine, site);
}

asio::awaitable<void> share_expiry_task(std::shared_ptr<engine::Engine> engine, std::string site,
                                        std::optional<std::string> url, std::uint32_t minutes) {
    co_await sleep_for(sharing_of(*engine)->times.minute * minutes);
    auto share = share_for_site(*engine, site);
    const bool same = share ? share->url == url : !url;
    if (!same) co_return;
    log::info(log_target, "share expired", {{"site", site}});
    co_await end_share(engine, std::move(site));
}

// Records the failure on the site's share and returns it as the request's error.
engine::EngineError share_failed(engine::Engine& engine, const std::string& site, ShareView view, std::string text) {
    view.state = "failed";
    view.error = text;
    set_share(engine, site, std::move(view));
    return engine::EngineError::other(std::move(text));
}

asio::awaitable<engine::EngineResult<void>> share_quick(std::shared_ptr<engine::Engine> engine, sites::Site site,
                                                        bool is_protected, std::uint16_t share_port) {
    const auto key = quick_key(site.name);
    if (auto current = share_for_site(*engine, site.name);
        current && current->mode == "quick" && (current->state == "connecting" || current->state == "live")) {
        const auto status = supervisor_of(*engine)->process_status(key).kind;
        if (status == Kind::starting || status == Kind::running) co_return engine::EngineResult<void>{};
    }
    const auto connecting = quick_share_view(is_protected, "connecting");
    set_share(*engine, site.name, connecting);

    auto program = co_await ensure_cloudflared(engine);
    if (!program) co_return std::unexpected(share_failed(*engine, site.name, connecting, program.error()));
    auto port = co_await run_blocking(ports::free_local_port);
    if (!port) co_return std::unexpected(share_failed(*engine, site.name, connecting, port.error().message()));
    const auto metrics = fmt::format("127.0.0.1:{}", *port);
    auto launch = new_supervised_process(key, *program, cloudflared_tunnel_args(share_port, site.domain, metrics));
    auto started = co_await supervisor::ensure_process_running(supervisor_of(*engine), std::move(launch));
    if (!started) co_return std::unexpected(share_failed(*engine, site.name, connecting, started.error().message()));

    QuickWatch watch{site.name, key, metrics, 0, is_protected};
    {
        std::lock_guard lock(sharing_of(*engine)->generations_lock);
        watch.generation = sharing_of(*engine)->next_generation++;
        sharing_of(*engine)->generations.insert_or_assign(site.name, watch.generation);
    }
    sharing_of(*engine)->tasks.spawn(task_executor(*engine), quick_share_watcher(engine, std::move(watch)));
    co_return engine::EngineResult<void>{};
}

asio::awaitable<engine::EngineResult<void>> share_on_domain(std::shared_ptr<engine::Engine> engine, sites::Site site,
                                                            config::NamedTunnel domain, bool is_protected,
                                                            std::uint16_t share_port) {
    const auto connecting = named_share_view(is_protected, "connecting");
    set_share(*engine, site.name, connecting);
    auto client = co_await start_named_share(engine, domain, share_port);
    if (!client) co_return std::unexpected(share_failed(*engine, site.name, connecting, client.error()));
    auto host = share_host_name(domain.pattern, site.name);
    auto record = co_await put_dns_record(*client, domain.zone_id, host, domain.tunnel_id);
    if (!record) co_return std::unexpected(share_failed(*engine, site.name, connecting, record.error()));
    set_public_host(*engine, site.name, host);
    sharing_of(*engine)->tasks.spawn(task_executor(*engine),
                                 named_share_watcher(engine, std::move(host), site.name, is_protected));
    co_return engine::EngineResult<void>{};
}

} // namespace

void set_share(engine::Engine& engine, const std::string& site, std::optional<ShareView> share) {
    if (!sharing_of(engine)) return;
    std::optional<ShareView> before;
    {
        std::lock_guard lock(sharing_of(engine)->shares_lock);
        auto& shares = sharing_of(engine)->shares;
        if (auto found = shares.find(site); found != shares.end()) {
            before = std::move(found->second);
            shares.erase(found);
        }
        if (share) shares.insert_or_assign(site, *share);
    }
    if (share) {
        if (auto notice = share_notification(engine, site, before, *share))
            engine::raise_notification(engine, std::move(*notice));
    }
    engine::emit_state_changed(engine);
}

asio::awaitable<engine::EngineResult<void>> share_site(std::shared_ptr<engine::Engine> engine, sites::Site site) {
    const auto share_port = engine::listening_snapshot(*engine).share;
    if (share_port == 0 || !sharing_of(*engine) || !supervisor_of(*engine))
        co_return std::unexpected(engine::EngineError::other(std::string(not_ready_text)));
    const auto settings = engine::sharing_snapshot(*engine);
    if (settings.use_domain && settings.domain)
        co_return co_await share_on_domain(engine, std::move(site), *settings.domain, settings.protected_, share_port);
    co_return co_await share_quick(engine, std::move(site), settings.protected_, share_port);
}

asio::awaitable<void> end_share(std::shared_ptr<engine::Engine> engine, std::string site) {
    const auto current = share_for_site(*engine, site);
    const bool named = current && current->mode == "named";
    set_share(*engine, site, std::nullopt);
    set_public_host(*engine, site, std::nullopt);
    if (named) {
        const auto domain = engine::sharing_snapshot(*engine).domain;
        auto read = [engine] { return read_sharing_secrets(*engine).record.api_token; };
        auto token = co_await run_blocking(std::move(read));
        if (domain && token && *token) {
            if (auto client = new_cloudflare_client(**token)) {
                auto removed = co_await delete_dns_record(*client, domain->zone_id, share_host_name(domain->pattern, site));
                if (!removed)
                    log::warn(log_target, "couldn't remove the DNS record", {{"site", site}, {"error", removed.error()}});
            }
        }
        const bool webhooks_need_it =
            sharing_of(*engine)->webhooks_on_domain && sharing_of(*engine)->webhooks_on_domain();
        if (named_share_sites(*engine).empty() && !webhooks_need_it)
            co_await stop_key(engine, std::string(named_tunnel_key));
    } else {
        co_await stop_key(engine, quick_key(site));
    }
    engine::emit_state_changed(*engine);
}

namespace {

void start_share_expiry(std::shared_ptr<engine::Engine> engine, const std::string& site) {
    const auto minutes = engine::sharing_snapshot(*engine).expire_minutes;
    if (!minutes || !supervisor_of(*engine)) return;
    auto share = share_for_site(*engine, site);
    auto url = share ? share->url : std::nullopt;
    auto executor = task_executor(*engine);
    sharing_of(*engine)->tasks.spawn(std::move(executor),
                                     share_expiry_task(engine, site, std::move(url), *minutes));
}

} // namespace

asio::awaitable<void> count_tunnel_requests(std::shared_ptr<engine::Engine> engine) {
    if (!proxy_of(*engine) || !proxy_of(*engine)->recorder) co_return;
    auto receiver = proxy_of(*engine)->recorder->tunnel_channel.subscribe();
    while (true) {
        auto received = co_await receiver.recv();
        if (received.kind == RecvKind::closed) co_return;
        if (received.kind == RecvKind::value && received.value->via == proxy::Via::tunnel)
            count_share_request(*engine, received.value->site);
    }
}

} // namespace wyvel::sharing
