// Sharing a site as the app does: the sharing settings, a quick share through a stand-in tunnel
// program, requests arriving on the share listener as the tunnel would forward them, the access
// checks, the time limit, and connecting a domain at a stand-in tunnel provider.
#include "core/sharing/named_domain.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_daemon.hpp"
#include "tests/support/tunnel_stand_in.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>


namespace wyvel::e2e {
namespace {

using nlohmann::json;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

// Runs a daemon process against temporary folders and checks sharing from the outside: through its
// API, its files, its output and its share listener. The fixture lays down two sites, a tunnel
// program and a publishers file that sends provider calls to a local server; start() then launches
// the daemon and parks the sites. Tests change settings or shares with API calls, poll the state
// until the share settles, then send curl requests under the share's host name. Environment values
// and marker files must be in place before start(), and a provider route before the call that
// needs it.
const fs::path stand_in = fs::path(E2E_SOURCE_DIR) / ".." / "support" / "cloudflared_stand_in.py";
constexpr const char* secret_password = "correct-horse-battery";

// Parsing with exceptions off turns bad JSON into a value that is not an object, so an answer
// without an "error" field comes back whole and a failed comparison shows what the daemon really
// said.
std::string error_of(const Answer& answer) {
    auto body = json::parse(answer.body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : answer.body;
}

struct Fetched {
    int status = 0;
    std::string head;
    std::string body;
};

// The daemon is held in an optional and not started in SetUp, so a test can first add files,
// provider routes or environment values that the daemon needs from its launch.
class Sharing : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(work.path() / "Sites" / "shop" / "index.html", "the shop");
        write_file(work.path() / "Sites" / "blog" / "index.html", "the blog");
        fs::create_directories(home.path() / "bin");
        // The copy gives each test its own program path, and tunnel_starts() looks up the recorded
        // launches by that path, so one test's launches don't count in another's.
        fs::copy_file(stand_in, home.path() / "bin" / "cloudflared");
        // The daemon has to execute this file, so the mode is set here and doesn't depend on how
        // the source tree was checked out.
        fs::permissions(home.path() / "bin" / "cloudflared", fs::perms(0755));
        // Nobody answers on the resolver's port: publication can't be checked, so addresses show.
        json publishers = {{"origins", {{"tunnelApi", provider.origin() + "/client/v4"}, {"tunnelTrace", provider.origin()}}},
                           {"tunnelResolver", "127.0.0.1:" + std::to_string(free_udp_port())}};
        write_file(work.path() / "publishers.json", publishers.dump());
    }

    // Takes the environment by value because it adds the publishers path to it; a value the caller
    // passed under that name is overwritten.
    void start(std::map<std::string, std::optional<std::string>> env = {}) {
        env["WYVEL_PUBLISHERS"] = (work.path() / "publishers.json").string();
        daemon.emplace(DaemonOptions{.home = home.path(), .env = std::move(env)});
        ASSERT_TRUE(daemon->healthy());
        // Parking the parent folder is what makes "shop" and "blog" known as sites, named after
        // their folders.
        auto parked = daemon->call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump());
        ASSERT_EQ(parked.status, 200) << parked.body;
        // The port reads 0 until the share listener is up. through_tunnel() puts this port into
        // its URL, so no test may send a request before this wait has passed.
        ASSERT_TRUE(eventually([&] { return daemon->share_port() != 0; }, 10s));
    }

    static std::uint16_t free_udp_port() { return free_loopback_port(); }

    Answer post(const std::string& path, const json& body) const { return daemon->call("POST", path, body.dump()); }

    // Null stands for three cases: the state didn't parse, the site isn't listed, or the site has
    // no share. Tests use it to see that a share has ended.
    json share_of(const std::string& site) const {
        auto state = json::parse(daemon->call("GET", "/v1/state").body, nullptr, false);
        if (!state.is_object()) return nullptr;
        for (const auto& view : state["sites"])
            if (view["id"] == site) return view.value("share", json(nullptr));
        return nullptr;
    }

    // Gives back the last share seen even when 20 seconds pass without it going live, so the
    // caller must check the state itself; a failed share or null can come out of here.
    json live_share(const std::string& site) const {
        json share;
        eventually(
            [&] {
                share = share_of(site);
                return share.is_object() && share["state"] == "live";
            },
            20s);
        return share;
    }

    // A request as the tunnel forwards it: the public host, and the visitor's address in a header.
    Fetched through_tunnel(const std::string& host, const std::vector<std::string>& extra = {},
                           const std::string& path = "/") const {
        std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--max-time", "20", "-D", "-", "-H", "Host: " + host,
                                      "-H", "cf-connecting-ip: 203.0.113.9"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("http://127.0.0.1:" + std::to_string(daemon->share_port()) + path);
        Child curl({std::move(argv), {}});
        // Longer than curl's own limit of 20 seconds, so a stuck request ends with curl's error
        // and not with this wait.
        curl.wait(30s);
        const auto out = curl.out();
        Fetched fetched;
        // Cuts at the first blank line, so blank lines inside the body stay there. Without one,
        // the whole output becomes the head and the body stays empty.
        const auto split = out.find("\r\n\r\n");
        fetched.head = out.substr(0, split);
        if (split != std::string::npos) fetched.body = out.substr(split + 4);
        // "HTTP/1.1 " is nine characters long, so the three from index 9 are the status: "HTTP/1.1
        // 404 Not Found" gives 404.
        if (out.starts_with("HTTP/1.1 ")) fetched.status = std::stoi(out.substr(9, 3));
        return fetched;
    }

    // The sharing notification's text, as the app's list shows it.
    std::string notification_text() const {
        // Looks for the first item that is both in the sharing category and about "shop";
        // notifications about other sites are passed over, and no match gives an empty text.
        auto list = json::parse(daemon->call("GET", "/v1/notifications").body, nullptr, false);
        if (!list.is_object()) return {};
        for (const auto& item : list["items"])
            if (item.value("category", "") == "sharing" && item.value("site", "") == "shop") return item.value("text", "");
        return {};
    }

    // The e2e:: prefix is needed: inside the class the plain name means this method, which would
    // hide the free function that reads the launches.
    std::vector<json> tunnel_starts() const { return e2e::tunnel_starts(home.path() / "bin" / "cloudflared"); }

    // Members are destroyed in reverse order, so the daemon goes first, while the provider it
    // calls and the folders it works in still exist. Keep the daemon declared last.
    TempFolder work;
    TempFolder home;
    testing::Publisher provider;
    std::optional<TestDaemon> daemon;
};

TEST_F(Sharing, SettingsRefuseWhatCantWorkAndKeepThePasswordSecret) {
    start();
    struct Case {
        json body;
        std::string text;
    };
    for (const auto& [body, text] : std::vector<Case>{
             {{{"allowedIps", {"10.0.0.0/33"}}}, "10.0.0.0/33 isn't an IP address or range like 203.0.113.0/24"},
             {{{"restrictIps", true}, {"allowedIps", json::array()}}, "Add at least one address first"},
             {{{"protected", true}}, "Choose a password first"},
             {{{"useDomain", true}}, "Connect a domain first"},
         }) {
        auto refused = post("/v1/sharing", body);
        EXPECT_EQ(refused.status, 400) << body;
        EXPECT_EQ(error_of(refused), text) << body;
    }
    // The address sits between other lines that end in CRLF. The exact comparison below also shows
    // that neither the carriage return nor a neighbouring field slips into the answer.
    provider.route("/cdn-cgi/trace", testing::ok_reply("fl=1\r\nh=www\r\nip=203.0.113.7\r\nts=1\r\n"));
    auto ip = daemon->call("GET", "/v1/sharing/my-ip");
    EXPECT_EQ(ip.body, R"({"ip":"203.0.113.7"})");
    // The same path now answers without an ip line, which must give an error sentence and not an
    // empty address.
    provider.route("/cdn-cgi/trace", testing::ok_reply("fl=1\n"));
    EXPECT_EQ(error_of(daemon->call("GET", "/v1/sharing/my-ip")), "Cloudflare didn't say");

    // Protection alone was refused above; sent together with a password it is accepted, so the two
    // are judged as one change.
    auto saved = post("/v1/sharing", {{"password", secret_password}, {"protected", true}, {"expireMinutes", 5}});
    ASSERT_EQ(saved.status, 200) << saved.body;

    const auto state = json::parse(daemon->call("GET", "/v1/state").body);
    EXPECT_EQ(state["sharing"]["protected"], true);
    EXPECT_EQ(state["sharing"]["hasPassword"], true);
    EXPECT_EQ(state["sharing"]["expireMinutes"], 5);
    // The password may be in this one file, readable by its owner alone. The checks that follow
    // look for it in the config, the state and both output streams; the state may tell only that a
    // password exists.
    const auto secrets = home.path() / "secrets" / "sharing.json";
    EXPECT_EQ(mode_of(secrets), 0600u);
    EXPECT_EQ(json::parse(read_file(secrets))["password"], secret_password);
    EXPECT_EQ(read_file(home.path() / "config.toml").find(secret_password), std::string::npos);
    EXPECT_EQ(state.dump().find(secret_password), std::string::npos);
    EXPECT_EQ(daemon->process().out().find(secret_password), std::string::npos);
    EXPECT_EQ(daemon->process().err().find(secret_password), std::string::npos);
}

TEST_F(Sharing, AQuickShareServesTheSiteThroughItsChecksUntilItEnds) {
    start();
    // Stores a password without turning protection on, so the first requests below pass without
    // one.
    ASSERT_EQ(post("/v1/sharing", {{"password", secret_password}}).status, 200);
    auto shared = daemon->call("POST", "/v1/sites/shop/share");
    ASSERT_EQ(shared.status, 200) << shared.body;
    const auto share = live_share("shop");
    ASSERT_TRUE(share.is_object() && share["state"] == "live") << share;
    const std::string url = share["url"];
    EXPECT_TRUE(url.starts_with("https://") && url.ends_with(".trycloudflare.com")) << url;
    const auto host = url.substr(8);

    // The tunnel program was started towards the share listener with the site's own host name.
    auto starts = tunnel_starts();
    ASSERT_EQ(starts.size(), 1u);
    const auto args = starts[0]["args"];
    EXPECT_EQ(args[0], "tunnel");
    EXPECT_EQ(args[3], "http://127.0.0.1:" + std::to_string(daemon->share_port()));
    EXPECT_EQ(args[5], "shop.test");

    auto open = through_tunnel(host);
    EXPECT_EQ(open.status, 200) << open.head;
    EXPECT_EQ(open.body, "the shop");
    EXPECT_NE(open.head.find("x-robots-tag: noindex"), std::string::npos) << open.head;
    // Polled because the count may reach the state a little after curl has its answer.
    EXPECT_TRUE(eventually([&] { return share_of("shop")["requests"].get<int>() >= 1; }, 5s));
    // The tunnel names the shared site's own host; anyone else on the listener may name another.
    EXPECT_EQ(through_tunnel("shop.test").body, "the shop");
    // "blog" is a parked site on this same daemon, so a listener that simply routed by host name
    // would serve it. The form with a port checks that the suffix doesn't get round the refusal.
    for (const auto* other : {"blog.test", "blog.test:80", "localhost", "127.0.0.1"}) {
        auto refused = through_tunnel(other);
        EXPECT_EQ(refused.status, 404) << other;
        EXPECT_EQ(refused.body.find("the blog"), std::string::npos) << other;
    }

    // Sharing again while it is live changes nothing.
    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/share").status, 200);
    EXPECT_EQ(share_of("shop")["url"], url);
    // Still one launch: the second call found the live share and started no other tunnel program.
    EXPECT_EQ(tunnel_starts().size(), 1u);

    // The settings apply from the next request on: a password, then an address allow-list.
    ASSERT_EQ(post("/v1/sharing", {{"protected", true}}).status, 200);
    EXPECT_EQ(share_of("shop")["protected"], true);
    EXPECT_EQ(through_tunnel(host).status, 401);
    // The user name is arbitrary; the password decides.
    EXPECT_EQ(through_tunnel(host, {"-u", std::string("anyone:") + secret_password}).status, 200);
    // Protection goes off in the same call, so the refusal below can come only from the address
    // list.
    ASSERT_EQ(post("/v1/sharing", {{"protected", false}, {"restrictIps", true}, {"allowedIps", {"198.51.100.0/24"}}}).status,
              200);
    auto refused = through_tunnel(host);
    EXPECT_EQ(refused.status, 403);
    ASSERT_EQ(post("/v1/sharing", {{"allowedIps", {"203.0.113.0/24"}}}).status, 200);
    EXPECT_EQ(through_tunnel(host).status, 200);

    // The running list shows the share under its public address.
    const auto listed = daemon->call("GET", "/v1/running").body;
    EXPECT_NE(listed.find("share:shop"), std::string::npos) << listed;
    EXPECT_NE(listed.find(host), std::string::npos) << listed;

    auto unshared = daemon->call("POST", "/v1/sites/shop/unshare");
    ASSERT_EQ(unshared.status, 200);
    EXPECT_TRUE(share_of("shop").is_null());
    // Both names that worked during the share are tried again, the public host and the site's own,
    // since each must stop with it.
    EXPECT_EQ(through_tunnel(host).status, 404);
    EXPECT_EQ(through_tunnel("shop.test").status, 404);
    auto running = json::parse(daemon->call("GET", "/v1/running").body);
    EXPECT_EQ(running.dump().find("share:shop"), std::string::npos) << running;
    EXPECT_EQ(daemon->process().out().find(secret_password), std::string::npos);
}

// A shared Laravel-style site whose vite dev server runs: its visitors can't reach localhost, so the
// tunnel carries the dev server's files and the pages name them on the site's own host.
TEST_F(Sharing, ASharedSiteCarriesItsViteDevServerToVisitors) {
    if (!fs::exists("/usr/bin/php-cgi8.2")) GTEST_SKIP() << "php8.2-cgi is missing";
    // Held in an optional so the dev server can be stopped halfway through the test with reset().
    std::optional<testing::Publisher> vite(std::in_place);
    vite->route("/@vite/client", testing::ok_reply("the vite client"));
    vite->route("/resources/js/app.js", testing::ok_reply("the app script"));
    const auto front = work.path() / "Sites" / "front";
    // The page repeats the request path after "front", so a body with "front /ws" proves that PHP
    // answered and not the dev server.
    write_file(front / "public" / "index.php",
               "<?php header('Content-Type: text/html'); echo '<html><head><script src=\"" + vite->origin() +
                   "/@vite/client\"></script></head><body>front ' . $_SERVER['REQUEST_URI'] . '</body></html>';");
    // Written with a trailing slash and a newline, while the error sentence checked later names
    // the origin without them.
    write_file(front / "public" / "hot", vite->origin() + "/\n");
    start();
    ASSERT_EQ(daemon->call("POST", "/v1/sites/front/share").status, 200);
    const std::string url = live_share("front")["url"];
    const auto host = url.substr(8);

    auto page = through_tunnel(host);
    EXPECT_EQ(page.status, 200) << page.head;
    // The absolute dev server address in the page must become a path on the site's own host: the
    // origin is cut off and "/@vite/client" stays.
    EXPECT_NE(page.body.find("<script src=\"/@vite/client\">"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find(vite->origin()), std::string::npos) << page.body;
    EXPECT_EQ(through_tunnel(host, {}, "/@vite/client").body, "the vite client");
    EXPECT_EQ(through_tunnel(host, {}, "/resources/js/app.js").body, "the app script");
    // Other paths, and a websocket that isn't vite's, stay with the site.
    EXPECT_NE(through_tunnel(host, {}, "/resources/js").body.find("front /resources/js"), std::string::npos);
    EXPECT_NE(through_tunnel(host, {"-H", "sec-websocket-protocol: chat"}, "/ws").body.find("front /ws"), std::string::npos);
    // The protocol header is a list, and vite-hmr is found in second place. The dev server has no
    // route for /ws, so its 404 is the sign that the request got there.
    EXPECT_EQ(through_tunnel(host, {"-H", "sec-websocket-protocol: chat, vite-hmr"}, "/ws").status, 404);
    // Exactly one request also proves that the earlier "chat" attempt didn't reach the dev server.
    EXPECT_EQ(vite->requests_for("/ws").size(), 1u);

    // The hot file is read for every request: a dev server that stopped says so, a removed file ends it.
    const auto origin = vite->origin();
    vite.reset();
    auto gone = through_tunnel(host, {}, "/@vite/client");
    EXPECT_EQ(gone.status, 502) << gone.head;
    EXPECT_NE(gone.body.find("Vite's dev server at " + origin + " didn't respond"), std::string::npos) << gone.body;
    fs::remove(front / "public" / "hot");
    EXPECT_NE(through_tunnel(host, {}, "/@vite/client").body.find("front /@vite/client"), std::string::npos);
    // Local visits never go to the dev server.
    write_file(front / "public" / "hot", origin + "\n");
    // The hot file is back but its server is stopped, so a forwarded request would give the 502
    // sentence; the site's own answer shows that nothing was forwarded.
    Child local({{"/usr/bin/curl", "-sS", "--max-time", "20", "-H", "Host: front.test",
                  "http://127.0.0.1:" + std::to_string(daemon->http_port()) + "/@vite/client"},
                 {}});
    local.wait(30s);
    EXPECT_NE(local.out().find("front /@vite/client"), std::string::npos) << local.out();
}

TEST_F(Sharing, ATunnelThatCrashesComesBackUnderItsNewAddress) {
    start();
    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/share").status, 200);
    const std::string first = live_share("shop")["url"];
    EXPECT_TRUE(eventually([&] { return notification_text().find("Shared shop.test at " + first + ".") != std::string::npos; }, 5s))
        << notification_text();

    // SIGKILL can't be caught, so the program gets no chance to report or tidy up and the daemon
    // has to notice the loss by itself.
    ASSERT_EQ(::kill(tunnel_starts().back()["pid"].get<int>(), SIGKILL), 0);
    json share;
    ASSERT_TRUE(eventually(
        [&] {
            share = share_of("shop");
            // Both conditions are needed: just after the kill the state may still show the old
            // share as live, and only a changed address proves the restart.
            return share.is_object() && share["state"] == "live" && share["url"] != first;
        },
        20s))
        << share;
    EXPECT_EQ(tunnel_starts().size(), 2u);
    EXPECT_TRUE(daemon->process().wait_for_output("tunnel came back with a new address", 5s));
    EXPECT_EQ(through_tunnel(std::string(share["url"]).substr(8)).body, "the shop");
    // The address from before the crash must stop working, or two public names would lead to the
    // site.
    EXPECT_EQ(through_tunnel(first.substr(8)).status, 404);
}

TEST_F(Sharing, AShareEndsAtItsTimeLimitAndFromTheRunningList) {
    // Shortens the minute that limits are counted in to 1500 ms, so a limit of one minute runs out
    // after about 1.5 seconds.
    start({{"WYVEL_SHARE_MINUTE_MS", "1500"}});
    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/share").status, 200);
    ASSERT_EQ(live_share("shop")["state"], "live");
    // The id is the kind and the site name, "share:shop", the same one the running list shows.
    auto stopped = daemon->call("POST", "/v1/running/share:shop/stop");
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_TRUE(share_of("shop").is_null());

    // Set only now, so the share above was ended by the stop call and not by this limit.
    ASSERT_EQ(post("/v1/sharing", {{"expireMinutes", 1}}).status, 200);
    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/share").status, 200);
    ASSERT_EQ(live_share("shop")["state"], "live");
    EXPECT_TRUE(eventually([&] { return share_of("shop").is_null(); }, 10s));
    EXPECT_TRUE(daemon->process().wait_for_output("share expired", 5s));
}

TEST_F(Sharing, ATunnelThatNeverConnectsFailsTheShare) {
    // The marker lies beside the tunnel program and is written before start(), so it is already
    // there at the program's first launch.
    write_file(home.path() / "bin" / "cloudflared.silent", "");
    // Only the waiting time is shortened, to 1.5 seconds; the sentence shown to the user still
    // speaks of a minute.
    start({{"WYVEL_SHARE_GIVE_UP_MS", "1500"}});
    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/share").status, 200);
    json share;
    EXPECT_TRUE(eventually(
        [&] {
            share = share_of("shop");
            return share.is_object() && share["state"] == "failed";
        },
        15s));
    EXPECT_EQ(share["error"],
              "Cloudflare didn't connect the tunnel within a minute. Check your internet connection and try again.");
    // The notification wraps the share's own error: the site's host in front, the same sentence in
    // the middle and the next step at the end.
    EXPECT_EQ(notification_text(), "Sharing shop.test stopped: Cloudflare didn't connect the tunnel within a minute. "
                                   "Check your internet connection and try again. Share it again.");
}

// These ids appear both in the provider's replies and in the paths routed for later calls, so a
// daemon that mixes them up asks for a path without a route.
constexpr const char* account = "0123456789abcdef0123456789abcdef";
constexpr const char* zone = "fedcba9876543210fedcba9876543210";
// Cloudflare names tunnels by UUID, dashes included.
constexpr const char* tunnel = "c1744f8b-faa1-48a4-9e5c-02ac921467fa";
constexpr const char* record_id = "ffeeddccbbaa99887766554433221100";

// Wraps a result the way the provider's API replies. A null result is written out as "result":
// null, which serves for calls whose answer carries no data.
std::string envelope(const json& result) {
    return R"({"success": true, "errors": [], "result": )" + result.dump() + "}";
}

// With downloads off nothing goes out to Cloudflare, and the sentence says so instead of
// sending the user to check the connection.
TEST(SharingOffline, CloudflareCallsSayDownloadsAreOff) {
    // Uses a plain daemon without the fixture's publishers file and sets no environment, so the
    // expected sentence rests on TestDaemon's own defaults.
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    auto zones = daemon.call("POST", "/v1/sharing/zones", json{{"token", "the-token"}}.dump());
    EXPECT_NE(zones.status, 200);
    EXPECT_NE(zones.body.find("Couldn't reach Cloudflare. Downloads are off on this machine (WYVEL_OFFLINE is set): "
                              "unset it to download, then try again."),
              std::string::npos)
        << zones.body;
}

TEST_F(Sharing, ADomainConnectsSharesSitesOnItAndDisconnects) {
    provider.route("/client/v4/user/tokens/verify", testing::ok_reply(envelope({{"status", "active"}})));
    // The second zone has no account. It must be left out of the list offered to the user, as the
    // comparison with a single entry below shows.
    provider.route("/client/v4/zones?per_page=50&status=active",
                   testing::ok_reply(envelope(json::array({{{"id", zone}, {"name", "example.com"}, {"account", {{"id", account}}}},
                                                           {{"id", "no-account"}, {"name", "other.com"}}}))));
    provider.route("GET", std::string("/client/v4/accounts/") + account + "/cfd_tunnel?is_deleted=false&name=" +
                              sharing::default_tunnel_name(),
                   testing::ok_reply(envelope(json::array())));
    start();

    // The blanks around the token must be trimmed before use; the Authorization header checked
    // below would otherwise carry them.
    auto zones = post("/v1/sharing/zones", {{"token", " the-token "}});
    ASSERT_EQ(zones.status, 200) << zones.body;
    EXPECT_EQ(json::parse(zones.body), json::array({{{"id", zone}, {"name", "example.com"}, {"accountId", account}}}));
    EXPECT_EQ(provider.requests_for("/client/v4/zones?per_page=50&status=active").back().authorization,
              "Bearer the-token");

    auto unknown = post("/v1/sharing/domain", {{"token", "the-token"}, {"zoneId", ""}, {"pattern", "{site}.example.com"}});
    EXPECT_EQ(error_of(unknown), "That domain isn't available to this token");
    // This pattern puts two labels in front of the zone, "shop.dev" for example, and is refused.
    // "{site}-dev", used further down, makes one label and is accepted.
    auto deeper = post("/v1/sharing/domain", {{"token", "the-token"}, {"zoneId", zone}, {"pattern", "{site}.dev.example.com"}});
    EXPECT_EQ(deeper.status, 400);

    // No tunnel of this computer's name yet: one is made.
    provider.route("POST", std::string("/client/v4/accounts/") + account + "/cfd_tunnel",
                   testing::ok_reply(envelope({{"id", tunnel}})));
    provider.route(std::string("/client/v4/accounts/") + account + "/cfd_tunnel/" + tunnel + "/token",
                   testing::ok_reply(envelope("the-run-token")));
    provider.route("PUT", std::string("/client/v4/accounts/") + account + "/cfd_tunnel/" + tunnel + "/configurations",
                   testing::ok_reply(envelope(nullptr)));
    // The lookup for the shop's record finds nothing, so sharing has to create one with the POST
    // routed next.
    provider.route(std::string("/client/v4/zones/") + zone + "/dns_records?type=CNAME&name=shop-dev.example.com",
                   testing::ok_reply(envelope(json::array())));
    provider.route("POST", std::string("/client/v4/zones/") + zone + "/dns_records", testing::ok_reply(envelope(nullptr)));
    provider.route("DELETE", std::string("/client/v4/accounts/") + account + "/cfd_tunnel/" + tunnel,
                   testing::ok_reply(envelope(nullptr)));
    // Blanks and capitals are cleaned from the pattern: " {SITE}-Dev.example.com " is stored as
    // "{site}-dev.example.com", and with "shop" filled in gives shop-dev.example.com.
    auto connected = post("/v1/sharing/domain", {{"token", " the-token "}, {"zoneId", zone}, {"pattern", " {SITE}-Dev.example.com "}});
    ASSERT_EQ(connected.status, 200) << connected.body;
    auto sharing = json::parse(daemon->call("GET", "/v1/state").body)["sharing"];
    EXPECT_EQ(sharing["useDomain"], true);
    EXPECT_EQ(sharing["domain"]["pattern"], "{site}-dev.example.com");
    EXPECT_EQ(sharing["domain"]["tunnelId"], tunnel);
    const auto secrets = json::parse(read_file(home.path() / "secrets" / "sharing.json"));
    EXPECT_EQ(secrets["apiToken"], "the-token");
    EXPECT_EQ(secrets["tunnelToken"], "the-run-token");

    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/share").status, 200);
    const auto share = live_share("shop");
    EXPECT_EQ(share["mode"], "named");
    EXPECT_EQ(share["url"], "https://shop-dev.example.com");
    auto record = provider.requests_for(std::string("/client/v4/zones/") + zone + "/dns_records");
    ASSERT_FALSE(record.empty());
    // The DNS record points the site's host at the tunnel by its id, so the id returned at
    // creation must be the one used here.
    EXPECT_EQ(json::parse(record.back().body)["content"], std::string(tunnel) + ".cfargotunnel.com");
    // The run token reaches the program in its environment, never on its command line or in a log.
    auto starts = tunnel_starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["args"], json::array({"tunnel", "--no-autoupdate", "run"}));
    EXPECT_EQ(starts[0]["token"], "the-run-token");
    EXPECT_EQ(daemon->process().out().find("the-run-token"), std::string::npos);
    EXPECT_EQ(through_tunnel("shop-dev.example.com").body, "the shop");

    // A second site shares the running tunnel; the tunnel outlives the first share that ends and
    // goes with the last, whose DNS record is removed.
    const std::string blog_records = std::string("/client/v4/zones/") + zone + "/dns_records";
    // Unlike the shop's, this lookup finds an existing record, so its id is used for the PUT that
    // updates it and later for the DELETE.
    provider.route(blog_records + "?type=CNAME&name=blog-dev.example.com",
                   testing::ok_reply(envelope(json::array({{{"id", record_id}}}))));
    provider.route("PUT", blog_records + "/" + record_id, testing::ok_reply(envelope(nullptr)));
    provider.route("DELETE", blog_records + "/" + record_id, testing::ok_reply(envelope(nullptr)));
    ASSERT_EQ(daemon->call("POST", "/v1/sites/blog/share").status, 200);
    EXPECT_EQ(live_share("blog")["url"], "https://blog-dev.example.com");
    EXPECT_EQ(tunnel_starts().size(), 1u);
    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/unshare").status, 200);
    auto running = daemon->call("GET", "/v1/running").body;
    EXPECT_NE(running.find("share:named"), std::string::npos) << running;
    // A connected domain has one entry in the running list for the whole tunnel, not one for each
    // site, so stopping it ends the blog's share as well.
    ASSERT_EQ(daemon->call("POST", "/v1/running/share:named/stop").status, 200);
    EXPECT_TRUE(share_of("blog").is_null());
    // The record was updated when the share began, so the last request on its path must be the
    // removal.
    EXPECT_EQ(provider.requests_for(blog_records + "/" + record_id).back().method, "DELETE");
    running = daemon->call("GET", "/v1/running").body;
    EXPECT_EQ(running.find("share:named"), std::string::npos) << running;

    // Shares once more so that the domain is disconnected under a live share, which has to end
    // along with it.
    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/share").status, 200);
    ASSERT_EQ(live_share("shop")["state"], "live");
    auto disconnected = daemon->call("DELETE", "/v1/sharing/domain");
    ASSERT_EQ(disconnected.status, 200) << disconnected.body;
    EXPECT_TRUE(share_of("shop").is_null());
    // The bare tunnel path was routed for DELETE alone; the token and configuration calls go to
    // longer paths. A request here therefore shows that the tunnel was removed at the provider.
    EXPECT_FALSE(provider.requests_for(std::string("/client/v4/accounts/") + account + "/cfd_tunnel/" + tunnel).empty());
    sharing = json::parse(daemon->call("GET", "/v1/state").body)["sharing"];
    EXPECT_EQ(sharing["useDomain"], false);
    EXPECT_FALSE(sharing.contains("domain"));
    // Disconnecting must also erase the API token from the disk, not just hide the domain from the
    // state.
    EXPECT_FALSE(json::parse(read_file(home.path() / "secrets" / "sharing.json")).contains("apiToken"));
}

} // namespace
} // namespace wyvel::e2e
