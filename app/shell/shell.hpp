#pragma once
// The native shell's shared record: the GTK application, its windows and the runtime the
// commands' tasks run on. Everything here is touched on the GTK main thread only.

#include "app/event_bridge.hpp"
#include "app/panels_state.hpp"
#include "core/base/runtime.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wyvel::app {

struct TestBridge;

struct AppWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string token;  // the bridge's secret for this page; subframes never see it
};

struct AppShell {
    GtkApplication* gtk = nullptr;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<Panels> panels;
    std::map<std::string, AppWindow> windows;  // by label
    TestBridge* test = nullptr;
    bool restart = false;
    // Whether the main window or a panel is visible and focused; read by the event bridge.
    std::atomic<bool> looking{false};
    std::mutex invite_lock;
    std::optional<std::string> pending_invite;
};

// Runs `work` on the GTK main thread.
void on_main(std::function<void()> work);

// Reply to one command call: ok with a value, or the failure value.
using Reply = std::function<void(bool ok, nlohmann::json value)>;

// Routes one command of the window `label`; `reply` runs on the main thread exactly once.
void dispatch_app_command(AppShell& shell, const std::string& label, const std::string& command, nlohmann::json args,
                          Reply reply);

// Sends an app event to one window, or to the windows of an audience.
void emit_to(AppShell& shell, const std::string& label, const std::string& event, const nlohmann::json& payload);
void emit_event(AppShell& shell, const std::string& event, const nlohmann::json& payload, Audience audience);

// Shows the folder chooser over the window `label`; replies with the chosen path, or null when
// the user cancels.
void pick_folder(AppShell& shell, const std::string& label, const std::string& title, Reply reply);

// Windows.
void register_app_scheme(AppShell& shell, WebKitWebContext* context);
AppWindow& open_main_window(AppShell& shell);
void show_main_window(AppShell& shell);
// Opens, updates and closes panel windows to match the layout.
void sync_panel_windows(AppShell& shell, const PanelsLayout& layout);
void close_all_windows(AppShell& shell);

// The test bridge socket (QUENLO_TEST_BRIDGE): drives commands as a window and tails events.
TestBridge* start_test_bridge(AppShell& shell, const std::string& path);
void test_bridge_event(TestBridge* bridge, const std::string& label, const std::string& event, const nlohmann::json& payload);

} // namespace wyvel::app
