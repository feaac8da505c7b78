#include "core/overview/env_services.hpp"

#include "core/services/running/port_clash.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <tuple>

namespace wyvel::overview {
namespace {

using services::ServicePortView;

const std::string* env_value(const sites::EnvMap& env, const std::string& name) {
    auto found = env.find(name);
    return found == env.end() ? nullptr : &found->second;
}

bool env_is(const sites::EnvMap& env, const std::string& name, std::string_view value) {
    const auto* found = env_value(env, name);
    return found && *found == value;
}

std::uint16_t env_port_or(const sites::EnvMap& env, const std::string& name, std::uint16_t fallback) {
    const auto* value = env_value(env, name);
    if (!value) return fallback;
    return parse_env_port(*value).value_or(fallback);
}

std::string port_detail(std::uint16_t port) { return fmt::format("port {}", port); }

struct DatabaseRule {
    std::string_view connection;
    std::array<std::string_view, 2> kinds;
    std::uint16_t port;
    std::string_view name;
};

constexpr DatabaseRule database_rules[] = {
    {"mysql", {"mysql", "mariadb"}, 3306, "MySQL"},
    {"mariadb", {"mariadb", "mysql"}, 3306, "MySQL"},
    {"pgsql", {"postgres", "postgresql"}, 5432, "PostgreSQL"},
};

std::optional<OverviewUse> database_row(const sites::EnvMap& env, std::span<const ServicePortView> views) {
    const auto* connection = env_value(env, "DB_CONNECTION");
    if (!connection) return std::nullopt;
    if (*connection == "sqlite") {
        const auto* database = env_value(env, "DB_DATABASE");
        return OverviewUse{"SQLite", database ? *database : "database/database.sqlite", "on", {}, {}};
    }
    auto rule = std::ranges::find(database_rules, *connection, &DatabaseRule::connection);
    if (rule == std::end(database_rules) || !is_loopback_host(env, "DB_HOST")) return std::nullopt;
    const auto port = env_port_or(env, "DB_PORT", rule->port);
    const auto* database = env_value(env, "DB_DATABASE");
    const auto detail = database && !database->empty() ? fmt::format("{} on {}", *database, port) : port_detail(port);
    return make_use_row(rule->name, detail, best_service_view(views, port, rule->kinds), "open");
}

std::optional<OverviewUse> redis_row(const sites::EnvMap& env, std::span<const ServicePortView> views) {
    if (!env_value(env, "REDIS_HOST")) return std::nullopt;
    const bool uses_redis = std::ranges::any_of(std::array{"CACHE_STORE", "CACHE_DRIVER", "QUEUE_CONNECTION", "SESSION_DRIVER"},
                                                [&](const char* name) { return env_is(env, name, "redis"); });
    if (!uses_redis || !is_loopback_host(env, "REDIS_HOST")) return std::nullopt;
    const auto port = env_port_or(env, "REDIS_PORT", 6379);
    static constexpr std::string_view kinds[] = {"valkey", "redis", "garnet"};
    return make_use_row("Redis", port_detail(port), best_service_view(views, port, kinds), "open");
}

std::optional<OverviewUse> mail_row(const sites::EnvMap& env, std::span<const ServicePortView> views) {
    if (!env_is(env, "MAIL_MAILER", "smtp") || !is_loopback_host(env, "MAIL_HOST")) return std::nullopt;
    const auto port = env_port_or(env, "MAIL_PORT", 2525);
    static constexpr std::string_view kinds[] = {"mail"};
    return make_use_row("Mail", port_detail(port), best_service_view(views, port, kinds), "mail");
}

std::optional<OverviewUse> reverb_row(const sites::EnvMap& env, std::span<const ServicePortView> views) {
    const auto* broadcast = env_value(env, "BROADCAST_CONNECTION");
    if (!broadcast) broadcast = env_value(env, "BROADCAST_DRIVER");
    if (!broadcast || *broadcast != "reverb") return std::nullopt;
    const auto* port_text = env_value(env, "REVERB_PORT");
    const auto port = port_text ? parse_env_port(*port_text) : std::nullopt;
    const auto detail = port ? port_detail(*port) : std::string("reverb.test");
    auto service = std::ranges::find(views, "reverb", &ServicePortView::kind);
    return make_use_row("Reverb", detail, service == views.end() ? nullptr : &*service, "open");
}

} // namespace

std::optional<std::uint16_t> parse_env_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

bool is_loopback_host(const sites::EnvMap& env, const std::string& name) {
    const auto* host = env_value(env, name);
    return !host || host->empty() || *host == "127.0.0.1" || *host == "localhost" || *host == "::1";
}

OverviewUse make_use_row(std::string_view name, std::string_view detail, const ServicePortView* service,
                         std::string_view action) {
    if (!service) return {std::string(name), fmt::format("{}, not one of Quenlo's services", detail), "off", {}, {}};
    return {service->label, std::string(detail), service->state, service->id,
            std::string(service->state == "on" ? action : "start")};
}

const ServicePortView* best_service_view(std::span<const ServicePortView> views, std::optional<std::uint16_t> port,
                                         std::span<const std::string_view> kinds) {
    const ServicePortView* best = nullptr;
    std::tuple<int, std::size_t> best_key{};
    for (const auto& view : views) {
        const auto kind = std::ranges::find(kinds, view.kind);
        const bool candidate = port ? services::ports_contain(*port, view.ports) : kind != kinds.end();
        if (!candidate) continue;
        const std::tuple<int, std::size_t> key{view.holds_port ? 0 : 1, static_cast<std::size_t>(kind - kinds.begin())};
        if (!best || key < best_key) {
            best = &view;
            best_key = key;
        }
    }
    return best;
}

nlohmann::ordered_json use_json(const OverviewUse& use) {
    nlohmann::ordered_json out{{"name", use.name}, {"detail", use.detail}, {"lamp", use.lamp}};
    if (use.service_id) out["serviceId"] = *use.service_id;
    if (use.action) out["action"] = *use.action;
    return out;
}

std::vector<OverviewUse> env_service_rows(const sites::EnvMap& env, std::span<const ServicePortView> views) {
    std::vector<OverviewUse> rows;
    for (auto row : {database_row(env, views), redis_row(env, views), mail_row(env, views), reverb_row(env, views)}) {
        if (row) rows.push_back(std::move(*row));
    }
    return rows;
}

} // namespace wyvel::overview
