// Saved calls against a real PHP site through the daemon: sends with hops and redirects, the AI
// tools' address rule, checks, secrets masked in what is recorded, environments and their secrets
// file, credentials typed into calls kept out of the collection, the collection's limits and ids
// across a restart, a Sanctum sign-in, curl texts, OAuth 2 in the browser and the site's framework
// routes.
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/oauth_provider.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// Creates the missing parent directories first, so a test can name a deep path in one go, and
// replaces a file that is already there. Nothing is checked here: a write that fails shows up
// later, as the expectation that needed the file.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // daemon or PHP can therefore read the whole file as soon as the function returns, which the
    // tests that edit a file and then reload count on.
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the file byte for byte. A file that can't be opened gives an empty string rather than an
// error, since the iterators of a failed stream are at their end at once. Searches for something
// that must be absent therefore also pass on a missing file, so the tests pair them with a search
// that has to succeed.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Looks for one exact PHP binary, the CGI one of version 8.2. SetUp skips each test of the fixture
// without it, since the sites here answer through PHP.
bool has_php() { return fs::exists("/usr/bin/php-cgi8.2"); }

// One front script answers every path: redirects, cookies, the header the site saw and a fake
// of Sanctum's two sign-in routes.
constexpr std::string_view shop_script = R"php(<?php
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
$method = $_SERVER['REQUEST_METHOD'];
switch ($path) {
case '/':
    header('Content-Type: text/plain');
    echo 'home';
    break;
case '/json':
    header('Content-Type: application/json');
    echo json_encode(['data' => ['id' => 7, 'name' => 'shop']]);
    break;
case '/moved':
    header('Location: /done', true, (int)($_GET['status'] ?? 302));
    break;
case '/done':
    echo $method, ' ', file_get_contents('php://input');
    break;
case '/size':
    echo strlen(file_get_contents('php://input'));
    break;
case '/query':
    echo json_encode($_GET);
    break;
case '/to':
    header('Location: ' . $_GET['to'], true, 302);
    break;
case '/large':
    $chunk = str_repeat('a', 1 << 16);
    for ($i = 0; $i < 320; ++$i) echo $chunk;
    break;
case '/accents':
    // Two bytes a letter after one: the first MiB ends inside a letter.
    echo 'a', str_repeat("\u{e9}", 1 << 20);
    break;
case '/token':
    // Only says whether the site got the real value, so the answer itself holds no secret.
    echo (($_SERVER['HTTP_X_TOKEN'] ?? '') === 'abcd1234') ? 'real' : 'other';
    break;
case '/hook':
    $want = 'sha256=' . hash_hmac('sha256', file_get_contents('php://input'), 'whsec-test-1');
    echo hash_equals($want, $_SERVER['HTTP_X_HUB_SIGNATURE_256'] ?? '') ? 'valid' : 'invalid';
    break;
case '/wide':
    header('Set-Cookie: wide=1; Domain=test; Path=/', false);
    header('Set-Cookie: suffix=1; Domain=.test; Path=/', false);
    header('Set-Cookie: own=1; Path=/', false);
    break;
case '/sanctum/csrf-cookie':
    setrawcookie('XSRF-TOKEN', 'xsrf%3Dvalue', 0, '/');
    http_response_code(204);
    break;
case '/login':
    $ok = ($_SERVER['HTTP_X_XSRF_TOKEN'] ?? '') === 'xsrf=value'
        && json_decode(file_get_contents('php://input'), true) == ['email' => 'a@shop.test', 'password' => 'pw'];
    if ($ok) { setcookie('session', 'signed', 0, '/'); http_response_code(204); }
    else { http_response_code(419); echo 'CSRF token mismatch.'; }
    break;
case '/oauth/token':
    // A token server: logs each form it got, and answers by the client that asked.
    file_put_contents(__DIR__ . '/token-forms.log', file_get_contents('php://input') . "\n", FILE_APPEND);
    header('Content-Type: application/json');
    $refreshed = ($_POST['grant_type'] ?? '') === 'refresh_token';
    switch ($_POST['client_id'] ?? '') {
    case 'soon': echo json_encode($refreshed ? ['access_token' => 'tok-soon-2', 'expires_in' => 5]
                                             : ['access_token' => 'tok-soon-1', 'refresh_token' => 'ref-1', 'expires_in' => 5]); break;
    case 'later': echo json_encode(['access_token' => 'tok-later', 'expires_in' => 45]); break;
    case 'kept': http_response_code(400); echo json_encode(['access_token' => 'tok-kept', 'expires_in' => '3600']); break;
    case 'refused': echo json_encode(['error' => 'invalid_client']); break;
    default: http_response_code(500); echo '<html>down</html>';
    }
    break;
case '/refused':
    // A login that fails and echoes what it got, as some error pages do.
    http_response_code(422);
    echo file_get_contents('php://input');
    break;
case '/api/user':
    if (($_COOKIE['session'] ?? '') !== 'signed') { http_response_code(401); break; }
    header('Content-Type: application/json');
    echo json_encode(['email' => 'a@shop.test', 'xsrf' => $_SERVER['HTTP_X_XSRF_TOKEN'] ?? '']);
    break;
default:
    http_response_code(404);
}
)php";

// Gives each test its own temporary folder with three small PHP sites and the helpers that talk to
// a daemon over its API. The daemon isn't started in SetUp: a test calls start itself, so it can
// put files in place first, or stop one daemon and start another on the same home to see what
// lasts.
class Calls : public ::testing::Test {
protected:
    // A skip raised here keeps the test body from running at all, so no test needs its own check
    // for PHP. The sites are written before any daemon exists, so the first start finds them
    // already in the parked folder.
    void SetUp() override {
        if (!has_php()) GTEST_SKIP() << "php8.2-cgi is missing";
        sites = work.path() / "Sites";
        write(sites / "shop" / "index.php", std::string(shop_script));
        // A fixed word for an answer, so a test can tell from the body alone that the send went to
        // this site and not to shop.
        write(sites / "other" / "index.php", "<?php echo 'other';");
        // Echoes the Cookie header it got, or nothing after the colon. That makes a cookie of
        // shop's that reaches a different site visible in the answer's text.
        write(sites / "blog" / "index.php", "<?php echo 'cookies:', $_SERVER['HTTP_COOKIE'] ?? '';");
    }

    // Starts a daemon on the fixture's home folder. The home is the same at each call, so a second
    // daemon finds the database and secrets the first one left. The helper returns a value, where
    // gtest's ASSERT macros can't be used, so a daemon that isn't healthy is recorded as a failure
    // and the test goes on.
    std::unique_ptr<TestDaemon> start() {
        // The parked path goes through JSON's own quoting, which puts it in double quotes and
        // escapes what needs it. For a path that is also a valid TOML string, so the settings line
        // can be built by plain concatenation.
        auto daemon = std::make_unique<TestDaemon>(DaemonOptions{
            .home = work.path() / "home", .config = "parked = [" + json(sites.string()).dump() + "]\n"});
        EXPECT_TRUE(daemon->healthy());
        return daemon;
    }

    // Posts JSON and hands back the parsed answer. A test of a refusal passes the status it
    // expects and then reads the error from the same return value. A wrong status is recorded with
    // the path and body but doesn't stop the test; an empty body gives null, and a body that isn't
    // JSON throws, which ends the test as failed.
    static json post(const TestDaemon& daemon, const std::string& path, const json& body, int status = 200) {
        auto answer = daemon.call("POST", path, body.dump());
        EXPECT_EQ(answer.status, status) << path << " " << answer.body;
        return answer.body.empty() ? json() : json::parse(answer.body);
    }

    // Expects status 200 even for a send that goes wrong: the API call succeeded in recording the
    // send, and what happened to the request is in outcome, whose kind is response or failed.
    // Tests must therefore look at the kind before they trust the other members.
    static json send(const TestDaemon& daemon, const json& body) {
        return post(daemon, "/v1/sites/shop/calls/send", body);
    }

    TempFolder work;
    fs::path sites;
};

TEST_F(Calls, ASavedCallReachesTheSiteInProcessWithHopsRedirectsAndEvents) {
    auto daemon = start();
    // The event stream is opened before anything is sent. Opened later, it could miss the start of
    // the send, and the order check further down would have nothing to compare.
    auto events = daemon->follow_events(60s);
    auto call = post(*daemon, "/v1/sites/shop/calls", {{"name", "Home"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    // A new collection numbers its calls from c-1. The test stops here if that isn't so, because
    // the sends below name the call by that id instead of by the one in the answer.
    ASSERT_EQ(call["id"], "c-1") << call.dump();

    auto sent = send(*daemon, {{"call", "c-1"}});
    ASSERT_EQ(sent["outcome"]["kind"], "response") << sent.dump();
    EXPECT_EQ(sent["outcome"]["status"], 200);
    EXPECT_EQ(sent["outcome"]["body"]["text"], "home");
    EXPECT_EQ(sent["outcome"]["hops"][0]["via"], "site");
    EXPECT_EQ(sent["name"], "Home");
    ASSERT_TRUE(sent.contains("requestId")) << sent.dump();
    const auto request_id = sent["requestId"].get<std::uint64_t>();
    // The send names the request it caused in the daemon's request list. That entry is given ten
    // seconds to appear, so the test doesn't depend on it being there at the moment the send's
    // answer arrives.
    ASSERT_TRUE(eventually([&] {
        return daemon->call("GET", "/v1/requests/" + std::to_string(request_id)).status == 200;
    }, 10s));
    const auto id = std::to_string(sent["id"].get<std::uint64_t>());
    ASSERT_TRUE(eventually([&] { return events->out().find("\"status\":200") != std::string::npos; }, 10s))
        << events->out();
    // One copy of the stream is taken after the wait, and both positions are looked up in it.
    // Reading the stream anew for each search could compare offsets while more text arrives, and
    // the failure message would not show what was compared.
    const auto out = events->out();
    const auto sending = out.find("callSending");
    const auto sent_event = out.find("callSent");
    ASSERT_NE(sending, std::string::npos) << out;
    ASSERT_NE(sent_event, std::string::npos) << out;
    EXPECT_LT(sending, sent_event);
    EXPECT_EQ(daemon->call("GET", "/v1/call-sends/" + id).status, 200);

    // A 302 is followed as a GET; a 307 keeps the POST and its body; without redirects one hop.
    struct Case {
        std::string status, method;
        bool follow;
        std::size_t hops;
        std::string second_method, body;
    };
    // The site's /done answers with the method, a space and the body it read, so the last column
    // shows both at once. A POST after 302 and a PUT after 303 arrive as GET without a body, which
    // gives the method and a bare space. A PUT after 301 stays a PUT with its body: on 301 and 302
    // the change to GET is for POST.
    const std::vector<Case> cases = {
        {"302", "POST", true, 2, "GET", "GET "},
        {"303", "PUT", true, 2, "GET", "GET "},
        {"307", "POST", true, 2, "POST", "POST sent"},
        {"308", "PUT", true, 2, "PUT", "PUT sent"},
        {"301", "PUT", true, 2, "PUT", "PUT sent"},
        {"302", "POST", false, 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status + " " + c.method);
        // The wanted status travels in the address, where the script's /moved route reads it, so
        // one route serves the whole table. noRedirects is the opposite of the table's follow
        // column, hence the negation.
        auto moved = send(*daemon, {{"request",
                                     {{"method", c.method},
                                      {"url", "/moved?status=" + c.status},
                                      {"body", {{"kind", "text"}, {"text", "sent"}}}}},
                                    {"noRedirects", !c.follow}});
        ASSERT_EQ(moved["outcome"]["kind"], "response") << moved.dump();
        // The count is asserted before the second hop is read. Indexing past the end of a JSON
        // array that isn't const adds null elements instead of failing, which would hide a missing
        // hop behind an odd mismatch.
        ASSERT_EQ(moved["outcome"]["hops"].size(), c.hops) << moved.dump();
        // A send made without a saved call has no name of its own, so it is recorded under its
        // method and the address as it was typed, query included. Later hops don't change it.
        EXPECT_EQ(moved["name"], c.method + " /moved?status=" + c.status);
        if (c.follow) {
            EXPECT_EQ(moved["outcome"]["hops"][1]["method"], c.second_method);
            EXPECT_EQ(moved["outcome"]["body"]["text"], c.body);
        } else {
            // With redirects off the redirect itself is the answer, so the status seen is the one
            // asked for, here 302, and not the 200 of the page it points to.
            EXPECT_EQ(moved["outcome"]["status"], std::stoi(c.status));
        }
    }

    // A stopped site is never contacted; the failure is still a recorded send.
    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/stop", "{}").status, 200);
    // The send still answers through the same helper, which expects status 200. Only the outcome
    // tells that the request was held back, and its sentence says what the user can do.
    auto stopped = send(*daemon, {{"call", "c-1"}});
    EXPECT_EQ(stopped["outcome"]["kind"], "failed");
    EXPECT_EQ(stopped["outcome"]["message"], "Not sent: shop.test is stopped. Start it, then send again.");
}

TEST_F(Calls, ASiteGetsWhatABrowserWouldSendAndTheAnswerIsReadOnlyAsFarAsItIsKept) {
    auto daemon = start();
    // PHP's array parameters keep their brackets, as in a browser's address.
    auto array = send(*daemon, {{"request", {{"method", "GET"}, {"url", "/query?c[]=1&c[]=2"}}}});
    ASSERT_EQ(array["outcome"]["kind"], "response") << array.dump();
    // The site answers with PHP's own reading of the query: two values for c[] become one array of
    // two strings. Had the brackets been lost on the way, c would hold one value. Both sides are
    // parsed before they are compared, so spacing doesn't matter.
    EXPECT_EQ(json::parse(array["outcome"]["body"]["text"].get<std::string>()), json::parse(R"({"c":["1","2"]})"));

    // 20 MiB from the site: the first MiB is kept and reading stops past 16 MiB.
    auto large = send(*daemon, {{"request", {{"method", "GET"}, {"url", "/large"}}}});
    ASSERT_EQ(large["outcome"]["kind"], "response") << large.dump().substr(0, 2000);
    // The site sends 320 pieces of 65,536 bytes, 20,971,520 in all. The size is what was read
    // before the daemon stopped, so it lies above 16 MiB and below the full 20. The exact figure
    // depends on how the data is split into reads, which is why a range is checked.
    const auto size = large["outcome"]["body"]["size"].get<std::uint64_t>();
    EXPECT_GT(size, 16u << 20);
    EXPECT_LT(size, 20u << 20);
    EXPECT_EQ(large["outcome"]["body"]["truncated"], true);
    // The kept text is exactly 1,048,576 bytes, however much more was read. The site sends only
    // the letter a, one byte each, so the cut can't fall inside a character here.
    EXPECT_EQ(large["outcome"]["body"]["text"].get<std::string>().size(), 1u << 20);

    // A header HTTP can't carry fails the send with a sentence rather than going out without it.
    const std::pair<json, std::string> headers[] = {
        {{{"name", "Bad Name"}, {"value", "1"}}, "Couldn't build the request: invalid header name"},
        {{{"name", "X-Line"}, {"value", "a\nb"}}, "Couldn't build the request: invalid header value"},
    };
    // Each pair is sent by itself, so one bad header can't cover for the other. The refusal comes
    // back as a failed outcome with a sentence, not as an error status of the API, so the shared
    // helper can be used.
    for (const auto& [header, message] : headers) {
        auto refused = send(*daemon, {{"request", {{"method", "GET"}, {"url", "/"}, {"headers", json::array({header})}}}});
        EXPECT_EQ(refused["outcome"]["kind"], "failed") << refused.dump();
        EXPECT_EQ(refused["outcome"]["message"], message);
    }
}

TEST_F(Calls, AiToolsStayOnTheSiteAndChecksAndSecretsAreRecordedSafely) {
    auto daemon = start();
    // The agent sender stands for an AI tool, and other.test is a site of the same daemon. Being
    // local isn't enough, then: without allowExternal such a tool stays on the site whose calls it
    // sends.
    auto refused = send(*daemon, {{"request", {{"method", "GET"}, {"url", "https://other.test/"}}}, {"sender", "agent"}});
    ASSERT_EQ(refused["outcome"]["kind"], "failed") << refused.dump();
    EXPECT_EQ(refused["outcome"]["message"],
              "AI tools can call shop.test and its share URL. To let them call other.test too, turn on Let AI tools "
              "call other hosts in shop.test's settings.");
    // The short hex form of loopback is loopback: refused even with other hosts allowed.
    auto local = send(*daemon, {{"request", {{"method", "GET"}, {"url", "http://0x7f.1/"}}},
                                {"sender", "agent"}, {"allowExternal", true}});
    // 0x7f is 127, and in this short form the last part fills the three bytes that are left, so
    // the address is the machine itself. allowExternal is on in this send, so the refusal can't
    // come from the rule about other hosts.
    EXPECT_EQ(local["outcome"]["kind"], "failed") << local.dump();
    // The user's own sends go where they point.
    auto mine = send(*daemon, {{"request", {{"method", "GET"}, {"url", "https://other.test/"}}}});
    EXPECT_EQ(mine["outcome"]["body"]["text"], "other") << mine.dump();

    auto checked = send(*daemon, {{"request",
                                   {{"method", "GET"},
                                    {"url", "/"},
                                    {"checks", {{{"target", {{"kind", "status"}}}, {"op", "is"}, {"value", "200"}},
                                                {{"target", {{"kind", "json"}, {"path", "$.a"}}}, {"op", "exists"}}}}}}});
    ASSERT_EQ(checked["outcome"]["kind"], "response") << checked.dump();
    // The page answers plain text, so the first check passes and the one on a JSON path can't find
    // anything to look at. That counts as a failed check with its own sentence; the send stays a
    // response. Comparing the whole object also pins the index that ties a result to its check.
    EXPECT_EQ(checked["outcome"]["checks"][0],
              json::parse(R"({"got":"200","index":0,"message":"Status is 200","passed":true})"));
    EXPECT_EQ(checked["outcome"]["checks"][1]["message"], "The response isn't JSON");
    EXPECT_EQ(checked["outcome"]["checks"][1]["passed"], false);

    // The value of a variable marked secret isn't given back. The answer holds whether there is
    // one and a hint made of its last four characters, which is all a client has to show.
    auto env = post(*daemon, "/v1/sites/shop/call-environments",
                    {{"name", "Local"}, {"vars", {{{"name", "token"}, {"value", "abcd1234"}, {"secret", true}}}}});
    EXPECT_EQ(env["secrets"], json::parse(R"([{"hasValue":true,"hint":"1234","name":"token"}])")) << env.dump();
    const auto env_id = env["id"].get<std::string>();
    auto masked = send(*daemon, {{"request",
                                  {{"method", "GET"}, {"url", "/token"}, {"headers", {{{"name", "X-Token"}, {"value", "{{token}}"}}}}}},
                                 {"environment", "Local"}});
    ASSERT_EQ(masked["outcome"]["kind"], "response") << masked.dump();
    // The route answers one of two words by comparing the header with the real value. So the test
    // learns that the true secret went over the wire without the answer itself containing it,
    // which would blur the search for it in the record below.
    EXPECT_EQ(masked["outcome"]["body"]["text"], "real");
    bool shown = false;
    // Headers are recorded as pairs, the name first and the value second. The flag makes sure the
    // header is listed at all: leaving it out would also keep the secret hidden, but a user
    // couldn't see what was sent.
    for (const auto& header : masked["requestHeaders"]) {
        if (header[0] == "X-Token") {
            EXPECT_EQ(header[1], "••••••");
            shown = true;
        }
    }
    EXPECT_TRUE(shown) << masked.dump();
    EXPECT_EQ(masked.dump().find("abcd1234"), std::string::npos);

    const auto secrets_file = daemon->home() / "secrets" / "calls.json";
    const auto text = slurp(secrets_file);
    // Values are nested by site, then by environment id, then by variable name. The id and not the
    // name is the key, so the line has to be built from the answer above.
    EXPECT_EQ(json::parse(text)["values"], json::parse(R"({"shop": {")" + env_id + R"(": {"token": "abcd1234"}}})"));
    // Pins that the file is written indented, with values two spaces in, which a comparison of
    // parsed JSON can't see.
    EXPECT_NE(text.find("\n  \"values\": {"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(secrets_file.c_str(), &info), 0);
    // The mask leaves the permission bits alone, without the file type that st_mode also holds.
    // 0600 means the owner may read and write and nobody else has access.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // The environment reaches the database some time after the API answered. Waiting for its id to
    // show up makes the search below mean something: before that, the secret would be absent
    // merely because nothing had been written.
    ASSERT_TRUE(eventually([&] {
        const auto db = slurp(daemon->home() / "db" / "wyvel.db") + slurp(daemon->home() / "db" / "wyvel.db-wal");
        return db.find(env_id) != std::string::npos;
    }, 10s));
    // Both files are read because SQLite in WAL mode puts new pages into the -wal file first and
    // copies them to the main file later. A secret in either would be on disk. If there is no -wal
    // file, slurp adds nothing.
    const auto db = slurp(daemon->home() / "db" / "wyvel.db") + slurp(daemon->home() / "db" / "wyvel.db-wal");
    EXPECT_EQ(db.find("abcd1234"), std::string::npos);

    // Another environment's secret is masked too, and a variable without a value is unset, not blank.
    post(*daemon, "/v1/sites/shop/call-environments",
         {{"name", "Staging"}, {"vars", {{{"name", "token"}, {"value", "stg-9876-secret"}, {"secret", true}}}}});
    // Updates Local with three cases: a secret listed without a value, a plain variable with a
    // blank value, and a secret with a blank value. The two blanks are what the sends below try
    // out; the names site.domain and later are chosen so one has a built-in value to fall back to
    // and the other has none.
    post(*daemon, "/v1/call-environments/" + env_id,
         {{"name", "Local"},
          {"vars", {{{"name", "token"}, {"secret", true}}, {{"name", "site.domain"}, {"value", ""}},
                    {{"name", "later"}, {"value", ""}, {"secret", true}}}}});
    // The send uses Local, but the header holds Staging's secret typed out by hand. Masking that
    // looked at the chosen environment alone would let it through into the record.
    auto other = send(*daemon, {{"request",
                                 {{"method", "GET"},
                                  {"url", "/token"},
                                  {"headers", {{{"name", "X-Token"}, {"value", "stg-9876-secret"}},
                                               {{"name", "X-Domain"}, {"value", "{{site.domain}}"}}}}}},
                                {"environment", "Local"}});
    ASSERT_EQ(other["outcome"]["kind"], "response") << other.dump();
    EXPECT_EQ(other.dump().find("stg-9876-secret"), std::string::npos) << other.dump();
    std::string domain = "(no X-Domain)";
    for (const auto& header : other["requestHeaders"])
        if (header[0] == "X-Domain") domain = header[1];
    // The blank site.domain doesn't hide the built-in variable of that name, so the header goes
    // out with the site's own domain. The placeholder text set above the loop tells a missing
    // header from a wrong value.
    EXPECT_EQ(domain, "shop.test") << other.dump();
    auto unset = send(*daemon, {{"request",
                                 {{"method", "GET"}, {"url", "/token"}, {"headers", {{{"name", "X-Later"}, {"value", "{{later}}"}}}}}},
                                {"environment", "Local"}});
    // A variable that has no value anywhere stops the send. Filling in an empty string would let a
    // request go out that looks right and isn't, so the sentence names the variable to set.
    EXPECT_EQ(unset["outcome"]["kind"], "failed") << unset.dump();
    EXPECT_NE(unset.dump().find("Set later in the environment or the call"), std::string::npos) << unset.dump();
}

// Rows of the calls table that mention `text`, asked of the database itself.
std::string rows_mentioning(const fs::path& home, const std::string& text) {
    // Asking through sqlite3 gives whole rows, including those still in the -wal file. The text is
    // pasted into the SQL between single quotes, so it must not contain one. Each match prints one
    // id on a line; no match prints nothing, which is why callers compare with an empty string or
    // test for one.
    Child query({{"/usr/bin/sqlite3", (home / "db" / "wyvel.db").string(),
                  "SELECT id FROM calls WHERE instr(definition, '" + text + "') > 0 UNION ALL SELECT id FROM "
                  "call_folders WHERE instr(definition, '" + text + "') > 0;"},
                 {}});
    EXPECT_EQ(query.wait(), 0) << query.err();
    return query.out();
}

// Gives the values kept for shop's calls and folders, as opposed to those of its environments,
// keyed by names such as orders.token. The secrets file has to exist: an empty text isn't JSON,
// and the parse would throw. A site without such values gives null.
json call_secrets(const TestDaemon& daemon) {
    return json::parse(slurp(daemon.home() / "secrets" / "calls.json"))["values"]["shop"][""];
}

// Joins the text of each regular file below the folder. The order in which a directory is walked
// isn't fixed, so the result is good for searching and not for comparing.
std::string folder_texts(const fs::path& folder) {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) all += slurp(entry.path());
    }
    return all;
}

TEST_F(Calls, TypedCredentialsLeaveTheCollectionAndStillSignItsSends) {
    // The row that stands for an older collection is planted with this program, and the checks of
    // stored rows use it too, so without it the test can't do its work.
    if (!fs::exists("/usr/bin/sqlite3")) GTEST_SKIP() << "needs the sqlite3 program";
    const auto folder = sites / "shop" / "calls";
    {
        auto daemon = start();
        // The folder is tied before the first call is made, so each change below is written to
        // files as well. One run then shows that a typed credential stays out of both the files
        // and the tables.
        post(*daemon, "/v1/sites/shop/calls/project", {{"folder", "calls"}});
        auto keyed = post(*daemon, "/v1/sites/shop/calls",
                          {{"name", "List users"},
                           {"request", {{"method", "GET"}, {"url", "/token"},
                                        {"auth", {{"kind", "apiKey"}, {"name", "X-Token"}, {"value", "abcd1234"}}}}}});
        // The stored call holds a reference in place of the key. Its name comes from the call and
        // the field: List users becomes list-users, and the API key's value adds .apiKey. A bearer
        // token is named the same way, so Orders gives orders.token.
        EXPECT_EQ(keyed["request"]["auth"]["value"], "{{list-users.apiKey}}") << keyed.dump();
        auto bearer = post(*daemon, "/v1/sites/shop/calls",
                           {{"name", "Orders"},
                            {"request", {{"method", "GET"}, {"url", "/"}, {"auth", {{"kind", "bearer"}, {"token", "tok-5678-secret"}}}}}});
        EXPECT_EQ(bearer["request"]["auth"]["token"], "{{orders.token}}");
        // Variables the user wrote stay as typed.
        auto typed = post(*daemon, "/v1/sites/shop/calls",
                          {{"name", "Typed"},
                           {"request", {{"method", "GET"}, {"url", "/"}, {"auth", {{"kind", "bearer"}, {"token", "{{token}}"}}}}}});
        EXPECT_EQ(typed["request"]["auth"]["token"], "{{token}}");
        auto api = post(*daemon, "/v1/sites/shop/call-folders", {{"name", "API"}});
        // A folder's auth goes through the same move as a call's. The folder named API gives
        // api.client_secret, while the client id, which isn't a secret, stays readable in the
        // folder.
        auto changed = post(*daemon, "/v1/call-folders/" + api["id"].get<std::string>(),
                            {{"auth", {{"kind", "oauth2"}, {"grant", "clientCredentials"}, {"client_id", "shop"},
                                       {"client_secret", "cs-0000-secret"}}}});
        EXPECT_EQ(changed["auth"]["client_secret"], "{{api.client_secret}}") << changed.dump();

        // No environment chosen: the moved key still reaches the site, and is masked in the record.
        auto sent = send(*daemon, {{"call", keyed["id"]}});
        ASSERT_EQ(sent["outcome"]["kind"], "response") << sent.dump();
        EXPECT_EQ(sent["outcome"]["body"]["text"], "real");
        EXPECT_EQ(sent.dump().find("abcd1234"), std::string::npos) << sent.dump();

        // The whole object is compared, not three members. That also shows that the call whose
        // token is a variable of the user's left no entry behind.
        EXPECT_EQ(call_secrets(*daemon), json({{"api.client_secret", "cs-0000-secret"},
                                               {"list-users.apiKey", "abcd1234"},
                                               {"orders.token", "tok-5678-secret"}}));
        const auto written = folder_texts(folder);
        // The reference has to be found before the absence of the secrets counts for anything;
        // otherwise a folder that was never written would pass the loop below.
        EXPECT_NE(written.find("{{list-users.apiKey}}"), std::string::npos) << written;
        for (const auto* secret : {"abcd1234", "tok-5678-secret", "cs-0000-secret"}) {
            EXPECT_EQ(written.find(secret), std::string::npos) << secret;
        }

        // A new value keeps the call's name for it; a deleted call takes its secret along.
        post(*daemon, "/v1/calls/" + keyed["id"].get<std::string>(),
             {{"request", {{"method", "GET"}, {"url", "/token"},
                           {"auth", {{"kind", "apiKey"}, {"name", "X-Token"}, {"value", "wxyz9876"}}}}}});
        ASSERT_EQ(daemon->call("DELETE", "/v1/calls/" + bearer["id"].get<std::string>()).status, 200);
        // The list-users entry has the new value under its old name, so the reference in the call
        // still holds. The token of the deleted Orders call is gone, and the folder's client
        // secret isn't touched by either change.
        EXPECT_EQ(call_secrets(*daemon), json({{"api.client_secret", "cs-0000-secret"}, {"list-users.apiKey", "wxyz9876"}}));
        // Rows are written after the API has answered, so the test waits until one holds the
        // reference. A search for the secrets before that could find an empty table and prove
        // nothing.
        ASSERT_TRUE(eventually([&] { return !rows_mentioning(daemon->home(), "list-users.apiKey").empty(); }, 10s));
        for (const auto* secret : {"abcd1234", "wxyz9876", "tok-5678-secret", "cs-0000-secret"}) {
            EXPECT_EQ(rows_mentioning(daemon->home(), secret), "") << secret;
            // Untied, so the next start reads the tables rather than the folder.
        post(*daemon, "/v1/sites/shop/calls/project", {{"folder", nullptr}});
    }
        // Untied, so the next start reads the tables rather than the folder.
        post(*daemon, "/v1/sites/shop/calls/project", {{"folder", nullptr}});
    }

    // A row saved while credentials stayed in the collection gives its value up at the next start.
    Child legacy({{"/usr/bin/sqlite3", (work.path() / "home" / "db" / "wyvel.db").string(),
                   "UPDATE calls SET definition = json_set(definition, '$.auth', "
                   "json('{\"kind\":\"basic\",\"username\":\"u\",\"password\":\"legacy-pw-42\"}')) "
                   "WHERE name = 'Typed';"},
                  {}});
    // The daemon of the block above has been destroyed by now, so this process changes the
    // database while no daemon is running on it. The exit status is checked because a statement
    // that failed would leave the old row and make the rest of the test pass or fail for the wrong
    // reason.
    ASSERT_EQ(legacy.wait(), 0) << legacy.err();
    auto daemon = start();
    auto view = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    bool found = false;
    for (const auto& call : view["calls"]) {
        if (call["name"] != "Typed") continue;
        found = true;
        // The whole auth object is compared: the username stays in the collection and only the
        // password is replaced by a reference, named after the call as it would be for a newly
        // typed one.
        EXPECT_EQ(call["request"]["auth"], json({{"kind", "basic"}, {"username", "u"}, {"password", "{{typed.password}}"}}));
    }
    EXPECT_TRUE(found) << view.dump();
    EXPECT_EQ(call_secrets(*daemon)["typed.password"], "legacy-pw-42");
    // The value moves out of the row at the start of the daemon, but the changed row is written a
    // little later, so its disappearance is waited for.
    ASSERT_TRUE(eventually([&] { return rows_mentioning(daemon->home(), "legacy-pw-42").empty(); }, 10s));

    // A key typed into a project file by hand is taken out as the folder is read in.
    auto file = slurp(folder / "list-users.yml");
    const auto at = file.find("{{list-users.apiKey}}");
    ASSERT_NE(at, std::string::npos) << file;
    // 21 is the length of the reference being replaced: two braces, the 17 characters of
    // list-users.apiKey and two braces. A wrong length would leave a brace behind or eat the quote
    // after it, and the file would no longer be the hand edit meant here.
    write(folder / "list-users.yml", file.replace(at, 21, "file-key-77"));
    auto read = post(*daemon, "/v1/sites/shop/calls/project", {{"folder", "calls"}});
    EXPECT_FALSE(read.contains("projectError")) << read.dump();
    // Tying the folder also writes the cleaned call back. Without that the key would leave the
    // collection and still sit in a file of the project, which users tend to commit.
    EXPECT_EQ(slurp(folder / "list-users.yml").find("file-key-77"), std::string::npos);
    const auto kept = call_secrets(*daemon);
    // The plain name is already taken by the stored call's own key, so the key from the file gets
    // the next free one, with -2 at the end. Reusing the name would have replaced a value that
    // another call still refers to.
    EXPECT_EQ(kept["list-users.apiKey-2"], "file-key-77") << kept.dump();
    // The stored call differs from the file's now, so it stays beside it with its own key.
    EXPECT_EQ(kept["list-users.apiKey"], "wxyz9876") << kept.dump();
    ASSERT_TRUE(eventually([&] { return !rows_mentioning(daemon->home(), "list-users.apiKey-2").empty(); }, 10s));
    EXPECT_EQ(rows_mentioning(daemon->home(), "file-key-77"), "");

    // So is one typed in while the folder is tied, on the next reload.
    file = slurp(folder / "list-users.yml");
    const auto again = file.find("{{list-users.apiKey-2}}");
    ASSERT_NE(again, std::string::npos) << file;
    // 23 this time, as the reference now ends in -2. The assertion before it also proves that the
    // rewritten file refers to the second name.
    write(folder / "list-users.yml", file.replace(again, 23, "file-key-88"));
    post(*daemon, "/v1/sites/shop/calls/project/reload", json::object());
    EXPECT_EQ(slurp(folder / "list-users.yml").find("file-key-88"), std::string::npos) << slurp(folder / "list-users.yml");
    const auto secrets_now = call_secrets(*daemon);
    // Looks through the values without naming the key, because which name the third value is kept
    // under is left open here. Iterating a JSON object this way visits its values.
    EXPECT_TRUE(std::any_of(secrets_now.begin(), secrets_now.end(), [](const json& v) { return v == "file-key-88"; }))
        << secrets_now.dump();
}

TEST_F(Calls, ACallSignedAsAWebhookPassesTheSitesOwnCheck) {
    auto daemon = start();
    auto hook = post(*daemon, "/v1/webhooks",
                     {{"provider", "github"}, {"secret", "whsec-test-1"}, {"destinations", {{{"site", "shop"}, {"path", "/hook"}}}}});
    const auto id = hook["id"].get<std::string>();
    // Builds a request that already carries a signature header, in lower case and with a made-up
    // value. Header names don't depend on case, so the daemon has to see it as the same header it
    // is about to add.
    auto request = [&](const std::string& url, const std::string& sign_as) {
        return json{{"request",
                     {{"method", "POST"}, {"url", url}, {"body", {{"kind", "json"}, {"text", R"({"action":"opened"})"}}},
                      {"headers", {{{"name", "x-hub-signature-256"}, {"value", "sha256=hand-written"}}}},
                      {"signAs", sign_as}}}};
    };
    auto sent = send(*daemon, request("/hook", id));
    ASSERT_EQ(sent["outcome"]["kind"], "response") << sent.dump();
    // The site computes its own HMAC over the raw body it received, with the same secret. The word
    // valid therefore means the signature was made over exactly the bytes that were sent.
    EXPECT_EQ(sent["outcome"]["body"]["text"], "valid");
    int signatures = 0;
    for (const auto& header : sent["requestHeaders"]) {
        // The name is recognised by its length, 19 for this header, so the count doesn't depend on
        // the case it was sent in. Exactly one must be left: the computed signature takes the
        // place of the hand-written one instead of standing beside it.
        if (header[0].get<std::string>().size() == 19 && header[1].get<std::string>().starts_with("sha256=")) ++signatures;
    }
    EXPECT_EQ(signatures, 1) << sent.dump();

    const std::pair<json, std::string> refusals[] = {
        {request("https://other.test/hook", id),
         id + " signs only calls to its own sites. Send this call to shop.test, or Stop signing in its Headers."},
        {request("/hook", "gone"), "The webhook gone this call signs for is gone. Remove the signing from the call's Headers."},
    };
    // Both refusals come before anything is sent. The first shows that a signature isn't lent to a
    // host outside the webhook's own sites, even though the user's plain sends may go there; the
    // second covers a webhook id that matches nothing.
    for (const auto& [body, message] : refusals) {
        auto refused = send(*daemon, body);
        EXPECT_EQ(refused["outcome"]["kind"], "failed") << refused.dump();
        EXPECT_EQ(refused["outcome"]["message"], message);
    }
    // This webhook has no secret and a name. The sentence calls it by that name, where the one
    // above, made without a name, is called by its id.
    auto bare = post(*daemon, "/v1/webhooks",
                     {{"provider", "github"}, {"name", "hooks"}, {"destinations", {{{"site", "shop"}, {"path", "/hook"}}}}});
    auto unsigned_send = send(*daemon, request("/hook", bare["id"].get<std::string>()));
    EXPECT_EQ(unsigned_send["outcome"]["message"], "hooks has no signing secret, so Quenlo can't sign this call. Set it in Webhooks.")
        << unsigned_send.dump();
}

TEST_F(Calls, TheCollectionKeepsItsLimitAndItsIdsAcrossARestart) {
    {
        auto daemon = start();
        // Fills the collection to its limit with ids c-1 to c-500. The loop talks to the daemon
        // directly and asserts each answer, so a refusal stops it at once instead of being
        // reported for each call that follows.
        for (int i = 0; i < 500; ++i) {
            auto answer = daemon->call("POST", "/v1/sites/shop/calls",
                                       json{{"name", "call " + std::to_string(i)},
                                            {"request", {{"method", "GET"}, {"url", "/"}}}}
                                           .dump());
            ASSERT_EQ(answer.status, 200) << answer.body;
        }
        auto over = post(*daemon, "/v1/sites/shop/calls", {{"name", "one more"}, {"request", {{"method", "GET"}, {"url", "/"}}}}, 400);
        EXPECT_EQ(over["error"],
                  "shop.test has 500 calls, the most a site keeps. Delete ones you're done with to add more.");
        ASSERT_EQ(daemon->call("DELETE", "/v1/calls/c-500").status, 200);
        // Deleting the same call twice isn't quietly accepted: the second try is a 400 that names
        // the id.
        auto missing = daemon->call("DELETE", "/v1/calls/c-500");
        EXPECT_EQ(missing.status, 400);
        EXPECT_EQ(json::parse(missing.body)["error"], "There's no call c-500. It may have been deleted.");
    }
    auto daemon = start();
    auto view = daemon->call("GET", "/v1/sites/shop/calls");
    ASSERT_EQ(view.status, 200);
    // 500 made and one deleted leaves 499. The daemon in the block has ended, so this count comes
    // from what was stored on disk.
    EXPECT_EQ(json::parse(view.body)["calls"].size(), 499u);
    auto next = post(*daemon, "/v1/sites/shop/calls", {{"name", "after"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    // With c-1 to c-499 left, the next id is c-500 again. The restarted daemon goes by the calls
    // it finds, so the id of a deleted last call can come back.
    EXPECT_EQ(next["id"], "c-500");
}

TEST_F(Calls, ACookieForTheWholeTestDomainIsRefused) {
    auto daemon = start();
    // The answer sets three cookies. Two ask for the whole of test, with and without a leading
    // dot, and one names no domain and so belongs to the host that set it.
    auto set = send(*daemon, {{"request", {{"method", "GET"}, {"url", "/wide"}}}});
    ASSERT_EQ(set["outcome"]["kind"], "response") << set.dump();
    // Another site under .test gets none of shop's cookies; shop keeps its own.
    auto blog = send(*daemon, {{"request", {{"method", "GET"}, {"url", "https://blog.test/"}}}});
    EXPECT_EQ(blog["outcome"]["body"]["text"], "cookies:") << blog.dump();
    auto kept = json::parse(daemon->call("GET", "/v1/sites/shop/calls/cookies").body);
    ASSERT_TRUE(kept.is_array()) << kept.dump();
    // One cookie of the three is kept. The one left is host-only, which is what subdomains false
    // says; the other two would have gone to any site under the same ending.
    ASSERT_EQ(kept.size(), 1u) << kept.dump();
    EXPECT_EQ(kept[0]["name"], "own");
    EXPECT_EQ(kept[0]["subdomains"], false);
}

// The send records and the kept cookies go out in their records' member order, not sorted.
TEST_F(Calls, SendRecordsAndCookiesKeepTheirMemberOrder) {
    auto daemon = start();
    // Needs ordered_json: it keeps members as they stand in the text, while the plain json type
    // sorts them by name and would make each of these comparisons meaningless.
    auto keys = [](const nlohmann::ordered_json& object) {
        std::vector<std::string> out;
        for (const auto& [key, value] : object.items()) out.push_back(key);
        return out;
    };
    using Keys = std::vector<std::string>;
    const json checks = json::array({{{"target", {{"kind", "status"}}}, {"op", "is"}, {"value", "200"}}});
    // The helpers aren't used because they parse into the sorting type, and the raw text is needed
    // again below. The redirect and the one check make sure hops and checks have an entry whose
    // members can be looked at.
    auto answer = daemon->call("POST", "/v1/sites/shop/calls/send",
                               json{{"request", {{"method", "GET"}, {"url", "/moved"}, {"checks", checks}}}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto sent = nlohmann::ordered_json::parse(answer.body);
    EXPECT_EQ(keys(sent), (Keys{"id", "site", "name", "startedMs", "method", "url", "requestHeaders", "requestBody", "requestId",
                                "outcome"}));
    const auto& outcome = sent["outcome"];
    EXPECT_EQ(keys(outcome), (Keys{"kind", "status", "headers", "body", "totalMs", "serverMs", "ttfbMs", "hops", "checks",
                                   "captured"}));
    EXPECT_EQ(keys(outcome["hops"][0]), (Keys{"method", "url", "status", "ms", "via"}));
    EXPECT_EQ(keys(outcome["body"]), (Keys{"size", "text", "truncated"}));
    EXPECT_EQ(keys(outcome["checks"][0]), (Keys{"index", "passed", "got", "message"}));
    auto again = daemon->call("GET", "/v1/call-sends/" + std::to_string(sent["id"].get<int>()));
    // Compares the two bodies as text. The record read back later is the same down to the order of
    // members and the spacing, so a client can treat the answer of a send and the stored send
    // alike.
    EXPECT_EQ(again.body, answer.body);

    ASSERT_EQ(send(*daemon, {{"request", {{"method", "GET"}, {"url", "/wide"}}}})["outcome"]["kind"], "response");
    const auto kept = nlohmann::ordered_json::parse(daemon->call("GET", "/v1/sites/shop/calls/cookies").body);
    ASSERT_EQ(kept.size(), 1u) << kept.dump();
    EXPECT_EQ(keys(kept[0]), (Keys{"name", "value", "domain", "subdomains", "path", "secure"}));
}

TEST_F(Calls, SanctumSignsInOnceAndSendsItsXsrfHeader) {
    auto daemon = start();
    auto folder = post(*daemon, "/v1/sites/shop/call-folders", {{"name", "API"}});
    post(*daemon, "/v1/call-folders/" + folder["id"].get<std::string>(),
         {{"auth", {{"kind", "sanctum"}, {"email", "a@shop.test"}, {"password", "pw"}, {"login_path", "login"}}}});
    // The call has no auth of its own; it takes the sign-in from the folder it is put in. The
    // route it asks for answers 401 without the session cookie, so a 200 proves that the sign-in
    // took place.
    auto call = post(*daemon, "/v1/sites/shop/calls",
                     {{"name", "Me"}, {"folder", folder["id"]}, {"request", {{"method", "GET"}, {"url", "/api/user"}}}});
    // The first round has to sign in before the call can pass. The second starts with the cookies
    // that are there by then and must pass too.
    for (int round = 0; round < 2; ++round) {
        auto sent = send(*daemon, {{"call", call["id"]}});
        ASSERT_EQ(sent["outcome"]["kind"], "response") << sent.dump();
        EXPECT_EQ(sent["outcome"]["status"], 200) << sent.dump();
        // The site sets the cookie as xsrf%3Dvalue, in its escaped form, and the header must carry
        // it decoded, with a real equals sign. The login route compares with the decoded value as
        // well, so sending the cookie's text unchanged would fail the sign-in with 419.
        EXPECT_EQ(json::parse(sent["outcome"]["body"]["text"].get<std::string>())["xsrf"], "xsrf=value");
    }
    auto view = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    EXPECT_EQ(view["signedIn"]["email"], "a@shop.test");
    // At least the XSRF-TOKEN cookie and the session cookie; a lower bound, since what matters is
    // that both steps of the sign-in left theirs in the jar.
    EXPECT_GE(view["cookies"].get<int>(), 2);

    // The sign-in route starts from an empty jar and answers who signed in.
    auto signed_in = post(*daemon, "/v1/sites/shop/calls/sign-in", {{"call", call["id"]}});
    EXPECT_EQ(signed_in["email"], "a@shop.test") << signed_in.dump();
    EXPECT_TRUE(signed_in.contains("atMs"));
    auto plain = post(*daemon, "/v1/sites/shop/calls", {{"name", "Plain"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    EXPECT_EQ(post(*daemon, "/v1/sites/shop/calls/sign-in", {{"call", plain["id"]}}, 400)["error"],
              "This call doesn't sign in with Sanctum.");
    // Where the call goes is settled before its auth is judged.
    EXPECT_EQ(post(*daemon, "/v1/sites/shop/calls/sign-in", {{"call", plain["id"]}, {"environment", "Nowhere"}}, 400)["error"],
              "There's no environment Nowhere. It may have been deleted.");
    // No cookies are left after the two refused requests, though the sign-in before them had
    // succeeded. A client that asks for a new sign-in and is refused mustn't count on the old
    // session still being there.
    EXPECT_EQ(json::parse(daemon->call("GET", "/v1/sites/shop/calls").body)["cookies"], 0);
    EXPECT_EQ(post(*daemon, "/v1/sites/nosuch/calls/sign-in", {{"call", plain["id"]}}, 404)["error"],
              "There's no site called nosuch");

    // A refusal that quotes the address or the site's answer masks the environment's secrets.
    auto env = post(*daemon, "/v1/sites/shop/call-environments",
                    {{"vars", {{{"name", "pw"}, {"value", "hunter2-secret"}, {"secret", true}}}}});
    const auto sanctum = [](const std::string& login) {
        return json{{"kind", "sanctum"}, {"email", "a@shop.test"}, {"password", "{{pw}}"}, {"login_path", login}};
    };
    // Two ways an error can quote a secret. The first address has a space in its scheme, so it
    // can't be sent to, and the sentence repeats it after the variable was filled in. The second
    // logs in at a route that answers 422 and echoes the form, password and all.
    const std::vector<std::pair<json, std::string>> refusals = {
        {{{"method", "GET"}, {"url", "ht tp://x/{{pw}}"}, {"auth", sanctum("login")}},
         "ht tp://x/\u2022\u2022\u2022\u2022\u2022\u2022 isn't an address Quenlo can send to. Start it with https:// or a / for the "
         "site."},
        {{{"method", "GET"}, {"url", "/"}, {"auth", sanctum("refused")}},
         "Signing in as a@shop.test failed: /refused answered 422. "
         "{\"email\":\"a@shop.test\",\"password\":\"\u2022\u2022\u2022\u2022\u2022\u2022\"}"},
    };
    // Both calls are named Leaky, which a collection allows, and are told apart by id. The
    // environment is given by its id here, where other tests use its name.
    for (const auto& [request, error] : refusals) {
        auto leaky = post(*daemon, "/v1/sites/shop/calls", {{"name", "Leaky"}, {"request", request}});
        auto answer = daemon->call("POST", "/v1/sites/shop/calls/sign-in",
                                   json{{"call", leaky["id"]}, {"environment", env["id"]}}.dump());
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(json::parse(answer.body)["error"], error);
        EXPECT_EQ(answer.body.find("hunter2"), std::string::npos) << answer.body;
    }
}

TEST_F(Calls, TheProjectFolderKeepsHandEditsUntilTheUserPicksASide) {
    auto daemon = start();
    post(*daemon, "/v1/sites/shop/calls", {{"name", "List users"}, {"request", {{"method", "GET"}, {"url", "/users"}}}});
    auto outside = post(*daemon, "/v1/sites/shop/calls/project", {{"folder", "../x"}}, 400);
    EXPECT_EQ(outside["error"], "../x isn't inside the site's folder. Pick a folder inside it, like calls.");
    // The temporary folder may itself be reached through a link, and the message quotes the
    // resolved path, so the expected text is resolved the same way. The weak form is needed
    // because the folder doesn't exist.
    const auto elsewhere = fs::weakly_canonical(work.path()) / "elsewhere";
    EXPECT_EQ(post(*daemon, "/v1/sites/shop/calls/project", {{"folder", elsewhere.string()}}, 400)["error"],
              elsewhere.string() + " isn't inside the site's folder, " + fs::weakly_canonical(sites / "shop").string() +
                  ". Pick a folder inside it.");

    // An absolute folder inside the site is kept relative to it.
    auto tied = post(*daemon, "/v1/sites/shop/calls/project", {{"folder", (sites / "shop" / "calls").string()}});
    // The view gives the folder back in relative form although an absolute path was posted.
    // Keeping it relative means the setting still fits when the site's folder is somewhere else.
    EXPECT_EQ(tied["projectFolder"], "calls") << tied.dump();
    const auto folder = sites / "shop" / "calls";
    const auto collection = slurp(folder / "collection.yml");
    EXPECT_NE(collection.find("version: 1"), std::string::npos) << collection;
    EXPECT_NE(collection.find("site: shop"), std::string::npos) << collection;
    ASSERT_TRUE(fs::exists(folder / "list-users.yml"));

    // A YAML comment changes the file's text and nothing of the call it describes. It still counts
    // as a change on disk, since writing the call over it would lose the user's note.
    write(folder / "list-users.yml", slurp(folder / "list-users.yml") + "# mine\n");
    post(*daemon, "/v1/calls/c-1", {{"request", {{"method", "GET"}, {"url", "/users?page=2"}}}});
    auto view = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    // The app's change to the address was accepted, but its write to the folder is held back and
    // the file in the way is listed. Both versions now exist side by side until one is picked.
    EXPECT_EQ(view["projectChanged"], json({"list-users.yml"})) << view.dump();
    // The banner over projectChanged offers the choice; an alert saying the same would only repeat it.
    EXPECT_FALSE(view.contains("projectError")) << view.dump();
    EXPECT_NE(slurp(folder / "list-users.yml").find("# mine"), std::string::npos);

    // Without a choice the edit keeps waiting for one: neither side wins.
    auto waiting = post(*daemon, "/v1/sites/shop/calls/project/reload", json::object());
    EXPECT_EQ(waiting["projectChanged"], json({"list-users.yml"})) << waiting.dump();
    // The view shows the app's version while the choice is open, and the file keeps its own.
    // Neither side may be touched by a plain reload, which is what the two checks here cover.
    EXPECT_EQ(waiting["calls"][0]["request"]["url"], "/users?page=2") << waiting.dump();
    EXPECT_NE(slurp(folder / "list-users.yml").find("# mine"), std::string::npos);

    auto mine = post(*daemon, "/v1/sites/shop/calls/project/reload", {{"keep", "mine"}});
    EXPECT_FALSE(mine.contains("projectChanged")) << mine.dump();
    EXPECT_FALSE(mine.contains("projectError")) << mine.dump();
    const auto rewritten = slurp(folder / "list-users.yml");
    // Picking the app's side writes the file anew from the collection, so the added note goes and
    // the changed address arrives.
    EXPECT_EQ(rewritten.find("# mine"), std::string::npos);
    EXPECT_NE(rewritten.find("page=2"), std::string::npos) << rewritten;

    // A reload without a choice reads only what changed on disk.
    const auto stored = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body)["calls"];
    // The whole list of calls must be equal to the one before. A reload that finds nothing changed
    // must not renumber or reorder calls, or give them new ids.
    EXPECT_EQ(post(*daemon, "/v1/sites/shop/calls/project/reload", json::object())["calls"], stored);
    std::string edited = rewritten;
    edited.replace(edited.find("page=2"), 6, "page=3");
    write(folder / "list-users.yml", edited);
    // Here the file alone has changed since the last write and the app has nothing waiting, so
    // there is no conflict and the edit is taken in without a choice. Compare the earlier reload,
    // where both sides had changed.
    auto picked = post(*daemon, "/v1/sites/shop/calls/project/reload", json::object());
    EXPECT_EQ(picked["calls"][0]["request"]["url"], "/users?page=3") << picked.dump();

    // The anchor &n and the alias *n are legal YAML, so this isn't a syntax error. The file is
    // refused with a sentence of its own, because a reader that dropped them would take in a call
    // with the wrong address.
    write(folder / "list-users.yml", "name: &n x\nsort: 0\nrequest: {method: GET, url: *n}\n");
    auto read = post(*daemon, "/v1/sites/shop/calls/project/reload", {{"keep", "file"}});
    ASSERT_TRUE(read.contains("projectError")) << read.dump();
    EXPECT_NE(read["projectError"].get<std::string>().find(
                  "uses YAML anchors or aliases (&name, *name), which Quenlo doesn't read here"),
              std::string::npos);

    // Bytes that aren't UTF-8 are a file Quenlo couldn't read, whatever YAML they might hold.
    write(folder / "list-users.yml", "name: Users\xff\nsort: 0\nrequest: {method: GET, url: /}\n");
    read = post(*daemon, "/v1/sites/shop/calls/project/reload", {{"keep", "file"}});
    const auto error = read.value("projectError", "");
    // The byte 0xff can't occur in UTF-8. The start and the end of the sentence are checked, and
    // the reason between them is left open.
    EXPECT_TRUE(error.starts_with("Couldn't read list-users.yml: ")) << read.dump();
    EXPECT_TRUE(error.ends_with(". Check the folder exists and Quenlo can write to it.")) << read.dump();
}

TEST_F(Calls, ASecretInTheAddressIsMaskedAsTheAddressWritesIt) {
    auto daemon = start();
    // The value mixes a space, a plus, a quote and an accented letter, which come out escaped in
    // an address, and not alike in a path and in a query. A mask that looks for the plain value
    // alone would miss both.
    auto env = post(*daemon, "/v1/sites/shop/call-environments",
                    {{"name", "Local"}, {"vars", {{{"name", "key"}, {"value", "se cret+\"é"}, {"secret", true}}}}});
    auto sent = send(*daemon, {{"environment", env["id"]},
                               {"request", {{"method", "GET"}, {"url", "/done/{{key}}?key={{key}}"}}}});
    ASSERT_EQ(sent["outcome"]["kind"], "response") << sent.dump();
    const auto recorded = sent.dump() + json::parse(daemon->call("GET", "/v1/sites/shop/calls/history").body).dump();
    // The four letters searched for need no escaping, so they look the same in each written form
    // of the secret. Finding them anywhere in the send or the history would mean that one form
    // slipped past the mask.
    EXPECT_EQ(recorded.find("cret"), std::string::npos) << recorded;
    EXPECT_NE(sent["url"].get<std::string>().find("••••••"), std::string::npos) << sent["url"];
}

// A send that fails before its request is made still names the address in its sentence.
TEST_F(Calls, ASecretStaysMaskedInTheSentenceOfASendThatCouldntBeMade) {
    auto daemon = start();
    auto env = post(*daemon, "/v1/sites/shop/call-environments",
                    {{"name", "Local"}, {"vars", {{{"name", "key"}, {"value", "hunter2-secret"}, {"secret", true}}}}});
    // Both addresses break only after the variable was filled in: one has a port above 65535, the
    // other has the secret itself for its scheme. The dots must be in the sentence, which shows
    // that the address was quoted and masked rather than left out.
    for (const std::string url : {"http://shop.test:99999/?key={{key}}", "{{key}}://shop.test/"}) {
        auto sent = send(*daemon, {{"environment", env["id"]}, {"request", {{"method", "GET"}, {"url", url}}}});
        ASSERT_EQ(sent["outcome"]["kind"], "failed") << sent.dump();
        EXPECT_NE(sent["outcome"]["message"].get<std::string>().find("••••••"), std::string::npos) << sent.dump();
    }
    const auto recorded = daemon->call("GET", "/v1/sites/shop/calls/history").body;
    EXPECT_EQ(recorded.find("hunter2"), std::string::npos) << recorded;
}

// What the site sends back is read whole by the checks and captures, and shown masked like the rest.
TEST_F(Calls, ASecretTheSiteSendsBackStaysMaskedInTheRecord) {
    auto daemon = start();
    auto env = post(*daemon, "/v1/sites/shop/call-environments",
                    {{"name", "Local"}, {"vars", {{{"name", "key"}, {"value", "hunter2-secret"}, {"secret", true}}}}});
    // The first check is meant to fail, as its sentence then has to quote the value it got. The
    // second compares the body with the secret itself and can pass only if it sees the answer
    // before it is masked.
    const json checks = json::array({{{"target", {{"kind", "json"}, {"path", "$.t"}}}, {"op", "is"}, {"value", "other"}},
                                     {{"target", {{"kind", "body"}}}, {"op", "contains"}, {"value", "{{key}}"}}});
    // Captures the same value into a variable named t. The record shows it as dots, and the next
    // send uses the variable.
    const json captures = json::array({{{"from", {{"kind", "json"}, {"path", "$.t"}}}, {"into", "t"}}});
    auto sent = send(*daemon, {{"environment", env["id"]},
                               {"request", {{"method", "GET"}, {"url", "/query?t={{key}}"}, {"checks", checks},
                                            {"captures", captures}}}});
    ASSERT_EQ(sent["outcome"]["kind"], "response") << sent.dump();
    EXPECT_EQ(sent["outcome"]["checks"][0]["got"], "••••••");
    EXPECT_EQ(sent["outcome"]["checks"][0]["message"], "Expected $.t to be other, got ••••••");
    EXPECT_EQ(sent["outcome"]["checks"][1]["passed"], true);
    EXPECT_EQ(sent["outcome"]["captured"], json::parse(R"([["t","••••••"]])"));
    // The value the next send fills in is the one the site sent.
    const json same = json::array({{{"target", {{"kind", "json"}, {"path", "$.v"}}}, {"op", "is"}, {"value", "{{key}}"}}});
    auto again = send(*daemon, {{"environment", env["id"]},
                                {"request", {{"method", "GET"}, {"url", "/query?v={{t}}"}, {"checks", same}}}});
    // The site echoes what {{t}} was filled with, and the check compares that with the
    // environment's secret. Had the masked text been kept as the capture, the site would have got
    // the dots and the check would fail.
    EXPECT_EQ(again["outcome"]["checks"][0]["passed"], true) << again.dump();

    // A redirect the send won't follow, and a request whose address was written with the secret in it.
    for (const std::string to : {"ftp://shop.test/?k=hunter2-secret", "http://[::1/?k=hunter2-secret"}) {
        auto refused = send(*daemon, {{"environment", env["id"]},
                                      {"request", {{"method", "GET"}, {"url", "/to?to=" + to}}}});
        ASSERT_EQ(refused["outcome"]["kind"], "failed") << refused.dump();
        EXPECT_TRUE(refused["outcome"]["message"].get<std::string>().starts_with("It redirected to ")) << refused.dump();
    }
    auto typed = send(*daemon, {{"environment", env["id"]}, {"request", {{"method", "GET"}, {"url", "/query?t=hunter2-secret"}}}});
    // The secret was typed straight into the address and no variable was used. The name made from
    // the address is masked all the same, as it is shown in the history list.
    EXPECT_EQ(typed["name"], "GET /query?t=••••••") << typed.dump();
    const auto recorded = daemon->call("GET", "/v1/sites/shop/calls/history").body;
    EXPECT_EQ(recorded.find("hunter2"), std::string::npos) << recorded;
}

// A send that leaves the computer, against a server of the test: the answer as far as it came,
// and a sentence that says what went wrong before it.
TEST_F(Calls, ANetworkSendKeepsWhatArrivedAndSaysWhatFailed) {
    testing::Publisher server;
    // The server announces 300,000 bytes and closes the connection after 100,000. The status line
    // had arrived by then, so the send is a response holding the part that came, and its size is
    // that part and not what was announced.
    testing::FakeReply cut = testing::ok_reply(std::string(300'000, 'c'));
    cut.cut_at = 100'000;
    server.route("/cut", cut);
    server.route("/whole", testing::ok_reply("whole"));
    auto daemon = start();
    auto outcome_of = [&](const std::string& method, const std::string& url) {
        // Returns the outcome alone, as that is all these checks need. Other hosts are allowed
        // because the test server isn't one of the daemon's sites.
        return send(*daemon, {{"allowExternal", true}, {"request", {{"method", method}, {"url", url}}}})["outcome"];
    };

    auto broken = outcome_of("GET", server.origin() + "/cut");
    ASSERT_EQ(broken["kind"], "response") << broken.dump();
    EXPECT_EQ(broken["status"], 200);
    EXPECT_EQ(broken["body"]["size"], 100'000) << broken["body"].dump().substr(0, 200);

    EXPECT_EQ(outcome_of("G(ET", server.origin() + "/whole")["message"], "G(ET isn't a method.");
    // A bracket can't be part of an HTTP method, so the request is refused before it leaves, and
    // the server's own list of requests confirms it. PROPFIND, unusual but well formed, goes
    // through.
    EXPECT_TRUE(server.requests_for("/whole").empty());
    EXPECT_EQ(outcome_of("PROPFIND", server.origin() + "/whole")["status"], 200);

    // Picks a port on which nothing listens, so the connection is refused at once. The wording
    // between the fixed start and end of the sentence isn't pinned.
    const auto closed = free_loopback_port();
    const auto refused = outcome_of("GET", "http://127.0.0.1:" + std::to_string(closed) + "/");
    ASSERT_EQ(refused["kind"], "failed") << refused.dump();
    const auto message = refused["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("Couldn't connect to 127.0.0.1: ")) << message;
    EXPECT_TRUE(message.ends_with(". Check the address and that it's up.")) << message;
}

// A far side that takes the connection and never answers: the hop ends at its limit of 120 s and
// the send says so, naming the host.
TEST_F(Calls, AHopWithoutAnAnswerEndsAtTheHopLimit) {
    auto daemon = start();
    // The test listens but doesn't call accept. The kernel finishes the handshake for connections
    // waiting in the queue, so the daemon sees a connection that opens and then stays silent,
    // which is a different failure from a refused one.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof at;
    // The address was bound with port 0, which lets the kernel choose a free one. Reading it back
    // here is how the test learns the port, and ntohs turns it into the machine's byte order for
    // the address.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const json body = {{"request", {{"method", "GET"}, {"url", "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/"}}}};
    // Longer than the API helper waits: the answer comes only once the hop's limit has passed.
    auto run = run_child({{"/usr/bin/curl", "-sS", "--max-time", "300", "--unix-socket", daemon->socket().string(),
                           "-H", "content-type: application/json", "--data-binary", body.dump(),
                           "http://wyveld/v1/sites/shop/calls/send"},
                          {}},
                         310s);
    ::close(listener);
    // Parsed without exceptions, so a curl that timed out or printed an error gives a failed
    // assertion with its output. The limits are nested: the hop ends at 120 seconds, curl at 300
    // and the child process at 310.
    const auto sent = json::parse(run.out, nullptr, false);
    ASSERT_TRUE(sent.is_object()) << run.out << run.err;
    EXPECT_EQ(sent["outcome"]["kind"], "failed") << sent.dump();
    EXPECT_EQ(sent["outcome"]["message"], "No answer from 127.0.0.1 within 120 s. Check that it's running, then send again.");
    // Hops list what was answered, so a hop that got no answer adds none and the list is empty,
    // not missing.
    EXPECT_EQ(sent["outcome"]["hops"], json::array());
}

// A folder written by hand: a directory without folder.yml, two files that give one id, and files
// of other tools. Attaching it loses no call and removes no file.
TEST_F(Calls, AHandWrittenFolderKeepsEveryCallAndEveryFile) {
    const auto folder = sites / "shop" / "api";
    write(folder / "collection.yml", "version: 1\nsite: shop\n");
    write(folder / "users" / "one.yml", "id: c-77\nname: One\nrequest:\n  method: GET\n  url: /one\n");
    write(folder / "users" / "two.yml", "id: c-77\nname: Two\nrequest:\n  method: GET\n  url: /two\n");
    // A file two levels down in environments, and below it one in node_modules, both hold YAML
    // that isn't a call. They must neither show up in the collection nor be removed when the
    // folder is written.
    write(folder / "environments" / "old" / "local.yml", "kept: yes\n");
    write(folder / "node_modules" / "pkg" / "config.yml", "kept: yes\n");
    auto daemon = start();
    auto view = post(*daemon, "/v1/sites/shop/calls/project", {{"folder", "api"}});
    // Only users becomes a folder of the collection, named after its directory since it has no
    // folder.yml. The count is asserted because the loop below compares each call's folder with
    // this one.
    ASSERT_EQ(view["folders"].size(), 1u) << view.dump();
    EXPECT_EQ(view["folders"][0]["name"], "users");
    ASSERT_EQ(view["calls"].size(), 2u) << view.dump();
    std::set<std::string> names;
    for (const auto& call : view["calls"]) {
        names.insert(call["name"].get<std::string>());
        EXPECT_EQ(call["folder"], view["folders"][0]["id"]) << call.dump();
    }
    EXPECT_EQ(names, (std::set<std::string>{"One", "Two"}));
    // Both files claim c-77. Keeping both calls under that id would make one unreachable, so they
    // have to end up with different ids.
    EXPECT_NE(view["calls"][0]["id"], view["calls"][1]["id"]);

    // Adding a call makes the daemon write the folder, which is the moment files could be lost.
    // The list below holds the hand-written calls, the other tools' files and the new call.
    post(*daemon, "/v1/sites/shop/calls", {{"name", "New"}, {"request", {{"method", "GET"}, {"url", "/new"}}}});
    for (const auto& kept : {"users/one.yml", "users/two.yml", "environments/old/local.yml", "node_modules/pkg/config.yml", "new.yml"}) {
        EXPECT_TRUE(fs::exists(folder / kept)) << kept;
    }
    EXPECT_NE(slurp(folder / "users" / "two.yml").find("url: /two"), std::string::npos);
}

TEST_F(Calls, ADeletedCallTakesItsSendsOutOfTheHistory) {
    auto daemon = start();
    auto saved = post(*daemon, "/v1/sites/shop/calls", {{"name", "Home"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    auto other = post(*daemon, "/v1/sites/shop/calls", {{"name", "Json"}, {"request", {{"method", "GET"}, {"url", "/json"}}}});
    send(*daemon, {{"call", saved["id"]}});
    send(*daemon, {{"call", saved["id"]}});
    send(*daemon, {{"call", other["id"]}});
    send(*daemon, {{"request", {{"method", "GET"}, {"url", "/"}}}});
    // Four sends: two of the call that will be deleted, one of the other call and one without a
    // saved call. The count before the deletion makes the two left afterwards meaningful.
    ASSERT_EQ(json::parse(daemon->call("GET", "/v1/sites/shop/calls/history").body).size(), 4u);

    ASSERT_EQ(daemon->call("DELETE", "/v1/calls/" + saved["id"].get<std::string>()).status, 200);
    auto history = json::parse(daemon->call("GET", "/v1/sites/shop/calls/history").body);
    ASSERT_EQ(history.size(), 2u) << history.dump();
    // The newest send comes first, so the unsaved one is at the front; it has no call member at
    // all. Deleting a call must not sweep it away with the others.
    EXPECT_FALSE(history[0].contains("call")) << history.dump();
    EXPECT_EQ(history[1]["call"], other["id"]);
}

// After a restart the folder is the truth: the first change of the run must be made on what the
// folder holds, or the next read of the folder drops it.
TEST_F(Calls, TheFirstChangeAfterARestartKeepsTheFoldersHandEdits) {
    const auto file = sites / "shop" / "calls" / "list-users.yml";
    // The call's address as edited by hand while the daemon was stopped.
    auto edit_url = [&](const std::string& url) {
        // Replaces the text from the url key up to the end of its line and leaves the rest of the
        // file as the daemon wrote it. The lambda returns nothing, so it may use ASSERT, which
        // leaves the lambda but not the test.
        std::string text = slurp(file);
        const auto at = text.find("url: ");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, text.find('\n', at) - at, "url: " + url);
        write(file, text);
    };
    // Each start writes the settings anew: they keep the folder tied.
    auto start = [&] {
        // Hides the fixture's start inside this test. The fixture's settings don't mention a calls
        // folder, and a daemon started with them would read the tables and pass by the edited
        // file.
        auto daemon = std::make_unique<TestDaemon>(DaemonOptions{
            .home = work.path() / "home",
            .config = "parked = [" + json(sites.string()).dump() + "]\n[sites.shop]\ncalls_folder = \"calls\"\n"});
        EXPECT_TRUE(daemon->healthy());
        return daemon;
    };
    {
        auto daemon = start();
        post(*daemon, "/v1/sites/shop/calls", {{"name", "List users"}, {"request", {{"method", "GET"}, {"url", "/users"}}}});
        ASSERT_TRUE(fs::exists(file));
    }
    struct FirstChange {
        std::string path;
        json body;
        std::string list;  // the view's list that holds the new record
    };
    // One change of each kind that adds a record, with the list it should turn up in. Each gets a
    // daemon of its own, because only the first change after a start meets a folder that hasn't
    // been read yet.
    const std::vector<FirstChange> changes = {
        {"/v1/sites/shop/calls", {{"name", "Orders"}, {"request", {{"method", "GET"}, {"url", "/orders"}}}}, "calls"},
        {"/v1/sites/shop/call-folders", {{"name", "Admin"}}, "folders"},
        {"/v1/sites/shop/call-environments", {{"name", "Staging"}}, "environments"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.path);
        const auto url = "/users?after=" + change.list;
        // The edit is made while no daemon runs: the one of the round before was destroyed at the
        // end of the loop's body. The address differs in each round, so an edit left from an
        // earlier one can't pass for this one.
        edit_url(url);
        auto daemon = start();
        auto made = post(*daemon, change.path, change.body);
        auto view = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
        bool kept = false;
        for (const auto& record : view[change.list]) kept = kept || record["id"] == made["id"];
        // Both sides must survive: the record just made and the address edited by hand. The
        // absence of projectChanged adds that the edit was read in before the write and wasn't
        // taken for a conflict.
        EXPECT_TRUE(kept) << view.dump();
        ASSERT_FALSE(view["calls"].empty());
        EXPECT_EQ(view["calls"][0]["request"]["url"], url) << view.dump();
        EXPECT_FALSE(view.contains("projectChanged")) << view.dump();
    }

    // A change of a record the folder holds is made on the folder's version of it.
    edit_url("/users?by=hand");
    auto daemon = start();
    post(*daemon, "/v1/calls/c-1", {{"name", "Users"}});
    auto view = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    ASSERT_FALSE(view["calls"].empty());
    // The rename and the hand-edited address end up in the same call. A change applied to the
    // stored copy instead would have the new name with the old address and overwrite the edit.
    EXPECT_EQ(view["calls"][0]["name"], "Users") << view.dump();
    EXPECT_EQ(view["calls"][0]["request"]["url"], "/users?by=hand") << view.dump();
}

} // namespace
} // namespace wyvel::e2e

namespace wyvel::e2e {
namespace {

// The browser's side of a visit to the site through the daemon's HTTPS listener: status and body.
std::pair<int, std::string> visit(const TestDaemon& daemon, const std::string& address,
                                  const std::string& host = "shop.test") {
    // The site's name is pointed at the local listener for this one curl run, so no name lookup or
    // hosts entry is needed, and the test certificate isn't verified. The status is printed on a
    // line of its own after the body.
    const auto port = std::to_string(daemon.https_port());
    Child c({{"/usr/bin/curl", "-sk", "--max-time", "60", "--resolve", host + ":" + port + ":127.0.0.1", "-w",
              "\n%{http_code}", address},
             {}});
    c.wait(70s);
    const auto out = c.out();
    // Splits at the last line break, so breaks inside the page do no harm: a body lara with status
    // 200 arrives as lara, a break and 200. Output without any break gives status 0 with the text
    // as it came.
    const auto cut = out.rfind('\n');
    if (cut == std::string::npos) return {0, out};
    return {std::atoi(out.c_str() + cut + 1), out.substr(0, cut)};
}

TEST_F(Calls, CurlTextIsTheRequestASendWouldMake) {
    auto daemon = start();
    post(*daemon, "/v1/sites/shop/call-environments",
         {{"name", "Local"}, {"vars", {{{"name", "token"}, {"value", "abcd1234"}, {"secret", true}}}}});
    // Chosen to try several rules at once: a method in lower case, a header value with a quote in
    // it, a Host header of the user's own, a token from a secret and a JSON body.
    auto call = post(*daemon, "/v1/sites/shop/calls",
                     {{"name", "Say"},
                      {"request", {{"method", "post"},
                                   {"url", "/done"},
                                   {"headers", {{{"name", "X-Say"}, {"value", "it's"}}, {{"name", "Host"}, {"value", "x"}}}},
                                   {"auth", {{"kind", "bearer"}, {"token", "{{token}}"}}},
                                   {"body", {{"kind", "json"}, {"text", "{\"a\":1}"}}}}}});
    const auto https = "https://shop.test:" + std::to_string(daemon->https_port());
    auto text = post(*daemon, "/v1/sites/shop/calls/curl",
                     {{"call", call["id"]}, {"environment", "Local"}, {"sender", "agent"}, {"noRedirects", true}});
    const auto command = text["text"].get<std::string>();
    // The text must start with the address and the first header. Inside single quotes a shell
    // can't escape a quote, so the quoting ends, an escaped quote follows and the quoting starts
    // again: it's becomes 'it'\''s'.
    EXPECT_EQ(command.rfind("curl '" + https + "/done' \\\n  -H 'X-Say: it'\\''s' \\\n", 0), 0) << command;
    EXPECT_NE(command.find("-H 'Authorization: Bearer abcd1234'"), std::string::npos) << command;
    EXPECT_EQ(command.find("Host"), std::string::npos) << command;
    EXPECT_NE(command.find("--data-raw '{\"a\":1}'"), std::string::npos) << command;
    // curl makes a POST by itself when it is given data, so the method isn't spelled out. The Host
    // header is left off too, as curl derives it from the address.
    EXPECT_EQ(command.find("-X"), std::string::npos) << command;
    // A shell runs it as it stands, and the site gets the body.
    const auto port = std::to_string(daemon->https_port());
    // Runs the text unchanged, with options added at the end that make the local site reachable.
    // The answer repeats the body, which proves that the quoting survives a real shell.
    Child shell({{"/bin/sh", "-c", command + " -sk --max-time 60 --resolve shop.test:" + port + ":127.0.0.1"}, {}});
    shell.wait(70s);
    EXPECT_EQ(shell.out(), "POST {\"a\":1}");
    auto history = daemon->call("GET", "/v1/sites/shop/calls/history");
    EXPECT_EQ(history.body, "[]") << "a curl text sends nothing";

    auto unsaved = post(*daemon, "/v1/sites/shop/calls/curl", {{"request", {{"method", "GET"}, {"url", "/"}}}});
    // The headers a send adds itself are on the line too.
    const auto bare = unsaved["text"].get<std::string>();
    // Checks the start up to the product name in User-Agent and then the end, so the version in
    // between is free to change.
    EXPECT_EQ(bare.rfind("curl '" + https + "/' \\\n  -H 'User-Agent: Quenlo/", 0), 0) << bare;
    EXPECT_TRUE(bare.ends_with("' \\\n  -H 'Accept: */*'")) << bare;
    EXPECT_EQ(post(*daemon, "/v1/sites/shop/calls/curl", json::object(), 400)["error"], "Say which call to copy.");
    EXPECT_EQ(post(*daemon, "/v1/sites/nosuch/calls/curl", {{"call", "c-1"}}, 404)["error"],
              "There's no site called nosuch");
}

// A call's body of 1 MB in letters that JSON written in ASCII only (as Python's json module writes
// by default) spells as \u escapes: three times as large as the text, past the API's 2 MiB.
TEST_F(Calls, ACallOfAMegabyteInEscapedJsonIsTakenWhereCallsAreSent) {
    auto daemon = start();
    post(*daemon, "/v1/sites/shop/calls", {{"name", "Small"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    std::string text;
    for (int i = 0; i < 500'000; ++i) text += "\u00e9";
    const json request = {{"method", "POST"}, {"url", "/size"}, {"body", {{"kind", "text"}, {"text", text}}}};
    // The third argument makes dump write ASCII only and so produces the escapes; the first asks
    // for compact output.
    auto escaped = [](const json& body) { return body.dump(-1, ' ', true); };
    ASSERT_GT(escaped({{"request", request}}).size(), 2u * 1024 * 1024);
    // Past the shell's argument limit: the body goes to curl as a file.
    auto post_large = [&](const std::string& method, const std::string& path, const std::string& body) {
        write(work.path() / "large.json", body);
        auto run = daemon->curl({"-sS", "-X", method, "-w", "\n%{http_code}", "-H", "content-type: application/json",
                                 "--data-binary", "@" + (work.path() / "large.json").string(), "http://wyveld" + path});
        // The status stands alone on the last line, written there by curl. If there is no such
        // line, the pair holds 0 and null and the assertion on the status fails; a body that isn't
        // JSON is parsed without throwing.
        const auto cut = run.out.rfind('\n');
        if (cut == std::string::npos) return std::pair{0, json()};
        return std::pair{std::stoi(run.out.substr(cut + 1)), json::parse(run.out.substr(0, cut), nullptr, false)};
    };

    auto [sent_status, sent] = post_large("POST", "/v1/sites/shop/calls/send", escaped({{"request", request}}));
    ASSERT_EQ(sent_status, 200) << sent.dump().substr(0, 300);
    ASSERT_EQ(sent["outcome"]["kind"], "response") << sent.dump().substr(0, 300);
    // The site answers with the number of bytes it got. 1,000,000 shows that the escapes were
    // turned back into letters before sending, and that none were cut off.
    EXPECT_EQ(sent["outcome"]["body"]["text"], std::to_string(text.size())) << "the site got the whole body";
    auto [curl_status, curl] = post_large("POST", "/v1/sites/shop/calls/curl", escaped({{"request", request}}));
    ASSERT_EQ(curl_status, 200) << curl.dump().substr(0, 300);
    EXPECT_NE(curl["text"].get<std::string>().find(text), std::string::npos);
    auto [changed_status, changed] = post_large("POST", "/v1/calls/c-1", escaped({{"request", request}}));
    ASSERT_EQ(changed_status, 200) << changed.dump().substr(0, 300);
    EXPECT_EQ(changed["request"]["body"]["text"], text);
    // The wider limit holds for the method too: a DELETE that carries a large body it has no use
    // for is still read and answered.
    EXPECT_EQ(post_large("DELETE", "/v1/calls/c-1", escaped({{"request", request}})).first, 200);

    // These routes read up to 4 MiB; a new call keeps the API's 2 MiB.
    const json over = {{"request", {{"method", "POST"}, {"url", "/size"},
                                    {"body", {{"kind", "text"}, {"text", std::string(4 * 1024 * 1024, 'x')}}}}}};
    // The text alone fills 4 MiB, so with the JSON around it the body is just over the limit. The
    // second request repeats the 3 MB call on the route that makes new calls, where the smaller
    // limit still applies.
    EXPECT_EQ(post_large("POST", "/v1/sites/shop/calls/send", over.dump()).first, 413);
    EXPECT_EQ(post_large("POST", "/v1/sites/shop/calls", escaped({{"name", "Big"}, {"request", request}})).first, 413);
}

TEST_F(Calls, OAuthSignsInThroughTheBrowserAndTheSitesOwnAddress) {
    testing::OAuthProvider provider;
    auto daemon = start();
    auto plain = post(*daemon, "/v1/sites/shop/calls",
                      {{"name", "Plain"}, {"request", {{"method", "GET"}, {"url", "/"}, {"auth", {{"kind", "bearer"}, {"token", "{{t}}"}}}}}});
    EXPECT_EQ(post(*daemon, "/v1/sites/shop/calls/oauth", {{"owner", plain["id"]}}, 400)["error"],
              "This call doesn't sign in with OAuth 2.");
    auto folder = post(*daemon, "/v1/sites/shop/call-folders", {{"name", "API"}});
    post(*daemon, "/v1/call-folders/" + folder["id"].get<std::string>(),
         {{"auth", {{"kind", "oauth2"}, {"grant", "authorizationCode"}, {"auth_url", provider.authorize_url() + "?tenant=1"},
                    {"token_url", provider.token_url()}, {"client_id", "shop-app"}, {"client_secret", ""}, {"scopes", ""}}}});
    auto call = post(*daemon, "/v1/sites/shop/calls",
                     {{"name", "Me"}, {"folder", folder["id"]}, {"request", {{"method", "GET"}, {"url", "/token"}}}});
    auto sent = send(*daemon, {{"call", call["id"]}});
    // Tokens of this grant come from a person in a browser, so a send can't fetch one on its own.
    // It fails rather than going out unsigned.
    EXPECT_EQ(sent["outcome"]["kind"], "failed") << "no token yet: " << sent.dump();

    // Nothing pending: the path is the site's own.
    auto [status, page] = visit(*daemon, "https://shop.test:" + std::to_string(daemon->https_port()) +
                                             "/.well-known/wyvel/oauth?state=bad");
    EXPECT_EQ(status, 404) << page;

    auto started = post(*daemon, "/v1/sites/shop/calls/oauth", {{"owner", call["id"]}});
    const auto address = started["url"].get<std::string>();
    // The provider's address already has a query, so the parameters are joined with & and the
    // tenant stays in front. The auth belongs to the folder; asking with the call's id finds it
    // there.
    EXPECT_EQ(address.rfind(provider.authorize_url() + "?tenant=1&response_type=code&client_id=shop-app&", 0), 0) << address;
    // Empty scopes are still sent as an empty parameter here, unlike in the client-credentials
    // form, where blank scopes are left out. The address ends with the PKCE method.
    EXPECT_NE(address.find("&scope=&state="), std::string::npos) << address;
    EXPECT_TRUE(address.ends_with("&code_challenge_method=S256")) << address;

    // The same path as before, but now a sign-in is pending, so the daemon answers it: a state it
    // didn't hand out is refused with 400 and a page that says why. The pending sign-in isn't used
    // up by it, as the real return below succeeds.
    std::tie(status, page) = visit(*daemon, "https://shop.test:" + std::to_string(daemon->https_port()) +
                                                "/.well-known/wyvel/oauth?state=bad&code=x");
    EXPECT_EQ(status, 400);
    EXPECT_NE(page.find("Not signed in"), std::string::npos) << page;
    EXPECT_NE(page.find("This sign-in isn't one Quenlo started, or it took more than 10 minutes. Start it again from "
                        "the call's Auth."),
              std::string::npos)
        << page;

    const auto back = provider.authorize(address);
    std::tie(status, page) = visit(*daemon, back);
    EXPECT_EQ(status, 200) << back << "\n" << page;
    EXPECT_NE(page.find("Signed in. You can close this tab and go back to Quenlo."), std::string::npos) << page;
    // The provider notes what was wrong with the exchange of the code for a token. An empty note
    // matters because the page alone shows only that the daemon was content.
    EXPECT_EQ(provider.exchange_problem(), "");
    // The same return again is spent.
    std::tie(status, page) = visit(*daemon, back);
    // The sign-in is finished, so the path belongs to the site again and its script answers 404.
    // The same address can't be used to sign in twice.
    EXPECT_EQ(status, 404) << page;

    // The folder's token signs the call's sends, and is masked in what they record.
    sent = send(*daemon, {{"call", call["id"]}});
    ASSERT_EQ(sent["outcome"]["kind"], "response") << sent.dump();
    EXPECT_EQ(sent.dump().find(testing::OAuthProvider::access_token), std::string::npos) << sent.dump();
    auto text = post(*daemon, "/v1/sites/shop/calls/curl", {{"call", call["id"]}})["text"].get<std::string>();
    // The curl text carries the real token, because it has to work when pasted, while the record
    // of a send shows dots. The two checks around this one keep that difference.
    EXPECT_NE(text.find("Authorization: Bearer tok-browser-0001"), std::string::npos) << text;
    EXPECT_NE(slurp(daemon->home() / "secrets" / "calls.json").find("tok-browser-0001"), std::string::npos);
    // A token the site holds is masked in any of its sends, whichever call it came with.
    auto echoed = send(*daemon, {{"request", {{"method", "POST"}, {"url", "/done"},
                                              {"body", {{"kind", "text"}, {"text", "tok-browser-0001"}}}}}});
    EXPECT_EQ(echoed["outcome"]["body"]["text"], "POST ••••••") << echoed.dump();
}

// A call signed with a client-credentials token from the shop's own token server, named after its client.
json token_server_call(const std::string& client, const std::string& secret, const std::string& scopes) {
    // The client id picks the answer: the site's /oauth/token route switches on it, so soon,
    // later, kept and refused each get a fixed reply, and an unknown name such as down gets a 500
    // with HTML. The token address uses a variable, so it follows the site's port.
    return {{"name", client},
            {"request", {{"method", "GET"}, {"url", "/"},
                         {"auth", {{"kind", "oauth2"}, {"grant", "clientCredentials"}, {"auth_url", ""},
                                   {"token_url", "{{site.url}}/oauth/token"}, {"client_id", client},
                                   {"client_secret", secret}, {"scopes", scopes}}}}}};
}

// Client-credentials tokens from a token server on the site itself: the forms it gets, a token
// reused while it has more than 30 seconds left, refreshed after, and refusals in their own words.
TEST_F(Calls, ClientCredentialsTokensAreFetchedReusedRefreshedAndRefused) {
    auto daemon = start();
    const auto log = sites / "shop" / "token-forms.log";
    // Saves such a call and returns its id. Each client has a call of its own, so a token kept for
    // one can't be used by another.
    auto call_for = [&](const std::string& client, const std::string& secret, const std::string& scopes) {
        return post(*daemon, "/v1/sites/shop/calls", token_server_call(client, secret, scopes))["id"].get<std::string>();
    };
    auto forms = [&] { return slurp(log); };

    // Sent before the grant: id, then the secret only when there is one; blank scopes send none.
    const auto soon = call_for("soon", "", "  ");
    // Nothing is kept yet, so this first send asks for a token. The server gives it five seconds
    // and adds a refresh token, which sets up the next two sends.
    auto sent = send(*daemon, {{"call", soon}});
    EXPECT_EQ(sent["outcome"]["kind"], "response") << sent.dump();
    // A token with five seconds left is refreshed at the next send, and the refresh sends no scope.
    sent = send(*daemon, {{"call", soon}});
    EXPECT_EQ(sent["outcome"]["kind"], "response") << sent.dump();
    // The refresh answer had no refresh token, so the one after asks for a new token again.
    send(*daemon, {{"call", soon}});
    // Three sends, three forms. Five seconds is under the 30 a token needs to be reused, so the
    // second send refreshes and the third, left without a refresh token, starts over. The exact
    // text also shows that no empty client_secret or scope is sent.
    EXPECT_EQ(forms(), "client_id=soon&grant_type=client_credentials\n"
                       "client_id=soon&grant_type=refresh_token&refresh_token=ref-1\n"
                       "client_id=soon&grant_type=client_credentials\n");

    // 45 seconds left is enough: the second send asks nothing.
    fs::remove(log);
    const auto later = call_for("later", "s3cret", "read write");
    send(*daemon, {{"call", later}});
    send(*daemon, {{"call", later}});
    // One form for two sends, as 45 seconds is more than 30. The space between the scopes is
    // written as a plus, as form encoding does it. Removing the log before this step keeps the
    // forms of the other client out; the site's script makes it anew.
    EXPECT_EQ(forms(), "client_id=later&client_secret=s3cret&grant_type=client_credentials&scope=read+write\n");

    // A token is a token whatever the status; an expiry written as text is none, so it is reused.
    fs::remove(log);
    // The server answers this client with status 400 and a token in the same body, and gives the
    // expiry as text, '3600'. The send must still work, and with no usable expiry the token counts
    // as lasting, so the second send leaves no form.
    const auto kept = call_for("kept", "", "");
    EXPECT_EQ(send(*daemon, {{"call", kept}})["outcome"]["kind"], "response");
    send(*daemon, {{"call", kept}});
    EXPECT_EQ(forms(), "client_id=kept&grant_type=client_credentials\n");

    const auto site_url = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body)["siteUrl"].get<std::string>();
    // The refused client gets status 200 with an OAuth error in it, and its own word is quoted.
    // The one called down gets a 500 with a page that isn't JSON, so the sentence says what was
    // missing instead. Neither status alone decides it.
    for (const auto& [client, reason] : {std::pair{"refused", "invalid_client"}, std::pair{"down", "no access_token in the answer"}}) {
        sent = send(*daemon, {{"call", call_for(client, "", "")}});
        EXPECT_EQ(sent["outcome"]["kind"], "failed") << sent.dump();
        EXPECT_EQ(sent["outcome"]["message"], site_url + "/oauth/token answered " + (std::string(client) == "down" ? "500" : "200") +
                                                  ": " + reason + ". Check the client ID, secret and scopes.")
            << sent.dump();
    }
}

// Calls and environments taken out of the project folder by hand take their token and their secret
// values out of the secrets file when the folder is read again.
TEST_F(Calls, WhatLeavesTheProjectFolderTakesItsSecretsAlong) {
    auto daemon = start();
    post(*daemon, "/v1/sites/shop/call-environments",
         {{"name", "Local"}, {"vars", {{{"name", "key"}, {"value", "env-secret-1"}, {"secret", true}}}}});
    auto call = post(*daemon, "/v1/sites/shop/calls", token_server_call("later", "", ""));
    // The send is there to fetch a token, so that the secrets file holds both a token and an
    // environment's secret. The assertions that follow confirm they are there, or their absence at
    // the end would prove nothing.
    ASSERT_EQ(send(*daemon, {{"call", call["id"]}})["outcome"]["kind"], "response");
    const auto secrets = daemon->home() / "secrets" / "calls.json";
    ASSERT_NE(slurp(secrets).find("tok-later"), std::string::npos) << slurp(secrets);
    ASSERT_NE(slurp(secrets).find("env-secret-1"), std::string::npos) << slurp(secrets);

    post(*daemon, "/v1/sites/shop/calls/project", {{"folder", "calls"}});
    const auto folder = sites / "shop" / "calls";
    // The paths are collected first and removed in a second loop, because deleting entries while a
    // directory is being walked leaves open which ones the walk still visits. collection.yml
    // stays, so the folder is still a calls folder, only an empty one.
    std::vector<fs::path> written;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != "collection.yml") written.push_back(entry.path());
    ASSERT_GE(written.size(), 2u) << "the call and the environment each have a file";
    for (const auto& file : written) fs::remove(file);
    // With the file side kept, an empty folder means an empty collection. The calls and tokens are
    // given as empty lists, and the secrets that belonged to the removed records leave the file
    // with them.
    auto read = post(*daemon, "/v1/sites/shop/calls/project/reload", {{"keep", "file"}});
    EXPECT_EQ(read["calls"], json::array()) << read.dump();
    EXPECT_EQ(read["tokens"], json::array()) << read.dump();
    EXPECT_EQ(slurp(secrets).find("tok-later"), std::string::npos) << slurp(secrets);
    EXPECT_EQ(slurp(secrets).find("env-secret-1"), std::string::npos) << slurp(secrets);
}

TEST_F(Calls, OtherHostsIsASiteSettingTheCallsViewShows) {
    auto daemon = start();
    EXPECT_EQ(post(*daemon, "/v1/sites/shop/calls/other-hosts", {{"enabled", true}}), json({{"ok", true}}));
    auto view = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    EXPECT_EQ(view["otherHosts"], true) << view.dump();
    // The setting is written to the daemon's settings file and not kept with the calls, so it is
    // still there after the calls are changed or read anew from a folder.
    EXPECT_NE(slurp(daemon->home() / "config.toml").find("calls_other_hosts = true"), std::string::npos);
    EXPECT_EQ(post(*daemon, "/v1/sites/nosuch/calls/other-hosts", {{"enabled", true}}, 404)["error"],
              "There's no site called nosuch");
    post(*daemon, "/v1/sites/shop/calls/other-hosts", {{"enabled", false}});
    view = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    EXPECT_EQ(view["otherHosts"], false);
}

// A stand-in artisan: a PHP warning, then the route list; each run is counted in runs.txt.
constexpr std::string_view fake_artisan = R"php(<?php
file_put_contents(__DIR__ . '/runs.txt', 'x', FILE_APPEND);
if (file_exists(__DIR__ . '/broken')) { fwrite(STDOUT, "PHP Warning: something\nClass \"App\\Kernel\" not found.\n"); exit(1); }
echo "Warning: Undefined array key [x] in /app/config.php on line 3\n";
echo json_encode([
    ['method' => 'GET|HEAD', 'uri' => '/', 'name' => null, 'action' => 'Closure', 'middleware' => ['web'], 'domain' => null],
    ['method' => 'GET|HEAD', 'uri' => 'up', 'name' => null, 'action' => 'Closure', 'middleware' => [], 'domain' => null],
    ['method' => 'GET|HEAD', 'uri' => 'sanctum/csrf-cookie', 'name' => 'sanctum.csrf-cookie', 'action' => 'X', 'middleware' => ['web'], 'domain' => null],
    ['method' => 'POST', 'uri' => 'api/users', 'name' => 'users.store', 'action' => 'App\\Http\\Controllers\\UserController@store', 'middleware' => "api\nauth:sanctum", 'domain' => null],
]);
)php";

TEST_F(Calls, RoutesAreReadFromTheFrameworkAndKeptWhileItsFilesStayTheSame) {
    // This site is made in the test, before the daemon starts, so it lies among the parked sites
    // from the beginning. The artisan file and the routes folder are what make it look like a
    // framework project.
    const auto lara = sites / "lara";
    write(lara / "artisan", std::string(fake_artisan));
    write(lara / "public" / "index.php", "<?php echo 'lara';");
    write(lara / "routes" / "web.php", "<?php");
    auto daemon = start();
    auto runs = [&] { return slurp(lara / "runs.txt").size(); };
    // The first visit sets the site's PHP up.
    EXPECT_EQ(visit(*daemon, "https://lara.test:" + std::to_string(daemon->https_port()) + "/", "lara.test").second, "lara");

    auto refused = daemon->call("GET", "/v1/sites/other/routes");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body)["error"],
              "Quenlo reads routes from Laravel and Symfony sites. For other.test, import an OpenAPI file instead.");

    auto answer = daemon->call("GET", "/v1/sites/lara/routes");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto list = json::parse(answer.body);
    EXPECT_EQ(list["command"], "php artisan route:list --json");
    EXPECT_EQ(list["framework"], "Laravel");
    // Four routes go in and two come out: the health route up and Sanctum's cookie route are left
    // out. HEAD is dropped from GET|HEAD, addresses get a leading slash, and middleware given as
    // lines of text becomes a list. The warning before the JSON, which has a bracket of its own,
    // must not confuse the reader.
    EXPECT_EQ(list["routes"],
              json::parse(R"([{"action":"Closure","domain":null,"methods":["GET"],"middleware":["web"],"name":null,"uri":"/"},)"
                          R"({"action":"App\\Http\\Controllers\\UserController@store","domain":null,"methods":["POST"],)"
                          R"("middleware":["api","auth:sanctum"],"name":"users.store","uri":"/api/users"}])"));
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(daemon->call("GET", "/v1/sites/lara/routes").status, 200);
    EXPECT_EQ(runs(), 1u) << "a second read within ten minutes runs no PHP";
    EXPECT_EQ(daemon->call("GET", "/v1/sites/lara/routes?refresh=true").status, 200);
    EXPECT_EQ(runs(), 2u);
    // A new file among the routes makes the kept list out of date, so the next read runs PHP
    // without being asked to refresh.
    write(lara / "routes" / "api.php", "<?php");
    EXPECT_EQ(daemon->call("GET", "/v1/sites/lara/routes").status, 200);
    EXPECT_EQ(runs(), 3u) << "a new route file is read";

    // An AI tool may not run the project's code in a folder nobody trusted.
    auto agent = daemon->call("GET", "/v1/sites/lara/routes?sender=agent&refresh=true");
    EXPECT_EQ(agent.status, 400);
    EXPECT_NE(agent.body.find("only once its folder is trusted"), std::string::npos) << agent.body;
    // The count stays at three, which shows that the refusal came before the command was run and
    // not after.
    EXPECT_EQ(runs(), 3u);

    write(lara / "broken", "");
    auto failed = daemon->call("GET", "/v1/sites/lara/routes?refresh=true");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(json::parse(failed.body)["error"],
              "php artisan route:list --json failed: Class \"App\\Kernel\" not found. Fix it in a terminal in the "
              "site's folder, then try again.");
    // The failed read left the kept list.
    EXPECT_EQ(json::parse(daemon->call("GET", "/v1/sites/lara/routes").body)["routes"].size(), 2u);

    // Picked routes become calls, in the order picked, from the kept list.
    auto preview = post(*daemon, "/v1/sites/lara/calls/import", {{"source", {{"kind", "routes"}, {"pick", {1, 0, 9}}}}});
    const auto& calls = preview["preview"]["calls"];
    ASSERT_EQ(calls.size(), 2u) << preview.dump();
    EXPECT_EQ(calls[0]["name"], "users.store");
    EXPECT_EQ(calls[0]["request"]["url"], "{{site.url}}/api/users");
    // The route's auth:sanctum middleware is what gives the call its sign-in. The other route has
    // no name, so its call is named by method and address.
    EXPECT_EQ(calls[0]["request"]["auth"]["kind"], "sanctum");
    EXPECT_EQ(calls[1]["name"], "GET /");
}

TEST_F(Calls, TyingAFolderThatHoldsCallsKeepsTheSitesOwnToo) {
    auto daemon = start();
    post(*daemon, "/v1/sites/shop/calls", {{"name", "Stored"}, {"request", {{"method", "GET"}, {"url", "/stored"}}}});
    const auto folder = sites / "shop" / "api-calls";
    // The file names another site, and the folder can be tied all the same. The call in it has the
    // id c-1, which the stored call above already has, so the two collide on purpose.
    write(folder / "collection.yml", "version: 1\nsite: elsewhere\n");
    write(folder / "from-file.yml", "id: c-1\nname: From file\nsort: 0\nrequest:\n  method: GET\n  url: /file\n");
    auto tied = post(*daemon, "/v1/sites/shop/calls/project", {{"folder", "api-calls"}});
    std::vector<std::string> names;
    for (const auto& c : tied["calls"]) names.push_back(c["name"].get<std::string>() + " " + c["id"].get<std::string>());
    // Sorted because the test is about which calls and ids are there, not about their order. Each
    // entry joins a name and an id, so From file comes before Stored.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u) << tied.dump();
    EXPECT_EQ(names[0], "From file c-1");
    EXPECT_TRUE(names[1].starts_with("Stored c-")) << names[1];
    // The file's id wins because the file may be shared with others who know the call by it. The
    // stored call isn't dropped for that; it moves to a new id and gets a file of its own.
    EXPECT_NE(names[1], "Stored c-1") << "the stored call gets a fresh id, the file keeps its own";
    EXPECT_TRUE(fs::exists(folder / "stored.yml"));
}

TEST_F(Calls, AFolderPastTheLimitsIsShownButNeverWrittenByAChange) {
    auto daemon = start();
    post(*daemon, "/v1/sites/shop/calls", {{"name", "Home"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    post(*daemon, "/v1/sites/shop/calls/project", {{"folder", "calls"}});
    const auto folder = sites / "shop" / "calls";
    // 501 files beside the one the daemon wrote for Home make 502 calls, two more than a site
    // keeps. The sort values start at 1, so the files have a set order and which calls are shown
    // doesn't depend on how the directory is listed.
    for (int i = 0; i < 501; ++i) {
        write(folder / fmt::format("hand-{:03}.yml", i),
              fmt::format("name: Hand {}\nsort: {}\nrequest:\n  method: GET\n  url: /{}\n", i, i + 1, i));
    }
    auto read = post(*daemon, "/v1/sites/shop/calls/project/reload", {{"keep", "file"}});
    EXPECT_EQ(read["calls"].size(), 500u);
    EXPECT_EQ(read["projectError"], "The folder has 502 calls, more than the 500 a site keeps, so Quenlo shows the first "
                                    "ones and won't write to it. Split the folder, or keep fewer calls.");
    // A change made while two calls aren't loaded. A write of the collection now would take their
    // files for leftovers and remove them, which is what the count below guards against.
    post(*daemon, "/v1/calls/" + read["calls"][0]["id"].get<std::string>(),
         {{"request", {{"method", "GET"}, {"url", "/changed"}}}});
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.path().extension() == ".yml";
    EXPECT_EQ(files, 503u) << "collection.yml and all 502 calls stay";
}

TEST_F(Calls, TheCollectionIsExportedAsAnHttpFileOrIntoAFolder) {
    auto daemon = start();
    post(*daemon, "/v1/sites/shop/calls",
         {{"name", "List users"}, {"request", {{"method", "GET"}, {"url", "/users"}, {"auth", {{"kind", "bearer"}, {"token", "tok-5678-secret"}}}}}});
    auto text = json::parse(daemon->call("GET", "/v1/sites/shop/calls/export").body);
    // The whole text is pinned: a heading line, a name usable as an identifier, the request line
    // and its headers. The token had already left the call when it was saved, so the export can
    // only show the reference.
    EXPECT_EQ(text["text"], "# Calls of shop, from Quenlo.\n\n### List users\n# @name list-users\nGET /users\n"
                            "Authorization: Bearer {{list-users.token}}\n");
    EXPECT_EQ(daemon->call("GET", "/v1/sites/shop/calls/export?format=http").body, text.dump());
    auto caps = daemon->call("GET", "/v1/sites/shop/calls/export?format=HTTP");
    // The format is compared as written, so capitals are refused with a sentence that quotes what
    // was given. Leaving the format out means http, as the comparison above shows.
    EXPECT_EQ(caps.status, 400);
    EXPECT_EQ(json::parse(caps.body)["error"], "HTTP isn't an export format. Use http, or post a folder.");
    EXPECT_EQ(daemon->call("GET", "/v1/sites/nosuch/calls/export").status, 404);

    const auto out = work.path() / "exported";
    EXPECT_EQ(post(*daemon, "/v1/sites/shop/calls/export", {{"path", out.string()}}), json({{"ok", true}}));
    EXPECT_NE(slurp(out / "collection.yml").find("site: shop"), std::string::npos);
    EXPECT_NE(slurp(out / "list-users.yml").find("{{list-users.token}}"), std::string::npos);
    EXPECT_EQ(slurp(out / "list-users.yml").find("tok-5678-secret"), std::string::npos);
    // The same folder again: the collection file written a moment ago now names shop, and that
    // marks the folder as taken, even though it holds the same calls.
    EXPECT_EQ(post(*daemon, "/v1/sites/shop/calls/export", {{"path", out.string()}}, 400)["error"],
              out.string() + " already holds calls. Pick an empty folder.");
    // The folder isn't tied to the site.
    EXPECT_FALSE(json::parse(daemon->call("GET", "/v1/sites/shop/calls").body).contains("projectFolder"));

    // A collection file that names no site is written over; a file of the user's own is never,
    // and a refused export writes nothing at all.
    const auto unnamed = work.path() / "unnamed";
    write(unnamed / "collection.yml", "version: 1\nsite: ''\n");
    EXPECT_EQ(post(*daemon, "/v1/sites/shop/calls/export", {{"path", unnamed.string()}}), json({{"ok", true}}));
    EXPECT_NE(slurp(unnamed / "collection.yml").find("site: shop"), std::string::npos);
    EXPECT_TRUE(fs::exists(unnamed / "list-users.yml"));
    const auto taken = work.path() / "taken";
    write(taken / "list-users.yml", "mine\n");
    EXPECT_EQ(post(*daemon, "/v1/sites/shop/calls/export", {{"path", taken.string()}}, 400)["error"],
              (taken / "list-users.yml").string() + " is already there and holds something else. Move it away, then export again.");
    // list-users.yml would be in the way, and collection.yml isn't there either. So the clash is
    // looked for before the first file is written, and the user isn't left with half an export.
    EXPECT_FALSE(fs::exists(taken / "collection.yml"));
    EXPECT_EQ(slurp(taken / "list-users.yml"), "mine\n");
}

TEST_F(Calls, ARenamedSiteKeepsItsCallsAndARemovedOneLosesThem) {
    auto daemon = start();
    post(*daemon, "/v1/sites/shop/call-environments",
         {{"name", "Local"}, {"vars", {{{"name", "token"}, {"value", "abcd1234"}, {"secret", true}}}}});
    auto call = post(*daemon, "/v1/sites/shop/calls", {{"name", "Home"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    // Leaves one send in the history, so the rename has something of each kind to move: a call, an
    // environment with a secret and a recorded send.
    send(*daemon, {{"call", call["id"]}});
    post(*daemon, "/v1/sites/shop/rename", {{"name", "cart"}});

    auto view = json::parse(daemon->call("GET", "/v1/sites/cart/calls").body);
    ASSERT_EQ(view["calls"].size(), 1u) << view.dump();
    EXPECT_EQ(view["calls"][0]["site"], "cart");
    // The environment and its secret are stored in different places, one under the site in the
    // database and one under the site in the secrets file. hasValue is true only if both moved to
    // the new name.
    EXPECT_EQ(view["environments"][0]["secrets"][0]["hasValue"], true) << view.dump();
    EXPECT_EQ(json::parse(daemon->call("GET", "/v1/sites/cart/calls/history").body).size(), 1u);
    auto secrets = json::parse(slurp(daemon->home() / "secrets" / "calls.json"));
    EXPECT_TRUE(secrets["values"].contains("cart")) << secrets.dump();
    // The old name has to go as well. Values left under it would be picked up by any later site
    // called shop.
    EXPECT_FALSE(secrets["values"].contains("shop")) << secrets.dump();
    // The moved call still sends, as cart.
    auto sent = post(*daemon, "/v1/sites/cart/calls/send", {{"call", call["id"]}});
    EXPECT_EQ(sent["outcome"]["kind"], "response") << sent.dump();

    // Unlinking gives the folder its own name back, and the calls follow.
    post(*daemon, "/v1/sites/cart/unlink", json::object());
    view = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    // cart is a parked folder with another name, so unlinking it doesn't make the site go away: it
    // is shop again, and its calls move back with it.
    EXPECT_EQ(view["calls"].size(), 1u) << view.dump();

    // A linked site that goes takes its calls and secrets along.
    write(work.path() / "linked" / "index.php", "<?php echo 'api';");
    post(*daemon, "/v1/link", {{"name", "api"}, {"path", (work.path() / "linked").string()}});
    post(*daemon, "/v1/sites/api/call-environments",
         {{"name", "Local"}, {"vars", {{{"name", "key"}, {"value", "wxyz9876"}, {"secret", true}}}}});
    post(*daemon, "/v1/sites/api/calls", {{"name", "Ping"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    post(*daemon, "/v1/sites/api/unlink", json::object());
    secrets = json::parse(slurp(daemon->home() / "secrets" / "calls.json"));
    EXPECT_FALSE(secrets["values"].contains("api")) << secrets.dump();
    // Shop's values must still be there after api's were removed, which shows that the clean-up
    // went by site and didn't empty the file.
    EXPECT_TRUE(secrets["values"].contains("shop")) << secrets.dump();
    if (fs::exists("/usr/bin/sqlite3")) {
        auto rows = [&] {
            Child q({{"/usr/bin/sqlite3", (daemon->home() / "db" / "wyvel.db").string(),
                      "SELECT site FROM calls ORDER BY site"}, {}});
            q.wait(30s);
            return q.out();
        };
        // One row is left: Home, under the name shop again. Ping's row and any left under cart
        // would add lines. The rows are changed some time after the API answers, so the query is
        // repeated until it fits.
        EXPECT_TRUE(eventually([&] { return rows() == "shop\n"; }, 20s)) << rows();
    }
}

TEST_F(Calls, ARunNamesTheFirstFailingCheckAndEndsAtASendTheEngineRefuses) {
    auto daemon = start();
    auto check = [](const std::string& status) {
        return json{{"target", {{"kind", "status"}}}, {"op", "is"}, {"value", status}};
    };
    // The page answers 200, so the first check passes and the other two fail. Two failures are
    // needed to show that the run's message is about the first of them and not the last.
    post(*daemon, "/v1/sites/shop/calls",
         {{"name", "Home"}, {"request", {{"method", "GET"}, {"url", "/"}, {"checks", {check("200"), check("201"), check("202")}}}}});
    post(*daemon, "/v1/sites/shop/calls", {{"name", "Json"}, {"request", {{"method", "GET"}, {"url", "/json"}}}});

    auto stopped = post(*daemon, "/v1/sites/shop/calls/run", {{"stopOnFailure", true}});
    // The run ends after the call that failed, so Json has no entry. Its place isn't filled with a
    // skipped one; stoppedEarly is what tells that calls are missing.
    ASSERT_EQ(stopped["results"].size(), 1u) << stopped;
    EXPECT_EQ(stopped["results"][0]["passed"], 1);
    EXPECT_EQ(stopped["results"][0]["failed"], 2);
    EXPECT_EQ(stopped["results"][0]["message"], "Expected status to be 201, got 200");
    EXPECT_EQ(stopped["stoppedEarly"], true);
    // The sends are recorded one by one, so a run's entry can still be kept as an example.
    auto example = post(*daemon, "/v1/calls/c-2/examples", {{"send", stopped["results"][0]["sent"]}});
    EXPECT_EQ(example["n"], 1);
    EXPECT_EQ(example["status"], 200);
    EXPECT_EQ(example["body"], "home");
    EXPECT_TRUE(example.contains("savedMs") && example.contains("headers")) << example;
    EXPECT_EQ(json::parse(daemon->call("GET", "/v1/calls/c-2/examples").body), json::array({example}));
    // Any recorded answer may become any call's example, another site's call too; the news names
    // the site the answer came from.
    auto elsewhere = post(*daemon, "/v1/sites/other/calls", {{"name", "Other"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    // The stream is opened only now, after the earlier example was kept, so the news waited for
    // below belongs to the example that follows.
    auto events = daemon->follow_events(60s);
    auto kept = post(*daemon, "/v1/calls/" + elsewhere["id"].get<std::string>() + "/examples",
                     {{"send", stopped["results"][0]["sent"]}});
    EXPECT_EQ(kept["body"], "home");
    EXPECT_EQ(kept["n"], 1);
    EXPECT_TRUE(eventually([&] { return events->out().find(R"("type":"calls","site":"shop")") != std::string::npos; }, 10s))
        << events->out();

    // Every send of the run would be refused: the run is, with nothing answered of it.
    auto unshared = daemon->call("POST", "/v1/sites/shop/calls/run", json{{"target", "share"}}.dump());
    EXPECT_EQ(unshared.status, 400);
    // The whole run is refused with one sentence, as the reason holds for each call alike. The
    // body has no results member, so a client can't mistake it for a run that sent nothing.
    EXPECT_EQ(unshared.body, R"({"error":"shop.test: isn't shared. Share it first, or send to the site itself."})");

    // A body is optional, but one that isn't JSON is refused as every route refuses it.
    for (const auto* route : {"/v1/sites/shop/calls/run", "/v1/sites/shop/calls/project/reload"}) {
        // The body is valid JSON under the wrong content type, so what is refused is the type.
        // Status 415 stands on its own line after the body, where curl was told to print it.
        auto plain = daemon->curl({"-s", "-w", "\n%{http_code}", "-H", "Content-Type: text/plain", "--data", "{}",
                                   std::string("http://wyveld") + route});
        EXPECT_EQ(plain.out, "{\"error\":\"Expected request with `Content-Type: application/json`\"}\n415") << route;
    }
    auto bare = daemon->curl({"-s", "-X", "POST", "http://wyveld/v1/sites/shop/calls/run"});
    // No body and no content type at all: the run takes its defaults, doesn't stop at the failing
    // Home and sends both calls.
    EXPECT_EQ(json::parse(bare.out)["results"].size(), 2u) << bare.out;
}

// An example keeps the answer's first MiB up to its last whole letter, even when the cut that
// the recorded send shows lands inside one and so shows no text.
TEST_F(Calls, AnExampleKeepsTheAnswerUpToItsLastWholeCharacter) {
    auto daemon = start();
    auto call = post(*daemon, "/v1/sites/shop/calls", {{"name", "Accents"}, {"request", {{"method", "GET"}, {"url", "/accents"}}}});
    auto sent = send(*daemon, {{"call", call["id"]}});
    ASSERT_EQ(sent["outcome"]["kind"], "response") << sent.dump().substr(0, 400);
    // The first MiB is 1,048,576 bytes: one for the a and 1,048,575 for letters of two bytes each.
    // That is an odd number, so the last letter is cut in half, and since the piece isn't valid
    // UTF-8, the record leaves the text out.
    EXPECT_FALSE(sent["outcome"]["body"].contains("text"));
    auto example = post(*daemon, "/v1/calls/" + call["id"].get<std::string>() + "/examples", {{"send", sent["id"]}});
    const auto body = example["body"].get<std::string>();
    // 1 + 2 x 524,287 = 1,048,575, one byte less than the cut: the half letter at the end is
    // dropped. The two checks that follow look at both ends to show that the rest wasn't shifted
    // or replaced.
    ASSERT_EQ(body.size(), 1'048'575u);
    EXPECT_EQ(body.substr(0, 3), "a\xc3\xa9");
    EXPECT_EQ(body.substr(body.size() - 2), "\xc3\xa9");
}

// Examples kept before a restart live in the store only; the next one is numbered after them.
TEST_F(Calls, ExamplesGoOnNumberingAfterARestart) {
    auto daemon = start();
    auto call = post(*daemon, "/v1/sites/shop/calls", {{"name", "Home"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    const auto examples = "/v1/calls/" + call["id"].get<std::string>() + "/examples";
    // Sends the call, keeps the answer as an example and returns its number. The daemon is a
    // parameter because the test replaces it halfway through, while the call's id stays the same.
    auto keep = [&](const TestDaemon& d) {
        auto sent = post(d, "/v1/sites/shop/calls/send", {{"call", call["id"]}});
        return post(d, examples, {{"send", sent["id"]}})["n"];
    };
    EXPECT_EQ(keep(*daemon), 1);
    EXPECT_EQ(keep(*daemon), 2);
    // Ends the first daemon before the next one starts. Assigning straight away would run start
    // while the old daemon still lived, and two would share one home.
    daemon.reset();
    daemon = start();
    EXPECT_EQ(keep(*daemon), 3);
    auto listed = json::parse(daemon->call("GET", examples).body);
    ASSERT_EQ(listed.size(), 3u) << listed;
    // The newest example is listed first, so number 3 is at the front, and the two from before the
    // restart are still there behind it.
    EXPECT_EQ(listed[0]["n"], 3);
    EXPECT_EQ(listed[2]["n"], 1);
}

// The store holds a call's five newest examples: a sixth drops the lowest.
TEST_F(Calls, TheStoreKeepsTheFiveNewestExamples) {
    auto daemon = start();
    auto call = post(*daemon, "/v1/sites/shop/calls", {{"name", "Home"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    const auto examples = "/v1/calls/" + call["id"].get<std::string>() + "/examples";
    // Numbers go on past the limit: the sixth is number 6, although one example is dropped to make
    // room. A number is therefore no count of what is kept.
    for (int n = 1; n <= 6; ++n) {
        auto sent = post(*daemon, "/v1/sites/shop/calls/send", {{"call", call["id"]}});
        EXPECT_EQ(post(*daemon, examples, {{"send", sent["id"]}})["n"], n);
    }
    // The restart makes the list come from the store and not from what the daemon remembered,
    // since the limit tested here is the store's.
    daemon.reset();
    daemon = start();
    std::vector<int> kept;
    for (const auto& example : json::parse(daemon->call("GET", examples).body)) kept.push_back(example["n"]);
    EXPECT_EQ(kept, (std::vector<int>{6, 5, 4, 3, 2}));
}

TEST_F(Calls, WyvelCallListsSendsRunsAndExportsFromTheTerminal) {
    auto daemon = start();
    // Runs the real command-line program against this daemon, which it finds through the home
    // folder in its environment. The result holds the exit status and both output streams, as the
    // test cares which of them a text goes to.
    auto wyvel = [&](std::vector<std::string> args) {
        std::vector<std::string> line{WYVEL_PATH};
        line.insert(line.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
        return run_child({std::move(line), {{"WYVEL_HOME", daemon->home().string()}, {"CLAUDECODE", std::nullopt}},
                          work.path()},
                         60s);
    };
    auto empty = wyvel({"call", "list", "--site", "shop"});
    EXPECT_EQ(empty.out, "shop.test has no saved calls. Send one with: wyvel call send /\n") << empty.err;

    post(*daemon, "/v1/sites/shop/calls",
         {{"name", "Home"},
          {"request", {{"method", "GET"}, {"url", "/"},
                       {"checks", {{{"target", {{"kind", "status"}}}, {"op", "is"}, {"value", "200"}}}}}}});
    post(*daemon, "/v1/sites/shop/calls",
         {{"name", "Broken"},
          {"request", {{"method", "GET"}, {"url", "/nothing"},
                       {"checks", {{{"target", {{"kind", "status"}}}, {"op", "is"}, {"value", "200"}}}}}}});
    auto listed = wyvel({"call", "list", "--site", "shop"});
    // Columns are padded to fixed widths, so the test builds the blank one from sixteen spaces
    // instead of leaving them to be counted in the text.
    EXPECT_EQ(listed.out, "c-1     " + std::string(16, ' ') + " GET     Home                         /\n"
                          "c-2     " + std::string(16, ' ') + " GET     Broken                       /nothing\n");

    const auto https = "https://shop.test:" + std::to_string(daemon->https_port());
    auto home = wyvel({"call", "send", "HOME", "--site", "shop"});
    EXPECT_EQ(home.status, 0) << home.err;
    // The answer's body goes to standard output alone, with a line break at the end, so it can be
    // piped on. The request line and the results of checks go to standard error. The name was
    // given in capitals, so names are matched whatever their case.
    EXPECT_EQ(home.out, "home\n");
    EXPECT_NE(home.err.find("GET " + https + "/  200  "), std::string::npos) << home.err;
    EXPECT_NE(home.err.find("passed Status is 200\n"), std::string::npos) << home.err;
    // A name pasted with a no-break or ideographic space around it still names the call and the site.
    auto spaced = wyvel({"call", "send", "\u3000Home\u00a0", "--site", "shop.test\u00a0"});
    // The site was given with its ending and a trailing no-break space. Ordinary trimming looks at
    // ASCII spaces, so these two characters need to be known as spaces too.
    EXPECT_EQ(spaced.status, 0) << spaced.err;
    EXPECT_EQ(spaced.out, "home\n") << spaced.err;

    auto posted = wyvel({"call", "send", "/done", "-d", "{\"a\":1}", "-H", "X-Trace:on", "--site", "shop"});
    // No method was given: with -d the command makes a POST. An argument that starts with a slash
    // is an address on the site and not the name of a call.
    EXPECT_EQ(posted.out, "POST {\"a\":1}\n") << posted.err;

    auto broken = wyvel({"call", "send", "broken", "--site", "shop"});
    // The site answered, so the send itself went well; the failed check is what makes the exit
    // status 1. Scripts can rely on that without reading the text.
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(broken.err.ends_with("1 of the call's checks failed\n")) << broken.err;
    auto missing = wyvel({"call", "send", "api/orders", "--site", "shop"});
    // The argument has a slash inside but not in front, so it is looked up as a name. The sentence
    // says there is no such call instead of sending to an address the user may not have meant.
    EXPECT_EQ(missing.err, "There's no call called api/orders. See them with: wyvel call list\n");
    auto bad_header = wyvel({"call", "send", "/", "-H", "Accept text/html", "--site", "shop"});
    EXPECT_EQ(bad_header.err, "Accept text/html isn't a header. Write it as Name: value\n");

    auto run = wyvel({"call", "run", "--site", "shop"});
    EXPECT_EQ(run.status, 1);
    // Both calls are run, though the second fails, and each has one line with its result, method,
    // status and name. The reason is added to the failing line. The summary goes to standard
    // error, so the list stays clean for other programs.
    EXPECT_EQ(run.out, "passed  GET     200  Home\nfailed  GET     404  Broken  Expected status to be 200, got 404\n");
    EXPECT_EQ(run.err, "1 of 2 calls failed\n");

    auto exported = wyvel({"call", "export", "--site", "shop"});
    // The program prints the text the API gives with nothing added, so the output can be
    // redirected into a file and be the same export.
    EXPECT_EQ(exported.out, json::parse(daemon->call("GET", "/v1/sites/shop/calls/export").body)["text"]);
}

} // namespace
} // namespace wyvel::e2e
