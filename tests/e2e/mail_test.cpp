// The caught mail reaches the state record while the mail catcher runs. Mailpit isn't packaged
// here, so a small stand-in takes its place in its install folder: it answers the message list
// on its web port and accepts connections on its SMTP port.
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using nlohmann::json;

constexpr const char* stand_in = R"(#!/usr/bin/python3
import http.server, json, socket, sys, threading
args = sys.argv[1:]
def address(flag):
    host, port = args[args.index(flag) + 1].rsplit(':', 1)
    return host, int(port)
smtp = socket.socket()
smtp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
smtp.bind(address('--smtp'))
smtp.listen()
threading.Thread(target=lambda: [c.close() for c, _ in iter(smtp.accept, None)], daemon=True).start()
listing = {'total': 2, 'unread': 1, 'messages': [
    {'ID': 'm1', 'From': {'Name': 'Shop', 'Address': 'shop@example.test'}, 'To': [{'Name': '', 'Address': 'you@example.test'}],
     'Subject': 'Welcome', 'Read': False, 'Created': '2026-01-01T00:00:00Z', 'Snippet': 'Hello', 'Tags': ['shop']},
    {'ID': 'm2', 'Subject': 'Older', 'Read': True}]}
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        found = self.path == '/api/v1/messages?limit=100'
        body = json.dumps(listing if found else {'error': self.path}).encode()
        self.send_response(200 if found else 404)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a):
        pass
http.server.HTTPServer(address('--listen'), Answer).serve_forever()
)";

TEST(CaughtMail, TheStateShowsTheCatchersNewestMailWhileItRuns) {
    testing::TempFolder home;
    const auto program = home.path() / "services" / "mail" / "1.31.4" / "mailpit";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << stand_in;
    fs::permissions(program, fs::perms(0755));
    const auto config = "[services.mail]\nversion = \"1.31.4\"\nenabled = true\nport = " +
                        std::to_string(free_loopback_port()) + "\n";
    TestDaemon daemon(DaemonOptions{.home = home.path(), .config = config});
    ASSERT_TRUE(daemon.healthy());

    json state;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        state = json::parse(daemon.call("GET", "/v1/state").body);
        if (!state["mail"].empty()) break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(state["mail"].size(), 2u) << state.dump(2);
    EXPECT_EQ(state["mailUnread"], 1);
    const auto& first = state["mail"][0];
    EXPECT_EQ(first["id"], "m1");
    EXPECT_EQ(first["from"], "Shop <shop@example.test>");
    EXPECT_EQ(first["subject"], "Welcome");
    EXPECT_EQ(first["inbox"], "shop");
    EXPECT_EQ(first["receivedAt"], "2026-01-01T00:00:00Z");
    EXPECT_EQ(first["read"], false);
    EXPECT_EQ(first["preview"], "Hello");
    EXPECT_EQ(state["mail"][1]["read"], true);
}

} // namespace
} // namespace wyvel::e2e
