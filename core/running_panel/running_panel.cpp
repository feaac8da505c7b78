#include "core/running_panel/running_panel.hpp"

#include "core/base/log.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/runtimes/php/servers/php_processes.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/services/running/service_control.hpp"
#include "core/services/service_list.hpp"
#include "core/sharing/shares.hpp"
#include "core/sharing/sharing_state.hpp"
#include "core/site_processes/first_visit.hpp"
#include "core/site_processes/site_processes.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/site_view.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/webhooks/webhook_runs.hpp"
#include "core/webhooks/webhooks_state.hpp"

#include <fmt/format.h>

#include <set>

namespace wyvel::running_panel {
namespace {

constexpr std::string_view log_target = "wyveld";

engine::EngineError nothing_called(std::string_view id) {
    return engine::EngineError::invalid(fmt::format("Nothing called {} is running", id));
}

// The PHP lines that have a live server, as their keys without "php:" and instance number.
std::set<std::string> php_lines(const std::vector<supervisor::Supervisor::LiveProcess>& live) {
    std::set<std::string> lines;
    for (const auto& entry : live) {
        if (!entry.key.starts_with("php:")) continue;
        auto key = runtimes::php::base_process_key(entry.key).substr(4);
        if (auto debug = key.find(":debug"); debug != std::string::npos) key.erase(debug);
        lines.insert(std::move(key));
    }
    return lines;
}

supervisor::RunningContext running_context(const engine::Engine& engine,
                                           const std::vector<supervisor::Supervisor::LiveProcess>& live) {
    const auto config = engine::config_snapshot(engine);
    const auto table = sites::sites_snapshot(engine);
    const auto lines = php_lines(live);

    supervisor::RunningContext context;
    for (const auto& site : *table) {
        supervisor::ReportSite report{.name = site.name,
                                      .domain = site.domain,
                                      .php_version = std::nullopt,
                                      .runtime_label = sites::site_server_label(site),
                                      .processes = site.settings->processes,
                                      .share_url = std::nullopt};
        if (auto share = sharing::share_for_site(engine, site.name)) report.share_url = share->url;
        for (const auto& line : lines) {
            if (runtimes::php::site_uses_php_server(engine, line, site)) {
                report.php_version = line;
                break;
            }
        }
        context.sites.push_back(std::move(report));
        if (supervisor_of(engine)) {
            if (auto port = site_processes::running_port(*supervisor_of(engine), "site:" + site.name))
                context.site_ports.emplace(site.name, *port);
        }
    }
    context.named_shares = sharing::named_share_sites(engine).size();
    if (config.sharing->domain) context.named_tunnel_zone = config.sharing->domain->zone;
    for (const auto& service : services::list_services(config.services))
        context.services.push_back({service.id, services::service_title(service), service.port});
    for (const auto& [id, settings] : webhooks::webhook_definitions(config)) {
        const auto live = webhooks::live_webhook_state(engine, id);
        context.webhooks.push_back({id, settings.name.value_or(""), live ? live->url : std::nullopt});
    }
    return context;
}

asio::awaitable<void> stop_key(std::shared_ptr<engine::Engine> engine, std::string key) {
    if (supervisor_of(*engine))
        co_await supervisor::stop_named_process(supervisor_of(*engine), std::move(key));
}

} // namespace

std::vector<supervisor::RunningItem> running_list(const engine::Engine& engine) {
    if (!supervisor_of(engine)) return {};
    const auto live = supervisor_of(engine)->list_processes();
    return supervisor::running_items(running_context(engine, live), live);
}

asio::awaitable<engine::EngineResult<void>> stop_running(std::shared_ptr<engine::Engine> engine, std::string id) {
    const auto colon = id.find(':');
    if (colon == std::string::npos) co_return std::unexpected(nothing_called(id));
    const std::string kind = id.substr(0, colon);
    const std::string rest = id.substr(colon + 1);

    if (kind == "php") {
        // Every numbered instance of the server goes with it.
        if (supervisor_of(*engine)) {
            for (const auto& [key, status] : supervisor_of(*engine)->process_names()) {
                if (key != id && runtimes::php::base_process_key(key) == id) co_await stop_key(engine, key);
            }
        }
        co_await stop_key(engine, id);
        engine::emit_state_changed(*engine);
        co_return engine::EngineResult<void>{};
    }
    if (kind == "site") {
        co_await stop_key(engine, id);
        engine::emit_state_changed(*engine);
        co_return engine::EngineResult<void>{};
    }
    if (kind == "proc") {
        const auto at = rest.find(':');
        if (at == std::string::npos) co_return std::unexpected(nothing_called(id));
        co_return co_await site_processes::stop_site_process(engine, rest.substr(0, at), rest.substr(at + 1));
    }
    if (kind == "service") co_return co_await services::stop_service(engine, rest);
    if (kind == "share") {
        if (rest == "named") {
            for (auto& site : sharing::named_share_sites(*engine)) co_await sharing::end_share(engine, std::move(site));
            co_await stop_key(engine, id);
        } else {
            co_await sharing::end_share(engine, rest);
        }
        co_return engine::EngineResult<void>{};
    }
    // The webhook's own stop, so it is recorded as off and its route and address go with the tunnel.
    if (kind == "webhook") co_return co_await webhooks::stop_webhook(engine, rest);
    co_return std::unexpected(nothing_called(id));
}

std::pair<std::vector<std::string>, std::vector<std::string>> split_stop_order(std::vector<std::string> keys) {
    std::pair<std::vector<std::string>, std::vector<std::string>> order;
    for (auto& key : keys) {
        auto& list = key.starts_with("share:") || key.starts_with("webhook:") ? order.first : order.second;
        list.push_back(std::move(key));
    }
    return order;
}

asio::awaitable<void> stop_all_running(std::shared_ptr<engine::Engine> engine) {
    if (!supervisor_of(*engine)) co_return;
    std::vector<std::string> keys;
    for (auto& [key, status] : supervisor_of(*engine)->process_names()) keys.push_back(std::move(key));
    auto [first, rest] = split_stop_order(std::move(keys));
    first.insert(first.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    for (auto& key : first) {
        auto stopped = co_await stop_running(engine, key);
        if (!stopped) log::warn(log_target, "couldn't stop", {{"id", key}, {"error", stopped.error().text()}});
    }
}

} // namespace wyvel::running_panel
