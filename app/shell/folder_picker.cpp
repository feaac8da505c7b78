// The `pick_folder`, `pick_file`, `pick_image` and `pick_save_path` commands: the desktop's own chooser, through the file chooser
// portal where one runs (a sandboxed or non-GTK desktop shows its own), else GTK's chooser.

#include "app/shell/shell.hpp"

#include <gio/gio.h>

#include <cstdlib>

namespace wyvel::app {
namespace {

// GTK decides once, at its first chooser, whether to use the portal; it asks only when told to.
void prefer_portal_when_running() {
    // Set before the bus is asked, so a missing bus or a failed call is not tried again at the
    // next chooser. A GTK_USE_PORTAL the user already set, to whatever value, skips the question.
    static bool asked = false;
    if (asked || std::getenv("GTK_USE_PORTAL")) return;
    asked = true;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    // The call blocks the caller, so it is limited to 1000 ms. On timeout or error it gives null,
    // and the variable stays unset.
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (owned) {
        // g_variant_get writes a whole gboolean, which is int-sized, so a C++ bool would be too
        // small here.
        gboolean running = FALSE;
        g_variant_get(owned, "(b)", &running);
        if (running) ::setenv("GTK_USE_PORTAL", "1", 0);
        g_variant_unref(owned);
    }
    g_object_unref(bus);
}

// One heap record for each open dialog. chooser creates it, and on_response is the place that
// deletes it and drops the dialog's reference.
struct Picking {
    GtkFileChooserNative* dialog;
    Reply reply;
};

// Answers the page once when the dialog closes. A chosen file gives its path as a string;
// cancelling or closing gives null, still with success, so callers tell the two apart by the value
// and not by the flag.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* picking = static_cast<Picking*>(data);
    nlohmann::json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The returned path is a new allocation: it is copied into the answer, then freed.
        if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            answer = std::string(path);
            g_free(path);
        }
    }
    picking->reply(true, answer);
    // The dialog pointer is read from the record, so the dialog is released first and the record
    // deleted last.
    g_object_unref(picking->dialog);
    delete picking;
}

} // namespace

namespace {

// Builds the dialog but doesn't show it, so that each caller can add its folder, name and filters
// first. The caller must then show it, since the response is what frees the record.
GtkFileChooserNative* chooser(AppShell& shell, const std::string& label, const std::string& title, GtkFileChooserAction action,
                              const char* accept, Reply reply) {
    prefer_portal_when_running();
    GtkWindow* parent = nullptr;
    // A label with no open window leaves the dialog without a parent instead of failing the
    // command.
    if (auto it = shell.windows.find(label); it != shell.windows.end()) parent = it->second.window;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, accept, "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // on_response reads a file name, which only local files have, so remote places are kept out.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    auto* picking = new Picking{dialog, std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), picking);
    return dialog;
}

} // namespace

void pick_folder(AppShell& shell, const std::string& label, const std::string& title, Reply reply) {
    GtkFileChooserNative* dialog = chooser(shell, label, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Choose", std::move(reply));
    if (const char* home = g_get_home_dir()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), home);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void pick_image_file(AppShell& shell, const std::string& label, const std::string& title, Reply reply) {
    GtkFileChooserNative* dialog = chooser(shell, label, title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", std::move(reply));
    GtkFileFilter* pictures = gtk_file_filter_new();
    gtk_file_filter_set_name(pictures, "Pictures");
    // The patterns are matched with regard to case, so both spellings are listed: *.png alone
    // would hide PHOTO.PNG.
    for (const char* pattern : {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.PNG", "*.JPG", "*.JPEG", "*.WEBP"})
        gtk_file_filter_add_pattern(pictures, pattern);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), pictures);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void pick_file(AppShell& shell, const std::string& label, const std::string& title, const std::vector<std::string>& extensions,
               Reply reply) {
    GtkFileChooserNative* dialog = chooser(shell, label, title, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", std::move(reply));
    if (const char* home = g_get_home_dir()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), home);
    // With no extensions there is no filter and each file is shown. For {"sql", "gz"} the filter
    // matches both and its visible name becomes "*.sql, *.gz".
    if (!extensions.empty()) {
        GtkFileFilter* only = gtk_file_filter_new();
        std::string name;
        for (const auto& extension : extensions) {
            name += (name.empty() ? "*." : ", *.") + extension;
            gtk_file_filter_add_pattern(only, ("*." + extension).c_str());
        }
        gtk_file_filter_set_name(only, name.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), only);
    }
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void pick_save_path(AppShell& shell, const std::string& label, const SaveAsk& ask, Reply reply) {
    GtkFileChooserNative* dialog = chooser(shell, label, ask.title, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", std::move(reply));
    // GTK itself asks before an existing file is chosen, so a path that reaches the reply was
    // confirmed by the user.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    if (const char* home = g_get_home_dir()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), home);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), ask.name.c_str());
    // The filter only narrows what the dialog lists. An extension "md" gives the pattern "*.md";
    // an empty one adds no filter.
    if (!ask.extension.empty()) {
        GtkFileFilter* only = gtk_file_filter_new();
        gtk_file_filter_set_name(only, ask.kind.c_str());
        gtk_file_filter_add_pattern(only, ("*." + ask.extension).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), only);
    }
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace wyvel::app
