// Saved calls against a real PHP site through the daemon: sends with hops and redirects, the AI
// tools' address rule, checks, secrets masked in what is recorded, environments and their secrets
// file, the collection's limits and ids across a restart, and a Sanctum sign-in.
#include "tests/support/eventually.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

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
case '/token':
    // Only says whether the site got the real value, so the answer itself holds no secret.
    echo (($_SERVER['HTTP_X_TOKEN'] ?? '') === 'abcd1234') ? 'real' : 'other';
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
case '/api/user':
    if (($_COOKIE['session'] ?? '') !== 'signed') { http_response_code(401); break; }
    header('Content-Type: application/json');
    echo json_encode(['email' => 'a@shop.test', 'xsrf' => $_SERVER['HTTP_X_XSRF_TOKEN'] ?? '']);
    break;
default:
    http_response_code(404);
}
)php";

class Calls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_php()) GTEST_SKIP() << "php8.2-cgi is missing";
        sites = work.path() / "Sites";
        write(sites / "shop" / "index.php", std::string(shop_script));
        write(sites / "other" / "index.php", "<?php echo 'other';");
    }

    std::unique_ptr<TestDaemon> start() {
        auto daemon = std::make_unique<TestDaemon>(DaemonOptions{
            .home = work.path() / "home", .config = "parked = [" + json(sites.string()).dump() + "]\n"});
        EXPECT_TRUE(daemon->healthy());
        return daemon;
    }

    static json post(const TestDaemon& daemon, const std::string& path, const json& body, int status = 200) {
        auto answer = daemon.call("POST", path, body.dump());
        EXPECT_EQ(answer.status, status) << path << " " << answer.body;
        return answer.body.empty() ? json() : json::parse(answer.body);
    }

    static json send(const TestDaemon& daemon, const json& body) {
        return post(daemon, "/v1/sites/shop/calls/send", body);
    }

    TempFolder work;
    fs::path sites;
};

TEST_F(Calls, ASavedCallReachesTheSiteInProcessWithHopsRedirectsAndEvents) {
    auto daemon = start();
    auto events = daemon->follow_events(60s);
    auto call = post(*daemon, "/v1/sites/shop/calls", {{"name", "Home"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    ASSERT_EQ(call["id"], "c-1") << call.dump();

    auto sent = send(*daemon, {{"call", "c-1"}});
    ASSERT_EQ(sent["outcome"]["kind"], "response") << sent.dump();
    EXPECT_EQ(sent["outcome"]["status"], 200);
    EXPECT_EQ(sent["outcome"]["body"]["text"], "home");
    EXPECT_EQ(sent["outcome"]["hops"][0]["via"], "site");
    EXPECT_EQ(sent["name"], "Home");
    ASSERT_TRUE(sent.contains("requestId")) << sent.dump();
    const auto request_id = sent["requestId"].get<std::uint64_t>();
    ASSERT_TRUE(eventually([&] {
        return daemon->call("GET", "/v1/requests/" + std::to_string(request_id)).status == 200;
    }, 10s));
    const auto id = std::to_string(sent["id"].get<std::uint64_t>());
    ASSERT_TRUE(eventually([&] { return events->out().find("\"status\":200") != std::string::npos; }, 10s))
        << events->out();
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
        auto moved = send(*daemon, {{"request",
                                     {{"method", c.method},
                                      {"url", "/moved?status=" + c.status},
                                      {"body", {{"kind", "text"}, {"text", "sent"}}}}},
                                    {"noRedirects", !c.follow}});
        ASSERT_EQ(moved["outcome"]["kind"], "response") << moved.dump();
        ASSERT_EQ(moved["outcome"]["hops"].size(), c.hops) << moved.dump();
        EXPECT_EQ(moved["name"], c.method + " /moved?status=" + c.status);
        if (c.follow) {
            EXPECT_EQ(moved["outcome"]["hops"][1]["method"], c.second_method);
            EXPECT_EQ(moved["outcome"]["body"]["text"], c.body);
        } else {
            EXPECT_EQ(moved["outcome"]["status"], std::stoi(c.status));
        }
    }

    // A stopped site is never contacted; the failure is still a recorded send.
    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/stop", "{}").status, 200);
    auto stopped = send(*daemon, {{"call", "c-1"}});
    EXPECT_EQ(stopped["outcome"]["kind"], "failed");
    EXPECT_EQ(stopped["outcome"]["message"], "Not sent: shop.test is stopped. Start it, then send again.");
}

TEST_F(Calls, AiToolsStayOnTheSiteAndChecksAndSecretsAreRecordedSafely) {
    auto daemon = start();
    auto refused = send(*daemon, {{"request", {{"method", "GET"}, {"url", "https://other.test/"}}}, {"sender", "agent"}});
    ASSERT_EQ(refused["outcome"]["kind"], "failed") << refused.dump();
    EXPECT_EQ(refused["outcome"]["message"],
              "AI tools can call shop.test and its share URL. To let them call other.test too, turn on Let AI tools "
              "call other hosts in shop.test's settings.");
    // The short hex form of loopback is loopback: refused even with other hosts allowed.
    auto local = send(*daemon, {{"request", {{"method", "GET"}, {"url", "http://0x7f.1/"}}},
                                {"sender", "agent"}, {"allowExternal", true}});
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
    EXPECT_EQ(checked["outcome"]["checks"][0],
              json::parse(R"({"got":"200","index":0,"message":"Status is 200","passed":true})"));
    EXPECT_EQ(checked["outcome"]["checks"][1]["message"], "The response isn't JSON");
    EXPECT_EQ(checked["outcome"]["checks"][1]["passed"], false);

    auto env = post(*daemon, "/v1/sites/shop/call-environments",
                    {{"name", "Local"}, {"vars", {{{"name", "token"}, {"value", "abcd1234"}, {"secret", true}}}}});
    EXPECT_EQ(env["secrets"], json::parse(R"([{"hasValue":true,"hint":"1234","name":"token"}])")) << env.dump();
    const auto env_id = env["id"].get<std::string>();
    auto masked = send(*daemon, {{"request",
                                  {{"method", "GET"}, {"url", "/token"}, {"headers", {{{"name", "X-Token"}, {"value", "{{token}}"}}}}}},
                                 {"environment", "Local"}});
    ASSERT_EQ(masked["outcome"]["kind"], "response") << masked.dump();
    EXPECT_EQ(masked["outcome"]["body"]["text"], "real");
    bool shown = false;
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
    EXPECT_EQ(json::parse(text)["values"], json::parse(R"({"shop": {")" + env_id + R"(": {"token": "abcd1234"}}})"));
    EXPECT_NE(text.find("\n  \"values\": {"), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(secrets_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    ASSERT_TRUE(eventually([&] {
        const auto db = slurp(daemon->home() / "db" / "wyvel.db") + slurp(daemon->home() / "db" / "wyvel.db-wal");
        return db.find(env_id) != std::string::npos;
    }, 10s));
    const auto db = slurp(daemon->home() / "db" / "wyvel.db") + slurp(daemon->home() / "db" / "wyvel.db-wal");
    EXPECT_EQ(db.find("abcd1234"), std::string::npos);
}

TEST_F(Calls, TheCollectionKeepsItsLimitAndItsIdsAcrossARestart) {
    {
        auto daemon = start();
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
        auto missing = daemon->call("DELETE", "/v1/calls/c-500");
        EXPECT_EQ(missing.status, 400);
        EXPECT_EQ(json::parse(missing.body)["error"], "There's no call c-500. It may have been deleted.");
    }
    auto daemon = start();
    auto view = daemon->call("GET", "/v1/sites/shop/calls");
    ASSERT_EQ(view.status, 200);
    EXPECT_EQ(json::parse(view.body)["calls"].size(), 499u);
    auto next = post(*daemon, "/v1/sites/shop/calls", {{"name", "after"}, {"request", {{"method", "GET"}, {"url", "/"}}}});
    EXPECT_EQ(next["id"], "c-500");
}

TEST_F(Calls, SanctumSignsInOnceAndSendsItsXsrfHeader) {
    auto daemon = start();
    auto folder = post(*daemon, "/v1/sites/shop/call-folders", {{"name", "API"}});
    post(*daemon, "/v1/call-folders/" + folder["id"].get<std::string>(),
         {{"auth", {{"kind", "sanctum"}, {"email", "a@shop.test"}, {"password", "pw"}, {"login_path", "login"}}}});
    auto call = post(*daemon, "/v1/sites/shop/calls",
                     {{"name", "Me"}, {"folder", folder["id"]}, {"request", {{"method", "GET"}, {"url", "/api/user"}}}});
    for (int round = 0; round < 2; ++round) {
        auto sent = send(*daemon, {{"call", call["id"]}});
        ASSERT_EQ(sent["outcome"]["kind"], "response") << sent.dump();
        EXPECT_EQ(sent["outcome"]["status"], 200) << sent.dump();
        EXPECT_EQ(json::parse(sent["outcome"]["body"]["text"].get<std::string>())["xsrf"], "xsrf=value");
    }
    auto view = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    EXPECT_EQ(view["signedIn"]["email"], "a@shop.test");
    EXPECT_GE(view["cookies"].get<int>(), 2);
}

TEST_F(Calls, TheProjectFolderKeepsHandEditsUntilTheUserPicksASide) {
    auto daemon = start();
    post(*daemon, "/v1/sites/shop/calls", {{"name", "List users"}, {"request", {{"method", "GET"}, {"url", "/users"}}}});
    auto outside = post(*daemon, "/v1/sites/shop/calls/project", {{"folder", "../x"}}, 400);
    EXPECT_EQ(outside["error"], "../x isn't inside the site's folder. Pick a folder inside it, like calls.");

    auto tied = post(*daemon, "/v1/sites/shop/calls/project", {{"folder", "calls"}});
    EXPECT_EQ(tied["projectFolder"], "calls") << tied.dump();
    const auto folder = sites / "shop" / "calls";
    const auto collection = slurp(folder / "collection.yml");
    EXPECT_NE(collection.find("version: 1"), std::string::npos) << collection;
    EXPECT_NE(collection.find("site: shop"), std::string::npos) << collection;
    ASSERT_TRUE(fs::exists(folder / "list-users.yml"));

    write(folder / "list-users.yml", slurp(folder / "list-users.yml") + "# mine\n");
    post(*daemon, "/v1/calls/c-1", {{"request", {{"method", "GET"}, {"url", "/users?page=2"}}}});
    auto view = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    EXPECT_EQ(view["projectChanged"], json({"list-users.yml"})) << view.dump();
    EXPECT_NE(slurp(folder / "list-users.yml").find("# mine"), std::string::npos);

    auto mine = post(*daemon, "/v1/sites/shop/calls/project/reload", {{"keep", "mine"}});
    EXPECT_FALSE(mine.contains("projectChanged")) << mine.dump();
    const auto rewritten = slurp(folder / "list-users.yml");
    EXPECT_EQ(rewritten.find("# mine"), std::string::npos);
    EXPECT_NE(rewritten.find("page=2"), std::string::npos) << rewritten;

    write(folder / "list-users.yml", "name: &n x\nsort: 0\nrequest: {method: GET, url: *n}\n");
    auto read = post(*daemon, "/v1/sites/shop/calls/project/reload", {{"keep", "file"}});
    ASSERT_TRUE(read.contains("projectError")) << read.dump();
    EXPECT_NE(read["projectError"].get<std::string>().find(
                  "uses YAML anchors or aliases (&name, *name), which Quenlo doesn't read here"),
              std::string::npos);
}

} // namespace
} // namespace wyvel::e2e
