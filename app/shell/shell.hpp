#pragma once
// The native shell's shared record: the GTK application, its windows and the runtime the
// commands' tasks run on. Everything here is touched on the GTK main thread only.

#include "app/windows/call_bar.hpp"
#include "app/event_bridge.hpp"
#include "app/meeting_prompts.hpp"
#include "app/keeping/pair_helper.hpp"
#include "app/windows/panels_state.hpp"
#include "app/previews.hpp"
#include "app/windows/tray_status.hpp"
#include "app/install/update_checks.hpp"
#include "app/keeping/voice_helper.hpp"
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
struct TrayIcon;

struct AppWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string token;  // the bridge's secret for this page; subframes never see it
};

// The call bar's window state; main thread only.
struct CallBar {
    BarPlace place;
    std::optional<std::filesystem::path> file;
    std::optional<BarSize> fit;
    bool compact = false;
    bool menu_open = false;
    bool held = false;
    std::optional<std::vector<Rect>> hits;  // the bar's controls, once the page has said
    // A drag by the bar's grip: where it was grabbed, and the target nearest the pointer.
    std::optional<std::pair<double, double>> grab;
    std::optional<Place> nearest;
    nlohmann::json targets;  // what the snap window was last told, or null
    bool drag_glides = false;   // the drop glides into place (the page saw no wish for reduced motion)
    gint64 drag_started_us = 0;
    std::optional<std::pair<int, int>> drag_origin;  // the work area the targets were last drawn on
    // A glide toward the place: where the window started and when. A new glide replaces it; a drag clears it.
    struct Glide {
        double x = 0, y = 0;
        gint64 started_us = 0;
    };
    std::optional<Glide> glide;
    bool gliding = false;  // the frame timer runs
};

struct AppShell {
    GtkApplication* gtk = nullptr;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<Panels> panels;
    std::map<std::string, AppWindow> windows;  // by label
    TestBridge* test = nullptr;
    bool restart = false;
    std::filesystem::path restart_program;  // set when an update moved the app's folder under it
    // Whether the main window or a panel is visible and focused; read by the event bridge.
    std::atomic<bool> looking{false};
    std::mutex invite_lock;
    std::optional<std::string> pending_invite;
    TrayIcon* tray = nullptr;
    PairHelper pair;
    VoiceHelper voice;
    Previews previews;
    Updates updates;
    CallBar bar;
    MeetingPrompts meetings;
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
// The same for one picture file (png, jpg, jpeg, webp): its path, or null.
void pick_image_file(AppShell& shell, const std::string& label, const std::string& title, Reply reply);
// The same for one file whose name ends in one of `extensions` (without their dots): its path, or null.
void pick_file(AppShell& shell, const std::string& label, const std::string& title, const std::vector<std::string>& extensions,
               Reply reply);
// The save chooser: a suggested file name and one kind of file; replies with the path, or null.
struct SaveAsk {
    std::string title;
    std::string name;
    std::string kind;
    std::string extension;
};
void pick_save_path(AppShell& shell, const std::string& label, const SaveAsk& ask, Reply reply);

// Windows.
void register_app_scheme(AppShell& shell, WebKitWebContext* context);
AppWindow& open_main_window(AppShell& shell);
void show_main_window(AppShell& shell);
// Opens, updates and closes panel windows to match the layout.
void sync_panel_windows(AppShell& shell, const PanelsLayout& layout);
void close_all_windows(AppShell& shell);
// A window of the interface outside the main one (tray popover, call bar, dictation display):
// no decorations, no taskbar entry, above the others; `focus` false keeps it from taking the focus.
AppWindow& open_overlay_window(AppShell& shell, const std::string& label, const std::string& route, const std::string& title,
                               int width, int height, bool focus);
// Moves the window so that, at `width` x `height` inside its frame, it sits in the middle of its
// monitor's work area.
void centre_on_monitor(GtkWindow* window, int width, int height);
// Shows the main window, at `route` when given (its ' characters removed), and hides the popover.
void show_main_with_route(AppShell& shell, const std::optional<std::string>& route);
void toggle_tray_popover(AppShell& shell);
void hide_tray_window(AppShell& shell);
// The dictation display exists while the daemon wants dictation; the call bar while a call is on.
void sync_voice_hud(AppShell& shell, bool wanted);
void show_voice_hud(AppShell& shell, bool show);
void sync_pair_bar(AppShell& shell, bool on);
void sync_meeting_window(AppShell& shell, bool on);
// Sized to the page's card at the work area's bottom-right corner when shown with a size; clicks
// pass through unless `show`.
void place_meeting_window(AppShell& shell, bool show, double width, double height);
// Sizes and places the call bar's window for its state; during a glide it only sizes it.
void apply_bar_geometry(AppShell& shell);
// Glides the bar from where it stands to its place, restarting a glide already under way.
void glide_pair_bar(AppShell& shell);
// Remembers the place, writes pair-bar.json in the background and tells the bar's page.
void save_bar_place(AppShell& shell, const BarPlace& place);
// The bar follows the pointer, over a window showing the eight places, until the drag ends; then
// it goes to the place nearest the pointer.
void start_bar_drag(AppShell& shell, double x, double y, bool glide);
void end_bar_drag(AppShell& shell);
// Clicks reach the bar only over its controls (grown by 8 px), everywhere while a menu is open or
// a button is held, and everywhere until the page has said where they are.
void apply_bar_clicks(AppShell& shell);

// The tray icon (main thread only).
void create_tray(AppShell& shell);
void set_tray_status(AppShell& shell, TrayStatus status);
void set_tray_label(AppShell& shell, const std::optional<std::string>& label);
// What the tray shows now, read back from the indicator: status, tooltip, icon, label.
nlohmann::json tray_snapshot(AppShell& shell);

// The test bridge socket (QUENLO_TEST_BRIDGE): drives commands as a window and tails events.
TestBridge* start_test_bridge(AppShell& shell, const std::string& path);
void test_bridge_event(TestBridge* bridge, const std::string& label, const std::string& event, const nlohmann::json& payload);

} // namespace wyvel::app
