// The tray icon: the status picture and tooltip, the unread count as its label, and its menu.
// The StatusNotifierItem protocol has no left click and no icon position, so the popover opens
// from the menu at the top-right corner of the work area instead of beside the icon.

#include "app/shell/shell.hpp"
#include "app/windows/tray_status.hpp"
#include "app/windows/panels_state.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <cmath>
#include <filesystem>

namespace wyvel::app {

struct TrayIcon {
    AppIndicator* indicator = nullptr;
    TrayStatus status = TrayStatus::serving;
    std::optional<std::string> label;
};

namespace {

struct Colour {
    double r, g, b;
};

Colour status_colour(TrayStatus status) {
    switch (status) {
    case TrayStatus::serving: return {0.15, 0.65, 0.35};
    case TrayStatus::notes: return {0.85, 0.55, 0.10};
    case TrayStatus::pairing: return {0.25, 0.45, 0.90};
    case TrayStatus::pairing_sharing: return {0.55, 0.35, 0.90};
    case TrayStatus::sharing: return {0.10, 0.65, 0.80};
    case TrayStatus::stopped: return {0.55, 0.55, 0.55};
    }
    return {0.15, 0.65, 0.35};
}

// The six 64 x 64 pictures are drawn here and written where the indicator can name them.
std::optional<std::filesystem::path> write_tray_icons() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder = runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
    folder /= std::string(app_id) + "-icons-" + std::to_string(::getuid());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::nullopt;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    for (auto status : {TrayStatus::serving, TrayStatus::notes, TrayStatus::pairing, TrayStatus::pairing_sharing,
                        TrayStatus::sharing, TrayStatus::stopped}) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
        cairo_t* cr = cairo_create(surface);
        const Colour c = status_colour(status);
        cairo_set_source_rgba(cr, c.r, c.g, c.b, 1.0);
        cairo_arc(cr, 32, 32, 28, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
        cairo_arc(cr, 32, 32, 12, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_destroy(cr);
        const auto file = folder / (std::string(tray_icon_name(status)) + ".png");
        cairo_surface_write_to_png(surface, file.c_str());
        cairo_surface_destroy(surface);
    }
    return folder;
}

void on_show_panel(GtkMenuItem*, gpointer data) { toggle_tray_popover(*static_cast<AppShell*>(data)); }
void on_open_main(GtkMenuItem*, gpointer data) { show_main_with_route(*static_cast<AppShell*>(data), std::nullopt); }
void on_quit(GtkMenuItem*, gpointer data) {
    dispatch_app_command(*static_cast<AppShell*>(data), "tray", "quit", nlohmann::json::object(), [](bool, nlohmann::json) {});
}

} // namespace

void create_tray(AppShell& shell) {
    auto folder = write_tray_icons();
    auto* tray = new TrayIcon;
    tray->indicator = app_indicator_new(std::string(app_id).c_str(), std::string(tray_icon_name(TrayStatus::serving)).c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (folder) app_indicator_set_icon_theme_path(tray->indicator, folder->c_str());
    app_indicator_set_icon_full(tray->indicator, std::string(tray_icon_name(TrayStatus::serving)).c_str(),
                                std::string(tray_tooltip(TrayStatus::serving)).c_str());
    app_indicator_set_title(tray->indicator, std::string(tray_tooltip(TrayStatus::serving)).c_str());
    GtkWidget* menu = gtk_menu_new();
    struct Item {
        const char* text;
        void (*run)(GtkMenuItem*, gpointer);
    };
    for (auto item : {Item{"Show panel", on_show_panel}, Item{"Open Quenlo", on_open_main}, Item{"Quit", on_quit}}) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text);
        g_signal_connect(entry, "activate", G_CALLBACK(item.run), &shell);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    shell.tray = tray;
}

void set_tray_status(AppShell& shell, TrayStatus status) {
    TrayIcon* tray = shell.tray;
    if (!tray || tray->status == status) return;
    tray->status = status;
    const std::string tooltip(tray_tooltip(status));
    app_indicator_set_icon_full(tray->indicator, std::string(tray_icon_name(status)).c_str(), tooltip.c_str());
    app_indicator_set_title(tray->indicator, tooltip.c_str());
}

void set_tray_label(AppShell& shell, const std::optional<std::string>& label) {
    TrayIcon* tray = shell.tray;
    if (!tray || tray->label == label) return;
    tray->label = label;
    // The guide keeps the icon's width steady from "1" to "99+".
    app_indicator_set_label(tray->indicator, label ? label->c_str() : "", "99+");
}

nlohmann::json tray_snapshot(AppShell& shell) {
    TrayIcon* tray = shell.tray;
    if (!tray) return nullptr;
    auto text = [](const gchar* s) { return s ? nlohmann::json(s) : nlohmann::json(nullptr); };
    return {{"status", tray_status_key(tray->status)},
            {"tooltip", text(app_indicator_get_title(tray->indicator))},
            {"icon", text(app_indicator_get_icon(tray->indicator))},
            {"label", text(app_indicator_get_label(tray->indicator))}};
}

} // namespace wyvel::app
