#pragma once
// Relays the daemon's live events to the windows, keeps the daemon running between connections,
// and follows its state record for the tray and the helpers.

#include "app/keeping/daemon_keeper.hpp"
#include "core/api/event.hpp"
#include "core/base/runtime.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace wyvel::app {

enum class Audience { all, main_and_panels };

// What the bridge does to the windows and the tray; the shell gives the real ones, tests their own.
struct ShellHooks {
    std::function<void(const std::string& event, const nlohmann::json& payload, Audience)> emit;
    std::function<void(const std::string& status)> set_tray_status;
    std::function<void(bool show, std::uint64_t count)> set_tray_unread;
    std::function<void(const std::string& title, const std::string& body)> notify;
    // Whether the main window or a panel is visible and focused.
    std::function<bool()> user_looking;
    // Each state record read after a change: the helpers and windows that follow it.
    std::function<void(const nlohmann::json& state)> follow_state;
};

// Live events of the monitor, logs, terminals and scratchpads reach only the main and panel windows.
bool window_scoped_event(const api::Event& event);

// At most one state fetch at a time per connection; requests during a fetch cost exactly one more.
class RefreshGate {
public:
    // True when the caller must start a follower (the gate was idle).
    bool request();
    // After a fetch: true when another was asked for meanwhile (the gate stays running).
    bool finish();

private:
    enum : int { idle, running, again };
    std::atomic<int> state_{idle};
};

// Runs `fetch` until no refresh is pending on `gate`.
asio::awaitable<void> follow_daemon_state(std::shared_ptr<RefreshGate> gate,
                                          std::function<asio::awaitable<void>()> fetch);

// One state fetch: the tray status and unread indicator from GET /v1/state.
asio::awaitable<void> refresh_tray(std::filesystem::path endpoint, ShellHooks hooks);

// The unread indicator for a state answer: shown (menuBarCount, true unless false) with a count
// above zero, and the count.
std::pair<bool, std::uint64_t> unread_from_state(const nlohmann::json& state);

// The desktop notification's body: the text, and a trimmed detail on its own line when there is one.
std::string notification_body(const api::Notification& notification);

// Which system notifications to show: an id is shown again only after 119 whole seconds.
class NotificationTable {
public:
    using Clock = std::chrono::steady_clock;
    bool should_show(const api::Notification& n, bool user_looking, Clock::time_point now);

private:
    std::mutex lock_;
    std::unordered_map<std::string, Clock::time_point> shown_;
};

struct BridgeTimings {
    std::chrono::milliseconds after_failure{3000};
    std::chrono::milliseconds reconnect{500};
};

// The long-running task; never returns.
asio::awaitable<void> bridge_daemon_events(ShellHooks hooks, BridgeTimings timings = {});

// Tells the daemon whether its certificate authority is trusted; never fails.
asio::awaitable<void> report_ca_trust(std::filesystem::path endpoint, std::filesystem::path data_dir);

} // namespace wyvel::app
