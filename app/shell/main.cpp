// quenlo_app: the desktop app. One instance per user session (a second launch hands its
// arguments to the first); the interface runs in web views of the app scheme and reaches the
// daemon through the app's commands.

#include "app/api_forward.hpp"
#include "app/assistant_links.hpp"
#include "app/autostart.hpp"
#include "app/commands.hpp"
#include "app/keeping/daemon_keeper.hpp"
#include "app/db_terminal.hpp"
#include "app/invite_links.hpp"
#include "app/install/laravel_installer.hpp"
#include "app/opening.hpp"
#include "app/quit.hpp"
#include "app/install/setup_run.hpp"
#include "app/install/folder_update.hpp"
#include "app/install/update_checks.hpp"
#include "app/install/user_path.hpp"
#include "app/shell/shell.hpp"
#include "core/base/log.hpp"
#include "core/client/endpoint.hpp"
#include "core/client/exchange.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config_file.hpp"
#include "core/platform/files.hpp"
#include "core/platform/standard_streams.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace wyvel::app {
namespace {

using Outcome = std::expected<void, std::string>;

// A command body that runs as a task on the runtime; its outcome goes back on the main thread.
asio::awaitable<void> run_task(std::function<asio::awaitable<ApiResult>()> body, Reply reply) {
    // ApiResult has to hold something before the body has run, so it starts as a failure. A
    // std::exception from the body becomes an error with its text, so the page still gets its
    // reply.
    ApiResult result = std::unexpected(nlohmann::json("background task failed"));
    try {
        result = co_await body();
    } catch (const std::exception& e) {
        result = std::unexpected(nlohmann::json(std::string("background task failed: ") + e.what()));
    }
    // The lambda copies the reply and the result because this coroutine may be finished before the
    // main thread runs it.
    on_main([reply, result] { result ? reply(true, *result) : reply(false, result.error()); });
}

// Turns an outcome without a value into a bridge answer: success becomes JSON null, failure its
// message.
ApiResult from_outcome(const Outcome& outcome) {
    if (outcome) return nlohmann::json(nullptr);
    return std::unexpected(nlohmann::json(outcome.error()));
}

void start_task(AppShell& shell, std::function<asio::awaitable<ApiResult>()> body, Reply reply) {
    // Nobody waits for the detached task, so the reply is the one way its result gets back. The
    // body must own what it uses, because the handler that started it has returned by the time it
    // finishes.
    asio::co_spawn(shell.runtime->executor(), run_task(std::move(body), std::move(reply)), asio::detached);
}

// Must run on the main thread, as it closes windows. The quitting flag is set and the layout saved
// before the windows go, so the closing doesn't come ahead of the save. g_application_quit then
// makes g_application_run return in main.
void quit_app(AppShell& shell) {
    shell.panels->quitting.store(true);
    shell.panels->save();
    close_all_windows(shell);
    g_application_quit(G_APPLICATION(shell.gtk));
}

// A call still on is ended once, however often the app is asked to go; a daemon that doesn't
// answer within 1.5 s doesn't hold the exit.
asio::awaitable<void> end_pair_call_once(AppShell* shell) {
    // The exchange lets one caller through: the first finds ending_call false and goes on, a
    // second finds it true and returns at once. With no call on, the left side is false already
    // and ending_call is left untouched for later.
    if (!shell->pair.in_call.load() || shell->pair.ending_call.exchange(true)) co_return;
    if (auto endpoint = client::daemon_endpoint()) {
        client::RequestLimits limits;
        limits.answer_wait = std::chrono::milliseconds(1500);
        (void)co_await client::send_for_text(*endpoint, client::Method::post, "/v1/pair/end", nlohmann::json::object(), limits);
    }
}

// Quits in a fixed order: save the layout, end a call, stop the sites unless they are kept, then
// close the app on the main thread. The daemon steps come first because they need the runtime,
// which main stops after the GTK loop ends.
asio::awaitable<ApiResult> quit_task(AppShell* shell, bool restart) {
    // A second quit while the first still ends the call or stops the sites leaves it to the first.
    if (shell->panels->quitting.exchange(true)) co_return nlohmann::json(nullptr);
    // A restart keeps the sites whatever the setting says; the setting is read only for a plain
    // quit.
    const bool keep = restart || keep_running_on_quit();
    // The save touches the disk, so it goes to the blocking pool. quit_app saves once more, which
    // picks up a layout changed while the call or the sites were ending.
    auto save = [shell] { shell->panels->save(); };
    (void)co_await run_blocking(std::move(save));
    co_await end_pair_call_once(shell);
    if (!keep) {
        if (auto endpoint = client::daemon_endpoint()) co_await stop_all_before_quit(*endpoint);
    }
    // The restart flag is set in the same main-thread step, ahead of quitting, because main reads
    // it as soon as the GTK loop returns.
    on_main([shell, restart] {
        if (restart) shell->restart = true;
        quit_app(*shell);
    });
    co_return nlohmann::json(nullptr);
}

// The arguments are taken by value because the coroutine outlives the handler that started it.
// Without a daemon endpoint the page gets the reason as an error.
asio::awaitable<ApiResult> api_task(std::string method, std::string path, std::optional<nlohmann::json> body) {
    auto endpoint = client::daemon_endpoint();
    if (!endpoint) co_return std::unexpected(nlohmann::json(endpoint.error().text()));
    co_return co_await forward_api_request(*endpoint, method, path, body);
}

asio::awaitable<ApiResult> database_terminal_task(std::string service, std::optional<std::string> database) {
    // A missing endpoint is not returned here but handed on as an error, so open_database_terminal
    // decides what to do with it. The empty error is a placeholder that one of the two branches
    // below replaces.
    std::expected<std::filesystem::path, std::string> endpoint = std::unexpected(std::string());
    if (auto found = client::daemon_endpoint())
        endpoint = *found;
    else
        endpoint = std::unexpected(found.error().text());
    auto opened = co_await open_database_terminal(std::move(endpoint), std::move(service), std::move(database),
                                                  terminal_program(saved_terminal()));
    co_return from_outcome(opened);
}

// Set-up answers what it changed that the user should hear of, or null.
asio::awaitable<ApiResult> setup_task(bool remove, SetupSteps steps) {
    // Only removal uses the steps; set-up ignores them. An empty list of news from set-up becomes
    // null, so the page can test for it simply.
    if (remove) co_return from_outcome(co_await run_elevated_uninstall(steps));
    auto done = co_await run_elevated_setup();
    if (!done) co_return std::unexpected(nlohmann::json(done.error()));
    co_return done->empty() ? nlohmann::json(nullptr) : nlohmann::json(*done);
}

void show_notification(const std::string& title, const std::string& body) {
    // Called from runtime tasks too, so the GTK work hops to the main thread with copies of both
    // texts. The null id gives each notification its own place, so a later one doesn't replace it.
    on_main([title, body] {
        GNotification* n = g_notification_new(title.c_str());
        g_notification_set_body(n, body.c_str());
        g_application_send_notification(g_application_get_default(), nullptr, n);
        g_object_unref(n);
    });
}

UpdateHooks update_hooks(AppShell& shell) {
    // The hooks outlive this call and may run on the runtime, so they hold the shell's address and
    // not the local reference. Status events go through on_main because emitting reaches the web
    // views.
    AppShell* s = &shell;
    return UpdateHooks{
        .notify = [](const std::string& body) { show_notification("Quenlo", body); },
        .emit = [s](const nlohmann::json& status) { on_main([s, status] { emit_event(*s, "app-update", status, Audience::all); }); },
    };
}

// One call of a bridge command, as each row's handler sees it.
struct BridgeCall {
    // These references point at the arguments and locals of dispatch_app_command, so a BridgeCall
    // is valid only until its handler returns. A handler that starts a task or opens a dialog must
    // copy what it needs and may keep the address of the shell, never that of the call.
    AppShell& shell;
    const std::string& label;
    const std::string& command;
    nlohmann::json& args;
    Reply& reply;

    // Each handler must answer once on each path, through refuse, done, task or reply; the page is
    // left waiting otherwise.
    void refuse(const std::string& message) const { reply(false, nlohmann::json(message)); }
    void done() const { reply(true, nullptr); }
    // Hands the reply on to the task, so a handler must not answer again after calling this.
    void task(std::function<asio::awaitable<ApiResult>()> work) const { start_task(shell, std::move(work), reply); }
};

void api_command(BridgeCall& call) {
    auto method = text_arg(call.args, call.command, "method");
    if (!method) return call.refuse(method.error());
    auto path = text_arg(call.args, call.command, "path");
    if (!path) return call.refuse(path.error());
    std::optional<nlohmann::json> body;
    // A body of null counts the same as no body at all, so the request is then sent without one.
    if (call.args.contains("body") && !call.args["body"].is_null()) body = call.args["body"];
    call.task([method = *method, path = *path, body] { return api_task(method, path, body); });
}

void layout_get(BridgeCall& call) { call.reply(true, layout_value(call.shell.panels->current())); }

// The order matters: the layout is replaced first, then the windows, the pages and the file all
// follow what was stored. A missing or unreadable layout is refused before anything has changed.
void layout_set(BridgeCall& call) {
    auto incoming = call.args.contains("layout") ? layout_from_value(call.args["layout"]) : std::nullopt;
    if (!incoming) return call.refuse("invalid args `layout` for command `layout_set`: expected a panels layout");
    // From here on the value that replace returned is used and not the incoming one, so windows,
    // pages and file agree even if the two differ.
    PanelsLayout stored = call.shell.panels->replace(*incoming);
    sync_panel_windows(call.shell, stored);
    emit_event(call.shell, "layout-changed", layout_value(stored), Audience::all);
    // The save is scheduled on the runtime, so a page that sends many changes in a row doesn't
    // wait on the disk.
    call.shell.panels->schedule_save(call.shell.runtime->executor());
    call.done();
}

void open_path(BridgeCall& call) {
    auto path = text_arg(call.args, call.command, "path");
    if (!path) return call.refuse(path.error());
    auto target = text_arg(call.args, call.command, "target");
    if (!target) return call.refuse(target.error());
    auto app = optional_text_arg(call.args, call.command, "app");
    if (!app) return call.refuse(app.error());
    // open_folder and open_file share this handler and its arguments; the command's name picks the
    // function.
    auto opened = call.command == "open_folder" ? open_folder(*path, *target, *app) : open_file(*path, *target, *app);
    opened ? call.done() : call.refuse(opened.error());
}

void pick_folder_command(BridgeCall& call) {
    auto title = optional_text_arg(call.args, call.command, "title");
    if (!title) return call.refuse(title.error());
    // Ownership of the answer passes to the dialog: the reply is made when the user closes it, so
    // nothing is answered here.
    pick_folder(call.shell, call.label, title->value_or("Choose a folder"), call.reply);
}

// A file to read, such as a database dump: its name must end in one of the kinds asked for.
void pick_file_command(BridgeCall& call) {
    auto title = text_arg(call.args, call.command, "title");
    if (!title) return call.refuse(title.error());
    std::vector<std::string> extensions;
    const auto named = call.args.find("extensions");
    // An ending is 1 to 16 letters or digits. "sql" passes; "tar.gz", "*" and "" don't, so no
    // pattern characters reach the file filter. The cast is needed because isalnum is undefined
    // for negative char values.
    const auto plain = [](const nlohmann::json& e) {
        if (!e.is_string()) return false;
        const auto& text = e.get_ref<const std::string&>();
        return !text.empty() && text.size() <= 16 &&
               std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    };
    // Missing or null means no filter. Otherwise the list is taken whole or refused whole: more
    // than 16 entries, or a single bad one, refuses the call.
    if (named != call.args.end() && !named->is_null()) {
        if (!named->is_array() || named->size() > 16 || !std::all_of(named->begin(), named->end(), plain))
            return call.refuse("invalid args `extensions` for command `pick_file`: expected a list of file name endings");
        for (const auto& e : *named) extensions.push_back(e.get<std::string>());
    }
    pick_file(call.shell, call.label, *title, extensions, call.reply);
}

// Only Markdown is saved from the interface so far; other kinds are refused rather than guessed.
void pick_save_path_command(BridgeCall& call) {
    auto title = text_arg(call.args, call.command, "title");
    if (!title) return call.refuse(title.error());
    auto name = text_arg(call.args, call.command, "name");
    if (!name) return call.refuse(name.error());
    auto kind = optional_text_arg(call.args, call.command, "kind");
    if (!kind) return call.refuse(kind.error());
    // A call without a kind counts as markdown, so only a different, named kind is refused.
    if (kind->value_or("markdown") != "markdown") return call.refuse("pick_save_path saves Markdown files only");
    pick_save_path(call.shell, call.label, SaveAsk{*title, *name, "Markdown", "md"}, call.reply);
}

void installed_apps(BridgeCall& call) {
    auto kind = text_arg(call.args, call.command, "kind");
    if (!kind) return call.refuse(kind.error());
    // Starts as an empty array, so an unknown kind is answered with an empty list and not with an
    // error. Singular and plural names are both accepted.
    nlohmann::json answer = nlohmann::json::array();
    if (*kind == "terminal" || *kind == "terminals") answer.push_back({{"id", "x-terminal-emulator"}, {"name", "Terminal"}});
    if (*kind == "editor" || *kind == "editors")
        for (const auto& editor : installed_editors()) answer.push_back({{"id", editor.id}, {"name", editor.name}});
    call.reply(true, answer);
}

// Answers an empty list, so the page finds no database apps to offer.
void db_apps(BridgeCall& call) { call.reply(true, nlohmann::json::array()); }

void open_in_app_command(BridgeCall& call) {
    auto url = text_arg(call.args, call.command, "url");
    if (!url) return call.refuse(url.error());
    auto app = text_arg(call.args, call.command, "app");
    if (!app) return call.refuse(app.error());
    auto opened = open_in_app(*url, *app);
    opened ? call.done() : call.refuse(opened.error());
}

void open_privacy_pane_command(BridgeCall& call) {
    auto pane = text_arg(call.args, call.command, "pane");
    if (!pane) return call.refuse(pane.error());
    auto opened = open_privacy_pane(*pane);
    opened ? call.done() : call.refuse(opened.error());
}

// The running app as login starts it: the AppImage it runs from, else its own program.
std::filesystem::path own_program() {
    // An AppImage's own program link points into its mount, which is gone once the app has ended.
    // An autostart entry needs the image file itself, so that is tried first.
    if (auto image = replaceable_app_file()) return *image;
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

void autostart_get(BridgeCall& call) {
    auto entry = autostart_entry_path();
    // With no known entry path the answer is false, not an error; autostart_set refuses in the
    // same situation because it can't do its work.
    call.reply(true, entry && autostart_enabled(*entry));
}

void autostart_set(BridgeCall& call) {
    auto on = bool_arg(call.args, call.command, "on");
    if (!on) return call.refuse(on.error());
    auto entry = autostart_entry_path();
    if (!entry) return call.refuse("HOME isn't set, so Quenlo can't find your autostart folder.");
    auto set = set_autostart(*entry, *on, own_program());
    set ? call.done() : call.refuse(set.error());
}

void open_database_terminal_command(BridgeCall& call) {
    auto service = text_arg(call.args, call.command, "service");
    if (!service) return call.refuse(service.error());
    auto database = optional_text_arg(call.args, call.command, "database");
    if (!database) return call.refuse(database.error());
    // The texts are copied into the lambda, since the arguments are gone when the task runs.
    call.task([service = *service, database = *database] { return database_terminal_task(service, database); });
}

void panel_focus(BridgeCall& call) {
    auto id = text_arg(call.args, call.command, "id");
    if (!id) return call.refuse(id.error());
    // An id of "logs" looks for the window "panel-logs". A panel that isn't open is not an error:
    // nothing is raised and the call is still answered as done.
    if (auto it = call.shell.windows.find("panel-" + *id); it != call.shell.windows.end()) {
        gtk_window_deiconify(it->second.window);
        gtk_widget_show_all(GTK_WIDGET(it->second.window));
        gtk_window_present(it->second.window);
    }
    call.done();
}

void main_reset(BridgeCall& call) {
    if (auto it = call.shell.windows.find("main"); it != call.shell.windows.end()) {
        // The window leaves its maximized state before it is resized; a size asked of a maximized
        // window would not show. Centring comes last and uses the same 1180 by 760.
        gtk_window_unmaximize(it->second.window);
        gtk_window_resize(it->second.window, 1180, 760);
        centre_on_monitor(it->second.window, 1180, 760);
    }
    // Forgets the stored placement of the main window even when that window isn't open, so the
    // reset also holds for the next time it opens.
    call.shell.panels->set_main(std::nullopt);
    call.shell.panels->schedule_save(call.shell.runtime->executor());
    call.done();
}

void open_main(BridgeCall& call) {
    auto route = optional_text_arg(call.args, call.command, "route");
    if (!route) return call.refuse(route.error());
    // The route may be absent; it is passed on as an empty optional, so the window is shown
    // without a route being named.
    show_main_with_route(call.shell, *route);
    call.done();
}

void hide_tray(BridgeCall& call) {
    hide_tray_window(call.shell);
    call.done();
}

// A one-shot helper question on the blocking pool, so neither the page nor the loop waits on it.
void helper_question(BridgeCall& call, std::function<std::expected<nlohmann::json, std::string>()> ask) {
    call.task([ask = std::move(ask)]() -> asio::awaitable<ApiResult> {
        // The lambda isn't mutable, so its captured function is const and can't be moved from. The
        // local copy is what run_blocking takes over.
        auto work = ask;
        // Two results are nested here. The outer one fails when the blocking work itself couldn't
        // be completed, the inner one when the question was answered with an error. Only when both
        // hold is there a JSON value, hence the double dereference below.
        auto answer = co_await run_blocking(std::move(work));
        if (!answer) co_return std::unexpected(nlohmann::json(answer.error().message()));
        if (!*answer) co_return std::unexpected(nlohmann::json(answer->error()));
        co_return **answer;
    });
}

void pair_devices(BridgeCall& call) {
    helper_question(call, [] { return run_pair_helper(pair_helper_exe_path(), {"devices"}); });
}

void pair_permissions(BridgeCall& call) {
    auto request = optional_text_arg(call.args, call.command, "request");
    if (!request) return call.refuse(request.error());
    // The helper and the request are both checked here, before a task starts, so a bad call is
    // refused at once.
    auto program = pair_helper_exe_path();
    if (!program) return call.refuse("The pairing helper isn't installed with Quenlo. Reinstall Quenlo.");
    auto args = pair_permissions_args(*request);
    if (!args) return call.refuse(args.error());
    helper_question(call, [program, args = *args] { return run_pair_helper(program, args); });
}

// On the blocking pool, so neither the loop nor the runtime waits on the disk.
asio::awaitable<void> read_picked_picture(std::string path, Reply reply) {
    // The same two layers as in helper_question: the outer error says the work didn't run, the
    // inner one says why the picture couldn't be read. This one takes a Reply directly because it
    // starts from a dialog's answer, when the BridgeCall is long gone.
    auto work = [path] { return read_picture(path); };
    auto read = co_await run_blocking(std::move(work));
    nlohmann::json value;
    bool ok = false;
    if (!read) {
        value = read.error().message();
    } else if (!*read) {
        value = read->error();
    } else {
        ok = true;
        value = **read;
    }
    // The reply belongs to the main thread. Flag and value are copied, as the coroutine's locals
    // may be gone by then.
    on_main([reply, ok, value] { reply(ok, value); });
}

void pick_image(BridgeCall& call) {
    auto title = text_arg(call.args, call.command, "title");
    if (!title) return call.refuse(title.error());
    // The dialog answers long after this handler has returned, so the callback keeps the shell's
    // address and a copy of the reply, not the call.
    AppShell* s = &call.shell;
    Reply reply = call.reply;
    pick_image_file(call.shell, call.label, *title, [s, reply](bool, nlohmann::json chosen) {
        // The chooser reports success even when it was cancelled, so the value is tested and the
        // flag ignored. Null means no picture was chosen, and the page gets null as a success too.
        if (!chosen.is_string()) return reply(true, nullptr);
        asio::co_spawn(s->runtime->executor(), read_picked_picture(chosen.get<std::string>(), reply), asio::detached);
    });
}

void voice_question(BridgeCall& call) {
    // Three commands share this handler. The name settles the arguments: voice_devices gives
    // "devices", voice_keyboard gives "keyboard", and voice_permissions replaces them with those
    // built from its request.
    std::vector<std::string> args{call.command == "voice_devices" ? "devices" : "keyboard"};
    if (call.command == "voice_permissions") {
        auto request = optional_text_arg(call.args, call.command, "request");
        if (!request) return call.refuse(request.error());
        auto built = voice_permissions_args(*request);
        if (!built) return call.refuse(built.error());
        args = *built;
    }
    helper_question(call, [args] { return run_voice_helper(voice_helper_exe_path(), args); });
}

void preview_put(BridgeCall& call) {
    auto html = text_arg(call.args, call.command, "html");
    if (!html) return call.refuse(html.error());
    auto kind_text = text_arg(call.args, call.command, "kind");
    // A missing kind, one that isn't text and an unknown one all end as an empty optional, so they
    // get the same refusal.
    auto kind = kind_text ? parse_preview_kind(*kind_text) : std::nullopt;
    if (!kind) return call.refuse("invalid args `kind` for command `preview_put`: expected one of `mail`, `response`");
    // The page's HTML may be large, so it is moved and not copied; it must not be read after this.
    // What put returns is the page's answer.
    call.reply(true, call.shell.previews.put(*kind, std::move(*html)));
}

// Needs the daemon, because the command line that goes into the link comes from its state. Each
// step that fails ends the task with its own message, and nothing is opened until the link has
// been built.
asio::awaitable<ApiResult> assistant_link_task(std::string id) {
    auto endpoint = client::daemon_endpoint();
    if (!endpoint) co_return std::unexpected(nlohmann::json(endpoint.error().text()));
    auto state = co_await client::send_daemon_request(*endpoint, client::Method::get, "/v1/state", std::nullopt);
    if (!state) co_return std::unexpected(nlohmann::json(state.error().text()));
    // Stays empty when the state isn't an object or has no wyvelCommand text;
    // assistant_install_link then gets the empty string.
    std::string cli;
    if (state->is_object())
        if (auto it = state->find("wyvelCommand"); it != state->end() && it->is_string()) cli = it->get<std::string>();
    auto link = assistant_install_link(id, cli);
    if (!link) co_return std::unexpected(nlohmann::json(link.error()));
    auto opened = open_url(*link);
    if (!opened) co_return std::unexpected(nlohmann::json(opened.error()));
    co_return nlohmann::json(nullptr);
}

void open_assistant_link(BridgeCall& call) {
    auto id = text_arg(call.args, call.command, "id");
    if (!id) return call.refuse(id.error());
    call.task([id = *id] { return assistant_link_task(id); });
}

// The user's home and the data directory's bin folder, or why there are none.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> home_and_bin() {
    // An empty HOME is treated like an unset one, since a path built from it would be relative.
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::unexpected(std::string("HOME isn't set, so Quenlo can't find your shell's settings."));
    auto data = client::data_dir();
    if (!data) return std::unexpected(data.error().text());
    // first is the home, second the bin folder. terminal_status and set_terminal_path both use
    // this pair, so the folder they check is the one they change.
    return std::pair{std::filesystem::path(home), *data / "bin"};
}

void terminal_status(BridgeCall& call) {
    // The lookup of the places runs inside the question, on the blocking pool, so errors from it
    // reach the page the same way as errors from the query.
    helper_question(call, []() -> std::expected<nlohmann::json, std::string> {
        auto places = home_and_bin();
        if (!places) return std::unexpected(places.error());
        return query_terminal_status(places->first, places->second);
    });
}

void set_terminal_path(BridgeCall& call) {
    auto enabled = bool_arg(call.args, call.command, "enabled");
    if (!enabled) return call.refuse(enabled.error());
    // Only the flag is captured. One handler both adds and removes the bin folder from the user's
    // path, and success is answered with null.
    helper_question(call, [on = *enabled]() -> std::expected<nlohmann::json, std::string> {
        auto places = home_and_bin();
        if (!places) return std::unexpected(places.error());
        auto updated = update_user_path(places->first, places->second, on);
        if (!updated) return std::unexpected(updated.error());
        return nlohmann::json(nullptr);
    });
}

void pair_bar_place(BridgeCall& call) { call.reply(true, bar_place_value(call.shell.bar.place)); }

void pair_bar_set_place(BridgeCall& call) {
    auto place_text = text_arg(call.args, call.command, "place");
    // A missing argument and an unknown name both become an empty optional and get the same
    // refusal.
    auto place = place_text ? parse_place(*place_text) : std::nullopt;
    if (!place) return call.refuse("invalid args `place` for command `pair_bar_set_place`: expected a place name");
    auto layout_text = text_arg(call.args, call.command, "layout");
    auto layout = layout_text ? parse_bar_layout(*layout_text) : std::nullopt;
    if (!layout) return call.refuse("invalid args `layout` for command `pair_bar_set_place`: expected `horizontal` or `vertical`");
    // Leaving animate out means false. When it is given it must be a bool, or the call is refused.
    auto animate = call.args.contains("animate") ? bool_arg(call.args, call.command, "animate") : std::expected<bool, ArgError>(false);
    if (!animate) return call.refuse(animate.error());
    const BarPlace chosen{*place, *layout};
    // All arguments have been checked by now, so a refused call changes nothing. The place is
    // saved and the glide asked for before the new geometry is applied.
    save_bar_place(call.shell, chosen);
    if (*animate) glide_pair_bar(call.shell);
    apply_bar_geometry(call.shell);
    call.reply(true, bar_place_value(chosen));
}

void pair_bar_drag_start(BridgeCall& call) {
    auto x = number_arg(call.args, call.command, "x");
    if (!x) return call.refuse(x.error());
    auto y = number_arg(call.args, call.command, "y");
    if (!y) return call.refuse(y.error());
    auto animate = call.args.contains("animate") ? bool_arg(call.args, call.command, "animate") : std::expected<bool, ArgError>(false);
    if (!animate) return call.refuse(animate.error());
    // A position that isn't finite starts no drag, yet the call is answered as done.
    if (std::isfinite(*x) && std::isfinite(*y)) start_bar_drag(call.shell, *x, *y, *animate);
    call.done();
}

void pair_bar_drag_end(BridgeCall& call) {
    end_bar_drag(call.shell);
    call.done();
}

void pair_bar_targets(BridgeCall& call) { call.reply(true, call.shell.bar.targets); }

void pair_bar_fit(BridgeCall& call) {
    auto width = number_arg(call.args, call.command, "width");
    if (!width) return call.refuse(width.error());
    auto height = number_arg(call.args, call.command, "height");
    if (!height) return call.refuse(height.error());
    // Sizes below 1 or not finite are ignored without an error, and the last good size stays in
    // force.
    if (std::isfinite(*width) && std::isfinite(*height) && *width >= 1 && *height >= 1) {
        // Rounded up so the content isn't cut off: 200.2 by 40 becomes 201 by 40.
        const BarSize size{std::ceil(*width), std::ceil(*height)};
        auto& fit = call.shell.bar.fit;
        // A page that reports the same size again causes no new geometry. Comparing the doubles
        // exactly works because both sides hold whole numbers from ceil.
        if (!fit || fit->width != size.width || fit->height != size.height) {
            fit = size;
            apply_bar_geometry(call.shell);
        }
    }
    call.done();
}

// Serves two commands that each set one flag: pair_bar_compact reads the argument "compact",
// pair_bar_menu reads "open".
void pair_bar_flag(BridgeCall& call) {
    const bool compact = call.command == "pair_bar_compact";
    auto value = bool_arg(call.args, call.command, compact ? "compact" : "open");
    if (!value) return call.refuse(value.error());
    bool& flag = compact ? call.shell.bar.compact : call.shell.bar.menu_open;
    // The pointer has the bar while it is dragged: a menu's room would grow it under the pointer,
    // and the grown window would go on taking every click after the drop.
    if (!compact && call.shell.bar.grab) return call.done();
    // Only a real change touches the window. Both the geometry and the area that takes clicks are
    // brought up to date, in that order, because each flag affects the bar's shape.
    if (flag != *value) {
        flag = *value;
        apply_bar_geometry(call.shell);
        apply_bar_clicks(call.shell);
    }
    call.done();
}

// Replaces the list of areas in the bar that take clicks. Wrong types for held or rects refuse the
// call before any state changes, while a single bad rectangle is merely left out.
void pair_bar_hit(BridgeCall& call) {
    auto held = bool_arg(call.args, call.command, "held");
    if (!held) return call.refuse(held.error());
    if (!call.args.contains("rects") || !call.args["rects"].is_array())
        return call.refuse("invalid args `rects` for command `pair_bar_hit`: expected an array of [x, y, width, height]");
    std::vector<Rect> rects;
    for (const auto& r : call.args["rects"]) {
        // The limit counts accepted rectangles; skipped ones don't use it up.
        if (rects.size() == 32) break;
        // An entry must be an array of exactly four numbers, or it is skipped. [10, 0, 80, 24] is
        // kept, while [10, 0, 0, 24] passes here and is dropped below for its zero width.
        if (!r.is_array() || r.size() != 4 || !std::all_of(r.begin(), r.end(), [](const auto& n) { return n.is_number(); })) continue;
        const Rect rect{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
        if (std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height) &&
            rect.width > 0 && rect.height > 0)
            rects.push_back(rect);
    }
    // The new list takes the place of the old one, so an empty array leaves no area that takes
    // clicks. The list and held are both set before the window is updated from them.
    call.shell.bar.hits = std::move(rects);
    call.shell.bar.held = *held;
    apply_bar_clicks(call.shell);
    call.done();
}

// Fetches the offer afresh, finds out how this copy was installed, and then replaces the AppImage
// or the program folder. It installs but doesn't restart; the page asks for that with restart_app.
void update_install(BridgeCall& call) {
    AppShell* s = &call.shell;
    call.task([s]() -> asio::awaitable<ApiResult> {
        auto offer = co_await fetch_update_offer(update_hooks(*s));
        // Three results: an error, success without an offer when this is the newest version, and
        // an offer to install.
        if (!offer) co_return std::unexpected(nlohmann::json(offer.error()));
        if (!*offer) co_return std::unexpected(nlohmann::json("This is the newest Quenlo; there is nothing to install."));
        auto image = replaceable_app_file();
        std::error_code ec;
        // The folder is looked for only when there is no AppImage, so at most one of the two is
        // set.
        const auto folder = image ? std::nullopt : replaceable_app_folder(std::filesystem::read_symlink("/proc/self/exe", ec));
        if (!image && !folder) {
            // A package or a build can't replace itself: say where the update comes from instead.
            const auto text = fmt::format("Quenlo {} is ready. Install it with your system's package manager.", (*offer)->version);
            show_notification("Quenlo", text);
            co_return std::unexpected(nlohmann::json(text));
        }
        // Two statements: a co_await inside ?: is miscompiled by GCC 12.
        std::expected<void, std::string> installed;
        if (image)
            installed = co_await install_update(**offer, *image);
        else
            installed = co_await install_folder_update(**offer, *folder);
        if (!installed) {
            // A bad signature is also shown as a notification, so it is seen even when the page is
            // gone. Other failures go to the page alone.
            if (installed.error() == bad_update_signature) show_notification("Quenlo", installed.error());
            co_return std::unexpected(nlohmann::json(installed.error()));
        }
        // "Update and restart" restarts next; the new build starts from where the old one did.
        if (folder) on_main([s, again = *folder / "quenlo_app"] { s->restart_program = again; });
        co_return nlohmann::json(nullptr);
    });
}

void meeting_window(BridgeCall& call) {
    auto show = bool_arg(call.args, call.command, "show");
    if (!show) return call.refuse(show.error());
    auto width = number_arg(call.args, call.command, "width");
    if (!width) return call.refuse(width.error());
    auto height = number_arg(call.args, call.command, "height");
    if (!height) return call.refuse(height.error());
    place_meeting_window(call.shell, *show, *width, *height);
    call.done();
}

void install_laravel(BridgeCall& call) {
    // Runs on the blocking pool and installs into the data directory's bin folder, the same one
    // set_terminal_path puts on the user's path.
    helper_question(call, []() -> std::expected<nlohmann::json, std::string> {
        auto data = client::data_dir();
        if (!data) return std::unexpected(data.error().text());
        auto installed = install_laravel_installer(*data / "bin");
        if (!installed) return std::unexpected(installed.error());
        return nlohmann::json(*installed);
    });
}

// Answers at once from the status already held in shell.updates, while update_check runs a new
// check and answers when that has ended.
void update_status(BridgeCall& call) { call.reply(true, current_update_status(call.shell.updates)); }

void update_check(BridgeCall& call) {
    AppShell* s = &call.shell;
    call.task([s]() -> asio::awaitable<ApiResult> {
        auto checked = co_await run_update_check(s->updates, update_hooks(*s));
        if (!checked) co_return std::unexpected(nlohmann::json(checked.error()));
        co_return update_status_value(*checked);
    });
}

void voice_hud(BridgeCall& call) {
    auto show = bool_arg(call.args, call.command, "show");
    if (!show) return call.refuse(show.error());
    show_voice_hud(call.shell, *show);
    call.done();
}

void set_appearance(BridgeCall& call) {
    auto appearance = text_arg(call.args, call.command, "appearance");
    // A missing argument gets the same refusal as an unknown name.
    if (!appearance || (*appearance != "system" && *appearance != "light" && *appearance != "dark"))
        return call.refuse("invalid args `appearance` for command `set_appearance`: expected one of `system`, `light`, `dark`");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *appearance == "dark", nullptr);
    call.done();
}

void pair_take_invite(BridgeCall& call) {
    // Invites are stored by take_invite_link under the same lock.
    std::lock_guard lock(call.shell.invite_lock);
    auto invite = std::move(call.shell.pending_invite);
    // Moving out of an optional leaves it engaged with an emptied value, so the reset is what
    // makes the next call answer null. An invite is thus handed out once.
    call.shell.pending_invite.reset();
    call.reply(true, invite ? nlohmann::json(*invite) : nlohmann::json(nullptr));
}

void quit_command(BridgeCall& call) {
    AppShell* shell = &call.shell;
    // quit_task gets the shell's address by value; the call itself is gone before the task ends.
    call.task([shell] { return quit_task(shell, false); });
}

// A restart ends a call on the way, as quitting does, but leaves the sites running.
void restart_app(BridgeCall& call) {
    AppShell* shell = &call.shell;
    // The page is answered before the work starts, because its window is closed on the way. The
    // task therefore gets a reply that does nothing, which keeps the page from being answered
    // twice.
    call.done();
    start_task(call.shell, [shell] { return quit_task(shell, true); }, [](bool, nlohmann::json) {});
}

void run_setup(BridgeCall& call) {
    // run_setup and run_uninstall share this handler.
    const bool remove = call.command == "run_uninstall";
    // Remove undoes the steps the page read as applied from the daemon; without a list, every step.
    SetupSteps steps;
    if (remove) {
        auto named = optional_text_arg(call.args, call.command, "steps");
        if (!named) return call.refuse(named.error());
        // A list that can't be read refuses the call; it doesn't fall back to the default steps,
        // which would undo more than was asked.
        if (*named) {
            auto parsed = parse_setup_steps(**named);
            if (!parsed) return call.refuse("invalid args `steps` for command `run_uninstall`: expected set-up steps");
            steps = *parsed;
        }
    }
    call.task([remove, steps] { return setup_task(remove, steps); });
}

void platform_open_url(BridgeCall& call) {
    auto url = text_arg(call.args, call.command, "url");
    if (!url) return call.refuse(url.error());
    // Checked before the desktop is asked to open anything, so a link of another kind never gets
    // as far as open_url.
    if (!external_url_allowed(*url)) return call.refuse("Quenlo opens only web, mail and phone links.");
    auto opened = open_url(*url);
    opened ? call.done() : call.refuse(opened.error());
}

void platform_set_size(BridgeCall& call) {
    auto width = number_arg(call.args, call.command, "width");
    if (!width) return call.refuse(width.error());
    auto height = number_arg(call.args, call.command, "height");
    if (!height) return call.refuse(height.error());
    // The upper limit also keeps the conversions to int below in range.
    if (!std::isfinite(*width) || !std::isfinite(*height) || *width < 1 || *height < 1 || *width > 10000 || *height > 10000)
        return call.refuse("invalid args `width` for command `platform_set_size`: expected a size from 1 to 10000");
    auto it = call.shell.windows.find(call.label);
    // A window the user can't resize keeps its requested size, so the request moves with it.
    if (it != call.shell.windows.end()) {
        // Both sizes are rounded up, so 299.5 becomes 300. A label without a window changes
        // nothing and is still answered as done.
        if (!gtk_window_get_resizable(it->second.window))
            gtk_widget_set_size_request(GTK_WIDGET(it->second.window), int(std::ceil(*width)), int(std::ceil(*height)));
        gtk_window_resize(it->second.window, int(std::ceil(*width)), int(std::ceil(*height)));
    }
    call.done();
}

// Lets the page act as a title bar: the window manager takes over the move from the pointer's
// present position. Without a window, display or pointer nothing moves and the call is still
// answered as done.
void platform_start_dragging(BridgeCall& call) {
    auto it = call.shell.windows.find(call.label);
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (it != call.shell.windows.end() && pointer) {
        int x = 0, y = 0;
        // The drag needs the position in root coordinates, which is what the device reports; the
        // page's own coordinates would not do.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(it->second.window, 1, x, y, GDK_CURRENT_TIME);
    }
    call.done();
}

// The bridge's commands (app/BRIDGE.md). Those named platform_* answer only the app's own windows.
struct BridgeRow {
    // Compared exactly with the name the page sends, and the platform_ prefix also decides which
    // windows may call it.
    std::string_view name;
    void (*run)(BridgeCall&);
};

// Some handlers appear in several rows and tell the cases apart by call.command, so renaming such
// a row means changing the comparison in its handler as well. The first matching row is the one
// that runs.
constexpr BridgeRow bridge_commands[] = {
    {"api", api_command},
    {"layout_get", layout_get},
    {"layout_set", layout_set},
    {"open_folder", open_path},
    {"open_file", open_path},
    {"pick_folder", pick_folder_command},
    {"pick_save_path", pick_save_path_command},
    {"pick_file", pick_file_command},
    {"installed_apps", installed_apps},
    {"db_apps", db_apps},
    {"open_in_app", open_in_app_command},
    {"open_database_terminal", open_database_terminal_command},
    {"open_privacy_pane", open_privacy_pane_command},
    {"autostart_get", autostart_get},
    {"autostart_set", autostart_set},
    {"panel_focus", panel_focus},
    {"main_reset", main_reset},
    {"open_main", open_main},
    {"hide_tray", hide_tray},
    {"pair_devices", pair_devices},
    {"pair_permissions", pair_permissions},
    {"pick_image", pick_image},
    {"voice_devices", voice_question},
    {"voice_keyboard", voice_question},
    {"voice_permissions", voice_question},
    {"voice_hud", voice_hud},
    {"update_status", update_status},
    {"meeting_window", meeting_window},
    {"pair_bar_place", pair_bar_place},
    {"pair_bar_set_place", pair_bar_set_place},
    {"pair_bar_fit", pair_bar_fit},
    {"pair_bar_compact", pair_bar_flag},
    {"pair_bar_menu", pair_bar_flag},
    {"pair_bar_hit", pair_bar_hit},
    {"pair_bar_drag_start", pair_bar_drag_start},
    {"pair_bar_drag_end", pair_bar_drag_end},
    {"pair_bar_targets", pair_bar_targets},
    {"terminal_status", terminal_status},
    {"set_terminal_path", set_terminal_path},
    {"install_laravel_installer", install_laravel},
    {"update_check", update_check},
    {"update_install", update_install},
    {"preview_put", preview_put},
    {"open_assistant_link", open_assistant_link},
    {"set_appearance", set_appearance},
    {"pair_take_invite", pair_take_invite},
    {"quit", quit_command},
    {"restart_app", restart_app},
    {"run_setup", run_setup},
    {"run_uninstall", run_setup},
    {"platform_open_url", platform_open_url},
    {"platform_set_size", platform_set_size},
    {"platform_start_dragging", platform_start_dragging},
};

} // namespace

// The single entry for calls from the pages. It finds the row by name and lets the handler answer,
// now or later through a copy of the reply. args and reply are this function's own values, which
// the handler may change or move from.
void dispatch_app_command(AppShell& shell, const std::string& label, const std::string& command, nlohmann::json args,
                          Reply reply) {
    BridgeCall call{shell, label, command, args, reply};
    // The window is checked before the table is searched, so an unlisted window gets this refusal
    // even for a platform_ name that doesn't exist.
    if (command.starts_with("platform_") && !window_allowed(label))
        return call.refuse("The window " + label + " may not call " + command);
    for (const auto& row : bridge_commands) {
        if (row.name == command) return row.run(call);
    }
    call.refuse("Unknown command " + command);
}

namespace {

AppShell* the_shell = nullptr;

std::vector<std::string> launch_arguments(GApplicationCommandLine* line) {
    int argc = 0;
    char** argv = g_application_command_line_get_arguments(line, &argc);
    // Skips the program's own name. The min keeps the range valid when argc is 0: both ends are
    // then argv + 0 and the list is empty.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    // The strings were copied into the vector above, so the array GLib returned can be freed.
    g_strfreev(argv);
    return args;
}

// A good invite is kept for the pair screen, which is shown and told; a newer link wins.
void take_invite_link(AppShell& shell, const std::string& link) {
    // An invalid link is logged and dropped, leaving an earlier pending invite in place.
    auto invite = parse_invite_deep_link(link);
    if (!invite) {
        log::warn("quenlo_app", "ignored a wyvel:// link that isn't a valid invite");
        return;
    }
    {
        // The lock covers the store alone and is released before the window is shown and the event
        // sent, since a page that hears of the invite may ask for it through pair_take_invite,
        // which takes the same lock.
        std::lock_guard lock(shell.invite_lock);
        shell.pending_invite = *invite;
    }
    // The invite is already stored by now, so a page that opens later can still fetch it; the
    // event is for pages that are open already.
    show_main_with_route(shell, "pair");
    emit_event(shell, "pair-invite", nlohmann::json{{"invite", *invite}}, Audience::all);
}

void take_invite_links(AppShell& shell, const std::vector<std::string>& args) {
    // The links are taken in order and each valid one overwrites the last, so of two good links
    // the second is left pending.
    for (const auto& link : scheme_links(args)) take_invite_link(shell, link);
}

// Links of the wyvel scheme open in the app: a desktop entry for this user names it as the
// scheme's handler. A failure is ignored; links still arrive through a second launch.
void register_link_scheme() {
    const char* home = std::getenv("HOME");
    std::error_code ec;
    // The entry has to name this very program. If its link can't be read, or there is no home, no
    // entry is written.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!home || !*home || ec) return;
    const char* data = std::getenv("XDG_DATA_HOME");
    // An unset or empty XDG_DATA_HOME falls back to ~/.local/share, which gives
    // ~/.local/share/applications.
    const std::filesystem::path apps =
        (data && *data ? std::filesystem::path(data) : std::filesystem::path(home) / ".local" / "share") / "applications";
    // An error here isn't checked, because without the folder the write below fails and ends the
    // function.
    std::filesystem::create_directories(apps, ec);
    // The desktop puts the clicked link in place of %u, which is how it arrives among the
    // arguments on_command_line reads. NoDisplay keeps this entry out of the menus.
    const std::string entry = fmt::format("[Desktop Entry]\nType=Application\nName=Quenlo\nExec={} %u\n"
                                          "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/wyvel;\n",
                                          desktop_exec_argument(self.string()));
    if (!platform::write_atomically(apps / "quenlo-links.desktop", entry, 0644)) return;
    // Having the entry isn't enough to be the default handler; xdg-mime makes it that where the
    // tool is installed. The entry must exist first, so this comes after the write.
    if (find_program_on_path("xdg-mime"))
        (void)run_launch(Launch{{"xdg-mime", "default", "quenlo-links.desktop", "x-scheme-handler/wyvel"}, std::nullopt, false});
}

// The saved appearance: "dark" and "light" force the frames' theme, "system" (and unreadable
// settings) follow the system.
void apply_saved_appearance() {
    // Called first in start_shell, so the windows are created with the right theme and don't
    // change after they appear.
    auto data = client::data_dir();
    if (!data) return;
    auto loaded = config::load_config(*data);
    if (!loaded || loaded->config.preferences->appearance == config::Appearance::system) return;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 loaded->config.preferences->appearance == config::Appearance::dark, nullptr);
}

asio::awaitable<void> post_voice_start_failed(std::string message) {
    // Best effort: with no daemon to tell, the message is dropped, and the answer to the request
    // is ignored.
    auto endpoint = client::daemon_endpoint();
    if (!endpoint) co_return;
    nlohmann::json body = nlohmann::json::object();
    body["message"] = std::move(message);
    (void)co_await client::send_daemon_request(*endpoint, client::Method::post, "/v1/voice/start-failed", std::move(body));
}

// The prompt's button answers the daemon; the ready meeting's opens the meetings screen.
void show_meeting_notice(const MeetingNotice& notice) {
    GNotification* n = g_notification_new(notice.title.c_str());
    g_notification_set_body(n, notice.body.c_str());
    // A notice about taking notes carries a button that answers the daemon; the other kind opens
    // the meetings screen.
    if (notice.kind == MeetingNoticeKind::take_notes) {
        // The start time travels inside the button's target and comes back as the action's
        // parameter. An action has one fixed parameter type, so the case without a time needs a
        // second action that takes none.
        if (notice.since)
            g_notification_add_button_with_target_value(n, "Take notes", "app.meeting-take", g_variant_new_uint64(*notice.since));
        else
            g_notification_add_button(n, "Take notes", "app.meeting-take-unknown");
    } else {
        g_notification_add_button(n, "Open notes", "app.meeting-open");
        // A click on the notification itself does the same as its button.
        g_notification_set_default_action(n, "app.meeting-open");
    }
    // The id is fixed for each kind, so a newer notice replaces an older one of the same kind,
    // while the two kinds can be shown side by side.
    g_application_send_notification(g_application_get_default(), notice.kind == MeetingNoticeKind::take_notes ? "7101" : "7102", n);
    g_object_unref(n);
}

asio::awaitable<void> answer_meeting_notification(std::optional<std::uint64_t> since) {
    auto endpoint = client::daemon_endpoint();
    if (!endpoint) co_return;
    // Sends takeNotes with the call's start time in forCall, or null where the time is unknown. A
    // failed request is only logged, since there is no page waiting for an answer.
    nlohmann::json body = nlohmann::json::object();
    body["action"] = "takeNotes";
    body["forCall"] = since ? nlohmann::json(*since) : nlohmann::json(nullptr);
    auto answer = co_await forward_api_request(*endpoint, "POST", "/v1/meetings/notes", std::move(body));
    if (!answer) log::warn("quenlo_app", "couldn't answer the meeting notification", {{"error", answer.error().dump()}});
}

void on_meeting_take(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto* shell = static_cast<AppShell*>(data);
    std::optional<std::uint64_t> since;
    // Both take actions end here. meeting-take brings a uint64; meeting-take-unknown brings no
    // parameter, so since stays empty.
    if (parameter && g_variant_is_of_type(parameter, G_VARIANT_TYPE_UINT64)) since = g_variant_get_uint64(parameter);
    asio::co_spawn(shell->runtime->executor(), answer_meeting_notification(since), asio::detached);
}

void on_meeting_open(GSimpleAction*, GVariant*, gpointer data) { show_main_with_route(*static_cast<AppShell*>(data), "meetings"); }

void register_meeting_actions(AppShell& shell) {
    struct Row {
        // The name without a prefix; notifications refer to it as "app." plus this name, since the
        // actions belong to the application.
        const char* name;
        const GVariantType* parameter;
        void (*run)(GSimpleAction*, GVariant*, gpointer);
    };
    // A call the daemon gave no start time answers without one.
    for (const Row& row : {Row{"meeting-take", G_VARIANT_TYPE_UINT64, on_meeting_take}, Row{"meeting-take-unknown", nullptr, on_meeting_take},
                           Row{"meeting-open", nullptr, on_meeting_open}}) {
        GSimpleAction* action = g_simple_action_new(row.name, row.parameter);
        // The shell's address is kept for as long as the action exists, so the shell must outlive
        // the application object, as it does in main.
        g_signal_connect(action, "activate", G_CALLBACK(row.run), &shell);
        g_action_map_add_action(G_ACTION_MAP(shell.gtk), G_ACTION(action));
        // The action map holds its own reference, so the local one is dropped.
        g_object_unref(action);
    }
}

// After each state change, on the runtime: the helpers first, then their windows on the main thread.
void follow_helpers(AppShell& shell, const nlohmann::json& state) {
    // This runs on the runtime, so each step that touches a window goes through on_main with
    // copied values. The state is a reference valid only during this call and must not be
    // captured.
    AppShell* s = &shell;
    follow_pair_state(shell.pair, state, [s](bool on) { on_main([s, on] { sync_pair_bar(*s, on); }); });
    VoiceHooks voice{
        .report_start_failed =
            [s](std::string message) {
                asio::co_spawn(s->runtime->executor(), post_voice_start_failed(std::move(message)), asio::detached);
            },
        .sync_hud = [s](bool wanted) { on_main([s, wanted] { sync_voice_hud(*s, wanted); }); },
    };
    follow_voice_state(shell.voice, state, voice);
    // Worked out here, so that just the bool crosses to the main thread and not the whole state.
    const bool on = meeting_notes_on(state);
    on_main([s, on] { sync_meeting_window(*s, on); });
    // Each notice is copied into its own main-thread step, as the list ends with this loop.
    for (const auto& notice : shell.meetings.notices(state)) on_main([notice] { show_meeting_notice(notice); });
}

void start_shell(AppShell& shell) {
    apply_saved_appearance();
    register_link_scheme();
    // Has to come before open_main_window, because the windows load their pages from this scheme.
    register_app_scheme(shell, webkit_web_context_get_default());
    create_tray(shell);
    register_meeting_actions(shell);
    open_main_window(shell);
    // Opens the panel windows the stored layout asks for, once the main window exists.
    sync_panel_windows(shell, shell.panels->current());
    // The test bridge starts only when the variable is set and not empty. What it returns is kept
    // in the shell.
    if (const char* test = std::getenv("QUENLO_TEST_BRIDGE"); test && *test) shell.test = start_test_bridge(shell, test);
    AppShell* s = &shell;
    // The daemon events call these hooks from the runtime. Those that touch GTK hop to the main
    // thread with copies of their arguments, which would be gone by the time the main thread gets
    // to them.
    ShellHooks hooks{
        .emit = [s](const std::string& event, const nlohmann::json& payload,
                    Audience audience) { on_main([s, event, payload, audience] { emit_event(*s, event, payload, audience); }); },
        .set_tray_status = [s](const std::string& key) { on_main([s, key] { set_tray_status(*s, tray_status_from_key(key)); }); },
        .set_tray_unread = [s](bool show, std::uint64_t count) {
            on_main([s, label = unread_label(show, count)] { set_tray_label(*s, label); });
        },
        .notify = show_notification,
        .user_looking = [s] { return s->looking.load(); },
        .follow_state = [s](const nlohmann::json& state) { follow_helpers(*s, state); },
    };
    // Started last, when the tray, the actions and the windows that the events act on are there.
    // Both tasks are detached and belong to the runtime, so their work ends when main stops it.
    asio::co_spawn(shell.runtime->executor(), bridge_daemon_events(hooks), asio::detached);
    asio::co_spawn(shell.runtime->executor(), schedule_update_checks(shell.updates, update_hooks(shell)), asio::detached);
}

// Runs in the first instance for its own launch and again for each later launch handed over to it.
// Having no windows at all is what marks a launch that still has to start the shell.
int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto& shell = *static_cast<AppShell*>(data);
    const auto args = launch_arguments(line);
    if (shell.windows.empty()) {
        start_shell(shell);
    } else {
        // A second launch: its one link is opened as a link the system hands over, then its
        // arguments are read as well, so a good invite is taken (and told) twice, with one result.
        if (auto link = opened_link(args)) take_invite_link(shell, *link);
        show_main_window(shell);
    }
    // Comes after the start, so the main window is there before an invite link asks for the pair
    // screen.
    take_invite_links(shell, args);
    // Becomes the exit status of the process that was launched, which for a second launch is not
    // this one.
    return 0;
}

} // namespace

} // namespace wyvel::app

int main(int argc, char** argv) {
    using namespace wyvel::app;
    wyvel::platform::keep_standard_streams_open();
    // Window placement and keep-above need X11; under Wayland the app runs on XWayland.
    setenv("GDK_BACKEND", "x11", 0);
    wyvel::log::init("info");
    AppShell shell;
    the_shell = &shell;
    // Runtime and panels have to exist before g_application_run, because on_command_line uses both
    // as soon as the loop starts.
    shell.runtime = std::make_unique<wyvel::Runtime>(2);
    auto config = app_config_dir();
    // Without a configuration folder the panels get no file path, and the app still starts.
    shell.panels = std::make_unique<Panels>(config ? std::optional(*config / "layout.json") : std::nullopt);
    // One instance per session bus; without a bus there is nothing to meet a second launch on.
    const bool bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    // HANDLES_COMMAND_LINE sends each launch's arguments to the first instance, where
    // on_command_line reads them. With NON_UNIQUE each launch is an instance of its own.
    shell.gtk = gtk_application_new(std::string(app_id).c_str(),
                                    GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                      (bus ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE)));
    g_signal_connect(shell.gtk, "command-line", G_CALLBACK(on_command_line), &shell);
    // Blocks until quit_app calls g_application_quit; all that follows runs with the GTK loop
    // ended.
    int status = g_application_run(G_APPLICATION(shell.gtk), argc, argv);
    g_object_unref(shell.gtk);
    // The helper processes are stopped before the runtime, and before a restart, so the new
    // process doesn't find the old ones still running.
    stop_helper_now(shell.pair.slot);
    stop_helper_now(shell.voice.slot);
    shell.runtime->stop();
    // execv replaces this process and returns only when it failed, so the lines below are tried in
    // turn: the AppImage, then the program from an updated folder, then the program now running.
    // Each gets the same arguments as this launch.
    if (shell.restart) {
        // An AppImage runs from a mount of itself: start the (maybe updated) image again.
        if (auto image = replaceable_app_file()) execv(image->c_str(), argv);
        // The running program's own file was swapped away with its old folder.
        if (!shell.restart_program.empty()) execv(shell.restart_program.c_str(), argv);
        execv("/proc/self/exe", argv);
        // Reached only when all the attempts above have failed; the status 1 then tells the
        // starter that no app is running.
        std::cerr << "Quenlo failed to start: couldn't restart\n";
        return 1;
    }
    return status;
}
