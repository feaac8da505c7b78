// Each feature turned off in Settings while its work runs: the daemon goes on answering, and
// what the switch takes down (the webhooks' public routes) is down. One daemon per feature, with
// what that feature's work needs: sites and their proxied clients, tunnels through the stand-in
// tunnel program, a claimed task, a chat whose answer is still streaming, a backup of a real
// database.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/model_kit.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

const fs::path stand_in = fs::path(E2E_SOURCE_DIR) / ".." / "support" / "cloudflared_stand_in.py";
const fs::path client_script = fs::path(E2E_SOURCE_DIR) / "proxy_fixtures" / "keep_alive_client.py";

// A fresh home and one static site for each test. `SetUp` only prepares files; the test calls
// `start` itself, so it can first add to the daemon's environment.
class FeatureSwitches : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder inside the parked one becomes a site of its own, so this is `files.test`, the
        // site `proxied_status` asks for.
        fs::create_directories(work.path() / "Sites" / "files");
        std::ofstream(work.path() / "Sites" / "files" / "index.html") << "<p>files</p>";
        fs::create_directories(home.path() / "bin");
        // The program goes into the daemon's own `bin` folder under the name `cloudflared`, so
        // tunnels start it and nothing leaves the machine.
        fs::copy_file(stand_in, home.path() / "bin" / "cloudflared");
        fs::permissions(home.path() / "bin" / "cloudflared", fs::perms(0755));
        std::ofstream(home.path() / "bin" / "cloudflared.hostname") << "x.example";
        // Nobody answers on the resolver's port: publication can't be checked, so addresses show.
        std::ofstream(work.path() / "publishers.json")
            << json{{"tunnelResolver", "127.0.0.1:" + std::to_string(free_loopback_port())}}.dump();
    }

    // Has to be called through ASSERT_NO_FATAL_FAILURE: a failed assertion here returns from
    // `start` only, and the test would go on without a working daemon.
    void start(std::map<std::string, std::optional<std::string>> env = {}) {
        // `emplace` leaves a key that is already there, so a value the test passed in wins over
        // these defaults.
        env.emplace("WYVEL_PUBLISHERS", (work.path() / "publishers.json").string());
        env.emplace("USER", "ana");
        daemon.emplace(DaemonOptions{.home = home.path(),
                                     .env = std::move(env),
                                     .config = "parked = [" + json((work.path() / "Sites").string()).dump() + "]\n"});
        ASSERT_TRUE(daemon->healthy());
        // The share port can still be 0 when the daemon is already healthy, so it is polled for.
        ASSERT_TRUE(eventually([&] { return daemon->share_port() != 0; }, 10s));
    }

    // A body that isn't JSON gives a discarded value instead of an exception, so the polling
    // lambdas can simply try again.
    json get(const std::string& path) const { return json::parse(daemon->call("GET", path).body, nullptr, false); }
    // Posts and returns the parsed answer. A status other than 200 marks the test as failed but
    // doesn't stop it.
    json ok(const std::string& path, const json& body = json::object()) const {
        auto answer = daemon->call("POST", path, body.dump());
        EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
        return json::parse(answer.body, nullptr, false);
    }

    // Turns `feature` off and checks that the daemon lived through it: the route answered with
    // the feature off, and the API and the proxy still answer.
    void turn_off(const std::string& feature) {
        auto answer = daemon->call("POST", "/v1/features", json{{feature, false}}.dump());
        // Asked before anything else is read: an empty result means the process still runs. If it
        // had ended, the later calls would fail too, with messages that say less about the cause.
        ASSERT_FALSE(daemon->process().wait(0ms)) << "wyveld ended as " << feature << " was turned off";
        EXPECT_EQ(answer.status, 200) << answer.body;
        const auto features = json::parse(answer.body, nullptr, false);
        EXPECT_TRUE(features.is_object() && features[feature] == false) << answer.body;
        EXPECT_EQ(daemon->call("GET", "/v1/health").status, 200);
        // The default is `true`, so a state that doesn't list the feature counts as still on and
        // fails the check.
        EXPECT_EQ(get("/v1/state")["features"].value(feature, true), false);
        EXPECT_EQ(proxied_status(), 200);
    }

    // Fetches the static site through the proxy and returns the HTTP status. curl prints `000`
    // when it gets no response, which comes out as 0.
    int proxied_status() const {
        const auto port = std::to_string(daemon->http_port());
        auto run = run_child({{"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20",
                               "--resolve", "files.test:" + port + ":127.0.0.1", "http://files.test:" + port + "/"},
                              {}},
                             40s);
        return std::atoi(run.out.c_str());
    }

    // Gives null when no webhook has this id. Reading `state` from that null isn't equal to any
    // text, so a poll just goes on.
    json webhook(const std::string& id) const {
        for (const auto& item : get("/v1/webhooks"))
            if (item["id"] == id) return item;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the daemon goes first and its folders are removed
    // after it. Keep `daemon` last.
    TempFolder work;
    TempFolder home;
    std::optional<TestDaemon> daemon;
};

TEST_F(FeatureSwitches, DebugOffWhileRequestsAreRecordedAndDumpsCaught) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Recording and capture are both on before the first request, so the clients' traffic is
    // caught.
    ok("/v1/requests/recording", {{"enabled", true}});
    ok("/v1/dumps/capture", {{"enabled", true}});
    // An open event stream is one more piece of work in progress while the feature goes off.
    auto events = daemon->follow_events(120s);
    Child clients({{"/usr/bin/python3", client_script.string(), std::to_string(daemon->http_port()), "files.test", "h1", "3"}, {}});
    ASSERT_TRUE(clients.wait_for_output("answered 3\n", 30s)) << clients.err();
    // The clients having their answers doesn't mean the requests are listed yet, so the list is
    // polled before the switch.
    ASSERT_TRUE(eventually([&] { return get("/v1/requests").dump().find("files") != std::string::npos; }, 20s));
    ASSERT_NO_FATAL_FAILURE(turn_off("debug"));
}

TEST_F(FeatureSwitches, WebhooksOffWithThreeStartedTakesTheirRoutesDown) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(ok("/v1/webhooks").value("id", ""));
    for (const auto& id : ids) {
        // All three have to be live first, otherwise `stopped` afterwards would not show that the
        // switch took them down.
        ASSERT_TRUE(eventually([&] { return webhook(id)["state"] == "live"; }, 30s)) << webhook(id);
    }
    ASSERT_NO_FATAL_FAILURE(turn_off("webhooks"));
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        const auto after = webhook(id);
        EXPECT_EQ(after["state"], "stopped") << after;
        // Still marked running: they come back when the feature does.
        EXPECT_EQ(after["running"], true) << after;
    }
    // Nothing starts the webhooks one by one here: turning the feature on has to bring back the
    // ones still marked running.
    ok("/v1/features", {{"webhooks", true}});
    for (const auto& id : ids) {
        EXPECT_TRUE(eventually([&] { return webhook(id)["state"] == "live"; }, 30s)) << webhook(id);
    }
}

TEST_F(FeatureSwitches, PairOffDuringAHostedCall) {
    ASSERT_NO_FATAL_FAILURE(start());
    ok("/v1/pair/start");
    // Waits until the call is live, so that the switch meets a running one and not one still
    // starting.
    ASSERT_TRUE(eventually([&] { return get("/v1/state")["pair"].value("state", "") == "live"; }, 30s))
        << get("/v1/state")["pair"];
    ASSERT_NO_FATAL_FAILURE(turn_off("pair"));
}

TEST_F(FeatureSwitches, TasksOffWhileAnAgentHoldsAClaim) {
    ASSERT_NO_FATAL_FAILURE(start());
    ok("/v1/sites/@general/tasks", {{"title", "Write the docs"}});
    // The home is new, so the task just added is number 1.
    ok("/v1/sites/@general/tasks/1/claim", {{"by", "Claude Code"}});
    ASSERT_NO_FATAL_FAILURE(turn_off("tasks"));
    // The claim outlives the switch, and a single task can still be read while the feature is off.
    EXPECT_EQ(get("/v1/sites/@general/tasks/1").value("claimedBy", ""), "Claude Code");
}

TEST_F(FeatureSwitches, ChatOffWhileAnAnswerStreams) {
    if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    ModelKit kit(work.path() / "kit");
    const auto script = work.path() / "script.json";
    // One scripted answer with `hold` set, which the test relies on to keep the chat running until
    // the switch.
    std::ofstream(script) << json::array({{{"content", "Thinking"}, {"hold", true}}}).dump();
    auto env = kit.daemon_env();
    env.emplace("WYVEL_LLM_COMMAND", (fs::path(E2E_SOURCE_DIR) / "../fakes/fake_wyvel_llm").string());
    env.emplace("WYVEL_FAKE_LLM_SCRIPT", script.string());
    env.emplace("WYVEL_FAKE_LLM_LOG", (work.path() / "helper.log").string());
    env.emplace("WYVEL_LLM_THREADS", "2");
    ASSERT_NO_FATAL_FAILURE(start(std::move(env)));
    // The model is installed through the running daemon, so this has to come after `start` and
    // before the chat.
    ASSERT_TRUE(kit.install(*daemon));
    const auto id = ok("/v1/ai/chats", {{"text", "think hard"}}).value("id", "");
    // The chat is created at once, but only `running` shows that an answer is under way.
    ASSERT_TRUE(eventually([&] { return get("/v1/ai/chats/" + id).value("running", false); }, 30s));
    ASSERT_NO_FATAL_FAILURE(turn_off("chat"));
}

// A real server, so with the heavy tests' lock; the daemon runs unprivileged as MariaDB needs.
TEST(FeatureSwitchesWithDatabases, BackupsOffWhileABackupRuns) {
    for (const char* program : {"/usr/sbin/mariadbd", "/usr/bin/mariadb-install-db", "/usr/bin/mariadb-dump", "/usr/bin/mariadb"})
        if (!fs::exists(program)) GTEST_SKIP() << program << " is missing";
    TestDaemon daemon({.unprivileged = true});
    ASSERT_TRUE(daemon.healthy());
    const auto port = free_loopback_port();
    ASSERT_EQ(daemon.call("POST", "/v1/services", json{{"kind", "mariadb"}, {"port", port}}.dump()).status, 200);
    const auto running = [&] {
        const auto state = json::parse(daemon.call("GET", "/v1/state").body, nullptr, false);
        for (const auto& s : state["services"])
            if (s["id"] == "mariadb" && s["state"] == "running") return true;
        return false;
    };
    // The first start also has to create the server's data, hence the long limit.
    ASSERT_TRUE(eventually(running, 120s));
    ASSERT_EQ(daemon.call("POST", "/v1/databases", json{{"service", "mariadb"}, {"name", "shop"}}.dump()).status, 200);
    // Ends with `-e`, so `with` only has to append a statement. `--unbuffered` makes the client
    // print each result at once; without it `locked` might not show while the sleep runs.
    const std::vector<std::string> sql{"/usr/bin/mariadb", "--unbuffered", "-h", "127.0.0.1", "-P", std::to_string(port), "-u", "root", "shop", "-e"};
    auto with = [&](std::string statement) {
        auto argv = sql;
        argv.push_back(std::move(statement));
        return argv;
    };
    ASSERT_EQ(run_child({with("CREATE TABLE orders (id int); INSERT INTO orders VALUES (1);"), {}}, 60s).status, 0);
    // Holds the table, so the backup's dump waits for it and the job stays running.
    Child holder({with("LOCK TABLES orders WRITE; SELECT 'locked'; SELECT SLEEP(120);"), {}});
    // The lock belongs to the client's session, and the sleep keeps that session open for up to
    // 120 seconds. Seeing the word proves that the lock is held before the backup starts.
    ASSERT_TRUE(holder.wait_for_output("locked", 30s)) << holder.err();
    ASSERT_EQ(daemon.call("POST", "/v1/backups/run", json{{"service", "mariadb"}, {"database", "shop"}}.dump()).status, 200);
    // Gives an empty string when the service has no job, so the comparisons with `running` work in
    // that case too.
    const auto job = [&] {
        const auto view = json::parse(daemon.call("GET", "/v1/backups").body, nullptr, false);
        for (const auto& j : view["jobs"])
            if (j["service"] == "mariadb") return j.value("state", "");
        return std::string();
    };
    // Without this check the switch could come after a finished backup and the test would show
    // nothing.
    ASSERT_EQ(job(), "running");

    auto answer = daemon.call("POST", "/v1/features", R"({"backups":false})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    ASSERT_FALSE(daemon.process().wait(0ms)) << "wyveld ended as backups were turned off";
    EXPECT_EQ(daemon.call("GET", "/v1/health").status, 200);
    EXPECT_EQ(json::parse(daemon.call("GET", "/v1/state").body, nullptr, false)["features"]["backups"], false);
    // Ending the client closes its session, which releases the table lock and lets the waiting
    // dump go on.
    holder.signal(SIGTERM);
    // Any end will do, finished or failed; the job just mustn't stay `running`.
    EXPECT_TRUE(eventually([&] { return job() != "running"; }, 60s)) << job();
    // The daemon also has to end properly afterwards, with exit status 0.
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
} // namespace wyvel::e2e
