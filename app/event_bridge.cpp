#include "app/event_bridge.hpp"

#include "app/install/ca_trust.hpp"
#include "app/windows/tray_status.hpp"
#include "core/base/log.hpp"
#include "core/client/events.hpp"
#include "core/client/exchange.hpp"
#include "core/codec/json_value.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace wyvel::app {

bool window_scoped_event(const api::Event& event) {
    return std::holds_alternative<api::RequestSummary>(event) || std::holds_alternative<api::LogEvent>(event) ||
           std::holds_alternative<api::Dump>(event) || std::holds_alternative<api::webhooks::DeliverySummary>(event) ||
           std::holds_alternative<api::TerminalInfo>(event) || std::holds_alternative<api::TerminalOutputEvent>(event) ||
           std::holds_alternative<api::TerminalClosedEvent>(event) || std::holds_alternative<api::ScratchpadInfo>(event) ||
           std::holds_alternative<api::ScratchpadRunEvent>(event) ||
           std::holds_alternative<api::ScratchpadClosedEvent>(event);
}

bool RefreshGate::request() {
    int seen = state_.load();
    for (;;) {
        const int next = seen == idle ? running : again;
        if (seen == again || state_.compare_exchange_weak(seen, next)) return seen == idle;
    }
}

bool RefreshGate::finish() {
    int expected = running;
    if (state_.compare_exchange_strong(expected, idle)) return false;
    state_.store(running);  // it was asked again: one more run
    return true;
}

asio::awaitable<void> follow_daemon_state(std::shared_ptr<RefreshGate> gate,
                                          std::function<asio::awaitable<void>()> fetch) {
    do {
        co_await fetch();
    } while (gate->finish());
}

std::pair<bool, std::uint64_t> unread_from_state(const nlohmann::json& state) {
    bool show = true;
    if (auto s = state.find("notificationSettings"); s != state.end() && s->is_object())
        if (auto m = s->find("menuBarCount"); m != s->end() && m->is_boolean()) show = m->get<bool>();
    std::uint64_t count = 0;
    // The client's reader gives every whole number as signed.
    if (auto c = state.find("notificationsUnread"); c != state.end() && c->is_number_integer() && c->get<std::int64_t>() > 0)
        count = c->get<std::uint64_t>();
    return {show && count > 0, count};
}

asio::awaitable<void> refresh_tray(std::filesystem::path endpoint, ShellHooks hooks) {
    auto state = co_await client::send_daemon_request(endpoint, client::Method::get, "/v1/state", std::nullopt);
    if (!state || !state->is_object()) {
        hooks.set_tray_status("stopped");
        hooks.set_tray_unread(false, 0);
        co_return;
    }
    auto [show, count] = unread_from_state(*state);
    hooks.set_tray_unread(show, count);
    hooks.set_tray_status(std::string(tray_status_key(tray_status_from_state(*state))));
    if (hooks.follow_state) hooks.follow_state(*state);
}

std::string notification_body(const api::Notification& notification) {
    if (!notification.detail) return notification.text;
    std::string_view detail = *notification.detail;
    constexpr std::string_view space = " \t\r\n\f\v";
    auto first = detail.find_first_not_of(space);
    if (first == std::string_view::npos) return notification.text;
    detail = detail.substr(first, detail.find_last_not_of(space) - first + 1);
    return notification.text + "\n" + std::string(detail);
}

bool NotificationTable::should_show(const api::Notification& n, bool user_looking, Clock::time_point now) {
    if (n.level != config::Level::system || n.read || user_looking) return false;
    std::lock_guard lock(lock_);
    std::erase_if(shown_, [&](const auto& entry) { return now - entry.second >= std::chrono::seconds(120); });
    if (shown_.contains(n.id)) return false;
    shown_.emplace(n.id, now);
    return true;
}

asio::awaitable<void> report_ca_trust(std::filesystem::path endpoint, std::filesystem::path data_dir) {
    const auto ca = data_dir / "ca" / "wyvel-ca.pem";
    auto check = [ca] { return is_ca_trusted(ca); };
    auto trusted = co_await run_blocking(std::move(check));
    const bool enabled = trusted && *trusted;
    nlohmann::json body = {{"enabled", enabled}};
    (void)co_await client::send_daemon_request(endpoint, client::Method::post, "/v1/setup/trust", body);
}

asio::awaitable<void> bridge_daemon_events(ShellHooks hooks, BridgeTimings timings) {
    static NotificationTable notifications;
    for (;;) {
        auto options = keeper_options();
        std::expected<void, std::string> kept = std::unexpected(options ? std::string() : options.error());
        if (options) kept = co_await ensure_daemon(*options);
        if (!kept) {
            hooks.set_tray_status("stopped");
            hooks.emit("wyvel-daemon-error", nlohmann::json(kept.error()), Audience::all);
            co_await sleep_for(timings.after_failure);
            continue;
        }
        co_await report_ca_trust(options->endpoint, options->data_dir);
        hooks.emit("wyvel-event", nlohmann::json{{"type", "state"}}, Audience::all);
        auto stream = co_await client::event_stream(options->endpoint);
        if (stream) {
            auto gate = std::make_shared<RefreshGate>();
            auto executor = co_await asio::this_coro::executor;
            const auto endpoint = options->endpoint;
            auto refresh = [gate, executor, endpoint, hooks] {
                if (!gate->request()) return;
                std::function<asio::awaitable<void>()> fetch = [endpoint, hooks]() { return refresh_tray(endpoint, hooks); };
                asio::co_spawn(executor, follow_daemon_state(gate, std::move(fetch)), asio::detached);
            };
            refresh();
            while (auto event = co_await client::next_server_event(*stream)) {
                if (std::holds_alternative<api::StateEvent>(*event)) refresh();
                if (const auto* n = std::get_if<api::Notification>(&*event)) {
                    if (notifications.should_show(*n, hooks.user_looking(), NotificationTable::Clock::now()))
                        hooks.notify("Quenlo", notification_body(*n));
                }
                auto text = api::write_event(*event);
                if (!text) continue;
                hooks.emit("wyvel-event", codec::parse_json(*text).value_or(nlohmann::json::value_t::discarded),
                           window_scoped_event(*event) ? Audience::main_and_panels : Audience::all);
            }
            hooks.set_tray_status("stopped");
        }
        co_await sleep_for(timings.reconnect);
    }
}

} // namespace wyvel::app
