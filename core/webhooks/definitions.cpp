#include "core/webhooks/definitions.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/sharing_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/proxy/monitoring/request_identity.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_registry.hpp"
#include "core/webhooks/webhook_runs.hpp"
#include "core/webhooks/webhooks_of.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::webhooks {
namespace {

constexpr std::string_view log_target = "wyvel::webhooks";
using engine::EngineError;
using engine::EngineResult;

EngineError invalid(std::string text) { return EngineError::invalid(std::move(text)); }

void normalise_name(WebhookSettings& settings) {
    if (!settings.name) return;
    auto trimmed = trim_unicode_space(*settings.name);
    if (trimmed.empty()) settings.name.reset();
    else settings.name = std::string(trimmed);
}

template <class F>
asio::awaitable<EngineResult<void>> blocking(F work) {
    auto done = co_await run_blocking(std::move(work));
    if (!done) co_return std::unexpected(EngineError::other(done.error().message()));
    co_return std::move(*done);
}

} // namespace

std::optional<std::string> webhook_name_error(std::string_view name) {
    const bool formed = !name.empty() && name.size() <= 40 && name.front() != '-' && name.back() != '-' &&
                        std::all_of(name.begin(), name.end(), [](char c) {
                            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                        });
    if (formed) return std::nullopt;
    return "Use lowercase letters, digits and hyphens, starting and ending with a letter or digit";
}

std::optional<std::string> site_path_error(std::string_view path) {
    bool spaced = false;
    for (std::size_t at = 0; at < path.size(); ++at)
        if (unicode_space_at(path, at) > 0) spaced = true;
    if (path.starts_with('/') && !spaced && path.find("..") == std::string_view::npos) return std::nullopt;
    return fmt::format("{} isn't a path on a site. Use one like /stripe/webhook", path);
}

EngineResult<void> check_webhook_settings(const engine::Engine& engine, const std::optional<std::string>& id,
                                          const WebhookSettings& settings) {
    const auto config = engine::config_snapshot(engine);
    if (settings.name) {
        const auto& name = *settings.name;
        if (auto refused = webhook_name_error(name)) return std::unexpected(invalid(std::move(*refused)));
        for (const auto& site : *sites::sites_snapshot(engine))
            if (site.name == name)
                return std::unexpected(invalid(fmt::format(
                    "{} already uses this name, and its shared address would be the same. Choose another, such as {}-hooks.",
                    site.domain, name)));
        for (const auto& [other, definition] : webhook_definitions(config)) {
            if (id && other == *id) continue;
            if (definition.name == name)
                return std::unexpected(invalid(fmt::format("Another webhook is called {}. Choose another name.", name)));
        }
    }
    if (settings.address == api::webhooks::AddressMode::domain) {
        if (!config.sharing->domain)
            return std::unexpected(
                invalid("Connect a Cloudflare domain in Settings › Sharing first, or choose Random address."));
        if (!settings.name)
            return std::unexpected(invalid("Give it a name to serve it on your domain, or choose Random address."));
    }
    for (const auto& destination : settings.destinations) {
        if (auto site = sites::site_by_name(engine, destination.site); !site) return std::unexpected(std::move(site.error()));
        if (auto refused = site_path_error(destination.path)) return std::unexpected(invalid(std::move(*refused)));
    }
    if (settings.reply && (settings.reply->status < 100 || settings.reply->status > 599))
        return std::unexpected(
            invalid(fmt::format("{} isn't an HTTP status. Use one from 100 to 599.", settings.reply->status)));
    if (settings.tolerance_secs == 0 || settings.tolerance_secs > 86400)
        return std::unexpected(invalid("Accept timestamps between 1 second and 24 hours old."));
    if (settings.provider == api::webhooks::Provider::generic) {
        const auto header = trim_unicode_space(settings.generic.header);
        if (header.empty() || !proxy::is_token(header))
            return std::unexpected(
                invalid(fmt::format("{} isn't a header name. Use one like X-Signature.", settings.generic.header)));
    }
    return {};
}

EngineResult<std::string> resolve_webhook(const engine::Engine& engine, const std::string& key) {
    const auto config = engine::config_snapshot(engine);
    if (config.webhooks->definitions.contains(key)) return key;
    for (const auto& [id, settings] : webhook_definitions(config))
        if (settings.name == key) return id;
    return std::unexpected(invalid(fmt::format("There's no webhook called {}", key)));
}

asio::awaitable<EngineResult<std::string>> create_webhook(std::shared_ptr<engine::Engine> engine,
                                                          WebhookSettings settings, std::optional<std::string> secret) {
    normalise_name(settings);
    settings.running = false;
    if (auto checked = check_webhook_settings(*engine, std::nullopt, settings); !checked)
        co_return std::unexpected(std::move(checked.error()));
    const auto webhooks = engine::webhooks_snapshot(*engine);
    std::string id;
    do {
        id = "wh-" + random_hex(2);
    } while (webhooks.definitions.contains(id) || webhook_id_ever_used(*engine, id));
    // A secret left behind under this id must not pass to the new webhook: set or remove it.
    auto store = [engine, id, settings, secret = secret.value_or("")]() -> EngineResult<void> {
        if (auto saved = set_webhook_secret(*engine, id, secret); !saved) return saved;
        return write_definition(*engine, id, settings);
    };
    if (auto stored = co_await blocking(std::move(store)); !stored) co_return std::unexpected(std::move(stored.error()));
    auto started = co_await start_webhook(engine, id);
    if (!started) log::warn(log_target, "new webhook didn't start", {{"webhook", id}, {"error", started.error().text()}});
    co_return id;
}

asio::awaitable<EngineResult<void>> update_webhook(std::shared_ptr<engine::Engine> engine, std::string id,
                                                   WebhookSettings settings, std::optional<std::string> secret) {
    auto old = find_webhook_settings(*engine, id);
    if (!old) co_return std::unexpected(std::move(old.error()));
    normalise_name(settings);
    settings.running = old->settings.running;
    if (auto checked = check_webhook_settings(*engine, id, settings); !checked)
        co_return std::unexpected(std::move(checked.error()));
    const bool moves = old->settings.address != settings.address || old->settings.name != settings.name;
    auto store = [engine, id, settings, secret]() -> EngineResult<void> {
        if (auto saved = set_webhook_secret(*engine, id, secret); !saved) return saved;
        return write_definition(*engine, id, settings);
    };
    if (auto stored = co_await blocking(std::move(store)); !stored) co_return std::unexpected(std::move(stored.error()));
    if (moves && live_webhook_state(*engine, id)) {
        co_await remove_webhook_route(engine, id, old->settings);
        if (auto started = co_await start_webhook(engine, id); !started) co_return std::unexpected(std::move(started.error()));
    }
    engine::emit_state_changed(*engine);
    co_return EngineResult<void>{};
}

asio::awaitable<EngineResult<void>> delete_webhook(std::shared_ptr<engine::Engine> engine, std::string id) {
    auto found = find_webhook_settings(*engine, id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    co_await remove_webhook_route(engine, id, found->settings);
    auto forget = [engine, id]() -> EngineResult<void> {
        if (auto removed = write_definition(*engine, id, std::nullopt); !removed) return removed;
        return set_webhook_secret(*engine, id, std::string());
    };
    if (auto done = co_await blocking(std::move(forget)); !done) co_return std::unexpected(std::move(done.error()));
    co_await clear_deliveries(webhooks_of(*engine)->log, id);
    engine::emit_state_changed(*engine);
    co_return EngineResult<void>{};
}

EngineResult<void> set_webhook_hold(engine::Engine& engine, const std::string& id, bool enabled) {
    if (auto found = find_webhook_settings(engine, id); !found) return std::unexpected(std::move(found.error()));
    auto saved = change_definition(engine, id, [enabled](WebhookSettings& settings) { settings.hold = enabled; });
    if (!saved) return saved;
    engine::emit_state_changed(engine);
    return {};
}

EngineResult<void> set_webhook_keep_days(engine::Engine& engine, std::uint32_t days) {
    return engine::change_settings(engine, [days](config::Config& config) { config.webhooks->keep_days = days; });
}

std::function<std::optional<std::vector<std::string>>()> defined_webhook_ids(std::weak_ptr<engine::Engine> weak) {
    return [weak]() -> std::optional<std::vector<std::string>> {
        std::vector<std::string> ids;
        // Without an engine nothing can be told defined, so nothing is pruned.
        auto engine = weak.lock();
        if (!engine) return std::nullopt;
        for (const auto& [id, raw] : engine::webhooks_snapshot(*engine).definitions) ids.push_back(id);
        return ids;
    };
}

std::string secret_hint(std::string_view secret) {
    const auto trimmed = trim_unicode_space(secret);
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < trimmed.size();) {
        starts.push_back(at);
        next_scalar(trimmed, at);
    }
    if (starts.size() <= 4) return std::string(trimmed);
    return std::string(trimmed.substr(starts[starts.size() - 4]));
}

std::vector<WebhookView> webhooks_view(const engine::Engine& engine, const DeliveryCounts& counts) {
    const auto config = engine::config_snapshot(engine);
    const auto secrets = webhook_secrets_snapshot(engine);
    const auto definitions = webhook_definitions(config);
    std::vector<WebhookView> views;
    views.reserve(definitions.size());
    for (const auto& [id, settings] : definitions) {
        WebhookView view;
        view.id = id;
        view.settings = settings;
        auto live = live_webhook_state(engine, id);
        view.state = live ? live->status : "stopped";
        if (live) {
            view.url = live->url;
            view.error = live->error;
        }
        if (auto found = counts.find(id); found != counts.end()) {
            view.deliveries = found->second.first;
            view.held = found->second.second;
        }
        if (auto secret = secrets.find(id); secret != secrets.end() && !secret->second.empty()) {
            view.has_secret = true;
            view.secret_hint = secret_hint(secret->second);
        }
        views.push_back(std::move(view));
    }
    std::stable_sort(views.begin(), views.end(), [](const WebhookView& a, const WebhookView& b) {
        const auto& an = a.settings.name;
        const auto& bn = b.settings.name;
        if (an.has_value() != bn.has_value()) return an.has_value();
        if (an && *an != *bn) return *an < *bn;
        return a.id < b.id;
    });
    return views;
}

} // namespace wyvel::webhooks
