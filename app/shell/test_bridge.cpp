// A test-only door into the bridge, opened only when QUENLO_TEST_BRIDGE names a socket path:
// each line in is {"id", "window", "cmd", "args"} and is run as that window's call; each line out
// is {"reply", "ok", "value"} or an event {"event", "window", "payload"} sent to a window. More:
// "__windows" lists the windows, "__eval" runs {"body"} as an async function in a page,
// "__tray" reads back what the tray icon shows, and "__load" loads {"uri"} in a web view of its own.

#include "app/shell/shell.hpp"
#include "core/codec/json_value.hpp"
#include "core/platform/peer.hpp"

#include <gdk/gdkx.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace wyvel::app {

// Lets a client on a local socket drive the app's windows and hear what is sent to them. A
// detached thread accepts one client at a time and splits its bytes into lines; each line is
// parsed there, then handed to the GTK main thread, the only place the shell may be touched.
// Answers come back through asynchronous callbacks carrying the request's id, and they share one
// locked writer with the events. The socket thread and the pending callbacks hold raw pointers to
// the bridge, so it has to outlive them.
struct TestBridge {
    AppShell* shell = nullptr;
    int listener = -1;
    // Guards `client`, and is held while a line is written and while the descriptor is closed, so
    // a write can't reach a closed or reused descriptor.
    std::mutex lock;
    // -1 while nobody is connected.
    int client = -1;
};

namespace {

// Drops the line when no client is connected; nothing is queued for a later one.
void send_line(TestBridge* bridge, const nlohmann::json& value) {
    // Compact dumping escapes newlines inside strings, so the added one is the only line break.
    // Invalid UTF-8, possible in a loaded body, is replaced instead of throwing.
    std::string line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::lock_guard lock(bridge->lock);
    if (bridge->client < 0) return;
    std::size_t sent = 0;
    while (sent < line.size()) {
        // A send may take only part of the line: of 10 bytes it may accept 6, and the next pass
        // sends the other 4. MSG_NOSIGNAL turns a vanished client into an error instead of a
        // SIGPIPE that would end the app.
        ssize_t n = ::send(bridge->client, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

struct EvalCall {
    TestBridge* bridge;
    nlohmann::json id;
};

void eval_done(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes back the EvalCall allocated in handle_line, so every return below frees it.
    std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        send_line(call->bridge, {{"reply", call->id}, {"ok", false}, {"value", error ? error->message : "failed"}});
        if (error) g_error_free(error);
        return;
    }
    char* text = jsc_value_to_json(value, 0);
    // A result with no JSON form, such as undefined, gives null text and is reported as null.
    auto parsed = codec::parse_json(text ? text : "null").value_or(nlohmann::json::value_t::discarded);
    g_free(text);
    g_object_unref(value);
    send_line(call->bridge, {{"reply", call->id}, {"ok", true}, {"value", parsed}});
}

// "__load": a URI loaded in a web view of its own; the main resource's status and body, and what a
// script run in the page finds there (null when the page lets no script run).
struct LoadCall {
    TestBridge* bridge;
    nlohmann::json id;
    // Holds its own reference, released in page_read.
    WebKitWebView* view;
    int status = 0;
    std::string body;
};

// Last step of "__load": sends the reply, then frees the call and its web view. A script that
// failed leaves `page` null, yet the reply is still ok.
void page_read(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<LoadCall> call(static_cast<LoadCall*>(data));
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    char* text = value ? jsc_value_to_json(value, 0) : nullptr;
    auto page = codec::parse_json(text ? text : "null").value_or(nlohmann::json::value_t::discarded);
    g_free(text);
    if (value) g_object_unref(value);
    send_line(call->bridge,
              {{"reply", call->id}, {"ok", true}, {"value", {{"status", call->status}, {"body", call->body}, {"page", page}}}});
    gtk_widget_destroy(GTK_WIDGET(call->view));
    g_object_unref(call->view);
}

void body_read(GObject* resource, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<LoadCall*>(data);
    gsize size = 0;
    guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(resource), result, &size, nullptr);
    // Copied by length, since a body may contain zero bytes; a failed read leaves it empty.
    if (bytes) call->body.assign(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    // The parentheses make this an object expression; bare braces would be parsed as a block.
    const char* script = "({title: document.title, type: document.contentType, origin: self.origin})";
    webkit_web_view_evaluate_javascript(call->view, script, -1, nullptr, nullptr, nullptr, page_read, call);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    // Disconnected first, because `data` is freed at the end of the chain and a later load in this
    // view must not start it again.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), data);
    auto* call = static_cast<LoadCall*>(data);
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    // 0 stands for no response.
    call->status = response ? int(webkit_uri_response_get_status_code(response)) : 0;
    webkit_web_resource_get_data(resource, nullptr, body_read, call);
}

// Runs on the socket thread. A line that isn't a JSON object is dropped without a reply.
void handle_line(TestBridge* bridge, const std::string& line) {
    auto message = codec::parse_json(line).value_or(nullptr);
    if (!message.is_object()) return;
    const auto id = message.value("id", nlohmann::json(nullptr));
    const std::string window = message.value("window", std::string("main"));
    const std::string cmd = message.value("cmd", std::string());
    const auto args = message.value("args", nlohmann::json::object());
    // Everything is captured by value, because the work may run after this function has returned.
    on_main([bridge, id, window, cmd, args] {
        if (cmd == "__windows") {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& [label, w] : bridge->shell->windows) {
                int width = 0, height = 0;
                gtk_window_get_size(w.window, &width, &height);
                // `xid` is 0 until the window is realized and has a GDK window.
                list.push_back({{"label", label},
                                {"width", width},
                                {"height", height},
                                {"visible", bool(gtk_widget_get_visible(GTK_WIDGET(w.window)))},
                                {"uri", webkit_web_view_get_uri(w.view) ? webkit_web_view_get_uri(w.view) : ""},
                                {"xid", gtk_widget_get_window(GTK_WIDGET(w.window))
                                            ? std::uint64_t(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w.window))))
                                            : 0}});
            }
            return send_line(bridge, {{"reply", id}, {"ok", true}, {"value", list}});
        }
        if (cmd == "__tray") return send_line(bridge, {{"reply", id}, {"ok", true}, {"value", tray_snapshot(*bridge->shell)}});
        if (cmd == "__load") {
            auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
            // The view is put in no container, so this reference is what keeps it alive during the
            // load.
            g_object_ref_sink(view);
            auto* call = new LoadCall{bridge, id, view, 0, {}};
            g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), call);
            webkit_web_view_load_uri(view, args.value("uri", std::string("about:blank")).c_str());
            return;
        }
        if (cmd == "__eval") {
            // An async function body run in the window's page, as the page itself would run it.
            auto it = bridge->shell->windows.find(window);
            // An unknown window and a missing or non-string body get the same answer.
            if (it == bridge->shell->windows.end() || !args.contains("body") || !args["body"].is_string())
                return send_line(bridge, {{"reply", id}, {"ok", false}, {"value", "no such window"}});
            const std::string body = args["body"].get<std::string>();
            webkit_web_view_call_async_javascript_function(it->second.view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                           nullptr, eval_done, new EvalCall{bridge, id});
            return;
        }
        // Replies may arrive in another order than the requests, so the client matches them by id.
        dispatch_app_command(*bridge->shell, window, cmd, args, [bridge, id](bool ok, nlohmann::json value) {
            send_line(bridge, {{"reply", id}, {"ok", ok}, {"value", value}});
        });
    });
}

void serve(TestBridge* bridge) {
    for (;;) {
        // While one client is being served, others wait in the listen backlog.
        int fd = ::accept4(bridge->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Only this user's own processes may drive the app.
        if (!platform::peer_is_current_user(fd)) {
            ::close(fd);
            continue;
        }
        {
            std::lock_guard lock(bridge->lock);
            if (bridge->client >= 0) ::close(bridge->client);
            bridge->client = fd;
        }
        std::string buffer;
        char chunk[4096];
        for (;;) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            // Whole lines were already taken out, so this bounds one unfinished line plus the
            // latest chunk: past 4,194,304 bytes the client is disconnected.
            if (buffer.size() > (4u << 20)) break;
            std::size_t nl;
            // One read may hold several lines or part of one: "ab\ncd" handles "ab" and keeps "cd"
            // for the next read.
            while ((nl = buffer.find('\n')) != std::string::npos) {
                handle_line(bridge, buffer.substr(0, nl));
                buffer.erase(0, nl + 1);
            }
        }
        // Cleared and closed under one lock, so send_line sees either an open descriptor or -1.
        std::lock_guard lock(bridge->lock);
        if (bridge->client == fd) bridge->client = -1;
        ::close(fd);
    }
}

} // namespace

TestBridge* start_test_bridge(AppShell& shell, const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero.
    if (path.size() >= sizeof address.sun_path) return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(path.c_str());
    // Makes the socket file accessible to its owner only. The umask belongs to the whole process,
    // so it is put back right after the bind.
    const mode_t old = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0;
    ::umask(old);
    if (!bound) {
        ::close(fd);
        return nullptr;
    }
    auto* bridge = new TestBridge{&shell, fd, {}, -1};
    std::thread(serve, bridge).detach();
    return bridge;
}

// Accepts the null that start_test_bridge returns on failure, so callers need no check.
void test_bridge_event(TestBridge* bridge, const std::string& label, const std::string& event, const nlohmann::json& payload) {
    if (!bridge) return;
    send_line(bridge, {{"event", event}, {"window", label}, {"payload", payload}});
}

} // namespace wyvel::app
