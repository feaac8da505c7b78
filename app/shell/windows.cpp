// The app's windows: each a web view of the app scheme with the bridge injected into its top
// frame, and the native half of the bridge.

#include "app/commands.hpp"
#include "app/opening.hpp"
#include "app/shell/shell.hpp"
#include "app/windows/window_placement.hpp"
#include "core/base/log.hpp"
#include "core/codec/json_value.hpp"
#include "core/platform/files.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

namespace wyvel::app {
namespace {

struct ViewContext {
    AppShell* shell;
    std::string label;
};

std::string random_token() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// The page's side of the bridge; see BRIDGE.md.
std::string bridge_script(const std::string& label, const std::string& token) {
    return fmt::format(R"JS((() => {{
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wyvel;
  if (!handler || window.wyvelBridge) return;
  const token = {1};
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const bridge = {{
    label: {0},
    invoke(cmd, args) {{
      return new Promise((resolve, reject) => {{
        const id = next++;
        pending.set(id, {{ resolve, reject }});
        handler.postMessage(JSON.stringify({{ token, id, cmd: String(cmd), args: args === undefined ? {{}} : args }}));
      }});
    }},
    listen(event, fn, target) {{
      if (target !== undefined && target !== null && target !== {0} && target !== '*') return () => {{}};
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => {{ const set = listeners.get(event); if (set) set.delete(fn); }};
    }},
    __settle(id, ok, value) {{
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (ok) entry.resolve(value); else entry.reject(value);
    }},
    __emit(event, payload) {{
      const set = listeners.get(event);
      if (!set) return;
      for (const fn of [...set]) {{ try {{ fn(payload); }} catch (e) {{ console.error(e); }} }}
    }},
  }};
  Object.defineProperty(window, 'wyvelBridge', {{ value: Object.freeze(bridge), writable: false, configurable: false }});
}})();)JS",
                       nlohmann::json(label).dump(), nlohmann::json(token).dump());
}

void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void settle(AppShell& shell, const std::string& label, std::int64_t id, bool ok, const nlohmann::json& value) {
    auto it = shell.windows.find(label);
    if (it == shell.windows.end()) return;
    run_script(it->second.view, fmt::format("window.wyvelBridge && window.wyvelBridge.__settle({}, {}, {})", id,
                                            ok ? "true" : "false",
                                            value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

// Every message: the page must still be the app's own, and the message must carry the token only
// the top frame was given.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    auto* context = static_cast<ViewContext*>(data);
    AppShell& shell = *context->shell;
    auto it = shell.windows.find(context->label);
    if (it == shell.windows.end()) return;
    const char* uri = webkit_web_view_get_uri(it->second.view);
    if (!uri || !is_app_page(uri) || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    auto message = codec::parse_json(text).value_or(nullptr);
    g_free(text);
    if (!message.is_object() || message.value("token", std::string()) != it->second.token) return;
    if (!message.contains("id") || !message["id"].is_number_integer() || !message.contains("cmd") ||
        !message["cmd"].is_string())
        return;
    const auto id = message["id"].get<std::int64_t>();
    const std::string label = context->label;
    AppShell* s = &shell;
    dispatch_app_command(shell, label, message["cmd"].get<std::string>(), message.value("args", nlohmann::json::object()),
                         [s, label, id](bool ok, nlohmann::json answer) { settle(*s, label, id, ok, answer); });
}

void open_outside(const std::string& url) {
    if (!external_url_allowed(url)) return;
    (void)run_launch(Launch{{"xdg-open", url}, std::nullopt, false});
}

// Only the app's own pages load in its windows; links elsewhere open in the browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_app_page(target) || target == "about:blank"))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action)) open_outside(target);
    return TRUE;
}

// A page's popup (a mail preview's link) never becomes a web view: a web, mail or phone link goes
// to the system's opener and nothing else happens.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri) open_outside(uri);
    return nullptr;
}

using WindowKey = std::pair<AppShell*, std::string>;

void forget_window(GtkWidget*, gpointer data) {
    auto* key = static_cast<WindowKey*>(data);
    key->first->windows.erase(key->second);
}

struct PanelClose {
    AppShell* shell;
    std::string id;
};

// A panel's drag toward the main window, by panel id; touched on the main thread only.
struct PanelDrag {
    std::optional<std::pair<int, int>> position;
    std::optional<std::chrono::steady_clock::time_point> moved_at;
    bool tracking = false;
    std::pair<int, int> start_size{0, 0};
    bool resized = false;
    bool shown = false;
};
std::map<std::string, PanelDrag>& drags() {
    static std::map<std::string, PanelDrag> all;
    return all;
}

std::optional<nlohmann::json> dock_hover_at(const std::string& id, GtkWindow* main, GtkWindow* window) {
    if (!gtk_widget_get_visible(GTK_WIDGET(main))) return std::nullopt;
    GdkWindow* client = gtk_widget_get_window(GTK_WIDGET(main));
    if (!client || (gdk_window_get_state(client) & GDK_WINDOW_STATE_ICONIFIED)) return std::nullopt;
    int cx = 0, cy = 0, cw = 0, ch = 0;
    gdk_window_get_origin(client, &cx, &cy);
    gtk_window_get_size(main, &cw, &ch);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int px = 0, py = 0, wx = 0, wy = 0, ww = 0, wh = 0;
    gdk_device_get_position(pointer, nullptr, &px, &py);
    gtk_window_get_position(window, &wx, &wy);
    gtk_window_get_size(window, &ww, &wh);
    const Point at{double(px - cx), double(py - cy)};
    const Rect rect{double(wx - cx), double(wy - cy), double(ww), double(wh)};
    if (!near_main_window(cw, ch, at, rect)) return std::nullopt;
    return dock_hover_value(id, at, rect);
}

// Every 16 ms while a panel is dragged: tells the main window whether it would dock, and drops it
// there once the drag has been still for 450 ms.
gboolean track_dock_drag(gpointer data) {
    auto* key = static_cast<PanelClose*>(data);
    AppShell& shell = *key->shell;
    auto self = shell.windows.find("panel-" + key->id);
    auto main = shell.windows.find("main");
    PanelDrag* panel = &drags()[key->id];
    if (self == shell.windows.end() || main == shell.windows.end()) {
        panel->tracking = false;
        panel->moved_at.reset();
        return G_SOURCE_REMOVE;
    }
    int w = 0, h = 0;
    gtk_window_get_size(self->second.window, &w, &h);
    if (std::pair{w, h} != panel->start_size) panel->resized = true;
    auto hover = panel->resized ? std::nullopt : dock_hover_at(key->id, main->second.window, self->second.window);
    const auto now = std::chrono::steady_clock::now();
    if (!panel->moved_at || now - *panel->moved_at >= std::chrono::milliseconds(450)) {
        if (panel->shown) emit_to(shell, "main", "dock-hover", nullptr);
        if (hover) emit_to(shell, "main", "dock-drop", *hover);
        panel->tracking = false;
        panel->moved_at.reset();
        return G_SOURCE_REMOVE;
    }
    if (!hover && panel->shown) {
        panel->shown = false;
        emit_to(shell, "main", "dock-hover", nullptr);
    } else if (hover) {
        panel->shown = true;
        emit_to(shell, "main", "dock-hover", *hover);
    }
    return G_SOURCE_CONTINUE;
}

gboolean on_panel_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* close = static_cast<PanelClose*>(data);
    AppShell& shell = *close->shell;
    if (!shell.panels->quitting.load()) {
        shell.panels->remove_floating(close->id);
        emit_event(shell, "layout-changed", layout_value(shell.panels->current()), Audience::all);
        shell.panels->schedule_save(shell.runtime->executor());
    }
    return FALSE;
}

gboolean on_panel_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* key = static_cast<PanelClose*>(data);
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    key->shell->panels->set_floating_rect(key->id, Rect{double(x), double(y), double(w), double(h)});
    key->shell->panels->schedule_save(key->shell->runtime->executor());
    PanelDrag* close = &drags()[key->id];
    const bool moved = close->position && *close->position != std::pair{x, y};
    close->position = std::pair{x, y};
    if (!moved) return FALSE;
    // Two moves within 200 ms are a drag: follow it toward the main window.
    const auto now = std::chrono::steady_clock::now();
    const auto before = close->moved_at;
    close->moved_at = now;
    if (!before || now - *before >= std::chrono::milliseconds(200) || close->tracking) return FALSE;
    close->tracking = true;
    close->start_size = {w, h};
    close->resized = false;
    close->shown = false;
    g_timeout_add_full(G_PRIORITY_DEFAULT, 16, track_dock_drag, new PanelClose{key->shell, key->id},
                       [](gpointer d) { delete static_cast<PanelClose*>(d); });
    return FALSE;
}

struct MainContext {
    AppShell* shell;
    std::optional<Rect> last;
};

gboolean on_main_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* context = static_cast<MainContext*>(data);
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    Rect rect{double(x), double(y), double(w), double(h)};
    if (context->last == rect) return FALSE;
    context->last = rect;
    context->shell->panels->set_main(rect);
    context->shell->panels->schedule_save(context->shell->runtime->executor());
    return FALSE;
}

// Closing the main window hides it: the app keeps serving until it is told to quit.
gboolean on_main_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* shell = static_cast<AppShell*>(data);
    if (shell->panels->quitting.load()) return FALSE;
    gtk_widget_hide(widget);
    return TRUE;
}

void on_active_changed(GObject*, GParamSpec*, gpointer data) {
    auto* shell = static_cast<AppShell*>(data);
    bool looking = false;
    for (const auto& [label, window] : shell->windows)
        if ((label == "main" || label.starts_with("panel-")) && gtk_widget_get_visible(GTK_WIDGET(window.window)) &&
            gtk_window_is_active(window.window))
            looking = true;
    shell->looking.store(looking);
}

// The work areas of the monitors, in logical pixels.
std::vector<Rect> monitor_bounds() {
    std::vector<Rect> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        out.push_back(Rect{double(area.x), double(area.y), double(area.width), double(area.height)});
    }
    return out;
}

std::optional<Rect> window_rect(GtkWindow* window) {
    if (!window) return std::nullopt;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    return Rect{double(x), double(y), double(w), double(h)};
}

AppWindow& make_window(AppShell& shell, const std::string& label, const std::string& page) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    AppWindow entry;
    entry.token = random_token();
    const char* allow[] = {"quenlo://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(label, entry.token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(manager, "wyvel");
    auto* context = new ViewContext{&shell, label};
    g_signal_connect_data(manager, "script-message-received::wyvel", G_CALLBACK(on_message), context,
                          [](gpointer data, GClosure*) { delete static_cast<ViewContext*>(data); }, GConnectFlags(0));
    entry.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(entry.view, "create", G_CALLBACK(on_create), nullptr);
    entry.window = GTK_WINDOW(gtk_application_window_new(shell.gtk));
    gtk_window_set_title(entry.window, "Quenlo");
    g_signal_connect(entry.window, "notify::is-active", G_CALLBACK(on_active_changed), &shell);
    gtk_container_add(GTK_CONTAINER(entry.window), GTK_WIDGET(entry.view));
    webkit_web_view_load_uri(entry.view, ("quenlo://app/" + page).c_str());
    auto& stored = shell.windows[label] = entry;
    g_signal_connect_data(entry.window, "destroy", G_CALLBACK(forget_window), new WindowKey(&shell, label),
                          [](gpointer data, GClosure*) { delete static_cast<WindowKey*>(data); }, GConnectFlags(0));
    return stored;
}

} // namespace

void on_main(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void emit_to(AppShell& shell, const std::string& label, const std::string& event, const nlohmann::json& payload) {
    auto it = shell.windows.find(label);
    if (it == shell.windows.end()) return;
    run_script(it->second.view, fmt::format("window.wyvelBridge && window.wyvelBridge.__emit({}, {})", nlohmann::json(event).dump(),
                                            payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    test_bridge_event(shell.test, label, event, payload);
}

void emit_event(AppShell& shell, const std::string& event, const nlohmann::json& payload, Audience audience) {
    std::vector<std::string> labels;
    for (const auto& [label, window] : shell.windows)
        if (audience == Audience::all || label == "main" || label.starts_with("panel-")) labels.push_back(label);
    for (const auto& label : labels) emit_to(shell, label, event, payload);
}

AppWindow& open_main_window(AppShell& shell) {
    AppWindow& main = make_window(shell, "main", "index.html");
    gtk_window_set_default_size(main.window, 1180, 760);
    GdkGeometry hints{};
    hints.min_width = 560;
    hints.min_height = 480;
    gtk_window_set_geometry_hints(main.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (auto saved = shell.panels->current().main) {
        const Rect rect = keep_on_screen(*saved, monitor_bounds());
        gtk_window_resize(main.window, std::max(560, int(rect.width)), std::max(480, int(rect.height)));
        gtk_window_move(main.window, int(rect.x), int(rect.y));
    }
    g_signal_connect(main.window, "delete-event", G_CALLBACK(on_main_delete), &shell);
    g_signal_connect_data(main.window, "configure-event", G_CALLBACK(on_main_configure), new MainContext{&shell, {}},
                          [](gpointer data, GClosure*) { delete static_cast<MainContext*>(data); }, GConnectFlags(0));
    gtk_widget_show_all(GTK_WIDGET(main.window));
    return main;
}

void show_main_window(AppShell& shell) {
    auto it = shell.windows.find("main");
    if (it == shell.windows.end()) {
        open_main_window(shell);
        return;
    }
    gtk_widget_show_all(GTK_WIDGET(it->second.window));
    gtk_window_present(it->second.window);
}

void sync_panel_windows(AppShell& shell, const PanelsLayout& layout) {
    std::vector<std::string> gone;
    for (const auto& [label, window] : shell.windows) {
        if (!label.starts_with("panel-")) continue;
        const std::string id = label.substr(6);
        if (std::none_of(layout.floating.begin(), layout.floating.end(), [&](const Floating& f) { return f.id == id; }))
            gone.push_back(label);
    }
    for (const auto& label : gone) gtk_widget_destroy(GTK_WIDGET(shell.windows[label].window));
    for (const auto& panel : layout.floating) {
        const std::string label = "panel-" + panel.id;
        auto it = shell.windows.find(label);
        if (it != shell.windows.end()) {
            gtk_window_set_keep_above(it->second.window, panel.on_top);
            continue;
        }
        std::string path = panel.path;
        if (!path.starts_with("#")) path = "#" + path;
        auto main = shell.windows.find("main");
        const Rect rect = keep_on_screen(panel_rect(panel, main == shell.windows.end() ? std::nullopt : window_rect(main->second.window)),
                                         monitor_bounds());
        AppWindow& window = make_window(shell, label, "index.html" + path);
        gtk_window_set_default_size(window.window, int(rect.width), int(rect.height));
        gtk_window_move(window.window, int(rect.x), int(rect.y));
        gtk_window_set_keep_above(window.window, panel.on_top);
        auto* data = new PanelClose{&shell, panel.id};
        g_signal_connect(window.window, "delete-event", G_CALLBACK(on_panel_delete), data);
        g_signal_connect_data(window.window, "configure-event", G_CALLBACK(on_panel_configure), data,
                              [](gpointer d, GClosure*) { delete static_cast<PanelClose*>(d); }, GConnectFlags(0));
        gtk_widget_show_all(GTK_WIDGET(window.window));
    }
}

void close_all_windows(AppShell& shell) {
    std::vector<GtkWindow*> windows;
    for (const auto& [label, window] : shell.windows) windows.push_back(window.window);
    for (auto* w : windows) gtk_widget_destroy(GTK_WIDGET(w));
}

} // namespace wyvel::app

namespace wyvel::app {
namespace {

GdkRectangle monitor_area(bool whole, bool pointer_monitor) {
    GdkRectangle area{0, 0, 0, 0};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return area;
    GdkMonitor* monitor = nullptr;
    if (pointer_monitor) {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        if (pointer) {
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return area;
    if (whole)
        gdk_monitor_get_geometry(monitor, &area);
    else
        gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// Clicks pass through the whole window (an empty input shape) or reach it again.
void set_click_through(GtkWindow* window, bool through) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return;
    if (through) {
        cairo_region_t* none = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, none, 0, 0);
        cairo_region_destroy(none);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

gboolean hide_on_focus_out(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    return FALSE;
}

} // namespace

AppWindow& open_overlay_window(AppShell& shell, const std::string& label, const std::string& route, const std::string& title,
                               int width, int height, bool focus) {
    AppWindow& window = make_window(shell, label, "index.html#/" + route);
    gtk_window_set_title(window.window, title.c_str());
    gtk_window_set_decorated(window.window, FALSE);
    gtk_window_set_resizable(window.window, FALSE);
    gtk_window_set_skip_taskbar_hint(window.window, TRUE);
    gtk_window_set_skip_pager_hint(window.window, TRUE);
    gtk_window_set_keep_above(window.window, TRUE);
    gtk_window_stick(window.window);
    gtk_window_set_focus_on_map(window.window, focus);
    gtk_window_set_default_size(window.window, width, height);
    // See-through where a compositor runs; without one the page's own background shows.
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window.window));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window.window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window.window), TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window.view, &clear);
    return window;
}

void centre_on_monitor(GtkWindow* window, int width, int height) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = display && gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // The frame the window manager adds counts too: its outer box is what is centred.
    int frame_w = 0, frame_h = 0;
    if (gdk) {
        GdkRectangle outer{};
        gdk_window_get_frame_extents(gdk, &outer);
        frame_w = std::max(0, outer.width - gdk_window_get_width(gdk));
        frame_h = std::max(0, outer.height - gdk_window_get_height(gdk));
    }
    gtk_window_move(window, area.x + std::max(0, (area.width - width - frame_w) / 2),
                    area.y + std::max(0, (area.height - height - frame_h) / 2));
}

void show_main_with_route(AppShell& shell, const std::optional<std::string>& route) {
    auto it = shell.windows.find("main");
    if (it != shell.windows.end()) {
        gtk_window_deiconify(it->second.window);
        if (route) {
            std::string clean = *route;
            std::erase(clean, '\'');
            run_script(it->second.view, "window.location.hash = '/" + clean + "'");
        }
        show_main_window(shell);
    } else {
        show_main_window(shell);
    }
    hide_tray_window(shell);
}

void hide_tray_window(AppShell& shell) {
    if (auto it = shell.windows.find("tray"); it != shell.windows.end()) gtk_widget_hide(GTK_WIDGET(it->second.window));
}

void toggle_tray_popover(AppShell& shell) {
    auto it = shell.windows.find("tray");
    if (it == shell.windows.end()) {
        AppWindow& made = open_overlay_window(shell, "tray", "tray", "Quenlo", 380, 700, true);
        g_signal_connect(made.window, "focus-out-event", G_CALLBACK(hide_on_focus_out), nullptr);
        it = shell.windows.find("tray");
    } else if (gtk_widget_get_visible(GTK_WIDGET(it->second.window))) {
        gtk_widget_hide(GTK_WIDGET(it->second.window));
        return;
    }
    // No icon position to open beside: the top-right corner of the pointer's work area.
    const GdkRectangle area = monitor_area(false, true);
    int w = 0, h = 0;
    gtk_window_get_size(it->second.window, &w, &h);
    gtk_window_move(it->second.window, area.x + area.width - w - 8, area.y + 8);
    gtk_widget_show_all(GTK_WIDGET(it->second.window));
    gtk_window_present(it->second.window);
}

void sync_voice_hud(AppShell& shell, bool wanted) {
    auto it = shell.windows.find("voice-hud");
    if (it != shell.windows.end() && !wanted) {
        gtk_widget_destroy(GTK_WIDGET(it->second.window));
        return;
    }
    if (it != shell.windows.end() || !wanted) return;
    AppWindow& hud = open_overlay_window(shell, "voice-hud", "voice-hud", "Dictation", 460, 120, false);
    gtk_window_set_accept_focus(hud.window, FALSE);
    // Centred across the whole monitor, its bottom 72 px above the monitor's bottom edge.
    const GdkRectangle area = monitor_area(true, false);
    gtk_window_move(hud.window, area.x + (area.width - 460) / 2, area.y + area.height - 120 - 72);
    gtk_widget_realize(GTK_WIDGET(hud.window));
}

void show_voice_hud(AppShell& shell, bool show) {
    auto it = shell.windows.find("voice-hud");
    if (it == shell.windows.end()) return;
    gtk_widget_show_all(GTK_WIDGET(it->second.window));
    set_click_through(it->second.window, !show);
}

void sync_meeting_window(AppShell& shell, bool on) {
    auto it = shell.windows.find("meeting-notes");
    if (it != shell.windows.end() && !on) {
        gtk_widget_destroy(GTK_WIDGET(it->second.window));
        return;
    }
    if (it != shell.windows.end() || !on) return;
    AppWindow& made = open_overlay_window(shell, "meeting-notes", "meeting-notes", "Meeting notes", 360, 160, false);
    gtk_widget_realize(GTK_WIDGET(made.window));
}

void place_meeting_window(AppShell& shell, bool show, double width, double height) {
    auto it = shell.windows.find("meeting-notes");
    if (it == shell.windows.end()) return;
    if (show && width > 0 && height > 0) {
        gtk_widget_set_size_request(GTK_WIDGET(it->second.window), int(width), int(height));
        gtk_window_resize(it->second.window, int(width), int(height));
        const GdkRectangle area = monitor_area(false, false);
        if (area.width > 0) gtk_window_move(it->second.window, int(area.x + area.width - width - 12), int(area.y + area.height - height - 12));
    }
    gtk_widget_show_all(GTK_WIDGET(it->second.window));
    set_click_through(it->second.window, !show);
}

namespace {

// The work area the bar belongs on: the monitor it is on (unless `skip_own`), else the main
// window's while it shows, else the one under the pointer, else the primary one.
std::optional<Rect> bar_monitor(AppShell& shell, GtkWindow* bar, bool skip_own) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    const auto on = [display](GtkWindow* window) -> GdkMonitor* {
        GdkWindow* gdk = window && gtk_widget_get_mapped(GTK_WIDGET(window)) ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
        return gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    };
    if (!skip_own) monitor = on(bar);
    if (!monitor)
        if (auto main = shell.windows.find("main"); main != shell.windows.end() && gtk_widget_get_visible(GTK_WIDGET(main->second.window)))
            monitor = on(main->second.window);
    if (!monitor) {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle work{0, 0, 0, 0};
    gdk_monitor_get_workarea(monitor, &work);
    if (work.width <= 0 || work.height <= 0) return std::nullopt;
    return Rect{double(work.x), double(work.y), double(work.width), double(work.height)};
}

std::optional<Rect> bar_geometry(AppShell& shell, GtkWindow* bar, bool skip_own) {
    auto area = bar_monitor(shell, bar, skip_own);
    if (!area) return std::nullopt;
    const bool vertical = shell.bar.place.layout == BarLayout::vertical;
    const bool room = shell.bar.menu_open || (vertical && !shell.bar.compact);
    const BarSize size = shell.bar.fit.value_or(default_bar_size(shell.bar.place.layout, shell.bar.compact));
    const double w = std::max(std::min(size.width, area->width), 1.0), h = std::max(std::min(size.height, area->height), 1.0);
    return place_bar_rect(*area, shell.bar.place.place, vertical, room, w, h);
}

// One glide frame; the target is read again each frame, so a size change moves it along.
gboolean step_bar_glide(gpointer data) {
    auto& shell = *static_cast<AppShell*>(data);
    auto bar = shell.windows.find("pair-bar");
    const auto glide = shell.bar.glide;
    const auto target = bar == shell.windows.end() || !glide ? std::nullopt : bar_geometry(shell, bar->second.window, false);
    if (!target) {
        shell.bar.glide.reset();
        shell.bar.gliding = false;
        return G_SOURCE_REMOVE;
    }
    const double elapsed = double(g_get_monotonic_time() - glide->started_us) / 1e6;
    const GlideFrame frame = glide_frame(glide->x, glide->y, target->x, target->y, elapsed);
    gtk_window_move(bar->second.window, frame.x, frame.y);
    if (!frame.done) return G_SOURCE_CONTINUE;
    shell.bar.glide.reset();
    shell.bar.gliding = false;
    return G_SOURCE_REMOVE;
}

} // namespace

void glide_pair_bar(AppShell& shell) {
    auto bar = shell.windows.find("pair-bar");
    if (bar == shell.windows.end()) return;
    int x = 0, y = 0;
    gtk_window_get_position(bar->second.window, &x, &y);
    shell.bar.glide = CallBar::Glide{double(x), double(y), g_get_monotonic_time()};
    if (shell.bar.gliding) return;  // the running frames follow the new glide
    shell.bar.gliding = true;
    g_timeout_add(glide_frame_ms, step_bar_glide, &shell);
}

void apply_bar_geometry(AppShell& shell) {
    auto it = shell.windows.find("pair-bar");
    if (it == shell.windows.end()) return;
    const auto rect = bar_geometry(shell, it->second.window, false);
    if (!rect) return;
    gtk_widget_set_size_request(GTK_WIDGET(it->second.window), int(rect->width), int(rect->height));
    gtk_window_resize(it->second.window, int(rect->width), int(rect->height));
    // A drag moves the window itself, and a glide walks it there.
    if (!shell.bar.grab && !shell.bar.glide) gtk_window_move(it->second.window, int(rect->x), int(rect->y));
}

void save_bar_place(AppShell& shell, const BarPlace& place) {
    shell.bar.place = place;
    std::optional<std::filesystem::path> file = shell.bar.file;
    if (!file)
        if (auto config = app_config_dir()) file = *config / "pair-bar.json";
    if (file) {
        auto save = [path = *file, text = write_bar_place_text(place)] {
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
            if (auto written = platform::write_atomically(path, text, 0600); !written)
                log::warn("quenlo_app", "couldn't save the call bar's place: " + written.error().message());
        };
        asio::post(blocking_pool(), std::move(save));
    }
    emit_to(shell, "pair-bar", "pair-bar-place", bar_place_value(place));
}

namespace {

std::optional<std::pair<int, int>> pointer_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return std::pair{x, y};
}

// The place nearest the pointer on the work area under it.
std::optional<Place> pointer_place(AppShell& shell) {
    auto at = pointer_position();
    const GdkRectangle area = monitor_area(false, true);
    if (!at || area.width <= 0) return std::nullopt;
    return nearest_bar_place(area.width, area.height, at->first - area.x, at->second - area.y,
                             shell.bar.place.layout == BarLayout::vertical);
}

gint64 bar_drag_limit_us() {
#ifdef WYVEL_TEST_OVERRIDES
    if (const char* ms = std::getenv("QUENLO_DRAG_LIMIT_MS"); ms && *ms) return gint64(std::atoll(ms)) * 1000;
#endif
    return 120 * G_USEC_PER_SEC;
}

gboolean follow_bar_drag(gpointer data) {
    auto& shell = *static_cast<AppShell*>(data);
    auto bar = shell.windows.find("pair-bar");
    if (!shell.bar.grab) return G_SOURCE_REMOVE;
    // A page that never says the drag ended (it crashed, the button came up elsewhere) doesn't
    // leave the bar glued to the pointer: after two minutes it drops where the pointer is.
    if (bar == shell.windows.end() || g_get_monotonic_time() - shell.bar.drag_started_us > bar_drag_limit_us()) {
        end_bar_drag(shell);
        return G_SOURCE_REMOVE;
    }
    if (auto at = pointer_position())
        gtk_window_move(bar->second.window, int(at->first - shell.bar.grab->first), int(at->second - shell.bar.grab->second));
    auto nearest = pointer_place(shell);
    const GdkRectangle area = monitor_area(false, true);
    const std::pair origin{area.x, area.y};
    const bool moved = shell.bar.drag_origin != origin;
    // On another monitor the targets are that monitor's: the overlay follows the pointer there.
    if (nearest && moved)
        if (auto snap = shell.windows.find("pair-snap"); snap != shell.windows.end()) {
            gtk_widget_set_size_request(GTK_WIDGET(snap->second.window), area.width, area.height);
            gtk_window_resize(snap->second.window, area.width, area.height);
            gtk_window_move(snap->second.window, area.x, area.y);
        }
    if (nearest && (moved || nearest != shell.bar.nearest)) {
        shell.bar.nearest = nearest;
        shell.bar.drag_origin = origin;
        const bool vertical = shell.bar.place.layout == BarLayout::vertical;
        shell.bar.targets = snap_targets_value(snap_targets(area.width, area.height, vertical), *nearest, vertical, shell.bar.compact);
        emit_to(shell, "pair-snap", "pair-bar-targets", shell.bar.targets);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

void start_bar_drag(AppShell& shell, double x, double y, bool glide) {
    if (shell.bar.grab || shell.windows.find("pair-bar") == shell.windows.end()) return;
    shell.bar.grab = std::pair{x, y};
    shell.bar.drag_started_us = g_get_monotonic_time();
    shell.bar.drag_glides = glide;
    shell.bar.glide.reset();  // the pointer has the bar now
    shell.bar.nearest.reset();
    shell.bar.drag_origin.reset();
    shell.bar.menu_open = false;
    apply_bar_geometry(shell);
    apply_bar_clicks(shell);
    if (shell.windows.find("pair-snap") == shell.windows.end()) {
        const GdkRectangle area = monitor_area(false, true);
        AppWindow& snap = open_overlay_window(shell, "pair-snap", "pair-bar?targets", "Rova", area.width, area.height, false);
        gtk_window_set_accept_focus(snap.window, FALSE);
        gtk_window_move(snap.window, area.x, area.y);
        gtk_widget_show_all(GTK_WIDGET(snap.window));
        set_click_through(snap.window, true);
        // The bar stays above its targets.
        if (auto bar = shell.windows.find("pair-bar"); bar != shell.windows.end()) gtk_window_present(bar->second.window);
    }
    g_timeout_add(16, follow_bar_drag, &shell);
}

void end_bar_drag(AppShell& shell) {
    if (!shell.bar.grab) return;
    shell.bar.grab.reset();
    shell.bar.targets = nullptr;
    if (auto snap = shell.windows.find("pair-snap"); snap != shell.windows.end()) gtk_widget_destroy(GTK_WIDGET(snap->second.window));
    auto place = pointer_place(shell);
    if (!place) place = shell.bar.nearest;
    if (!place) return;
    save_bar_place(shell, BarPlace{*place, drop_layout(*place, shell.bar.place.layout)});
    if (shell.bar.drag_glides) glide_pair_bar(shell);
    apply_bar_geometry(shell);
}

void apply_bar_clicks(AppShell& shell) {
    auto it = shell.windows.find("pair-bar");
    if (it == shell.windows.end()) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(it->second.window));
    if (!gdk) return;
    if (!shell.bar.hits || shell.bar.menu_open || shell.bar.held || shell.bar.grab) {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
        return;
    }
    cairo_region_t* region = cairo_region_create();
    for (const auto& r : *shell.bar.hits) {
        const cairo_rectangle_int_t grown{int(r.x) - 8, int(r.y) - 8, int(r.width + 0.999) + 16, int(r.height + 0.999) + 16};
        cairo_region_union_rectangle(region, &grown);
    }
    gdk_window_input_shape_combine_region(gdk, region, 0, 0);
    cairo_region_destroy(region);
}

void sync_pair_bar(AppShell& shell, bool on) {
    auto bar = shell.windows.find("pair-bar");
    if (bar != shell.windows.end() && !on) {
        if (auto snap = shell.windows.find("pair-snap"); snap != shell.windows.end())
            gtk_widget_destroy(GTK_WIDGET(snap->second.window));
        if (auto again = shell.windows.find("pair-bar"); again != shell.windows.end())
            gtk_widget_destroy(GTK_WIDGET(again->second.window));
        return;
    }
    if (bar != shell.windows.end() || !on) return;
    // Every bar opens from its saved place with nothing else remembered.
    const auto config = app_config_dir();
    shell.bar = CallBar{};
    if (config) {
        shell.bar.file = *config / "pair-bar.json";
        std::ifstream in(*shell.bar.file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (in) shell.bar.place = read_bar_place_text(text.str());
    }
    const BarSize size = default_bar_size(shell.bar.place.layout, false);
    AppWindow& made = open_overlay_window(shell, "pair-bar", "pair-bar", "Rova", int(size.width), int(size.height), false);
    // A new window sits wherever the system put it, so its own monitor says nothing yet.
    if (auto rect = bar_geometry(shell, made.window, true)) gtk_window_move(made.window, int(rect->x), int(rect->y));
    gtk_widget_show_all(GTK_WIDGET(made.window));
    apply_bar_geometry(shell);
}

} // namespace wyvel::app
