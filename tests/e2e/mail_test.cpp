// The caught mail reaches the state record while the mail catcher runs. Mailpit isn't packaged
// here, so a small stand-in takes its place in its install folder: it answers the message list
// on its web port and takes messages on its SMTP port.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using nlohmann::json;

// The raw string leaves backslashes for Python to read and ends at the first closing parenthesis
// followed by a double quote, so the script must not contain that pair. The #! has to be its very
// first bytes for the system to run it. SMTP, web requests and the test's POST all change one
// messages list, newest first, under one lock. The listing leaves out HTML, Text and Cc, which
// only the single message has. A DELETE without IDs empties the list. The web address is written
// next to the program before the web server starts.
constexpr const char* stand_in = R"(#!/usr/bin/python3
import datetime, http.server, itertools, json, socket, sys, threading, urllib.parse
args = sys.argv[1:]
def address(flag):
    host, port = args[args.index(flag) + 1].rsplit(':', 1)
    return host, int(port)
smtp = socket.socket()
smtp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
smtp.bind(address('--smtp'))
smtp.listen()
ids = itertools.count(1)
# Enough SMTP for one client at a time: what arrives joins the listing, newest first.
def smtp_session(c):
    f = c.makefile('rwb')
    def say(text):
        f.write(text.encode() + b'\r\n')
        f.flush()
    try:
        say('220 stand-in')
        sender, rcpts = '', []
        while True:
            line = f.readline()
            if not line:
                return
            command = line.decode('latin-1').rstrip('\r\n')
            upper = command.upper()
            if upper.startswith('MAIL FROM:'):
                sender = command[10:].strip('<> ')
            elif upper.startswith('RCPT TO:'):
                rcpts.append(command[8:].strip('<> '))
            elif upper == 'DATA':
                say('354 go on')
                lines = []
                while True:
                    data = f.readline()
                    if not data:
                        return
                    data = data.decode('utf-8', 'replace').rstrip('\r\n')
                    if data == '.':
                        break
                    lines.append(data[1:] if data.startswith('.') else data)
                blank = lines.index('') if '' in lines else len(lines)
                subject = next((l[8:].strip() for l in lines[:blank] if l.lower().startswith('subject:')), '')
                text = '\n'.join(lines[blank + 1:])
                now = datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ')
                with lock:
                    messages.insert(0, {'ID': 's%d' % next(ids), 'From': {'Name': '', 'Address': sender},
                                        'To': [{'Name': '', 'Address': r} for r in rcpts], 'Subject': subject,
                                        'Read': False, 'Created': now, 'Snippet': text[:40], 'Tags': [],
                                        'Text': text, 'HTML': ''})
                sender, rcpts = '', []
                say('250 queued')
                continue
            elif upper == 'QUIT':
                say('221 bye')
                return
            say('250 ok')
    except OSError:
        pass
    finally:
        c.close()
threading.Thread(target=lambda: [threading.Thread(target=smtp_session, args=(c,), daemon=True).start()
                                 for c, _ in iter(smtp.accept, None)], daemon=True).start()
messages = [
    {'ID': 'm1', 'From': {'Name': 'Shop', 'Address': 'shop@example.test'}, 'To': [{'Name': '', 'Address': 'you@example.test'}],
     'Cc': [{'Name': 'Boss', 'Address': 'boss@example.test'}], 'Subject': 'Welcome', 'Read': False,
     'Created': '2026-01-01T00:00:00Z', 'Snippet': 'Hello', 'Tags': ['shop'], 'HTML': '<p>Hello</p>', 'Text': 'Hello',
     'Size': 1234, 'Attachments': [{'PartID': '2', 'FileName': '../../invoice.pdf', 'ContentType': 'application/pdf', 'Size': 99}]},
    {'ID': 'm2', 'Subject': 'Older', 'Read': True}]
lock = threading.Lock()
class Answer(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body, kind='application/json'):
        data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def body(self):
        return json.loads(self.rfile.read(int(self.headers.get('Content-Length', 0))) or b'{}')
    def find(self, id):
        return next((m for m in messages if m['ID'] == id), None)
    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        parts = url.path.split('/')
        with lock:
            if url.path == '/api/v1/messages':
                limit = int(urllib.parse.parse_qs(url.query)['limit'][0])
                summary = [{k: v for k, v in m.items() if k not in ('HTML', 'Text', 'Cc')} for m in messages]
                return self.answer(200, {'total': len(messages), 'unread': sum(1 for m in messages if not m.get('Read', True)),
                                         'messages': summary[:limit]})
            if len(parts) >= 5 and parts[3] == 'message':
                found = self.find(parts[4])
                if not found:
                    return self.answer(404, 'no such message', 'text/plain')
                if len(parts) == 5:
                    return self.answer(200, found)
                if parts[5] == 'headers':
                    return self.answer(200, {'To': ['a@example.test', 'b@example.test'], 'Subject': [found['Subject']],
                                             'X-Count': 7})
                if parts[5] == 'raw':
                    return self.answer(200, 'Subject: ' + found['Subject'] + '\r\n\r\nHello \u00e9', 'message/rfc822')
        self.answer(404, {'error': self.path})
    def do_PUT(self):
        with lock:
            read = self.body()['Read']
            for m in messages:
                m['Read'] = read
        self.answer(200, 'ok', 'text/plain')
    def do_DELETE(self):
        with lock:
            ids = self.body().get('IDs')
            messages[:] = [m for m in messages if ids is not None and m['ID'] not in ids]
        self.answer(200, 'ok', 'text/plain')
    def do_POST(self):
        # The test's own hook: mail arrives.
        with lock:
            messages[:0] = self.body()
        self.answer(200, 'ok', 'text/plain')
    def log_message(self, *a):
        pass
# Where the test finds the web port the daemon chose.
with open(sys.argv[0] + '.web', 'w') as f:
    f.write('%s:%d' % address('--listen'))
http.server.ThreadingHTTPServer(address('--listen'), Answer).serve_forever()
)";

TEST(CaughtMail, TheStateShowsTheCatchersNewestMailWhileItRuns) {
    testing::TempFolder home;
    const auto program = home.path() / "services" / "mail" / "1.31.4" / "mailpit";
    fs::create_directories(program.parent_path());
    // The temporary stream closes here. A program file that is still open for writing can't be
    // executed on Linux.
    std::ofstream(program) << stand_in;
    // A file made by ofstream has no execute permission, so the daemon couldn't start it without
    // this.
    fs::permissions(program, fs::perms(0755));
    const auto config = "[services.mail]\nversion = \"1.31.4\"\nenabled = true\nport = " +
                        std::to_string(free_loopback_port()) + "\n";
    TestDaemon daemon(DaemonOptions{.home = home.path(), .config = config});
    ASSERT_TRUE(daemon.healthy());

    json state;
    // The daemon can be healthy before the catcher has started and been listed, so the state is
    // polled for up to 20 seconds. A missing "mail" reads as null, which counts as empty, and the
    // loop goes on.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        state = json::parse(daemon.call("GET", "/v1/state").body);
        if (!state["mail"].empty()) break;
        std::this_thread::sleep_for(200ms);
    }
    // The size is asserted before indexing, because the checks below read elements 0 and 1.
    ASSERT_EQ(state["mail"].size(), 2u) << state.dump(2);
    // Only m1 is unread; m2 is stored with Read true.
    EXPECT_EQ(state["mailUnread"], 1);
    const auto& first = state["mail"][0];
    EXPECT_EQ(first["id"], "m1");
    // The name and address that the catcher keeps apart are joined into one string.
    EXPECT_EQ(first["from"], "Shop <shop@example.test>");
    EXPECT_EQ(first["subject"], "Welcome");
    // The inbox comes out as the message's "shop" tag.
    EXPECT_EQ(first["inbox"], "shop");
    EXPECT_EQ(first["receivedAt"], "2026-01-01T00:00:00Z");
    EXPECT_EQ(first["read"], false);
    EXPECT_EQ(first["preview"], "Hello");
    // The second message has just an ID, a Subject and Read, so this also shows that a listing
    // with absent members doesn't stop the state from being built.
    EXPECT_EQ(state["mail"][1]["read"], true);
}

// The daemon with the stand-in as its mail service and the folder "shop" parked as a site.
class MailRoutes : public ::testing::Test {
protected:
    // The order matters: the program must be in place before the daemon starts, the site folders
    // before they are parked, and the first listing must be through before a test delivers mail. A
    // failed ASSERT in SetUp makes GoogleTest skip the test body.
    void SetUp() override {
        const auto program = home.path() / "services" / "mail" / "1.31.4" / "mailpit";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << stand_in;
        fs::permissions(program, fs::perms(0755));
        fs::create_directories(work.path() / "Sites" / "shop");
        std::ofstream(work.path() / "Sites" / "shop" / "index.html") << "shop";
        fs::create_directories(work.path() / "Sites" / "mailer");
        // After C++ has read its escapes, PHP sees "Hello\n.dot line" in double quotes and makes a
        // real line break. The second line then begins with a dot, which SMTP has to carry
        // doubled; PhpMailIsCaught checks that it arrives as written.
        std::ofstream(work.path() / "Sites" / "mailer" / "index.php")
            << "<?php echo mail('you@example.test', 'Welcome from PHP', \"Hello\\n.dot line\", "
               "'From: Shop <shop@example.test>') ? 'sent' : 'failed';";
        const auto config = "[services.mail]\nversion = \"1.31.4\"\nenabled = true\nport = " +
                            std::to_string(free_loopback_port()) + "\n";
        // The daemon is an optional because its home and config are ready only at this point, not
        // when the fixture is constructed.
        daemon.emplace(DaemonOptions{.home = home.path(), .config = config});
        ASSERT_TRUE(daemon->healthy());
        auto parked = call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump());
        ASSERT_EQ(parked.status, 200) << parked.body;
        // The first listing only tells old mail from new.
        ASSERT_TRUE(eventually([&] { return !state()["mail"].empty(); }, 20s)) << state().dump(2);
        std::ifstream(program.string() + ".web") >> web_url;
        ASSERT_FALSE(web_url.empty());
        web_url = "http://" + web_url;
    }

    Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
        return daemon->call(method, path, body);
    }
    json state() { return json::parse(call("GET", "/v1/state").body); }
    // An answer without "items" gives null, and a loop over null does nothing, so callers see no
    // notices instead of an exception. The value is copied out before the parsed temporary goes
    // away.
    json notices() { return json::parse(call("GET", "/v1/notifications").body)["items"]; }
    json mail(const std::string& query = "") { return json::parse(call("GET", "/v1/mail" + query).body); }

    // New mail reaches the stand-in.
    void deliver(const json& messages) {
        Child c({{"/usr/bin/curl", "-sS", "--max-time", "10", "-X", "POST", "--data-binary", messages.dump(),
                  web_url + "/arrive"},
                 {}});
        ASSERT_EQ(c.wait(15s), 0) << c.err();
    }

    // Members are destroyed in reverse order, so the daemon goes before the two folders it works
    // in. Keep both folders declared above it.
    TempFolder home;
    TempFolder work;
    std::optional<TestDaemon> daemon;
    std::string web_url;
};

TEST_F(MailRoutes, ListsOpensAndShowsTheSourceOfCaughtMail) {
    auto list = mail();
    EXPECT_EQ(list["total"], 2);
    EXPECT_EQ(list["unread"], 1);
    ASSERT_EQ(list["messages"].size(), 2u);
    EXPECT_EQ(list["messages"][0]["to"], "you@example.test");
    // The listing gives the number of attachments; their details come with the opened message as
    // attachmentList.
    EXPECT_EQ(list["messages"][0]["attachments"], 1);
    EXPECT_EQ(mail("?limit=1&site=x&source=y")["messages"].size(), 1u) << "site and source change nothing";
    EXPECT_EQ(call("GET", "/v1/mail?limit=lots").status, 400);

    auto opened = call("GET", "/v1/mail/m1");
    ASSERT_EQ(opened.status, 200) << opened.body;
    auto message = json::parse(opened.body);
    EXPECT_EQ(message["cc"], "Boss <boss@example.test>");
    EXPECT_EQ(message["html"], "<p>Hello</p>");
    EXPECT_EQ(message["text"], "Hello");
    EXPECT_EQ(message["size"], 1234);
    // The catcher's map of name to values becomes a flat list of pairs, one for each value, so To
    // appears twice. X-Count holds the number 7 instead of a list and is left out.
    EXPECT_EQ(message["headers"], json::parse(R"([["Subject","Welcome"],["To","a@example.test"],["To","b@example.test"]])"));
    // The file name is passed on exactly as the mail gave it, path parts included, so whoever
    // saves an attachment can't take it for a plain name.
    EXPECT_EQ(message["attachmentList"],
              json::parse(R"([{"partId":"2","name":"../../invoice.pdf","contentType":"application/pdf","size":99}])"));

    auto raw = daemon->curl({"-sS", "-D", "-", "http://wyveld/v1/mail/m1/raw"});
    EXPECT_NE(raw.out.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << raw.out;
    EXPECT_NE(raw.out.find("Subject: Welcome\r\n\r\nHello \xc3\xa9"), std::string::npos) << raw.out;

    struct Refusal {
        std::string path;
        int status;
        std::string error;
    };
    // An id with a dot or with 65 characters is refused with 400 before the catcher is asked; the
    // raw route puts the id in quotes in its error. A well-formed id that the catcher doesn't know
    // gets its 404 passed on as a 503. The 64-character id after the loop is the longest that gets
    // through.
    const Refusal refusals[] = {
        {"/v1/mail/a.b", 400, "a.b isn't a mail id. Use one from the mail list."},
        {"/v1/mail/a.b/raw", 400, "\"a.b\" isn't a mail id. Use one from the mail list."},
        {"/v1/mail/" + std::string(65, 'x'), 400, std::string(65, 'x') + " isn't a mail id. Use one from the mail list."},
        {"/v1/mail/nope", 503, "Mail answered 404 Not Found"},
        {"/v1/mail/nope/raw", 503, "Mail answered 404 Not Found"},
    };
    for (const auto& r : refusals) {
        auto answer = call("GET", r.path);
        EXPECT_EQ(answer.status, r.status) << r.path << ": " << answer.body;
        EXPECT_EQ(json::parse(answer.body)["error"], r.error) << r.path;
    }
    EXPECT_EQ(call("GET", "/v1/mail/" + std::string(64, 'x')).status, 503) << "64 characters reach the catcher";
}

TEST_F(MailRoutes, NewMailIsAnnouncedPerSiteAndChangesReachTheCatcher) {
    deliver(json::parse(R"([{"ID": "n1", "Subject": "Order 1", "Tags": ["shop"], "Read": false},
                            {"ID": "n2", "Subject": "Order 2", "Tags": ["shop"], "Read": false},
                            {"ID": "n3", "Subject": "  Hi  ", "Read": false}])"));
    // Fetches the notices anew on each call, so it can be used inside a polling condition.
    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& n : notices()) out.push_back(n.at("text"));
        return out;
    };
    // Two notices stand for three messages: n1 and n2 share the shop tag and are grouped, while n3
    // has no tag and is named by its subject, trimmed of spaces. The m1 and m2 that were there
    // from the start aren't announced.
    ASSERT_TRUE(eventually([&] { return texts().size() == 2; }, 10s)) << notices().dump(2);
    EXPECT_EQ(texts(), (std::vector<std::string>{"New mail: “Hi”. Open Mail to read it.",
                                                  "2 new emails for shop.test. Open Mail to read them."}));
    // One more shop mail raises the count from 2 to 3 in the site's notice. It has no Read member
    // and still has to count as new.
    deliver(json::parse(R"([{"ID": "n4", "Subject": "Order 3", "Tags": ["shop"]}])"));
    // A busy daemon may answer a poll with an error and so no notices: look the text up, never index.
    ASSERT_TRUE(eventually([&] {
        const auto now = texts();
        return std::ranges::find(now, "3 new emails for shop.test. Open Mail to read them.") != now.end();
    }, 10s))
        << notices().dump(2);
    // A notice for no site has no "site" key, and a missing key read through a const json is undefined.
    for (const auto& n : notices()) {
        if (n.value("site", "") == "shop") {
            EXPECT_EQ(n.at("count"), 3);
        }
    }

    // Without a body the route marks the whole list as read, which the unread count from the
    // catcher confirms.
    EXPECT_EQ(call("POST", "/v1/mail/read").body, R"({"ok":true})");
    EXPECT_EQ(mail()["unread"], 0);
    EXPECT_EQ(call("DELETE", "/v1/mail/n1").status, 200);
    auto after = mail();
    // Two messages from the start, three from the first delivery and one from the second make six;
    // without n1 five remain.
    EXPECT_EQ(after["total"], 5);
    for (const auto& m : after["messages"]) EXPECT_NE(m["id"], "n1");
    EXPECT_EQ(call("DELETE", "/v1/mail").status, 200);
    EXPECT_EQ(mail()["total"], 0);
    // The mail route asks the catcher directly and is already empty above. The state record
    // follows later, so it is polled.
    EXPECT_TRUE(eventually([&] { return state()["mail"].empty(); }, 5s)) << "the change reaches the state";

    ASSERT_EQ(call("POST", "/v1/services/mail/stop").status, 200);
    auto stopped = call("GET", "/v1/mail");
    EXPECT_EQ(stopped.status, 400) << "a stopped catcher has no port, whatever was booked: " << stopped.body;
}

// `wyvel mail` as a script uses it: a wait started before the mail arrives prints it once it does,
// and its links come out one per line.
TEST_F(MailRoutes, WyvelWaitsForNewMailAndPrintsItsLinks) {
    // WYVEL_HOME points the command at this fixture's daemon and not at one the user may be
    // running.
    const std::map<std::string, std::optional<std::string>> env{{"WYVEL_HOME", home.path().string()}};
    // Starts the command and returns at once, so the test can deliver mail while it is still
    // waiting. The arguments are taken by value because the program path is inserted in front of
    // them.
    auto wyvel = [&](std::vector<std::string> args) {
        args.insert(args.begin(), WYVEL_PATH);
        return std::make_unique<Child>(ChildOptions{std::move(args), env});
    };
    // The filters ignore case: "VERIFY" matches a part of "Please verify your email", and
    // "Shop.test" stands for the site tagged "shop".
    auto waiting = wyvel({"mail", "wait", "--subject", "VERIFY", "--site", "Shop.test", "--timeout", "30"});
    // Gives the command time to start, so that the mail arrives during the wait and not before it.
    std::this_thread::sleep_for(700ms);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // In nlohmann's brace lists a list of name and value pairs turns into an object, so the lists
    // of messages, recipients and tags are spelled out with json::array. The verify link is in the
    // HTML with &amp; and in the text with a plain &, and the help link ends in a full stop; the
    // links check below depends on both.
    json arrived = json::array({{{"ID", "v1"},
                                 {"From", {{"Name", "Shop"}, {"Address", "shop@example.test"}}},
                                 {"To", json::array({{{"Name", ""}, {"Address", "new@example.test"}}})},
                                 {"Subject", "Please verify your email"},
                                 {"Created", fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now)},
                                 {"Tags", json::array({"shop"})},
                                 {"HTML", R"(<a HREF="https://shop.test/verify?t=1&amp;u=2">Verify</a>)"},
                                 {"Text", "Verify: https://shop.test/verify?t=1&u=2 or read https://shop.test/help."}}});
    ASSERT_NO_FATAL_FAILURE(deliver(arrived));
    // The 40 seconds here are longer than the command's own 30, so a wait that runs out ends with
    // its own message in err() and not with a killed child.
    ASSERT_EQ(waiting->wait(40s), 0) << waiting->err();
    EXPECT_EQ(waiting->out(), "From: Shop <shop@example.test>\nTo: new@example.test\nSubject: Please verify your email\n\n"
                              "Verify: https://shop.test/verify?t=1&u=2 or read https://shop.test/help.\n");

    auto links = wyvel({"mail", "links", "--to", "new@"});
    ASSERT_EQ(links->wait(30s), 0) << links->err();
    // The verify link appears in both the HTML and the text but is printed once, with &amp;
    // decoded. The full stop after the help link belongs to the sentence and is dropped.
    EXPECT_EQ(links->out(), "https://shop.test/verify?t=1&u=2\nhttps://shop.test/help\n");
    // An id picks the message directly. "HELP" matches the help link without regard to case, and
    // --json prints an array even for a single link.
    auto first = wyvel({"mail", "links", "v1", "--match", "HELP", "--json"});
    ASSERT_EQ(first->wait(30s), 0) << first->err();
    EXPECT_EQ(first->out(), "[\n  \"https://shop.test/help\"\n]\n");

    // With a timeout of 0 the command gives up without waiting for new mail, and no match means
    // exit code 1.
    auto none = wyvel({"mail", "wait", "--subject", "never sent", "--timeout", "0"});
    EXPECT_EQ(none->wait(30s), 1);
    EXPECT_EQ(none->err(), "No mail arrived in 0 seconds that matched.\n");
    // An unknown site is an error of its own, so a misspelt name isn't mistaken for a site without
    // mail.
    auto unknown = wyvel({"mail", "links", "--site", "nosuch"});
    EXPECT_EQ(unknown->wait(30s), 1);
    EXPECT_EQ(unknown->err(), "There's no site called nosuch. Run `wyvel sites` to list them.\n");
}

// What a form's visitor typed into a mail can't drive the terminal; piped, the text is as sent.
TEST_F(MailRoutes, MailOnATerminalHasItsControlCharactersWrittenOut) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The sequences would clear the screen, set the window title and switch the colour to red.
    // They sit in the sender, the subject and the text, so each of these is checked. In C++ a \x
    // escape takes in as many hex digits as follow, so the character after each one here must not
    // be a hex digit.
    ASSERT_NO_FATAL_FAILURE(deliver(json::array({{{"ID", "e1"},
                                                  {"From", {{"Name", "Eve\x1b[2J"}, {"Address", "eve@example.test"}}},
                                                  {"To", json::array({{{"Name", ""}, {"Address", "you@example.test"}}})},
                                                  {"Subject", "Hi\x1b]0;owned\x07"},
                                                  {"Created", fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now)},
                                                  {"Tags", json::array()},
                                                  {"HTML", ""},
                                                  {"Text", "line one\n\tand \x1b[31mred\nhttps://shop.test/a\x1b[2J\n"}}})));
    const std::map<std::string, std::optional<std::string>> env{{"WYVEL_HOME", home.path().string()}};
    // Both runs below use these words and start after the delivery, so the wait has to accept a
    // mail that has just arrived as well as one still to come.
    const std::vector<std::string> wait{WYVEL_PATH, "mail", "wait", "--subject", "hi", "--timeout", "30"};

    auto piped = run_child({wait, env}, 60s);
    ASSERT_EQ(piped.status, 0) << piped.err;
    // The text ends with its own line break and the command adds another, hence the two at the
    // end.
    EXPECT_EQ(piped.out, "From: Eve\x1b[2J <eve@example.test>\nTo: you@example.test\nSubject: Hi\x1b]0;owned\x07\n\n"
                         "line one\n\tand \x1b[31mred\nhttps://shop.test/a\x1b[2J\n\n");

    std::string line;
    // The script program takes the command as one shell line, so each word is put in single
    // quotes. This works as long as no word contains a single quote itself.
    for (const auto& word : wait) line += "'" + word + "' ";
    // A pseudo-terminal makes the command believe it writes to a screen. With -e its exit status
    // is passed on, -q leaves out script's own messages, and the recording goes to /dev/null while
    // the output still reaches this test.
    auto terminal = run_child({{"/usr/bin/script", "-qec", line, "/dev/null"}, env}, 60s);
    ASSERT_EQ(terminal.status, 0) << terminal.out << terminal.err;
    EXPECT_EQ(terminal.out.find('\x1b'), std::string::npos) << terminal.out;
    // Only parts of the output are looked for, since a terminal turns each line break into a
    // carriage return and a line feed.
    EXPECT_NE(terminal.out.find("From: Eve\\u{001B}[2J <eve@example.test>"), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("Subject: Hi\\u{001B}]0;owned\\u{0007}"), std::string::npos) << terminal.out;
    // The tab stays a tab: it is ordinary layout, while the escape character next to it is written
    // out.
    EXPECT_NE(terminal.out.find("\tand \\u{001B}[31mred"), std::string::npos) << terminal.out;

    auto links = run_child({{"/usr/bin/script", "-qec", "'" + std::string(WYVEL_PATH) + "' mail links e1", "/dev/null"}, env}, 60s);
    ASSERT_EQ(links.status, 0) << links.out << links.err;
    EXPECT_EQ(links.out.find('\x1b'), std::string::npos) << links.out;
    // The escape character doesn't end the link, so it is part of what is printed and has to be
    // written out here too.
    EXPECT_NE(links.out.find("https://shop.test/a\\u{001B}[2J"), std::string::npos) << links.out;
}

// PHP's mail() runs the sendmail shim, which hands the message to the catcher.
TEST_F(MailRoutes, PhpMailIsCaught) {
    if (!fs::exists("/usr/bin/php-cgi8.2")) GTEST_SKIP() << "php8.2-cgi is missing";
    const auto port = std::to_string(daemon->http_port());
    // The --resolve option sends mailer.test to the loopback address without any DNS entry. The
    // child gets 70 seconds, more than curl's own limit of 60, so curl is the one to give up
    // first.
    auto visit = [&] {
        Child c({{"/usr/bin/curl", "-sS", "--max-time", "60", "--resolve", "mailer.test:" + port + ":127.0.0.1",
                  "http://mailer.test:" + port + "/"},
                 {}});
        c.wait(70s);
        return c.out();
    };
    ASSERT_TRUE(fs::exists(home.path() / "bin" / "sendmail"));
    EXPECT_EQ(visit(), "sent");
    auto list = mail();
    ASSERT_GE(list["messages"].size(), 1u) << list.dump(2);
    const auto& caught = list["messages"][0];
    EXPECT_EQ(caught["subject"], "Welcome from PHP");
    EXPECT_EQ(caught["to"], "you@example.test");
    EXPECT_EQ(caught["from"], "shop@example.test");

    Child wait({{WYVEL_PATH, "mail", "wait", "--subject", "welcome from php", "--since", "600", "--timeout", "20"},
                {{"WYVEL_HOME", home.path().string()}}});
    ASSERT_EQ(wait.wait(40s), 0) << wait.err();
    EXPECT_EQ(wait.out(), "From: shop@example.test\nTo: you@example.test\nSubject: Welcome from PHP\n\nHello\n.dot line\n");

    // Without the catcher mail() fails and says why, instead of losing the message.
    ASSERT_EQ(call("POST", "/v1/services/mail/stop").status, 200);
    const auto failed = visit();
    // Only the end of the page is compared, because PHP may print a warning ahead of the page's
    // own word.
    EXPECT_TRUE(failed.ends_with("failed")) << failed;
}

// Both tests below go through this table, so a new mail route has to be added here to be covered
// when the catcher is off or can't start.
const std::vector<std::pair<std::string, std::string>> mail_routes{
    {"GET", "/v1/mail"},     {"DELETE", "/v1/mail"},      {"POST", "/v1/mail/read"},
    {"GET", "/v1/mail/m1"},  {"DELETE", "/v1/mail/m1"},   {"GET", "/v1/mail/m1/raw"}};

TEST(MailRoutesOff, WithoutARunningCatcherEveryRouteSaysSo) {
    TestDaemon daemon(DaemonOptions{.config = "[services.mail]\nenabled = false\n"});
    ASSERT_TRUE(daemon.healthy());
    // The m1 routes give the same answer as the rest, so whether the catcher runs is checked
    // before any message is looked up.
    for (const auto& [method, path] : mail_routes) {
        auto answer = daemon.call(method, path);
        EXPECT_EQ(answer.status, 400) << method << " " << path;
        EXPECT_EQ(answer.body, R"({"error":"Mail isn't running. Start it on the Services screen."})") << path;
    }
}

// Mail is on, but its program can't be had (no downloads here): every route and `wyvel mail`
// say why, not "start it".
TEST(MailRoutesOff, ACatcherThatIsOnButCantStartSaysWhy) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    const std::string cause = "Mail is on but isn't running: ";
    std::string error;
    // The start attempt may still be under way, so the route is polled until its error names a
    // cause. The last error is kept in the outer variable, because the checks below compare
    // against its full text.
    EXPECT_TRUE(eventually([&] {
        error = json::parse(daemon.call("GET", "/v1/mail").body).value("error", "");
        return error.starts_with(cause);
    }, 30s)) << error;
    EXPECT_TRUE(error.ends_with(". Fix that, then start Mail again on the Services screen.")) << error;
    // Downloads are off here: the cause says so, not that the connection needs a check.
    EXPECT_NE(error.find("Downloads are off on this machine (WYVEL_OFFLINE is set): unset it to download, then try again."),
              std::string::npos)
        << error;
    EXPECT_EQ(error.find("Check your connection"), std::string::npos) << error;
    for (const auto& [method, path] : mail_routes) {
        auto answer = daemon.call(method, path);
        EXPECT_EQ(answer.status, 400) << method << " " << path;
        EXPECT_EQ(json::parse(answer.body)["error"], error) << path;
    }

    Child wait({{WYVEL_PATH, "mail", "wait", "--timeout", "0"}, {{"WYVEL_HOME", daemon.home().string()}}});
    EXPECT_EQ(wait.wait(30s), 1);
    // At a terminal the command that starts it is named instead of the screen.
    const std::string screen = "start Mail again on the Services screen.";
    // The command keeps the daemon's sentence and swaps only its end: "Fix that, then start Mail
    // again on the Services screen." becomes "Fix that, then start it again with `wyvel service
    // start mail`." The cut relies on the ending checked above, so a change to the daemon's
    // wording has to be made here as well.
    EXPECT_EQ(wait.err(), error.substr(0, error.size() - screen.size()) + "start it again with `wyvel service start mail`.\n");
}

} // namespace
} // namespace wyvel::e2e
