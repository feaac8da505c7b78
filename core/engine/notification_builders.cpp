#include "core/engine/notification_builders.hpp"

#include "core/base/utf8.hpp"
#include "core/config/config_file.hpp"
#include "core/config/notification_levels.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace wyvel::engine {
namespace {

using config::ActionKind;
using config::NotificationCategory;

NotificationAction action(std::string label, ActionKind kind, std::string target) {
    return {.label = std::move(label), .kind = kind, .target = std::move(target), .line = std::nullopt};
}

NotificationInput input(std::string key, std::string text, std::vector<NotificationAction> actions,
                        NotificationLamp lamp, NotificationCategory category, std::optional<std::string> site) {
    return {.text = std::move(text),
            .actions = std::move(actions),
            .key = std::move(key),
            .site = std::move(site),
            .detail = std::nullopt,
            .count = 1,
            .lamp = lamp,
            .category = category};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The first `count` characters (code points), never cutting one in half.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

std::string short_message(std::string_view message) { return std::string(first_chars(trim(message), 140)); }

// Splits at Unicode white space as well as ASCII: the two-byte U+0085 and U+00A0 and the
// three-byte spaces of the U+2000 block, U+1680, U+2028/2029, U+202F, U+205F and U+3000.
std::size_t space_length(std::string_view text, std::size_t i) {
    const auto b = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (is_space(text[i])) return 1;
    if (b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

std::string_view trim_quotes(std::string_view text) {
    const auto quote = [](char c) { return c == '"' || c == '`' || c == '[' || c == ']'; };
    while (!text.empty() && quote(text.front())) text.remove_prefix(1);
    while (!text.empty() && quote(text.back())) text.remove_suffix(1);
    return text;
}

} // namespace

std::string site_host(const Engine& engine, std::string_view site) {
    return fmt::format("{}.{}", site, tld_snapshot(engine));
}

std::optional<std::string> sql_table_name(std::string_view sql) {
    std::string lower(sql);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const auto at = lower.find(" from ");
    if (at == std::string::npos) return std::nullopt;
    const std::string_view rest = sql.substr(at + 6);
    std::string_view piece;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size();) {
        const std::size_t space = i < rest.size() ? space_length(rest, i) : 0;
        const bool cut = i == rest.size() || space > 0 || rest[i] == ')' || rest[i] == ',' || rest[i] == ';';
        if (cut) {
            if (i > start) {
                piece = rest.substr(start, i - start);
                break;
            }
            i += std::max<std::size_t>(space, 1);
            start = i;
        } else {
            ++i;
        }
    }
    piece = trim_quotes(piece);
    if (const auto dot = piece.rfind('.'); dot != std::string_view::npos) piece = piece.substr(dot + 1);
    piece = trim_quotes(piece);
    if (piece.empty()) return std::nullopt;
    return std::string(piece);
}

NotificationInput port_problem_notification(std::string text, std::string target) {
    auto key = "port:" + target;
    return input(std::move(key), std::move(text), {action("Open", ActionKind::open, std::move(target))},
                 NotificationLamp::warn, NotificationCategory::processes, std::nullopt);
}

NotificationInput notify_failed_job(std::string_view site, std::string_view host, std::string_view name,
                                    std::string_view execution) {
    return input(fmt::format("failed-job:{}:{}", site, name),
                 fmt::format("{} failed on {}. Open it to see the exception.", name, host),
                 {action("Open", ActionKind::open, fmt::format("execution:{}", execution))}, NotificationLamp::fail,
                 NotificationCategory::monitor, std::string(site));
}

NotificationInput notify_n_plus_one(std::string_view site, std::string_view host, std::string_view route,
                                    std::string_view table, std::uint64_t n, std::int64_t trace) {
    return input(fmt::format("n-plus-one:{}:{}:{}", site, route, table),
                 fmt::format("{} on {} ran a query on {} {} times. Open its trace to see the N+1.", route, host, table, n),
                 {action("Open trace", ActionKind::open, fmt::format("trace:{}", trace))}, NotificationLamp::warn,
                 NotificationCategory::monitor, std::string(site));
}

NotificationInput notify_process_exit(std::string_view site, std::string_view host, std::string_view key,
                                      std::string_view name, std::optional<std::int32_t> code) {
    const auto outcome = code ? fmt::format("failed with exit status {}", *code) : std::string("was killed");
    return input(fmt::format("stopped:{}", key),
                 fmt::format("{} for {} {}. Run it again or open its logs.", name, host, outcome),
                 {action("Run again", ActionKind::start, std::string(key)),
                  action("Open logs", ActionKind::logs, std::string(key))},
                 NotificationLamp::fail, NotificationCategory::processes, std::string(site));
}

NotificationInput notify_startup_warning(std::string key, std::string text) {
    return input(std::move(key), std::move(text), {}, NotificationLamp::fail, NotificationCategory::processes,
                 std::nullopt);
}

NotificationInput notify_secrets_reset(std::string key, std::string text) {
    return input(std::move(key), std::move(text), {}, NotificationLamp::warn, NotificationCategory::processes,
                 std::nullopt);
}

NotificationInput notify_slow_query(std::string_view site, std::string_view host, double ms, std::int64_t dump) {
    return input(fmt::format("slow:{}", site),
                 fmt::format("A query on {} took {} ms. Open it in Dumps to explain it.", host,
                             static_cast<std::int64_t>(std::round(ms))),
                 {action("Open", ActionKind::open, fmt::format("dump:{}", dump))}, NotificationLamp::start,
                 NotificationCategory::dumps, std::string(site));
}

NotificationInput notify_slow_route(std::string_view site, std::string_view host, std::string_view route,
                                    std::uint64_t duration_ms, std::int64_t trace) {
    return input(fmt::format("slow-route:{}:{}", site, route),
                 fmt::format("{} on {} took {:.2f} s. Open its trace to see where the time went.", route, host,
                             static_cast<double>(duration_ms) / 1000.0),
                 {action("Open trace", ActionKind::open, fmt::format("trace:{}", trace))}, NotificationLamp::warn,
                 NotificationCategory::monitor, std::string(site));
}

NotificationInput notify_env_removed(const config::RemovedVariablesNotice& notice) {
    const auto colon = notice.id.find(':');
    return input(notice.id, notice.text, {}, NotificationLamp::warn, NotificationCategory::processes,
                 colon == std::string::npos ? notice.id : notice.id.substr(colon + 1));
}

NotificationInput notify_poor_vitals(std::string_view site, std::string_view host, std::string_view page,
                                     std::string_view vital, std::string_view value, std::int64_t trace) {
    return input(fmt::format("poor-vitals:{}:{}", site, page),
                 fmt::format("{} on {}{} was {}, which is poor. Open the page view to see why.", vital, host, page, value),
                 {action("Open trace", ActionKind::open, fmt::format("trace:{}", trace))}, NotificationLamp::warn,
                 NotificationCategory::monitor, std::string(site));
}

NotificationInput notify_share_address(std::string_view site, std::string_view host, std::string_view address) {
    return input(fmt::format("share:{}", site),
                 fmt::format("{} has a new public address: {}. Send the new one to anyone using the old.", host, address),
                 {action("Copy address", ActionKind::copy, std::string(address))}, NotificationLamp::share,
                 NotificationCategory::sharing, std::string(site));
}

NotificationInput notify_share_stopped(std::string_view site, std::string_view host, std::string_view reason) {
    auto cut = trim(reason);
    while (!cut.empty() && (cut.back() == '.' || is_space(cut.back()))) cut.remove_suffix(1);
    const auto text = cut.empty() ? fmt::format("Sharing {} stopped. Share it again.", host)
                                  : fmt::format("Sharing {} stopped: {}. Share it again.", host, cut);
    return input(fmt::format("share:{}", site), text,
                 {action("Share site", ActionKind::start, fmt::format("share:{}", site))}, NotificationLamp::fail,
                 NotificationCategory::sharing, std::string(site));
}

NotificationInput notify_new_exception(std::string_view site, std::string_view host, std::string_view cls,
                                       std::string_view message, std::int64_t trace) {
    return input(fmt::format("new-exception:{}:{}", site, cls),
                 fmt::format("{} threw a new {}: {}. Open its trace to see where.", host, cls, short_message(message)),
                 {action("Open trace", ActionKind::open, fmt::format("trace:{}", trace))}, NotificationLamp::fail,
                 NotificationCategory::monitor, std::string(site));
}

NotificationInput notify_share_dropped(std::string_view site, std::string_view host) {
    return input(fmt::format("share:{}", site), fmt::format("Sharing {} dropped. Quenlo is connecting it again.", host),
                 {action("Open", ActionKind::open, fmt::format("site:{}", site))}, NotificationLamp::start,
                 NotificationCategory::sharing, std::string(site));
}

NotificationInput notify_process_stopped(std::string_view site, std::string_view host, std::string_view key,
                                         std::string_view name) {
    return input(fmt::format("stopped:{}", key),
                 fmt::format("{} for {} stopped. Restart it or open its logs.", name, host),
                 {action("Restart", ActionKind::restart, std::string(key)),
                  action("Open logs", ActionKind::logs, std::string(key))},
                 NotificationLamp::fail, NotificationCategory::processes, std::string(site));
}

NotificationInput notify_process_crashing(std::string_view site, std::string_view host, std::string_view key,
                                          std::string_view name) {
    return input(fmt::format("stopped:{}", key),
                 fmt::format("{} for {} keeps crashing, so Quenlo stopped restarting it. Open its logs to see why, "
                             "then restart it.",
                             name, host),
                 {action("Open logs", ActionKind::logs, std::string(key)),
                  action("Restart", ActionKind::restart, std::string(key))},
                 NotificationLamp::fail, NotificationCategory::processes, std::string(site));
}

NotificationInput notify_service_stopped(std::string_view key, std::string_view label, bool can_start) {
    std::vector<NotificationAction> actions{action("Open logs", ActionKind::logs, std::string(key))};
    if (can_start) actions.push_back(action("Start", ActionKind::start, std::string(key)));
    return input(fmt::format("stopped:{}", key),
                 fmt::format("{} stopped. Open its logs to see why, then start it again.", label), std::move(actions),
                 NotificationLamp::fail, NotificationCategory::processes, std::nullopt);
}

NotificationInput notify_terminal(std::string_view site, std::string_view host, std::string_view terminal,
                                  std::string_view title, std::string_view message) {
    const auto text = message.empty()
                          ? fmt::format("{} in {} rang its bell. Open it to see what it needs.", title, host)
                          : fmt::format("{} in {}: {}", title, host, message);
    return input(fmt::format("terminal:{}", terminal), text,
                 {action("Open", ActionKind::open, fmt::format("terminal:{}", terminal))}, NotificationLamp::on,
                 NotificationCategory::terminals, std::string(site));
}

NotificationInput notify_server_exited(std::string_view site, std::string_view host) {
    const auto key = fmt::format("site:{}", site);
    return input(fmt::format("stopped:site:{}", site),
                 fmt::format("{} stopped answering: its server exited. Open its logs to see why, then start it again.",
                             host),
                 {action("Open logs", ActionKind::logs, key), action("Start", ActionKind::start, key)},
                 NotificationLamp::fail, NotificationCategory::processes, std::string(site));
}

NotificationInput notify_shared(std::string_view site, std::string_view host, std::string_view address) {
    return input(fmt::format("share:{}", site), fmt::format("Shared {} at {}.", host, address),
                 {action("Copy address", ActionKind::copy, std::string(address))}, NotificationLamp::share,
                 NotificationCategory::sharing, std::string(site));
}

NotificationInput notify_exception(std::string_view site, std::string_view host, std::string_view message,
                                   std::int64_t dump) {
    return input(fmt::format("exception:{}", site),
                 fmt::format("{} logged an error: {}. Open it in Dumps to see where.", host, short_message(message)),
                 {action("Open", ActionKind::open, fmt::format("dump:{}", dump))}, NotificationLamp::fail,
                 NotificationCategory::dumps, std::string(site));
}

NotificationInput notify_new_mail(std::optional<std::string_view> site, std::string_view host, std::uint64_t count,
                                  std::string_view subject) {
    const auto for_site = site ? fmt::format(" for {}", host) : std::string();
    std::string text;
    if (count >= 2) {
        text = fmt::format("{} new emails{}. Open Mail to read them.", count, for_site);
    } else if (auto trimmed = trim_unicode_space(subject); !trimmed.empty()) {
        text = fmt::format("New mail{}: “{}”. Open Mail to read it.", for_site, trimmed);
    } else {
        text = fmt::format("New mail{}. Open Mail to read it.", for_site);
    }
    std::optional<std::string> owner;
    if (site) owner = std::string(*site);
    return input(fmt::format("mail:{}", site.value_or("")), std::move(text),
                 {action("Open Mail", ActionKind::open, "mail")}, NotificationLamp::on, NotificationCategory::mail,
                 std::move(owner));
}

} // namespace wyvel::engine
