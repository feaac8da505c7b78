// quenlo_app: the desktop app. One instance per user session (a second launch hands its
// arguments to the first); the interface runs in web views of the app scheme and reaches the
// daemon through the app's commands.

#include "app/api_forward.hpp"
#include "app/commands.hpp"
#include "app/daemon_keeper.hpp"
#include "app/db_terminal.hpp"
#include "app/opening.hpp"
#include "app/quit.hpp"
#include "app/setup_run.hpp"
#include "app/shell/shell.hpp"
#include "core/base/log.hpp"
#include "core/client/endpoint.hpp"
#include "core/config/config_file.hpp"
#include "core/platform/files.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace wyvel::app {
namespace {

using Outcome = std::expected<void, std::string>;

// A command body that runs as a task on the runtime; its outcome goes back on the main thread.
asio::awaitable<void> run_task(std::function<asio::awaitable<ApiResult>()> body, Reply reply) {
    ApiResult result = std::unexpected(nlohmann::json("background task failed"));
    try {
        result = co_await body();
    } catch (const std::exception& e) {
        result = std::unexpected(nlohmann::json(std::string("background task failed: ") + e.what()));
    }
    on_main([reply, result] { result ? reply(true, *result) : reply(false, result.error()); });
}

ApiResult from_outcome(const Outcome& outcome) {
    if (outcome) return nlohmann::json(nullptr);
    return std::unexpected(nlohmann::json(outcome.error()));
}

void start_task(AppShell& shell, std::function<asio::awaitable<ApiResult>()> body, Reply reply) {
    asio::co_spawn(shell.runtime->executor(), run_task(std::move(body), std::move(reply)), asio::detached);
}

void quit_app(AppShell& shell) {
    shell.panels->quitting.store(true);
    shell.panels->save();
    close_all_windows(shell);
    g_application_quit(G_APPLICATION(shell.gtk));
}

asio::awaitable<ApiResult> quit_task(AppShell* shell) {
    const bool keep = keep_running_on_quit();
    shell->panels->quitting.store(true);
    auto save = [shell] { shell->panels->save(); };
    (void)co_await run_blocking(std::move(save));
    if (!keep) {
        if (auto endpoint = client::daemon_endpoint()) co_await stop_all_before_quit(*endpoint);
    }
    on_main([shell] { quit_app(*shell); });
    co_return nlohmann::json(nullptr);
}

asio::awaitable<ApiResult> api_task(std::string method, std::string path, std::optional<nlohmann::json> body) {
    auto endpoint = client::daemon_endpoint();
    if (!endpoint) co_return std::unexpected(nlohmann::json(endpoint.error().text()));
    co_return co_await forward_api_request(*endpoint, method, path, body);
}

asio::awaitable<ApiResult> database_terminal_task(std::string service, std::optional<std::string> database) {
    std::expected<std::filesystem::path, std::string> endpoint = std::unexpected(std::string());
    if (auto found = client::daemon_endpoint())
        endpoint = *found;
    else
        endpoint = std::unexpected(found.error().text());
    auto opened = co_await open_database_terminal(std::move(endpoint), std::move(service), std::move(database),
                                                  terminal_program(saved_terminal()));
    co_return from_outcome(opened);
}

asio::awaitable<ApiResult> setup_task(bool remove) {
    Outcome outcome;
    if (remove)
        outcome = co_await run_elevated_uninstall();
    else
        outcome = co_await run_elevated_setup();
    co_return from_outcome(outcome);
}

// Platform operations a page may ask for, allowed only to the app's window labels.
bool platform_command(std::string_view command) { return command.starts_with("platform_"); }

} // namespace

void dispatch_app_command(AppShell& shell, const std::string& label, const std::string& command, nlohmann::json args,
                          Reply reply) {
    auto refuse = [&](const std::string& message) { reply(false, nlohmann::json(message)); };
    if (platform_command(command) && !window_allowed(label)) return refuse("The window " + label + " may not call " + command);

    if (command == "api") {
        auto method = text_arg(args, command, "method");
        if (!method) return refuse(method.error());
        auto path = text_arg(args, command, "path");
        if (!path) return refuse(path.error());
        std::optional<nlohmann::json> body;
        if (args.contains("body") && !args["body"].is_null()) body = args["body"];
        std::function<asio::awaitable<ApiResult>()> work = [method = *method, path = *path, body] {
            return api_task(method, path, body);
        };
        return start_task(shell, std::move(work), reply);
    }
    if (command == "layout_get") return reply(true, layout_value(shell.panels->current()));
    if (command == "layout_set") {
        auto incoming = args.contains("layout") ? layout_from_value(args["layout"]) : std::nullopt;
        if (!incoming) return refuse("invalid args `layout` for command `layout_set`: expected a panels layout");
        PanelsLayout stored = shell.panels->replace(*incoming);
        sync_panel_windows(shell, stored);
        emit_event(shell, "layout-changed", layout_value(stored), Audience::all);
        shell.panels->schedule_save(shell.runtime->executor());
        return reply(true, nullptr);
    }
    if (command == "open_folder" || command == "open_file") {
        auto path = text_arg(args, command, "path");
        if (!path) return refuse(path.error());
        auto target = text_arg(args, command, "target");
        if (!target) return refuse(target.error());
        auto app = optional_text_arg(args, command, "app");
        if (!app) return refuse(app.error());
        auto opened = command == "open_folder" ? open_folder(*path, *target) : open_file(*path, *target);
        return opened ? reply(true, nullptr) : refuse(opened.error());
    }
    if (command == "pick_folder") {
        auto title = optional_text_arg(args, command, "title");
        if (!title) return refuse(title.error());
        return pick_folder(shell, label, title->value_or("Choose a folder"), reply);
    }
    if (command == "installed_apps") {
        auto kind = text_arg(args, command, "kind");
        if (!kind) return refuse(kind.error());
        nlohmann::json answer = nlohmann::json::array();
        if (*kind == "terminal") answer.push_back({{"id", "x-terminal-emulator"}, {"name", "Terminal"}});
        return reply(true, answer);
    }
    if (command == "db_apps") return reply(true, nlohmann::json::array());
    if (command == "open_in_app") {
        auto url = text_arg(args, command, "url");
        if (!url) return refuse(url.error());
        auto app = text_arg(args, command, "app");
        if (!app) return refuse(app.error());
        auto opened = open_in_app(*url, *app);
        return opened ? reply(true, nullptr) : refuse(opened.error());
    }
    if (command == "open_database_terminal") {
        auto service = text_arg(args, command, "service");
        if (!service) return refuse(service.error());
        auto database = optional_text_arg(args, command, "database");
        if (!database) return refuse(database.error());
        std::function<asio::awaitable<ApiResult>()> work = [service = *service, database = *database] {
            return database_terminal_task(service, database);
        };
        return start_task(shell, std::move(work), reply);
    }
    if (command == "panel_focus") {
        auto id = text_arg(args, command, "id");
        if (!id) return refuse(id.error());
        if (auto it = shell.windows.find("panel-" + *id); it != shell.windows.end()) {
            gtk_window_deiconify(it->second.window);
            gtk_widget_show_all(GTK_WIDGET(it->second.window));
            gtk_window_present(it->second.window);
        }
        return reply(true, nullptr);
    }
    if (command == "main_reset") {
        if (auto it = shell.windows.find("main"); it != shell.windows.end()) {
            gtk_window_unmaximize(it->second.window);
            gtk_window_resize(it->second.window, 1180, 760);
            gtk_window_set_position(it->second.window, GTK_WIN_POS_CENTER);
        }
        shell.panels->set_main(std::nullopt);
        shell.panels->schedule_save(shell.runtime->executor());
        return reply(true, nullptr);
    }
    if (command == "open_main") {
        auto route = optional_text_arg(args, command, "route");
        if (!route) return refuse(route.error());
        show_main_window(shell);
        if (*route) emit_to(shell, "main", "navigate", **route);
        return reply(true, nullptr);
    }
    if (command == "set_appearance") {
        auto appearance = text_arg(args, command, "appearance");
        if (!appearance || (*appearance != "system" && *appearance != "light" && *appearance != "dark"))
            return refuse("invalid args `appearance` for command `set_appearance`: expected one of `system`, `light`, `dark`");
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *appearance == "dark", nullptr);
        return reply(true, nullptr);
    }
    if (command == "pair_take_invite") {
        std::lock_guard lock(shell.invite_lock);
        auto invite = std::move(shell.pending_invite);
        shell.pending_invite.reset();
        return reply(true, invite ? nlohmann::json(*invite) : nlohmann::json(nullptr));
    }
    if (command == "quit") {
        AppShell* s = &shell;
        std::function<asio::awaitable<ApiResult>()> work = [s] { return quit_task(s); };
        return start_task(shell, std::move(work), reply);
    }
    if (command == "restart_app") {
        shell.restart = true;
        reply(true, nullptr);
        return quit_app(shell);
    }
    if (command == "run_setup" || command == "run_uninstall") {
        const bool remove = command == "run_uninstall";
        std::function<asio::awaitable<ApiResult>()> work = [remove] { return setup_task(remove); };
        return start_task(shell, std::move(work), reply);
    }
    if (command == "platform_open_url") {
        auto url = text_arg(args, command, "url");
        if (!url) return refuse(url.error());
        if (!external_url_allowed(*url)) return refuse("Quenlo opens only web, mail and phone links.");
        auto opened = open_url(*url);
        return opened ? reply(true, nullptr) : refuse(opened.error());
    }
    if (command == "platform_set_size") {
        auto width = number_arg(args, command, "width");
        if (!width) return refuse(width.error());
        auto height = number_arg(args, command, "height");
        if (!height) return refuse(height.error());
        auto it = shell.windows.find(label);
        if (it != shell.windows.end()) gtk_window_resize(it->second.window, int(*width), int(*height));
        return reply(true, nullptr);
    }
    if (command == "platform_start_dragging") {
        auto it = shell.windows.find(label);
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (it != shell.windows.end() && pointer) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(it->second.window, 1, x, y, GDK_CURRENT_TIME);
        }
        return reply(true, nullptr);
    }
    refuse("Unknown command " + command);
}

namespace {

AppShell* the_shell = nullptr;

void take_links(AppShell& shell, GApplicationCommandLine* line) {
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(line, &argc);
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("wyvel://")) {
            std::lock_guard lock(shell.invite_lock);
            shell.pending_invite = std::string(arg);
        }
    }
    g_strfreev(argv);
}

// Links of the wyvel scheme open in the app: a desktop entry for this user names it as the
// scheme's handler. A failure is ignored; links still arrive through a second launch.
void register_link_scheme() {
    const char* home = std::getenv("HOME");
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!home || !*home || ec) return;
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path apps =
        (data && *data ? std::filesystem::path(data) : std::filesystem::path(home) / ".local" / "share") / "applications";
    std::filesystem::create_directories(apps, ec);
    const std::string entry = fmt::format("[Desktop Entry]\nType=Application\nName=Quenlo\nExec=\"{}\" %u\n"
                                          "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/wyvel;\n",
                                          self.string());
    if (!platform::write_atomically(apps / "quenlo-links.desktop", entry, 0644)) return;
    if (find_program_on_path("xdg-mime"))
        (void)run_launch(Launch{{"xdg-mime", "default", "quenlo-links.desktop", "x-scheme-handler/wyvel"}, std::nullopt, false});
}

// The saved appearance: "dark" and "light" force the frames' theme, "system" (and unreadable
// settings) follow the system.
void apply_saved_appearance() {
    auto data = client::data_dir();
    if (!data) return;
    auto loaded = config::load_config(*data);
    if (!loaded || loaded->config.preferences.appearance == config::Appearance::system) return;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 loaded->config.preferences.appearance == config::Appearance::dark, nullptr);
}

void start_shell(AppShell& shell) {
    apply_saved_appearance();
    register_link_scheme();
    register_app_scheme(shell, webkit_web_context_get_default());
    open_main_window(shell);
    sync_panel_windows(shell, shell.panels->current());
    if (const char* test = std::getenv("QUENLO_TEST_BRIDGE"); test && *test) shell.test = start_test_bridge(shell, test);
    AppShell* s = &shell;
    ShellHooks hooks{
        .emit = [s](const std::string& event, const nlohmann::json& payload,
                    Audience audience) { on_main([s, event, payload, audience] { emit_event(*s, event, payload, audience); }); },
        // The tray and its unread count come with the tray itself; until then nothing shows them.
        .set_tray_status = [](const std::string&) {},
        .set_tray_unread = [](bool, std::uint64_t) {},
        .notify = [](const std::string& title, const std::string& body) {
            on_main([title, body] {
                GNotification* n = g_notification_new(title.c_str());
                g_notification_set_body(n, body.c_str());
                g_application_send_notification(g_application_get_default(), nullptr, n);
                g_object_unref(n);
            });
        },
        .user_looking = [s] { return s->looking.load(); },
    };
    asio::co_spawn(shell.runtime->executor(), bridge_daemon_events(hooks), asio::detached);
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto& shell = *static_cast<AppShell*>(data);
    take_links(shell, line);
    if (shell.windows.empty())
        start_shell(shell);
    else
        show_main_window(shell);
    return 0;
}

} // namespace

} // namespace wyvel::app

int main(int argc, char** argv) {
    using namespace wyvel::app;
    // Window placement and keep-above need X11; under Wayland the app runs on XWayland.
    setenv("GDK_BACKEND", "x11", 0);
    wyvel::log::init("info");
    AppShell shell;
    the_shell = &shell;
    shell.runtime = std::make_unique<wyvel::Runtime>(2);
    auto config = app_config_dir();
    shell.panels = std::make_unique<Panels>(config ? std::optional(*config / "layout.json") : std::nullopt);
    // One instance per session bus; without a bus there is nothing to meet a second launch on.
    const bool bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    shell.gtk = gtk_application_new(std::string(app_id).c_str(),
                                    GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                      (bus ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE)));
    g_signal_connect(shell.gtk, "command-line", G_CALLBACK(on_command_line), &shell);
    int status = g_application_run(G_APPLICATION(shell.gtk), argc, argv);
    g_object_unref(shell.gtk);
    shell.runtime->stop();
    if (shell.restart) {
        execv("/proc/self/exe", argv);
        std::cerr << "Quenlo failed to start: couldn't restart\n";
        return 1;
    }
    return status;
}
