// Webhooks as a developer uses them: definitions with their secrets kept apart, a quick tunnel
// through a stand-in tunnel program, deliveries arriving on the share listener as the tunnel
// forwards them (caught, held and released, rejected, forwarded to a real PHP site), large
// bodies kept as files, and deliveries saved as test fixtures.
#include "core/base/hash.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/sorted_members.hpp"
#include "tests/support/test_daemon.hpp"
#include "tests/support/tunnel_stand_in.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

namespace wyvel::e2e {
namespace {

using nlohmann::json;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

// Built from a path fixed at compile time, so the tests find the script whatever folder they are
// run from.
const fs::path stand_in = fs::path(E2E_SOURCE_DIR) / ".." / "support" / "cloudflared_stand_in.py";

// Looks for one exact program. Tests that need a site to answer skip without it, and the large
// pipeline test leaves out just its forward.
bool has_php() { return fs::exists("/usr/bin/php-cgi8.2"); }

// Falls back to the raw body when there is no error member, so a failed comparison shows what the
// daemon really answered.
std::string error_of(const Answer& answer) {
    auto body = json::parse(answer.body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : answer.body;
}

// One POST on its own connection, as a provider sends it: the answer's status, 0 when the
// connection failed or closed before an answer.
int post_delivery(std::uint16_t port, const std::string& host, const std::string& event_id, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ten seconds for each send and receive, so a sender can't hang for good on a daemon that
    // stopped answering and the test can still join its thread.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The length is counted from the body in bytes, and Connection: close asks for one answer
        // per connection.
        const auto request = fmt::format(
            "POST / HTTP/1.1\r\nHost: {}\r\nX-GitHub-Event: push\r\nX-GitHub-Delivery: {}\r\nContent-Type: "
            "application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
            host, event_id, body.size(), body);
        // A short send counts as a failure, leaving the status at 0. MSG_NOSIGNAL matters because
        // the daemon is killed in mid-traffic: without it, writing to the closed socket could
        // raise SIGPIPE and end the test program.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            std::string answer;
            char chunk[4096];
            // The status line is all that's needed, so reading stops at the first line end, and
            // also when the peer closes or the time runs out.
            while (answer.find("\r\n") == std::string::npos) {
                const auto got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) break;
                answer.append(chunk, static_cast<std::size_t>(got));
            }
            // "HTTP/1.1 " is nine characters, so the code sits at positions 9 to 11 and twelve
            // characters are enough: "HTTP/1.1 200 OK" gives 200.
            if (answer.starts_with("HTTP/1.1 ") && answer.size() >= 12) status = std::stoi(answer.substr(9, 3));
        }
    }
    ::close(fd);
    return status;
}

// The status stays 0 when curl got no HTTP/1.1 answer, so a comparison with any real code fails.
struct Fetched {
    int status = 0;
    std::string head;
    std::string body;
};

class Webhooks : public ::testing::Test {
protected:
    // Everything the daemon looks for is written before start(): the sites, the tunnel program in
    // its bin folder and the publishers file.
    void SetUp() override {
        // The destination site echoes what it was asked for.
        write_file(work.path() / "Sites" / "shop" / "public" / "index.php",
                   "<?php echo $_SERVER['REQUEST_METHOD'], ' ', $_SERVER['REQUEST_URI'];");
        write_file(work.path() / "Sites" / "slow" / "public" / "index.php", "<?php sleep(30); echo 'late';");
        // Counts its visits, so a delivery forwarded twice shows.
        write_file(work.path() / "Sites" / "tally" / "public" / "index.php",
                   "<?php file_put_contents(__DIR__ . '/../visits', \"x\\n\", FILE_APPEND); usleep(300000); echo 'ok';");
        fs::create_directories(home.path() / "bin");
        // With the program already in place the daemon has no need to install one. A test that
        // removes this copy makes the tunnel fail.
        fs::copy_file(stand_in, home.path() / "bin" / "cloudflared");
        // Set here so that the copy can be run whatever mode the script has in the source folder.
        fs::permissions(home.path() / "bin" / "cloudflared", fs::perms(0755));
        write_file(home.path() / "bin" / "cloudflared.hostname", "x.example");
        // Nobody answers on the resolver's port: publication can't be checked, so addresses show.
        json publishers = {{"tunnelResolver", "127.0.0.1:" + std::to_string(free_loopback_port())}};
        write_file(work.path() / "publishers.json", publishers.dump());
        start();
    }

    // The old daemon is stopped first, so two never share the home folder. The fixture's settings
    // are written again each time, so a test about settings that survive a restart builds the
    // daemon itself. more_config comes after the parked key because a table in it would otherwise
    // take that key in.
    void start(std::map<std::string, std::optional<std::string>> env = {}, const std::string& more_config = "") {
        daemon.reset();
        env["WYVEL_PUBLISHERS"] = (work.path() / "publishers.json").string();
        daemon.emplace(DaemonOptions{.home = home.path(),
                                     .env = std::move(env),
                                     .config = "parked = [" + json((work.path() / "Sites").string()).dump() + "]\n" +
                                               more_config});
        ASSERT_TRUE(daemon->healthy());
        // The port reads 0 until the share listener is up, and deliver() needs a real one.
        ASSERT_TRUE(eventually([&] { return daemon->share_port() != 0; }, 10s));
    }

    Answer post(const std::string& path, const json& body) const { return daemon->call("POST", path, body.dump()); }

    // Returns a value, so it can only note a failure and go on. An answer without an id gives an
    // empty string, which callers check for before they use it.
    std::string create(const json& body) const {
        auto created = post("/v1/webhooks", body);
        EXPECT_EQ(created.status, 200) << created.body;
        return json::parse(created.body, nullptr, false).value("id", "");
    }

    // Looks the webhook up by id, not by name, so it still finds one that has been renamed. One
    // that isn't listed gives null.
    json view(const std::string& id) const {
        auto list = json::parse(daemon->call("GET", "/v1/webhooks").body, nullptr, false);
        if (list.is_array())
            for (const auto& item : list)
                if (item["id"] == id) return item;
        return nullptr;
    }

    // The delivery routes' answers are built as JSON values: members sorted by name, at every depth.
    json delivery(std::uint64_t id) const {
        const auto answer = daemon->call("GET", "/v1/deliveries/" + std::to_string(id));
        EXPECT_TRUE(body_members_sorted(answer.body)) << answer.body;
        // An answer that isn't JSON throws here and fails the test at this point.
        return json::parse(answer.body);
    }

    // The newest delivery comes first, so the tests read at(0) as the one just sent. An answer
    // that isn't a list gives an empty one.
    std::vector<json> deliveries(const std::string& webhook) const {
        const auto answer = daemon->call("GET", "/v1/webhooks/" + webhook + "/deliveries");
        EXPECT_TRUE(body_members_sorted(answer.body)) << answer.body;
        auto list = json::parse(answer.body, nullptr, false);
        return list.is_array() ? list.get<std::vector<json>>() : std::vector<json>{};
    }

    // A delivery as the tunnel forwards it: to the share listener with the webhook's tunnel host.
    Fetched deliver(const std::string& host, const std::string& path, const std::vector<std::string>& extra = {}) const {
        // "-D -" writes the answer's head to standard output in front of the body, so one stream
        // holds both. The Host header stands for what the tunnel would send, while the connection
        // itself goes to the loopback port.
        std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--max-time", "60", "-D", "-", "-H", "Host: " + host,
                                      "-H", "Content-Type: application/json"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("http://127.0.0.1:" + std::to_string(daemon->share_port()) + path);
        Child curl({std::move(argv), {}});
        // Longer than curl's own limit of 60 seconds, so curl gives up first and reports why.
        curl.wait(90s);
        const auto out = curl.out();
        Fetched fetched;
        // The first blank line parts head from body. Without one the whole output counts as the
        // head and the body stays empty.
        const auto split = out.find("\r\n\r\n");
        fetched.head = out.substr(0, split);
        if (split != std::string::npos) fetched.body = out.substr(split + 4);
        if (out.starts_with("HTTP/1.1 ")) fetched.status = std::stoi(out.substr(9, 3));
        return fetched;
    }

    // The same host the tunnel is told to put on its requests, which is how the listener knows the
    // webhook a delivery is for.
    static std::string host_of(const std::string& id) { return id + ".webhook.wyvel.invalid"; }

    // The webhooks' notifications as the app lists them, one text a line.
    std::string notification_texts() const {
        // Each text ends with a line break, so a test can compare the whole string to prove that
        // there is just one notice.
        auto list = json::parse(daemon->call("GET", "/v1/notifications").body, nullptr, false);
        std::string texts;
        if (list.is_object())
            for (const auto& item : list["items"])
                if (item.value("category", "") == "webhooks") texts += item.value("text", "") + "\n";
        return texts;
    }

    // Declared before the daemon, and so removed after it: the daemon has stopped by the time its
    // folders go.
    TempFolder work;
    TempFolder home;
    std::optional<TestDaemon> daemon;
};

TEST_F(Webhooks, DefinitionsAreCheckedAndTheirSecretsKeptApart) {
    // The capital S is what is refused.
    auto refused = post("/v1/webhooks", {{"name", "Shop"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(error_of(refused), "Use lowercase letters, digits and hyphens, starting and ending with a letter or digit");
    // SetUp has already made a site called shop, so the webhook's address would clash with the
    // site's.
    EXPECT_EQ(error_of(post("/v1/webhooks", {{"name", "shop"}})),
              "shop.test already uses this name, and its shared address would be the same. Choose another, such as "
              "shop-hooks.");
    // The path lacks its leading slash. The extra pair of braces makes the destinations a list
    // holding one object, and not the object itself.
    EXPECT_EQ(error_of(post("/v1/webhooks", {{"destinations", {{{"site", "shop"}, {"path", "stripe"}}}}})),
              "stripe isn't a path on a site. Use one like /stripe/webhook");

    // No name is given, so the webhook goes by its generated id. The blanks around the secret have
    // to be gone once it is stored.
    auto created = post("/v1/webhooks", {{"provider", "github"}, {"secret", " s3cr3t-abcd "}});
    ASSERT_EQ(created.status, 200) << created.body;
    const auto id = json::parse(created.body)["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("wh-[0-9a-f]{4}"))) << id;
    // The id is the one member, so the secret isn't sent back to whoever created the webhook.
    EXPECT_EQ(json::parse(created.body).size(), 1u);

    const auto secrets = home.path() / "secrets" / "webhooks.json";
    // Readable and writable by the owner only.
    EXPECT_EQ(mode_of(secrets), 0600u);
    EXPECT_EQ(json::parse(read_file(secrets))["secrets"][id], "s3cr3t-abcd");
    // The searches use the first part of the secret, because its last four characters may be shown
    // as the hint: s3cr3t-abcd gives abcd.
    EXPECT_EQ(read_file(home.path() / "config.toml").find("s3cr3t"), std::string::npos);
    const auto listed = view(id);
    EXPECT_EQ(listed["hasSecret"], true);
    EXPECT_EQ(listed["secretHint"], "abcd");
    EXPECT_EQ(listed["provider"], "github");
    EXPECT_EQ(daemon->call("GET", "/v1/state").body.find("s3cr3t"), std::string::npos);

    // Zero is just below the range of 1 to 365, and the refusal repeats the number it was given.
    auto retention = post("/v1/webhooks/retention", {{"days", 0}});
    EXPECT_EQ(retention.status, 400);
    EXPECT_EQ(error_of(retention), "Keep deliveries for 1 to 365 days, not 0.");
    EXPECT_EQ(post("/v1/webhooks/retention", {{"days", 30}}).status, 200);
    EXPECT_NE(read_file(home.path() / "config.toml").find("keep_days = 30"), std::string::npos);

    // A secret left out keeps the old one; a blank one removes it; deleting forgets everything.
    ASSERT_EQ(post("/v1/webhooks/" + id, {{"provider", "github"}, {"name", "hooks"}}).status, 200);
    EXPECT_EQ(view(id)["secretHint"], "abcd");
    // The webhook now answers to its new name as well. Its id stays the same, so the checks still
    // look it up by id.
    ASSERT_EQ(post("/v1/webhooks/hooks", {{"provider", "github"}, {"name", "hooks"}, {"secret", "  "}}).status, 200);
    EXPECT_EQ(view(id)["hasSecret"], false);
    // The hint has to be absent, not empty.
    EXPECT_FALSE(view(id).contains("secretHint"));
    // A secret pasted with no-break or ideographic spaces is stored without them, and one of only
    // such spaces removes it, as the signature check would never match them.
    ASSERT_EQ(post("/v1/webhooks/hooks", {{"provider", "github"}, {"name", "hooks"}, {"secret", "\u3000s3cr3t-wxyz\u00a0"}})
                  .status,
              200);
    EXPECT_EQ(json::parse(read_file(secrets))["secrets"][id], "s3cr3t-wxyz");
    ASSERT_EQ(post("/v1/webhooks/hooks", {{"provider", "github"}, {"name", "hooks"}, {"secret", "\u00a0\u2003"}}).status,
              200);
    EXPECT_EQ(view(id)["hasSecret"], false);
    // The entry itself goes from the secrets file, so no blank secret is left to be taken for a
    // real one.
    EXPECT_FALSE(json::parse(read_file(secrets))["secrets"].contains(id));
    ASSERT_EQ(daemon->call("DELETE", "/v1/webhooks/hooks").status, 200);
    EXPECT_TRUE(view(id).is_null());
    EXPECT_EQ(error_of(daemon->call("DELETE", "/v1/webhooks/hooks")), "There's no webhook called hooks");
}

TEST_F(Webhooks, AQuickTunnelCarriesTheWebhookToItsPublicAddress) {
    // An empty definition is enough: without a provider, a destination or an address the webhook
    // catches what comes in, through a quick tunnel.
    const auto id = create(json::object());
    ASSERT_FALSE(id.empty());
    // The tunnel starts along with the webhook and may be up before this first look, so both
    // states are right.
    const auto first = view(id)["state"].get<std::string>();
    EXPECT_TRUE(first == "connecting" || first == "live") << first;
    json live;
    // The last view is kept outside the lambda, so the message can show where the webhook got
    // stuck.
    ASSERT_TRUE(eventually(
        [&] {
            live = view(id);
            return live["state"] == "live";
        },
        30s))
        << live;
    EXPECT_EQ(live["url"], "https://x.example");
    EXPECT_EQ(live["running"], true);

    const auto starts = tunnel_starts(home.path() / "bin" / "cloudflared");
    ASSERT_FALSE(starts.empty());
    const auto args = starts[0]["args"].get<std::vector<std::string>>();
    // Checked before the arguments are taken apart, since the lines below reach up to args[7].
    ASSERT_EQ(args.size(), 8u);
    const std::vector<std::string> expected_head{"tunnel", "--no-autoupdate", "--url",
                                                 "http://127.0.0.1:" + std::to_string(daemon->share_port()),
                                                 "--http-host-header", host_of(id), "--metrics"};
    // The first seven arguments are known beforehand. The last is the address for the tunnel's
    // metrics, whose port is picked while running, so only its form is checked.
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 7), expected_head);
    EXPECT_TRUE(std::regex_match(args[7], std::regex("127\\.0\\.0\\.1:[0-9]+"))) << args[7];

    // The provider's Host reaches the records as the public host.
    auto caught = deliver(host_of(id), "/", {"--data-binary", "{}"});
    EXPECT_EQ(caught.status, 200);
    // With no destination there is no site to answer, so the daemon answers OK itself and the
    // outcome is "caught".
    EXPECT_EQ(caught.body, "OK");
    auto kept = deliveries(id);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["outcome"], "caught");
    EXPECT_EQ(delivery(kept[0]["id"])["via"], "x.example");

    ASSERT_EQ(daemon->call("POST", "/v1/webhooks/" + id + "/stop").status, 200);
    EXPECT_EQ(view(id)["state"], "stopped");
    EXPECT_EQ(view(id)["running"], false);
    // The listener still runs after the stop, so the request gets an answer in words and not a
    // refused connection.
    auto gone = deliver(host_of(id), "/", {"--data-binary", "{}"});
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "This webhook isn't running.");
}

// A webhook left running that can't start again at the next daemon start says why in the log,
// under the engine's webhooks target, and keeps its running flag for the start after.
TEST_F(Webhooks, AWebhookThatCantStartAgainSaysWhyInTheLog) {
    const auto id = create(json::object());
    ASSERT_FALSE(id.empty());
    // Live before the restart, so the failure below comes from the missing program and not from a
    // webhook that hadn't started yet.
    ASSERT_TRUE(eventually([&] { return view(id)["state"] == "live"; }, 30s)) << view(id);
    // The first daemon has to be gone before its tunnel program is removed and the next one takes
    // over the home folder.
    daemon.reset();
    // Offline, a missing tunnel program can't be installed.
    fs::remove(home.path() / "bin" / "cloudflared");
    // The settings file as the first daemon left it.
    daemon.emplace(DaemonOptions{.home = home.path(),
                                 .env = {{"WYVEL_PUBLISHERS", (work.path() / "publishers.json").string()}}});
    ASSERT_TRUE(daemon->healthy());
    // The pattern takes in the level, the target and the webhook's id, so a warning from elsewhere
    // or about another webhook doesn't count.
    EXPECT_TRUE(daemon->process().wait_for_output(
        " WARN wyvel_core::engine::webhooks: webhook didn't start webhook=" + id + " error=", 30s))
        << daemon->process().out();
    // State and flag part here: "failed" is how this start went, while running says the user still
    // wants it on.
    EXPECT_EQ(view(id)["state"], "failed") << view(id);
    EXPECT_EQ(view(id)["running"], true);
}

// The running list's stop and stop-all are the webhook's own stop: it stays off after a restart.
TEST_F(Webhooks, StoppingFromTheRunningListTurnsTheWebhookOff) {
    const auto one = create({{"name", "one-hook"}});
    const auto all = create({{"name", "all-hook"}});
    // Both are live first, so the stops below act on tunnels that really run.
    for (const auto& id : {one, all}) {
        ASSERT_TRUE(eventually([&] { return view(id)["state"] == "live"; }, 30s)) << view(id);
    }
    // Stays null when the list has no such entry, and the first check below then fails.
    json listed;
    for (const auto& item : json::parse(daemon->call("GET", "/v1/running").body))
        if (item["id"] == "webhook:" + one) listed = item;
    EXPECT_EQ(listed["group"], "sharing") << listed;
    EXPECT_EQ(listed["name"], "Webhook one-hook");
    EXPECT_EQ(listed["detail"], "x.example");
    EXPECT_EQ(listed["stopLabel"], "Stop");

    // The entry's id is "webhook:" and the webhook's id; its colon is written as %3A in the path.
    auto stopped = daemon->call("POST", "/v1/running/webhook%3A" + one + "/stop");
    ASSERT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_EQ(view(one)["state"], "stopped");
    EXPECT_EQ(view(one)["running"], false);
    EXPECT_EQ(view(all)["state"], "live") << "only the webhook asked for";
    auto gone = deliver(host_of(one), "/", {"--data-binary", "{}"});
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "This webhook isn't running.");

    // By now only the second webhook is still running, so this shows that stop-all reaches
    // webhooks too.
    ASSERT_EQ(daemon->call("POST", "/v1/running/stop-all").status, 200);
    EXPECT_EQ(view(all)["running"], false) << view(all);

    // The settings file as the stops left it, not the fixture's.
    daemon.reset();
    daemon.emplace(DaemonOptions{.home = home.path(),
                                 .env = {{"WYVEL_PUBLISHERS", (work.path() / "publishers.json").string()}}});
    ASSERT_TRUE(daemon->healthy());
    // Checked after a restart because a stop that ended just the tunnel would leave the running
    // flag set, and the webhook would come back here.
    for (const auto& id : {one, all}) {
        EXPECT_EQ(view(id)["running"], false) << id;
        EXPECT_EQ(view(id)["state"], "stopped") << id;
    }
    EXPECT_EQ(daemon->call("GET", "/v1/running").body.find("webhook:"), std::string::npos);
}

TEST_F(Webhooks, DeliveriesAreCaughtHeldRejectedAndForwarded) {
    // A webhook that doesn't exist gets the same answer as one that is stopped, so a sender can't
    // tell the two apart.
    auto unknown = deliver(host_of("wh-none"), "/", {"--data-binary", "{}"});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "This webhook isn't running.");

    // The secret, the body "Hello, World!" and the long signature used below belong together: the
    // signature is the HMAC-SHA256 of that body under this secret. Changing one of the three turns
    // "verified" into "failed".
    const auto id = create({{"provider", "github"}, {"secret", "It's a Secret to Everybody"}});
    ASSERT_FALSE(id.empty());
    // Unsigned, yet answered 200, because rejectInvalid isn't on at this point.
    auto caught = deliver(host_of(id), "/", {"--data-binary", "{}"});
    EXPECT_EQ(caught.status, 200);
    EXPECT_EQ(caught.body, "OK");

    // Too large a body never reaches the pipeline.
    const auto large = work.path() / "large.bin";
    // 16 MB is 16 x 1024 x 1024 = 16,777,216 bytes, so this body is one byte too long.
    write_file(large, std::string(16'777'217, 'x'));
    auto too_large = deliver(host_of(id), "/", {"--data-binary", "@" + large.string()});
    EXPECT_EQ(too_large.status, 413);
    EXPECT_EQ(too_large.body, "Webhook deliveries can be up to 16 MB.");

    const json destination = {{{"site", "shop"}, {"path", "/hooks/"}}};
    // The update leaves the secret out, which keeps it, so the signatures below are still checked
    // against it.
    ASSERT_EQ(post("/v1/webhooks/" + id, {{"provider", "github"}, {"rejectInvalid", true}, {"destinations", destination}}).status, 200);
    // A signature of the right form with a wrong value.
    auto rejected = deliver(host_of(id), "/", {"-H", "X-Hub-Signature-256: sha256=00", "--data-binary", "Hello, World!"});
    EXPECT_EQ(rejected.status, 401);
    EXPECT_EQ(rejected.body, "Signature check failed. Not forwarded.");
    auto verified = deliver(host_of(id), "/",
                            {"-H", "X-Hub-Signature-256: sha256=757107ea0eb2509fc211221cce984b8a37570b6d7586c22c46f4379c8b043e17",
                             "--data-binary", "Hello, World!"});
    // The verdict is read from the record, since the answer's status depends on whether PHP is
    // there to serve the site.
    auto newest = deliveries(id).at(0);
    EXPECT_EQ(newest["verdict"], "verified");
    // Of two signature headers the first is the one checked.
    for (const auto& [first, second, verdict] :
         {std::tuple{"757107ea0eb2509fc211221cce984b8a37570b6d7586c22c46f4379c8b043e17", "00", "verified"},
          std::tuple{"00", "757107ea0eb2509fc211221cce984b8a37570b6d7586c22c46f4379c8b043e17", "failed"}}) {
        auto twice = deliver(host_of(id), "/", {"-H", std::string("X-Hub-Signature-256: sha256=") + first, "-H",
                                                std::string("X-Hub-Signature-256: sha256=") + second, "--data-binary",
                                                "Hello, World!"});
        // Refused exactly when the verdict is "failed": with 00 first the answer has to be 401,
        // with the real signature first it may be any other status.
        EXPECT_EQ(twice.status == 401, std::string(verdict) == "failed") << first << " " << twice.status;
        EXPECT_EQ(deliveries(id).at(0)["verdict"], verdict) << first;
    }

    if (has_php()) {
        // The request's path goes on from the destination's: /hooks/ and /stripe?x=1 give
        // /hooks/stripe?x=1, with the method and the query kept.
        auto forwarded = deliver(host_of(id), "/stripe?x=1", {"-H", "X-Hub-Signature-256: sha256=757107ea0eb2509fc211221cce984b8a37570b6d7586c22c46f4379c8b043e17",
                                                              "--data-binary", "Hello, World!"});
        EXPECT_EQ(forwarded.status, 200) << forwarded.head;
        EXPECT_EQ(forwarded.body, "POST /hooks/stripe?x=1");
        auto record = delivery(deliveries(id).at(0)["id"]);
        EXPECT_EQ(record["outcome"], "forwarded");
        EXPECT_EQ(record["replies"][0]["target"], "shop.test/hooks/");
        EXPECT_EQ(record["replies"][0]["answered"], true);
        EXPECT_EQ(record["answer"]["from"], "shop.test/hooks/");
    } else {
        std::cout << "php8.2-cgi is missing: the forward to a PHP site is not checked\n";
    }

    // Only the finished forward is judged: a site that answers 200 raises nothing, one that
    // doesn't answer well raises one notice that names what it answered.
    EXPECT_EQ(notification_texts().find("failed:"), std::string::npos);
    EXPECT_EQ(notification_texts().find("couldn't reach"), std::string::npos) << notification_texts();

    ASSERT_EQ(post("/v1/webhooks/" + id + "/hold", {{"enabled", true}}).status, 200);
    // Signed properly, because rejectInvalid is still on and a bad signature would be refused
    // before it could be held.
    auto held = deliver(host_of(id), "/held",
                        {"-H", "X-Hub-Signature-256: sha256=757107ea0eb2509fc211221cce984b8a37570b6d7586c22c46f4379c8b043e17",
                         "--data-binary", "Hello, World!"});
    EXPECT_EQ(held.status, 202);
    EXPECT_EQ(held.body, "Held by Quenlo. It goes on to your app when you release it.");
    // Noted now, while the held delivery is the newest in the list.
    const auto held_id = deliveries(id).at(0)["id"].get<std::uint64_t>();
    EXPECT_EQ(delivery(held_id)["outcome"], "held");
    EXPECT_EQ(view(id)["held"], 1);
    EXPECT_TRUE(eventually([&] { return notification_texts().contains("A delivery to " + id + " is held. Release it when you're ready."); }, 10s))
        << notification_texts();
    // The release is answered without the site's reply, so the forward is waited for separately.
    auto released = daemon->call("POST", "/v1/deliveries/" + std::to_string(held_id) + "/release");
    EXPECT_EQ(released.body, R"({"ok":true})");
    json after;
    // The outcome alone isn't enough: the site's reply has to be in the record as well.
    EXPECT_TRUE(eventually(
        [&] {
            after = delivery(held_id);
            return after["outcome"] == "forwarded" && !after["replies"].empty();
        },
        30s))
        << after;
    EXPECT_EQ(view(id)["held"], 0);
    // Releasing again changes nothing.
    EXPECT_EQ(daemon->call("POST", "/v1/deliveries/" + std::to_string(held_id) + "/release").body, R"({"ok":true})");
    // A number that no kept delivery has is answered with an error in words.
    EXPECT_EQ(error_of(daemon->call("GET", "/v1/deliveries/1")), "Delivery 1 isn't kept any more");
}

// A generic scheme's header passes the definition check with blanks around it, so the provider's
// deliveries carry it without them: it is looked for, and sent, as that name.
TEST_F(Webhooks, AGenericHeaderWithBlanksAroundItIsTheHeaderTheProviderSends) {
    // A space in front and a tab behind, so both kinds of blank are tried.
    const auto id = create({{"provider", "generic"},
                            {"generic", {{"header", " X-Sig\t"}}},
                            {"secret", "It's a Secret to Everybody"}});
    ASSERT_FALSE(id.empty());
    const std::string tag = "757107ea0eb2509fc211221cce984b8a37570b6d7586c22c46f4379c8b043e17";
    // The generic scheme takes the bare hex value here, without the "sha256=" that GitHub's header
    // carries.
    ASSERT_EQ(deliver(host_of(id), "/", {"-H", "X-Sig: " + tag, "--data-binary", "Hello, World!"}).status, 200);
    const auto received = delivery(deliveries(id).at(0)["id"]);
    EXPECT_EQ(received["signature"]["verdict"], "verified") << received["signature"];
    EXPECT_EQ(received["signature"]["header"], "X-Sig");

    // The same body under the same secret gives the same signature, so the event sent from here
    // can be compared with the value above.
    auto sent = post("/v1/webhooks/" + id + "/send", {{"body", "Hello, World!"}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    const auto headers = json::parse(sent.body)["headers"];
    // Headers are a list of name and value pairs, so one search checks the trimmed name and its
    // value together.
    EXPECT_NE(std::find(headers.begin(), headers.end(), json::array({"X-Sig", tag})), headers.end()) << headers;
}

// A delivery caught before the secret was right is judged again with the webhook as it is now;
// what happened to it on arrival stays.
TEST_F(Webhooks, ACheckAgainJudgesADeliveryWithTheSecretAsItIsNow) {
    // Created without a secret, so the delivery's signature can't be judged on arrival.
    const auto id = create({{"provider", "github"}});
    ASSERT_FALSE(id.empty());
    const std::string signature = "X-Hub-Signature-256: sha256=757107ea0eb2509fc211221cce984b8a37570b6d7586c22c46f4379c8b043e17";
    ASSERT_EQ(deliver(host_of(id), "/", {"-H", signature, "--data-binary", "Hello, World!"}).status, 200);
    const auto caught = deliveries(id).at(0);
    EXPECT_EQ(caught["verdict"], "notChecked");
    const auto delivery_id = caught["id"].get<std::uint64_t>();
    // Taken before any check, to show that judging again changes the verdict but not what happened
    // to the delivery.
    const auto outcome = delivery(delivery_id)["outcome"];
    const auto check = "/v1/deliveries/" + std::to_string(delivery_id) + "/check";

    struct Step {
        std::string secret, verdict;
    };
    // The right secret, then a wrong one, then a blank one that removes it. The last step brings
    // the verdict back to "notChecked", so an earlier verdict doesn't stick.
    for (const auto& step : {Step{"It's a Secret to Everybody", "verified"}, Step{"another secret", "failed"},
                             Step{"", "notChecked"}}) {
        ASSERT_EQ(post("/v1/webhooks/" + id, {{"provider", "github"}, {"secret", step.secret}}).status, 200);
        auto checked = daemon->call("POST", check);
        ASSERT_EQ(checked.status, 200) << checked.body;
        const auto record = json::parse(checked.body);
        EXPECT_EQ(record["signature"]["verdict"], step.verdict) << step.secret;
        EXPECT_EQ(record["outcome"], outcome) << step.secret;
        // The new verdict has to be stored, not just answered, and the list below has to agree
        // with the record.
        EXPECT_EQ(delivery(delivery_id)["signature"], record["signature"]) << step.secret;
        EXPECT_EQ(deliveries(id).at(0)["verdict"], step.verdict) << step.secret;
    }
    EXPECT_EQ(error_of(daemon->call("POST", "/v1/deliveries/999999/check")), "Delivery 999999 isn't kept any more");
}

TEST_F(Webhooks, BodiesOverSixtyFourKibAreFilesAndDeliveriesBecomeFixtures) {
    // Held, so the deliveries stay put and can be answered 202 without a site running. The
    // destination is still needed, as it decides which site the fixtures go to.
    const auto id = create({{"destinations", {{{"site", "shop"}, {"path", "/hooks/"}}}}, {"hold", true}});
    ASSERT_FALSE(id.empty());
    // 64 KiB is 65,536 bytes: a body of exactly that size stays in the database, and one byte more
    // makes it a file.
    const std::string inline_body(65'536, 'a');
    const std::string file_body(65'537, 'b');
    // The larger body goes last, so it is the newest delivery when it is read back below.
    for (const auto& body : {inline_body, file_body}) {
        const auto path = work.path() / "body.bin";
        write_file(path, body);
        EXPECT_EQ(deliver(host_of(id), "/", {"--data-binary", "@" + path.string()}).status, 202);
    }
    const auto blobs = home.path() / "db" / "blobs";
    // A body's file is named by the SHA-256 of its bytes in hex, so the test can work out where to
    // look.
    const auto sha = [](const std::string& bytes) { return to_hex(sha256(bytes)); };
    EXPECT_TRUE(eventually([&] { return fs::exists(blobs / sha(file_body)); }, 10s));
    // Checked after the wait above: this body was sent first, so its file would have had at least
    // as long to appear.
    EXPECT_FALSE(fs::exists(blobs / sha(inline_body)));
    const auto big = delivery(deliveries(id).at(0)["id"]);
    EXPECT_EQ(big["body"]["size"], 65'537);
    // The record gives the whole text back, so where a body is kept makes no difference to the
    // reader.
    EXPECT_EQ(big["body"]["text"].get<std::string>().size(), 65'537u);

    // No event is named, so it has to be read from the body's type.
    auto sent = post("/v1/webhooks/" + id + "/send", {{"body", R"({"type":"invoice.paid","id":"evt_1"})"}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    const auto record = json::parse(sent.body);
    EXPECT_EQ(record["source"], "wyvel");
    EXPECT_EQ(record["via"], "local");
    EXPECT_EQ(record["event"], "invoice.paid");
    // A test event is held like a real delivery while hold is on.
    EXPECT_EQ(record["outcome"], "held");
    const auto fixture = "/v1/deliveries/" + std::to_string(record["id"].get<std::uint64_t>()) + "/fixture";
    auto first = daemon->call("POST", fixture);
    ASSERT_EQ(first.status, 200) << first.body;
    const auto folder = work.path() / "Sites" / "shop" / "tests" / "fixtures" / "webhooks" / id;
    EXPECT_EQ(json::parse(first.body)["path"], (folder / "invoice.paid.json").string());
    // Saving the same delivery again doesn't overwrite the first fixture; the second gets -2 in
    // its name.
    EXPECT_EQ(json::parse(daemon->call("POST", fixture).body)["path"], (folder / "invoice.paid-2.json").string());
    const auto saved = json::parse(read_file(folder / "invoice.paid.json"));
    // The body is saved as JSON and not as a string of JSON, so a test can use it directly.
    EXPECT_EQ(saved["body"], json::parse(R"({"type":"invoice.paid","id":"evt_1"})"));
    EXPECT_EQ(saved["event"], "invoice.paid");
    EXPECT_EQ(saved["headers"]["User-Agent"], "Quenlo");
    // A provider's payload that repeats a key is still a JSON body in the fixture, with the later value.
    auto repeated = json::parse(post("/v1/webhooks/" + id + "/send", {{"body", R"({"b":1,"a":{"z":1,"y":2},"a":3})"}}).body);
    auto kept = daemon->call("POST", "/v1/deliveries/" + std::to_string(repeated["id"].get<std::uint64_t>()) + "/fixture");
    ASSERT_EQ(kept.status, 200) << kept.body;
    // This fixes the layout as well: the body comes first and its keys are sorted, so a stands
    // before b although b was sent first.
    EXPECT_TRUE(read_file(json::parse(kept.body)["path"].get<std::string>()).starts_with("{\n  \"body\": {\n    \"a\": 3,\n    \"b\": 1\n  },\n"));

    // Resending the held test event forwards it and leaves the held one as it was.
    auto resent = daemon->call("POST", "/v1/deliveries/" + std::to_string(record["id"].get<std::uint64_t>()) + "/resend");
    ASSERT_EQ(resent.status, 200) << resent.body;
    EXPECT_TRUE(body_members_sorted(resent.body)) << resent.body;
    EXPECT_EQ(json::parse(resent.body)["outcome"], "forwarded");
    EXPECT_EQ(json::parse(resent.body)["source"], "resend");
    // The resend is a delivery of its own, with the source "resend", so the original is still
    // there to release.
    EXPECT_EQ(delivery(record["id"])["outcome"], "held");

    ASSERT_EQ(daemon->call("DELETE", "/v1/webhooks/" + id + "/deliveries").status, 200);
    EXPECT_TRUE(deliveries(id).empty());
    // Deleting the last delivery that uses a body has to remove the body's file too, or the folder
    // would keep growing.
    EXPECT_TRUE(eventually([&] { return !fs::exists(blobs / sha(file_body)); }, 10s));
}

// A provider's headers are kept as it wrote them, in the record and in a fixture made from it.
TEST_F(Webhooks, ADeliveryKeepsItsHeadersAsTheProviderWroteThem) {
    const auto id = create({{"destinations", {{{"site", "shop"}, {"path", "/hooks"}}}}, {"hold", true}});
    ASSERT_FALSE(id.empty());
    // Mixed-case names are sent on purpose, so that any change of case on the way would show.
    ASSERT_EQ(deliver(host_of(id), "/", {"-H", "X-Signature: Sig", "-H", "X-GitHub-Event: push", "-H",
                                         "X-Forwarded-For: 1.2.3.4", "--data-binary", "{}"})
                  .status,
              202);
    const auto kept = delivery(deliveries(id).at(0)["id"]);
    json names = json::array();
    for (const auto& pair : kept["headers"]) names.push_back(pair[0]);
    // The comparison is exact, so x-signature would not pass for X-Signature.
    for (const char* name : {"Host", "Content-Type", "X-Signature", "X-GitHub-Event"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " in " << names;

    auto saved = daemon->call("POST", "/v1/deliveries/" + std::to_string(kept["id"].get<std::uint64_t>()) + "/fixture");
    ASSERT_EQ(saved.status, 200) << saved.body;
    const auto fixture = json::parse(read_file(json::parse(saved.body)["path"].get<std::string>()));
    EXPECT_EQ(fixture["headers"]["X-Signature"], "Sig") << fixture.dump();
    EXPECT_EQ(fixture["headers"]["X-GitHub-Event"], "push") << fixture.dump();
    // This header tells of the way a request came, not of what the provider wrote, so it stays out
    // of the fixture.
    EXPECT_FALSE(fixture["headers"].contains("X-Forwarded-For")) << fixture.dump();
    // The name has to appear once, as it was written, with no lowercase copy beside it.
    EXPECT_FALSE(fixture["headers"].contains("x-signature")) << fixture.dump();
}

// An edited send may carry headers no request can: those are left out and the rest still reach
// the site, where a bad header used to fail the whole forward.
TEST_F(Webhooks, ASendLeavesOutHeadersARequestCantCarry) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi is missing";
    // The site is made while the daemon is already running, so the daemon has to notice it first.
    // It answers with the request headers it received, as JSON.
    write_file(work.path() / "Sites" / "echo" / "index.php", "<?php echo json_encode(getallheaders());");
    const auto id = create({{"provider", "none"}});
    ASSERT_FALSE(id.empty());
    json headers = json::array();
    // Two of the values are joined from pieces because a hex escape takes in every hex digit after
    // it: "\x01b" would be the single character 0x1b, not 0x01 and a b. X-After comes last, to
    // show that the headers before it don't cut the list short.
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"X-Tab", "a\tb"}, {"X-Line", "a\nb"},
                                                          {"X-Control", std::string("a\x01") + "b"},
                                                          {"X-Delete", std::string("a\x7f") + "b"},
                                                          {"Bad Name", "v"}, {"X-After", "kept"}})
        headers.push_back(json::array({name, value}));
    json answered;
    // The webhook can't point at the site until the daemon knows it, so the update and the send
    // are tried together until both succeed. Sending more than once does no harm, as the site just
    // echoes.
    ASSERT_TRUE(eventually(
        [&] {
            if (post("/v1/webhooks/" + id, {{"provider", "none"}, {"destinations", {{{"site", "echo"}, {"path", "/"}}}}})
                    .status != 200)
                return false;
            auto sent = post("/v1/webhooks/" + id + "/send",
                             {{"body", "{}"},
                              {"route", "sites"},
                              {"headers", headers}});
            answered = json::parse(sent.body, nullptr, false);
            return sent.status == 200;
        },
        20s))
        << answered;
    const auto& reply = answered["replies"].at(0);
    // value() gives 0 when the site never answered, so the check fails with the reply in its
    // message.
    ASSERT_EQ(reply.value("status", 0), 200) << reply;
    const auto seen = json::parse(reply["body"]["text"].get<std::string>());
    // A tab is allowed inside a header's value, so it has to arrive unchanged.
    EXPECT_EQ(seen["X-Tab"], "a\tb") << seen;
    EXPECT_EQ(seen["X-After"], "kept") << seen;
    for (const char* dropped : {"X-Line", "X-Control", "X-Delete", "Bad Name"}) EXPECT_FALSE(seen.contains(dropped)) << seen;
}

// A provider doesn't send again what was answered 200, so no answered delivery may be lost to a
// crash: kill -9 while deliveries arrive, start again, and find every answered one kept.
TEST_F(Webhooks, NoAnsweredDeliveryIsLostWhenTheDaemonIsKilled) {
    constexpr int trials = 8;
    constexpr int senders = 4;
    // A fixed seed, so each run goes through the same series of kill points.
    std::mt19937 random(57);
    for (int trial = 0; trial < trials; ++trial) {
        // A new webhook for each trial, so its list holds just this trial's deliveries.
        const auto id = create({{"provider", "github"}});
        ASSERT_FALSE(id.empty());
        // Read once for the senders: the daemon started after the kill may listen on another port.
        const auto port = daemon->share_port();
        std::mutex lock;
        std::set<std::string> answered;
        std::atomic<int> refused = 0;
        std::atomic<bool> stop = false;
        std::vector<std::thread> threads;
        for (int sender = 0; sender < senders; ++sender)
            threads.emplace_back([&, sender] {
                // A sender runs until it is told to stop, has seen enough answers or loses its
                // connection.
                for (int n = 0; !stop; ++n) {
                    {
                        // A webhook keeps its newest 500 deliveries; past that, trimmed ones would count as lost.
                        std::lock_guard guard(lock);
                        // The check and the send aren't one step, so all four senders may pass it
                        // together at 449. That makes at most 453 answered, still below 500.
                        if (answered.size() >= 450) break;
                    }
                    // Trial, sender and count make the name unique, as in t3-1-7, so a kept
                    // delivery can be matched with its answer.
                    const auto event = fmt::format("t{}-{}-{}", trial, sender, n);
                    const int status = post_delivery(port, host_of(id), event, json{{"n", event}}.dump());
                    // A promise is made only by a 200, so that is what gets counted. Status 0 is
                    // what the kill looks like from here and ends the sender; any other status is
                    // a refusal, which the test doesn't allow.
                    if (status == 200) {
                        std::lock_guard guard(lock);
                        answered.insert(event);
                    } else if (status != 0) {
                        ++refused;
                    }
                    if (status == 0) break;
                }
            });
        // From 5 to 120 answers, so the kill falls at different points and well before the senders
        // stop at 450.
        const auto enough = std::uniform_int_distribution<std::size_t>(5, 120)(random);
        // A soft check on purpose: an assertion would return while the threads are still joinable,
        // and destroying those ends the whole program.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard guard(lock);
            return answered.size() >= enough;
        }, 30s));
        // SIGKILL can't be caught, so the daemon gets no chance to write out anything it held
        // back.
        daemon->process().signal(SIGKILL);
        daemon->process().wait(10s);
        // Set after the kill, so the senders are still busy when it strikes.
        stop = true;
        // The threads use this trial's locals, so they have to end before the scope does. After
        // this the sets can be read without the lock.
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(refused.load(), 0);

        // Started again on the settings the killed daemon kept.
        daemon.emplace(DaemonOptions{.home = home.path(), .env = {{"WYVEL_PUBLISHERS", (work.path() / "publishers.json").string()}}});
        ASSERT_TRUE(daemon->healthy());
        ASSERT_TRUE(eventually([&] { return daemon->share_port() != 0; }, 10s));
        // Asks for as many as a webhook keeps, so a shorter default list can't make a kept
        // delivery look lost.
        const auto answer = daemon->call("GET", "/v1/webhooks/" + id + "/deliveries?limit=500");
        auto list = json::parse(answer.body, nullptr, false);
        ASSERT_TRUE(list.is_array()) << answer.body;
        std::set<std::string> kept;
        for (const auto& item : list)
            if (item["eventId"].is_string()) kept.insert(item["eventId"].get<std::string>());
        std::vector<std::string> lost;
        // Checked one way only. A delivery that was kept but not answered is fine: the kill may
        // fall between the two, and the provider would send it again.
        for (const auto& event : answered)
            if (!kept.contains(event)) lost.push_back(event);
        // The message is built only when the check fails, so front() isn't called on an empty
        // list.
        EXPECT_TRUE(lost.empty()) << "trial " << trial << ": " << lost.size() << " of " << answered.size()
                                  << " answered deliveries lost, first " << lost.front();
    }
}

// Held deliveries are counted per webhook and released together, one webhook's at a time: from
// the database, and from memory while the database can't be opened.
TEST_F(Webhooks, HeldDeliveriesAreCountedAndReleasedPerWebhook) {
    for (const bool stored : {true, false}) {
        if (!stored) {
            // Stopped before its files are taken away, as a running daemon would still have them
            // open.
            daemon.reset();
            // The -wal and -shm files belong to the database and go with it, so SQLite can't apply
            // old pages to the new file.
            for (const char* name : {"wyvel.db", "wyvel.db-wal", "wyvel.db-shm"}) fs::remove(home.path() / "db" / name);
            // A valid database that belongs to something else: the daemon has to leave it alone
            // and keep its deliveries in memory.
            Child foreign({{"/usr/bin/sqlite3", (home.path() / "db" / "wyvel.db").string(), "CREATE TABLE mine (a);"}, {}});
            ASSERT_EQ(foreign.wait(), 0) << foreign.err();
            start();
        }
        // The names differ between the rounds, so the second can't run into the webhooks of the
        // first.
        const auto a = create({{"provider", "stripe"}, {"name", stored ? "a-kept" : "a-memory"}});
        const auto b = create({{"provider", "stripe"}, {"name", stored ? "b-kept" : "b-memory"}});
        for (const auto& id : {a, b}) ASSERT_EQ(post("/v1/webhooks/" + id + "/hold", {{"enabled", true}}).status, 200);
        // Two for the first and one for the second, so a count that mixed them up would show.
        for (const auto& id : {a, a, b}) ASSERT_EQ(post("/v1/webhooks/" + id + "/send", {{"body", "{}"}}).status, 200);
        EXPECT_EQ(view(a)["deliveries"], 2) << stored;
        EXPECT_EQ(view(a)["held"], 2) << stored;
        auto released = post("/v1/webhooks/" + a + "/release", json::object());
        ASSERT_EQ(released.status, 200) << released.body;
        // The answer says how many were let go: the two of this webhook and not the third.
        EXPECT_EQ(json::parse(released.body)["released"], 2) << stored;
        EXPECT_TRUE(eventually([&] { return view(a)["held"] == 0; }, 10s)) << view(a);
        // Releasing takes a delivery off the held count but not out of the list.
        EXPECT_EQ(view(a)["deliveries"], 2) << stored;
        EXPECT_EQ(view(b)["deliveries"], 1) << stored;
        EXPECT_EQ(view(b)["held"], 1) << stored;
    }
    // The second round never reached a database.
    Child tables({{"/usr/bin/sqlite3", (home.path() / "db" / "wyvel.db").string(), "SELECT name FROM sqlite_master;"}, {}});
    ASSERT_EQ(tables.wait(), 0);
    // The foreign table is still there and no other was added.
    EXPECT_EQ(tables.out(), "mine\n");
}

// Following shows the recent deliveries, then each new one of that webhook only, until stopped.
TEST_F(Webhooks, FollowingDeliveriesPrintsEachNewOneOfTheWebhook) {
    const auto a = create({{"name", "a-follow"}});
    const auto b = create({{"name", "b-other"}});
    // Returns a value, so it can't use an assertion; a failed send gives 0.
    auto send = [&](const std::string& id) {
        auto sent = post("/v1/webhooks/" + id + "/send", {{"body", "{}"}});
        EXPECT_EQ(sent.status, 200) << sent.body;
        return json::parse(sent.body, nullptr, false).value("id", std::uint64_t{0});
    };
    // A delivery line starts with its number.
    auto printed = [](const std::string& out, std::uint64_t id) {
        // The number has to open a line and be followed by a space, so delivery 1 isn't found
        // inside 11 or in the middle of another line.
        const auto number = std::to_string(id);
        return out.starts_with(number + " ") || out.find("\n" + number + " ") != std::string::npos;
    };
    const auto first = send(a);
    // WYVEL_HOME leads the command-line program to this test's daemon.
    Child follow({{WYVEL_PATH, "webhook", "deliveries", "a-follow", "--follow"}, {{"WYVEL_HOME", home.path().string()}}});
    // The first delivery was made before the program started, so seeing it shows that the recent
    // ones are printed.
    ASSERT_TRUE(follow.wait_for_output(std::to_string(first) + " ", 30s)) << follow.out() << follow.err();
    // A delivery sent before the stream is open isn't followed; keep sending until one is.
    std::vector<std::uint64_t> others;
    std::uint64_t later = 0;
    EXPECT_TRUE(eventually(
        [&] {
            // The other webhook's delivery goes first in each round. Once the later one is
            // printed, the stream has already passed the place where the other would have shown
            // up.
            others.push_back(send(b));
            later = send(a);
            return printed(follow.out(), later);
        },
        30s))
        << follow.out() << follow.err();
    for (const auto other : others) EXPECT_FALSE(printed(follow.out(), other)) << other << "\n" << follow.out();
    // First and last match are the same, so the delivery shown among the recent ones isn't printed
    // again by the stream.
    EXPECT_EQ(follow.out().find(std::to_string(first) + " "), follow.out().rfind(std::to_string(first) + " "));
    follow.signal(SIGTERM);
    follow.wait(10s);
}

// Held bodies stay until released, so their bytes are bounded: past the limit a delivery is
// refused in words (the sender may try again), and releasing or deleting makes room.
TEST_F(Webhooks, HeldBodiesHaveALimit) {
    // Starts the daemon again with a small limit: 256 KiB for one webhook and, as the refusal
    // below says, twice that for all.
    start({{"WYVEL_WEBHOOK_HELD_KIB", "256"}});
    const auto a = create({{"hold", true}});
    const auto b = create({{"hold", true}});
    const auto body = work.path() / "body.bin";
    write_file(body, std::string(100 * 1024, 'h'));
    const std::vector<std::string> send{"--data-binary", "@" + body.string()};
    // Two bodies of 100 KiB make 200, which fits into 256. The third would make 300 and is refused
    // with 507.
    EXPECT_EQ(deliver(host_of(a), "/", send).status, 202);
    EXPECT_EQ(deliver(host_of(a), "/", send).status, 202);
    auto full = deliver(host_of(a), "/", send);
    EXPECT_EQ(full.status, 507);
    EXPECT_EQ(full.body, "Quenlo already holds as much as it keeps for webhooks (256 KiB for this one, 512 KiB in all). "
                         "Release or delete held deliveries, then send this again.");
    // The refused delivery leaves no record, so the sender's next try isn't a second copy.
    EXPECT_EQ(deliveries(a).size(), 2u);
    // 200 KiB held by the first, 512 KiB in all.
    EXPECT_EQ(deliver(host_of(b), "/", send).status, 202);
    EXPECT_EQ(deliver(host_of(b), "/", send).status, 202);
    // A third body would bring this webhook to 300 KiB, over its 256.
    EXPECT_EQ(deliver(host_of(b), "/", send).status, 507);
    ASSERT_EQ(daemon->call("DELETE", "/v1/webhooks/" + a + "/deliveries").status, 200);
    EXPECT_EQ(deliver(host_of(b), "/", send).status, 507);  // its own limit now
    // Deleting brought the first webhook back to nothing held, so 100 KiB fits again.
    EXPECT_EQ(deliver(host_of(a), "/", send).status, 202);
}

TEST_F(Webhooks, ASiteThatDoesntAnswerInTimeGetsAnErrorReply) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi is missing";
    // 1.5 seconds against a site that sleeps for 30, so the limit is sure to end the forward.
    start({{"WYVEL_WEBHOOK_FORWARD_LIMIT_MS", "1500"}});
    const auto id = create({{"destinations", {{{"site", "slow"}, {"path", "/"}}}}});
    ASSERT_FALSE(id.empty());
    auto answered = deliver(host_of(id), "/", {"--data-binary", "{}"});
    EXPECT_EQ(answered.status, 502);
    // The limit is told in whole seconds: 1500 ms becomes 1 s.
    EXPECT_EQ(answered.body, "Quenlo couldn't reach slow.test/: slow.test/ didn't answer within 1 s");
    const auto record = delivery(deliveries(id).at(0)["id"]);
    // The site's reply has no status because the site gave none. The 502 belongs to the answer the
    // daemon made in its place.
    EXPECT_FALSE(record["replies"][0].contains("status"));
    EXPECT_EQ(record["answer"]["status"], 502);
    // The summary stands for the delivery with the answer made instead, so the notice names it.
    const auto notice = "A delivery to " + id + " failed: slow.test answered 502. Open it to see the reply, then resend it.";
    EXPECT_TRUE(eventually([&] { return notification_texts().contains(notice); }, 10s)) << notification_texts();
}

// Refused signatures fold into one notice per webhook that opens the newest of them; it names
// the webhook and belongs to the site its deliveries go to.
TEST_F(Webhooks, RefusedSignaturesRaiseOneNoticePerWebhook) {
    const json destination = {{{"site", "shop"}, {"path", "/hooks/"}}};
    const auto id = create({{"provider", "github"}, {"name", "gh-hooks"}, {"secret", "s3cret"},
                            {"rejectInvalid", true}, {"destinations", destination}});
    ASSERT_FALSE(id.empty());
    std::uint64_t last = 0;
    for (int i = 0; i < 2; ++i) {
        // Has the test event signed with a wrong secret, so it is refused like a forged delivery
        // without the test working out a signature.
        auto sent = post("/v1/webhooks/" + id + "/send", {{"body", "{}"}, {"sign", "wrongSecret"}});
        ASSERT_EQ(sent.status, 200) << sent.body;
        // Overwritten in each round, so it ends as the newest delivery, the one the notice should
        // open.
        last = json::parse(sent.body)["id"].get<std::uint64_t>();
        EXPECT_EQ(delivery(last)["outcome"], "rejected");
    }
    json notice;
    EXPECT_TRUE(eventually(
        [&] {
            auto list = json::parse(daemon->call("GET", "/v1/notifications").body, nullptr, false);
            // Waits for a count of 2, since a notice seen after the first refusal alone wouldn't
            // show that the second folded into it.
            for (const auto& item : list.value("items", json::array()))
                if (item.value("category", "") == "webhooks" && item.value("count", 0) == 2) notice = item;
            return !notice.is_null();
        },
        10s))
        << daemon->call("GET", "/v1/notifications").body;
    EXPECT_EQ(notice["text"], "A delivery to gh-hooks failed its signature check. Check the webhook's secret matches the provider's.");
    EXPECT_EQ(notice["lamp"], "fail");
    EXPECT_EQ(notice["site"], "shop");
    // The number is put between two raw strings, so for delivery 7 the target reads delivery:7.
    EXPECT_EQ(notice["actions"], json::parse(R"([{"label":"Open","kind":"open","target":"delivery:)" +
                                             std::to_string(last) + R"("}])"));
    // The notices together are this one line, so no second notice was raised.
    EXPECT_EQ(notification_texts(), notice["text"].get<std::string>() + "\n");
}

TEST_F(Webhooks, TwoReleasesAtOnceForwardTheDeliveryOnce) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi is missing";
    // The site notes a visit as soon as it is called and then takes 300 ms, which leaves the first
    // forward under way when the second release arrives.
    const auto id = create({{"destinations", {{{"site", "tally"}, {"path", "/"}}}}, {"hold", true}});
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(deliver(host_of(id), "/", {"--data-binary", "{}"}).status, 202);
    const auto held = deliveries(id).at(0)["id"].get<std::uint64_t>();
    const auto path = "http://wyveld/v1/deliveries/" + std::to_string(held) + "/release";
    // Two curl processes, so the requests overlap. The host name in the address is a mere
    // placeholder, as --unix-socket decides where the connection goes.
    auto release = [&] {
        return std::make_unique<Child>(ChildOptions{
            {"/usr/bin/curl", "-sS", "--max-time", "60", "--unix-socket", daemon->socket().string(), "-X", "POST", path}, {}});
    };
    auto first = release();
    auto second = release();
    first->wait(90s);
    second->wait(90s);
    // Both callers are told ok, also the one that came second, because the delivery is released
    // either way.
    EXPECT_EQ(first->out(), R"({"ok":true})");
    EXPECT_EQ(second->out(), R"({"ok":true})");
    // Waits for the forward to finish before the visits are counted.
    EXPECT_TRUE(eventually([&] { return !delivery(held)["replies"].empty(); }, 30s));
    // One line for each visit: a second forward would have made it "x\nx\n".
    EXPECT_EQ(read_file(work.path() / "Sites" / "tally" / "visits"), "x\n");
}

TEST_F(Webhooks, ADomainWebhookIsServedUnderItsNameThroughTheNamedTunnel) {
    constexpr const char* account = "0123456789abcdef0123456789abcdef";
    constexpr const char* zone = "fedcba9876543210fedcba9876543210";
    constexpr const char* tunnel = "c1744f8b-faa1-48a4-9e5c-02ac921467fa";
    constexpr const char* record = "ffeeddccbbaa99887766554433221100";
    // The wrapping the tunnel provider's API puts around its results.
    auto envelope = [](const json& result) { return R"({"success": true, "errors": [], "result": )" + result.dump() + "}"; };
    testing::Publisher provider;
    const std::string records = std::string("/client/v4/zones/") + zone + "/dns_records";
    // The lookup is routed with its query, so it is answered only when the daemon asks for this
    // type and this name.
    const std::string find = records + "?type=CNAME&name=stripe-dev.example.com";
    provider.route("PUT", std::string("/client/v4/accounts/") + account + "/cfd_tunnel/" + tunnel + "/configurations",
                   testing::ok_reply(envelope(nullptr)));
    // An empty result means there is no record yet, which leads the daemon to create one with the
    // POST below.
    provider.route(find, testing::ok_reply(envelope(json::array())));
    provider.route("POST", records, testing::ok_reply(envelope(nullptr)));
    json publishers = {{"origins", {{"tunnelApi", provider.origin() + "/client/v4"}}},
                       {"tunnelResolver", "127.0.0.1:" + std::to_string(free_loopback_port())}};
    // Replaces the file from SetUp, whose daemon is still running on the old one; start() below
    // brings in the new one.
    write_file(work.path() / "publishers.json", publishers.dump());
    write_file(home.path() / "secrets" / "sharing.json", R"({"apiToken": "the-token", "tunnelToken": "the-run-token"})");
    fs::permissions(home.path() / "secrets" / "sharing.json", fs::perms(0600));
    // In a format string the doubled braces stand for single ones, so the settings hold
    // {site}-dev.example.com. With the name stripe that becomes stripe-dev.example.com.
    start({}, fmt::format("[sharing.domain]\naccountId = \"{}\"\nzoneId = \"{}\"\nzone = \"example.com\"\ntunnelId = "
                          "\"{}\"\ntunnelName = \"wyvel-test\"\npattern = \"{{site}}-dev.example.com\"\n",
                          account, zone, tunnel));

    const auto id = create({{"name", "stripe"}, {"address", "domain"}});
    ASSERT_FALSE(id.empty());
    json live;
    ASSERT_TRUE(eventually(
        [&] {
            live = view(id);
            return live["state"] == "live";
        },
        30s))
        << live;
    EXPECT_EQ(live["url"], "https://stripe-dev.example.com");
    auto created = provider.requests_for(records);
    ASSERT_FALSE(created.empty());
    // The record points at the tunnel by its id, not at an address of this machine.
    EXPECT_EQ(json::parse(created.back().body)["content"], std::string(tunnel) + ".cfargotunnel.com");
    EXPECT_EQ(json::parse(created.back().body)["name"], "stripe-dev.example.com");
    const auto starts = tunnel_starts(home.path() / "bin" / "cloudflared");
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts[0]["args"], json::array({"tunnel", "--no-autoupdate", "run"}));
    EXPECT_EQ(starts[0]["token"], "the-run-token");

    // A named tunnel passes the public host on as it is, so the delivery comes under that name and
    // not under the .invalid host of a quick tunnel.
    auto caught = deliver("stripe-dev.example.com", "/", {"--data-binary", "{}"});
    EXPECT_EQ(caught.status, 200);
    EXPECT_EQ(caught.body, "OK");

    // Stopping removes its record, and the named tunnel with its last user.
    provider.route(find, testing::ok_reply(envelope(json::array({{{"id", record}}}))));
    // To delete a record the daemon needs its id, which is why the lookup now finds one.
    provider.route("DELETE", records + "/" + record, testing::ok_reply(envelope(nullptr)));
    ASSERT_EQ(daemon->call("POST", "/v1/webhooks/stripe/stop").status, 200);
    // One request, so the record is removed once and with the id the lookup gave.
    EXPECT_EQ(provider.requests_for(records + "/" + record).size(), 1u);
    EXPECT_EQ(daemon->call("GET", "/v1/running").body.find("share:named"), std::string::npos);

    // Disconnecting the domain stops the webhooks on it as their own stop does, record included.
    provider.route(find, testing::ok_reply(envelope(json::array())));
    // The lookup was emptied again just above, so this start finds no record, as after a real
    // deletion.
    auto restarted = daemon->call("POST", "/v1/webhooks/stripe/start");
    ASSERT_EQ(restarted.status, 200) << restarted.body;
    ASSERT_TRUE(eventually([&] { return view(id)["state"] == "live"; }, 30s)) << view(id);
    provider.route(find, testing::ok_reply(envelope(json::array({{{"id", record}}}))));
    ASSERT_EQ(daemon->call("DELETE", "/v1/sharing/domain").status, 200);
    live = view(id);
    EXPECT_EQ(live["state"], "stopped") << live;
    EXPECT_EQ(live["running"], false) << live;
    // Requests are counted over the whole test: one from the stop and one from disconnecting.
    EXPECT_EQ(provider.requests_for(records + "/" + record).size(), 2u);
    EXPECT_EQ(daemon->call("GET", "/v1/running").body.find("share:named"), std::string::npos);
}

// A domain without the tunnel's own token is one to connect again: the user's to fix, so a 400.
TEST_F(Webhooks, ADomainWebhookWithoutTheTunnelsTokenAsksToConnectAgain) {
    // The API token alone: it can manage the domain but can't run the tunnel.
    write_file(home.path() / "secrets" / "sharing.json", R"({"apiToken": "the-token"})");
    fs::permissions(home.path() / "secrets" / "sharing.json", fs::perms(0600));
    start({}, "[sharing.domain]\naccountId = \"a\"\nzoneId = \"z\"\nzone = \"example.com\"\ntunnelId = \"t\"\n"
              "tunnelName = \"wyvel-test\"\npattern = \"{site}-dev.example.com\"\n");
    // The webhook is created all the same. The missing token stops it from starting, not from
    // being defined.
    const auto id = create({{"name", "stripe"}, {"address", "domain"}});
    ASSERT_FALSE(id.empty());
    auto started = daemon->call("POST", "/v1/webhooks/" + id + "/start");
    EXPECT_EQ(started.status, 400) << started.body;
    EXPECT_EQ(error_of(started), "Connect your domain again in Settings › Sharing");
    const auto live = view(id);
    EXPECT_EQ(live["state"], "failed") << live;
    // The reason stays on the webhook, so it can be read after the failed request is over.
    EXPECT_EQ(live["error"], "Connect your domain again in Settings › Sharing") << live;
    // Still wanted, as with the failed start after a restart above.
    EXPECT_EQ(live["running"], true) << live;
}

TEST_F(Webhooks, StripesOwnLibraryAcceptsATestEventsSignature) {
    // Tries the import first, so a machine without the library skips the test and doesn't fail it.
    Child probe({{"/usr/bin/python3", "-c", "import stripe"}, {}});
    if (probe.wait(30s) != 0) GTEST_SKIP() << "python3-stripe is missing";
    const auto id = create({{"provider", "stripe"}, {"secret", "whsec_test_secret"}});
    ASSERT_FALSE(id.empty());
    const std::string payload = R"({"id":"evt_1","type":"invoice.paid","livemode":false})";
    auto sent = post("/v1/webhooks/" + id + "/send", {{"body", payload}, {"event", "invoice.paid"}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    const auto record = json::parse(sent.body);
    EXPECT_EQ(record["signature"]["verdict"], "verified");
    // Stays empty when the event wasn't signed, and the check below then stops before the library
    // is run.
    std::string header;
    for (const auto& pair : record["headers"])
        if (pair[0] == "Stripe-Signature") header = pair[1];
    ASSERT_FALSE(header.empty()) << record["headers"];
    // The payload goes in exactly as it was sent, because the signature covers its bytes. The last
    // number is the age allowed for the signature's timestamp, in seconds.
    Child verify({{"/usr/bin/python3", "-c",
                   "import sys, stripe; stripe.WebhookSignature.verify_header(sys.argv[1], sys.argv[2], sys.argv[3], 300); "
                   "print('verified')",
                   payload, header, "whsec_test_secret"},
                  {}});
    verify.wait(30s);
    // The library raises an exception when the signature doesn't match, so the word is printed
    // only after it has accepted it.
    EXPECT_EQ(verify.out(), "verified\n") << verify.err();
}

} // namespace
} // namespace wyvel::e2e
