// `wyvel` against the real daemon: its typed requests, the live event stream and the two overviews.

#include "cli/link/daemon_requests.hpp"
#include "cli/link/state_record.hpp"
#include "core/client/events.hpp"
#include "core/client/typed.hpp"
#include "core/services/catalogue.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/folder_trust.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/socket_stand_in.hpp"
#include "tests/support/test_daemon.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace wyvel::e2e {
namespace {

using nlohmann::json;

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

Run wyvel(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env) {
    args.insert(args.begin(), WYVEL_PATH);
    Child child({std::move(args), std::move(env)});
    Run run;
    run.status = child.wait(30s).value_or(-1);
    run.out = child.out();
    run.err = child.err();
    return run;
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

template <class T>
T block_on(std::function<asio::awaitable<T>()> body) {
    Runtime rt(1);
    T out{};
    auto status = rt.block_on([&]() -> asio::awaitable<Status> {
        out = co_await body();
        co_return Status{};
    });
    EXPECT_TRUE(status);
    return out;
}

TEST(CliLink, WithoutADaemonOrADataDirectoryTheCommandsSaySoAndEndWithOne) {
    TempFolder home;
    auto status = wyvel({"status"}, {{"WYVEL_HOME", home.path().string()}});
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.out, "");
    EXPECT_EQ(status.err, "Quenlo isn't running. Open the Quenlo app, or run `wyveld`.\n");

    const std::map<std::string, std::optional<std::string>> homeless{
        {"WYVEL_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}};
    auto sites = wyvel({"sites"}, homeless);
    EXPECT_EQ(sites.status, 1);
    EXPECT_EQ(sites.err, "couldn't find a data directory; set WYVEL_HOME\n");
    auto help = wyvel({"--help"}, homeless);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: wyvel"), std::string::npos);
    auto docs = wyvel({"docs"}, homeless);
    EXPECT_EQ(docs.status, 0);
    EXPECT_TRUE(docs.out.starts_with("---\ntitle: CLI reference\n"));

    // With room for the program's files but not for its runtime's own, the start says why.
    Child cramped({{"/bin/sh", "-c", "exec </dev/null; ulimit -n 4 && exec \"$0\" status", WYVEL_PATH},
                   {{"WYVEL_HOME", home.path().string()}}});
    EXPECT_EQ(cramped.wait(30s), 1) << cramped.err();
    EXPECT_EQ(cramped.err(), "Couldn't start wyvel: Too many open files\n");

    // A run folder others may enter is refused before anything is sent.
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    auto open = wyvel({"status"}, {{"WYVEL_HOME", home.path().string()}});
    EXPECT_EQ(open.status, 1);
    EXPECT_EQ(open.err, "couldn't talk to Quenlo: " + (home.path() / "run").string() +
                            " is open to other users; it must be mode 0700\n");
}

// Every kind of service, none started, and a hundred parked sites.
class CliLinkState : public ::testing::Test {
protected:
    static std::string every_service() {
        std::string config;
        for (std::size_t i = 0; i < services::service_kind_count; ++i) {
            auto kind = services::kind_id(static_cast<services::ServiceKind>(i));
            config += fmt::format("[services.{0}]\nkind = \"{0}\"\nenabled = false\n\n", kind);
        }
        return config;
    }

    void SetUp() override {
        ASSERT_TRUE(daemon.healthy());
        for (int i = 0; i < 100; ++i) write(work.path() / "Sites" / fmt::format("site{:03}", i) / "index.html", "hi");
        auto parked = daemon.call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump());
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    TempFolder work;
    TestDaemon daemon{{.config = every_service()}};
};

TEST_F(CliLinkState, TheStateOfAHundredSitesAndEveryServiceKindReads) {
    auto state = block_on<client::ClientResult<cli::WyvelState>>(
        [endpoint = daemon.socket()] { return cli::get_state(endpoint); });
    ASSERT_TRUE(state) << state.error().debug();
    ASSERT_EQ(state->sites.size(), 100u);
    EXPECT_EQ(state->sites.front().domain, "site000.test");
    EXPECT_EQ(state->sites.front().kind, "static");
    // Every kind this system offers (the two without a Linux build are left out of the list).
    std::set<std::string> kinds, offered;
    for (const auto& service : state->services) kinds.insert(service.kind);
    const auto raw = json::parse(daemon.call("GET", "/v1/state").body);
    for (const auto& service : raw["services"]) offered.insert(service["kind"].get<std::string>());
    EXPECT_EQ(kinds, offered);
    EXPECT_EQ(kinds.size(), services::service_kind_count - 2);
    EXPECT_FALSE(state->core.empty());
    EXPECT_EQ(state->parked_paths.size(), 1u);
    // A fresh daemon shows the defaults of every settings section.
    EXPECT_EQ(state->preferences, config::Preferences{});
    EXPECT_EQ(state->php_settings, config::PhpSettings{});
    EXPECT_EQ(state->xdebug, config::XdebugSettings{});
    EXPECT_EQ(state->notification_settings, config::NotificationSettings{});
    EXPECT_EQ(state->ai_settings, config::AiSettings{});
    EXPECT_EQ(state->features, config::Features{});
    EXPECT_EQ(state->sharing.settings, config::SharingSettings{});
    EXPECT_EQ(state->pair_settings.settings, config::PairSettings{});

    auto env = std::map<std::string, std::optional<std::string>>{{"WYVEL_HOME", daemon.home().string()}};
    auto sites = wyvel({"sites"}, env);
    ASSERT_EQ(sites.status, 0) << sites.err;
    EXPECT_EQ(std::count(sites.out.begin(), sites.out.end(), '\n'), 100);
    EXPECT_TRUE(sites.out.starts_with("● site000.test  Static")) << sites.out.substr(0, 200);
    auto listed = json::parse(wyvel({"sites", "--json"}, env).out, nullptr, false);
    ASSERT_TRUE(listed.is_array());
    EXPECT_EQ(listed.size(), 100u);
    auto status = wyvel({"status"}, env);
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("\nSites         100\n"), std::string::npos) << status.out;

    // Output into a pipe nobody reads any more ends the client quietly with 141; output lost for
    // any other reason is said, never taken for an empty list.
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    auto sites_into = [&](const std::string& open_out, const std::string& before = "None") {
        Child run({{"/usr/bin/python3", "-c",
                    "import os, subprocess, sys\n" + open_out +
                        "run = subprocess.run([sys.argv[1], 'sites'], stdout=out, stderr=subprocess.PIPE, text=True, "
                        "preexec_fn=" + before + ")\n"
                        "print(run.returncode, repr(run.stderr))\n",
                    WYVEL_PATH},
                   env});
        EXPECT_EQ(run.wait(30s), 0) << run.err();
        return run.out();
    };
    EXPECT_EQ(sites_into("r, out = os.pipe()\nos.close(r)\n"), "141 ''\n");
    EXPECT_EQ(sites_into("out = open('/dev/full', 'w')\n"),
              "101 'wyvel: fatal error: failed printing to stdout: No space left on device\\n'\n");
    // Started with standard output closed, the client's own files and sockets don't take its place:
    // the table goes nowhere, as it would into /dev/null.
    EXPECT_EQ(sites_into("out = None\n", "lambda: os.close(1)"), "0 ''\n");
}

TEST_F(CliLinkState, TypedRequestsReadTheirRecords) {
    const auto endpoint = daemon.socket();
    auto databases = block_on<client::ClientResult<std::vector<backups::DatabaseServiceView>>>(
        [endpoint] { return cli::get_database_services(endpoint); });
    ASSERT_TRUE(databases) << databases.error().debug();
    auto backups = block_on<client::ClientResult<backups::BackupsView>>(
        [endpoint] { return cli::get_backups_view(endpoint); });
    ASSERT_TRUE(backups) << backups.error().debug();
    EXPECT_EQ(backups->settings, config::BackupSettings{});
    EXPECT_FALSE(backups->folder.empty());
    auto updates = block_on<client::ClientResult<runtimes::RuntimeUpdates>>(
        [endpoint] { return cli::post_for_runtime_updates(endpoint); });
    EXPECT_TRUE(updates || updates.error().kind == client::ClientError::Kind::api) << updates.error().debug();
    auto task = block_on<client::ClientResult<store::Task>>([endpoint] {
        return cli::post_for_task(endpoint, "/v1/sites/site000/tasks", json{{"title", "Write the docs"}});
    });
    ASSERT_TRUE(task) << task.error().debug();
    EXPECT_EQ(task->title, "Write the docs");
    // An error answer keeps the daemon's sentence.
    auto missing = block_on<client::ClientResult<store::Task>>(
        [endpoint] { return cli::post_for_task(endpoint, "/v1/sites/nope/tasks", json{{"title", "x"}}); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, client::ClientError::Kind::api);
    // A route this daemon doesn't have: the router's empty 404 as it is, with no guess at why.
    auto unknown = block_on<client::ClientResult<json>>(
        [endpoint] { return client::get_value(endpoint, "/v1/later-feature"); });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "404 Not Found: ");
    // A route that answers something else than the record quotes the answer.
    auto wrong = block_on<client::ClientResult<store::Task>>(
        [endpoint] { return client::get_record<store::Task>(endpoint, "/v1/health"); });
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().text().starts_with("couldn't talk to Quenlo: invalid type: string \"{"))
        << wrong.error().text();
    EXPECT_TRUE(wrong.error().text().ends_with("\", expected struct Task")) << wrong.error().text();
}

// The live events the daemon sends today, each read into its record by the client's stream reader.
TEST(CliLinkEvents, EveryLiveEventTheDaemonSendsReads) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    TempFolder work;
    const fs::path worker = work.path() / "Sites" / "worker";
    write(worker / "index.html", "hi");
    write(worker / "wyvel.toml", "[processes.marker]\ncommand = \"echo marker is up; exec sleep 300\"\n");
    trust(daemon.home(), worker);

    const std::set<std::string> wanted{"state", "tasks", "notes", "notification", "notificationsChanged", "log"};
    std::mutex lock;
    std::set<std::string> seen;
    std::vector<std::string> texts;
    Runtime rt(1);
    std::promise<void> opened;
    std::thread reader([&] {
        auto status = rt.block_on([&]() -> asio::awaitable<Status> {
            auto stream = co_await client::event_stream(daemon.socket());
            opened.set_value();
            if (!stream) co_return fail(stream.error().debug());
            while (auto event = co_await client::next_server_event(*stream)) {
                std::lock_guard hold(lock);
                seen.insert(std::string(api::event_name(*event)));
                texts.push_back(api::write_event(*event).value_or("?"));
                if (std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end())) break;
            }
            co_return Status{};
        });
        EXPECT_TRUE(status) << status.error().message();
    });
    opened.get_future().wait();

    auto ok = [&](const std::string& method, const std::string& path, const std::string& body) {
        auto answer = daemon.call(method, path, body);
        EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    };
    ok("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump());
    ok("POST", "/v1/sites/worker/processes/marker/start", "");
    ok("POST", "/v1/notes", R"({"title": "Hello"})");
    ok("POST", "/v1/sites/@general/tasks", R"({"title": "Write the docs"})");
    ok("POST", "/v1/sites/@general/tasks/1/claim", R"({"by": "Claude Code"})");
    ok("POST", "/v1/sites/@general/tasks/1/review", R"({"by": "Claude Code", "summary": "Written"})");
    ok("POST", "/v1/notifications/read", "{}");

    const auto limit = std::chrono::steady_clock::now() + 30s;
    for (bool all = false; !all && std::chrono::steady_clock::now() < limit; std::this_thread::sleep_for(50ms)) {
        std::lock_guard hold(lock);
        all = std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end());
    }
    daemon.stop();
    reader.join();
    std::lock_guard hold(lock);
    EXPECT_TRUE(std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end()))
        << fmt::format("{}", fmt::join(texts, "\n"));
}

// A daemon of a later version, as far as a few answers go: GET /v1/state answers `state`, a
// request that starts with a key of `others` ("/path" for a GET, "POST /path") that key's body,
// every other request 404.
class LaterDaemon {
public:
    LaterDaemon(const fs::path& home, std::string state, std::map<std::string, std::string> others = {})
        : state_(std::move(state)), others_(std::move(others)),
          socket_(home, [this](int connection, const std::string& request, const std::atomic<bool>&) {
              answer(connection, request);
          }) {}

private:
    void answer(int connection, const std::string& request) const {
        bool found = request.starts_with("GET /v1/state ");
        std::string body = found ? state_ : "";
        for (const auto& [target, answer] : others_) {
            // A key names its method when it isn't a GET.
            const auto asked = target.starts_with('/') ? "GET " + target : target;
            if (found || !request.starts_with(asked)) continue;
            found = true;
            body = answer;
        }
        answer_json(connection, found ? "200 OK" : "404 Not Found", body);
    }

    std::string state_;
    std::map<std::string, std::string> others_;
    SocketStandIn socket_;
};

// The real daemon's state with two parked sites, a static one and a PHP one.
json state_with_two_sites() {
    TestDaemon daemon;
    EXPECT_TRUE(daemon.healthy());
    TempFolder work;
    write(work.path() / "Sites" / "blog" / "index.html", "hi");
    write(work.path() / "Sites" / "shop" / "index.php", "<?php echo 1;");
    EXPECT_EQ(daemon.call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump()).status, 200);
    EXPECT_TRUE(eventually([&] { return json::parse(daemon.call("GET", "/v1/state").body)["sites"].size() == 2; }, 20s));
    return json::parse(daemon.call("GET", "/v1/state").body);
}

// Members added anywhere by a later daemon, in records this client knows and in lists of them.
TEST(CliLinkForward, AStateWithMembersThisClientDoesNotKnowStillReads) {
    json state = state_with_two_sites();
    const std::string as_sent = state.dump();
    const json later = {{"added", json::array({1, json::object({{"deep", json::array({json::array()})}})})}};
    state["laterMember"] = later;
    for (auto& site : state["sites"]) site["laterMember"] = later;
    for (const char* member : {"voice", "meetings", "models", "llm", "endpoint", "pairSettings", "sharing",
                               "aiSettings", "notificationSettings", "features"})
        state[member]["laterMember"] = later;
    state["models"]["hardware"]["npu"] = true;
    state["pair"] = {{"role", "host"},   {"state", "live"},   {"name", "Ann"},  {"waiting", json::array()},
                     {"people", json::array({{{"id", 1}, {"name", "Bo"}, {"away", false}, {"link", "direct"},
                                              {"asksControl", false}, {"muted", false}, {"laterMember", 1}}})},
                     {"muted", false}, {"sharing", false}, {"helper", true}, {"relay", false},
                     {"laterMember", later}};
    state["webhooks"] = json::array({{{"id", "stripe"}, {"state", "stopped"}, {"hasSecret", false},
                                      {"deliveries", 0}, {"held", 0}, {"laterMember", later}}});
    state["workspaceJobs"] = json::array({{{"name", "feat"}, {"site", "shop"}, {"kind", "add"},
                                           {"steps", json::array({{{"label", "Check out"}, {"state", "done"},
                                                                   {"laterMember", 1}}})},
                                           {"log", json::array()}, {"state", "running"}, {"laterMember", later}}});
    // Words the daemon chooses, in members read as text or with a fallback: ones this client never
    // saw still read.
    state["workspaceJobs"][0]["kind"] = "rebase";
    state["newSites"] = json::array({{{"name", "blog"}, {"path", "/tmp/blog"}, {"dir", "/tmp/blog"},
                                      {"steps", json::array({{{"label", "Make"}, {"state", "paused"}}})},
                                      {"log", json::array()}, {"state", "queued"}}});
    state["voice"]["phase"] = "warming";
    state["llm"]["phase"] = "unloading";
    state["setup"]["dnsVia"] = "resolvconf";

    TempFolder home;
    const std::map<std::string, std::optional<std::string>> env{{"WYVEL_HOME", home.path().string()}};
    const auto sites = [&] {
        LaterDaemon same_daemon(home.path(), as_sent);
        return wyvel({"sites", "--json"}, env);
    }();
    ASSERT_EQ(sites.status, 0) << sites.err;
    LaterDaemon later_daemon(home.path(), state.dump());
    const auto read = block_on<client::ClientResult<cli::WyvelState>>(
        [endpoint = home.path() / "run" / "wyveld.sock"] { return cli::get_state(endpoint); });
    ASSERT_TRUE(read) << read.error().debug();
    ASSERT_TRUE(read->pair);
    EXPECT_EQ(read->pair->people.at(0).name, "Bo");
    EXPECT_EQ(read->webhooks.at(0).settings.tolerance_secs, 300u);
    EXPECT_EQ(read->workspace_jobs.at(0).steps.at(0).state, "done");
    EXPECT_EQ(read->voice.phase, "warming");
    EXPECT_EQ(read->models.hardware.backend, api::Backend::cpu);
    EXPECT_EQ(read->new_sites.at(0).steps.at(0).state, "paused");
    EXPECT_EQ(read->llm.phase, "unloading");
    ASSERT_TRUE(read->setup);
    EXPECT_EQ(read->setup->dns_via, api::DnsVia::none);

    const auto again = wyvel({"sites", "--json"}, env);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, sites.out);
    const auto status = wyvel({"status"}, env);
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("\nSites         2\n"), std::string::npos) << status.out;
}

// The daemon's state sent in its array form, each site and service as its members by position: the
// client reads the same sites and services as from the object form. Members of this system's own
// (`url`, `systemPrograms`, `setup`, a service's `title`) go by name only, so the positions stay those other
// readers know.
TEST(CliLinkForward, TheStateInItsArrayFormReadsAsItsObjectForm) {
    const json state = state_with_two_sites();

    // Absent members are null in their place; absent ones from `may_end` on, at the end, are left off.
    const auto positional = [](const json& object, const std::vector<std::string>& names, std::size_t may_end) {
        json array = json::array();
        std::size_t given = may_end;
        for (const auto& name : names) {
            array.push_back(object.contains(name) ? object[name] : json());
            if (object.contains(name)) given = std::max(given, array.size());
        }
        array.erase(array.begin() + static_cast<std::ptrdiff_t>(given), array.end());
        return array;
    };
    const std::vector<std::string> site_members{
        "id", "domain", "path", "displayPath", "kind", "framework", "runtime", "server", "secure", "state", "source",
        "workspace", "share", "error", "node", "recentLog", "processes", "suggestions", "env", "aliases", "octane",
        "octaneServers", "browserCapture", "otelToWyvel", "agent", "ideBreakpoints", "breakpoints", "docroot", "proxyTo",
        "servedFolder", "project"};
    const std::vector<std::string> service_members{
        "id", "kind", "label", "version", "port", "state", "autostart", "installed", "available", "unavailableReason",
        "detail", "connection", "logSource", "dataPath", "displayDataPath", "removable", "clientUrl", "webUrl", "problem",
        "lastBackupAtMs", "standardPortHolder", "extensions"};
    const std::vector<std::string> state_members{
        "core", "sites", "parkedPaths", "services", "runtimes", "mail", "mailUnread", "dumpsCapturing", "otlpPort",
        "laravelDetails", "recording", "preferences", "phpSettings", "phpConfDir", "wyvelCommand", "xdebug", "sharing",
        "runningCount", "newSites", "workspaceJobs", "phpDefault", "phpSuggestedDefault", "setupNeeded", "webhooks",
        "webhookKeepDays", "runtimeUpdates", "notificationsUnread", "notificationSettings", "pair", "pairSettings",
        "models", "aiSettings", "llm", "voice", "meetings", "endpoint", "features"};
    json by_position = state;
    for (auto& site : by_position["sites"]) site = positional(site, site_members, 22);
    for (auto& service : by_position["services"]) service = positional(service, service_members, 21);
    const json array_state = positional(by_position, state_members, 34);
    ASSERT_EQ(array_state.size(), 37u);
    const auto direct = cli::read_wyvel_state_json(array_state.dump());
    ASSERT_TRUE(direct) << direct.error().detail();

    TempFolder home;
    const std::map<std::string, std::optional<std::string>> env{{"WYVEL_HOME", home.path().string()}};
    const auto listed = [&](const json& answer, const char* what) {
        LaterDaemon stand_in(home.path(), answer.dump());
        std::vector<std::string> args{what};
        if (args[0] == "service") args.push_back("list");
        args.push_back("--json");
        auto run = wyvel(std::move(args), env);
        EXPECT_EQ(run.status, 0) << what << ": " << run.err;
        json out = json::parse(run.out, nullptr, false);
        for (auto& item : out) {
            if (!item.is_object()) continue;
            item.erase("url");
            item.erase("systemPrograms");
            item.erase("title");
        }
        return out;
    };
    const json sites = listed(state, "sites");
    ASSERT_EQ(sites.size(), 2u) << sites.dump();
    EXPECT_EQ(listed(array_state, "sites"), sites);
    const json services = listed(state, "service");
    ASSERT_FALSE(services.empty());
    EXPECT_EQ(listed(array_state, "service"), services);

    // A site's run state is one of four words: another refuses the whole state.
    json paused = state;
    paused["sites"][0]["state"] = "paused";
    LaterDaemon stand_in(home.path(), paused.dump());
    const auto refused = wyvel({"sites"}, env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("expected struct WyvelState"), std::string::npos) << refused.err;
}

// A service extension in a state this client has no word for: the state still reads, so the
// commands that need it still work.
TEST(CliLinkForward, AnExtensionStateThisClientDoesNotKnowStillReads) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    TempFolder work;
    write(work.path() / "Sites" / "shop" / "index.php", "<?php echo 1;");
    ASSERT_EQ(daemon.call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump()).status, 200);
    json state = json::parse(daemon.call("GET", "/v1/state").body);
    daemon.stop();
    ASSERT_FALSE(state["services"].empty());
    state["services"][0]["extensions"] =
        json::array({{{"name", "postgis"}, {"label", "PostGIS"}, {"state", "removing"}}});

    TempFolder home;
    const std::map<std::string, std::optional<std::string>> env{{"WYVEL_HOME", home.path().string()}};
    LaterDaemon later(home.path(), state.dump(), {{"/v1/logs?", "[]"}});
    const auto sites = wyvel({"sites"}, env);
    EXPECT_EQ(sites.status, 0) << sites.err;
    EXPECT_NE(sites.out.find("shop.test"), std::string::npos) << sites.out;
    const auto services = wyvel({"service", "list", "--json"}, env);
    ASSERT_EQ(services.status, 0) << services.err;
    const auto listed = json::parse(services.out, nullptr, false);
    ASSERT_TRUE(listed.is_array()) << services.out;
    EXPECT_EQ(listed.at(0)["extensions"].at(0)["state"], "removing") << services.out;
    // Finding the site of the folder it runs in reads the state too.
    Child logs({.argv = {WYVEL_PATH, "logs"}, .env = env, .cwd = work.path() / "Sites" / "shop"});
    EXPECT_EQ(logs.wait(30s), 0) << logs.err();
}

// What a daemon that was just started answers to GET /v1/state; empty when it didn't start.
std::string fresh_state() {
    TestDaemon daemon;
    if (!daemon.healthy()) return "";
    return daemon.call("GET", "/v1/state").body;
}

std::map<std::string, std::optional<std::string>> home_env(const TempFolder& home) {
    return {{"WYVEL_HOME", home.path().string()}};
}

// `wyvel logs` reads a log file's chunk with the daemon's own record: an answer without the
// record's members is an error, never an empty log.
TEST(CliLinkForward, ALogFileAnswerWithoutItsMembersIsAnError) {
    const std::string state = fresh_state();
    ASSERT_FALSE(state.empty());
    TempFolder home;
    const auto env = home_env(home);
    // The failure quotes the answer it couldn't read as the record.
    for (const std::string answer : {"{}", "[]", R"([[],[0,""]])", R"({"lines":[{"text":"boom"}],"cursor":[0,""],"reset":false})"}) {
        LaterDaemon later(home.path(), state, {{"/v1/logs/file?", answer}});
        const auto run = wyvel({"logs", "file:shop:storage/logs/laravel.log"}, env);
        EXPECT_EQ(run.status, 1) << answer;
        EXPECT_EQ(run.out, "") << answer;
        EXPECT_TRUE(run.err.starts_with("couldn't talk to Quenlo: invalid type: string ")) << answer << ": " << run.err;
        EXPECT_NE(run.err.find("expected struct Chunk"), std::string::npos) << answer << ": " << run.err;
    }
    LaterDaemon later(home.path(), state,
                      {{"/v1/logs/file?", R"({"lines":[[3,"file:shop:x",0,"stdout","boom"]],"cursor":[9,""],"reset":false})"}});
    const auto run = wyvel({"logs", "file:shop:storage/logs/laravel.log"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "boom\n");
    // A daemon without the route answers an empty 404, shown as it is.
    const auto older = wyvel({"logs", "site:shop"}, env);
    EXPECT_EQ(older.status, 1);
    EXPECT_NE(older.err.find("404 Not Found: "), std::string::npos) << older.err;
}

// `wyvel monitor tail` reads the saved lines as a list of objects, as every list is read: an answer
// that isn't one is the client's failure, which quotes it.
TEST(CliLinkForward, SavedCanonicalLinesThatArentObjectsAreAnError) {
    TempFolder home;
    const auto env = home_env(home);
    for (const std::string answer : {"[1]", "{}", R"([{"at":1},[]])", ""}) {
        LaterDaemon later(home.path(), "", {{"/v1/monitor/canonical?", answer}});
        const auto run = wyvel({"monitor", "tail"}, env);
        EXPECT_EQ(run.status, 1) << answer;
        EXPECT_EQ(run.out, "") << answer;
        const auto quoted = answer.empty() ? std::string("null") : "string " + json(answer).dump();
        EXPECT_EQ(run.err, "couldn't talk to Quenlo: invalid type: " + quoted + ", expected a sequence\n") << answer;
    }
    LaterDaemon later(home.path(), "", {{"/v1/monitor/canonical?", R"([{"id":"r2","at":2},{"site":"shop","at":1}])"}});
    const auto run = wyvel({"monitor", "tail"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "at=1 site=shop\nat=2 id=r2\n");
}

// `wyvel php` and `wyvel node` run what the daemon's own record names: an answer without its
// members is an error, never a program with no name.
TEST(CliLinkForward, ALocalRunAnswerWithoutItsMembersIsAnError) {
    const std::string state = fresh_state();
    ASSERT_FALSE(state.empty());
    TempFolder home;
    const auto env = home_env(home);
    const struct {
        std::vector<std::string> args;
        std::string route, answer, error;
    } cases[] = {
        {{"php", "-v"}, "POST /v1/php/cli", "{}", "expected struct CliPhp"},
        {{"php", "-v"}, "POST /v1/php/cli", R"({"binary":"/bin/sh"})", "expected struct CliPhp"},
        {{"composer", "install"}, "POST /v1/php/cli", "[]", "expected struct CliPhp"},
        {{"node", "-v"}, "POST /v1/node/cli", "{}", "expected struct CliNode"},
        {{"npm", "ci"}, "POST /v1/node/cli", R"({"binDir":"/bin","env":[]})", "expected struct CliNode"},
    };
    for (const auto& c : cases) {
        LaterDaemon later(home.path(), state, {{c.route, c.answer}});
        const auto run = wyvel(c.args, env);
        EXPECT_EQ(run.status, 1) << c.answer;
        EXPECT_NE(run.err.find("couldn't talk to Quenlo: "), std::string::npos) << c.answer << ": " << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.answer << ": " << run.err;
    }
    // The whole record: the program runs with the record's environment.
    LaterDaemon later(home.path(), state,
                      {{"POST /v1/php/cli", R"({"binary":"/bin/sh","env":[["WYVEL_SEEN","yes"]]})"}});
    const auto run = wyvel({"php", "-c", "echo $WYVEL_SEEN"}, env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "yes\n");
}

// A webhook's destination is one site and one path: a second `site` is refused, never read as the
// later one.
TEST(CliLinkForward, AWebhookDestinationNamingItsSiteTwiceIsRefused) {
    json state = json::parse(fresh_state(), nullptr, false);
    ASSERT_TRUE(state.is_object());
    TempFolder home;
    const auto env = home_env(home);
    const auto with = [&](const std::string& destination) {
        state["webhooks"] = json::array({{{"id", "stripe"},
                                          {"state", "stopped"},
                                          {"hasSecret", false},
                                          {"deliveries", 0},
                                          {"held", 0},
                                          {"destinations", json::array({json::parse(destination)})}}});
        return state.dump();
    };
    {
        LaterDaemon later(home.path(), with(R"({"site":"shop","path":"/hook"})"));
        const auto run = wyvel({"status"}, env);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    // The text keeps the repeat, so the state is refused rather than read with the later site.
    std::string text = with(R"({"site":"shop","path":"/hook"})");
    const auto at = text.find(R"("site":"shop")");
    ASSERT_NE(at, std::string::npos);
    text.insert(at, R"("site":"blog",)");
    LaterDaemon repeated(home.path(), text);
    const auto run = wyvel({"status"}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("expected struct WyvelState"), std::string::npos) << run.err;
    const auto read = block_on<client::ClientResult<cli::WyvelState>>(
        [endpoint = home.path() / "run" / "wyveld.sock"] { return cli::get_state(endpoint); });
    EXPECT_FALSE(read);
}

// A discard shows and sends back the daemon's own plan entries: one that isn't a whole entry ends
// the command before anything is asked or discarded.
TEST(CliLinkForward, ADiscardPlanEntryWithoutItsMembersIsAnError) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    TempFolder work;
    const auto shop = work.path() / "Sites" / "shop";
    write(shop / "index.php", "<?php echo 1;");
    ASSERT_EQ(daemon.call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump()).status, 200);
    const std::string state = daemon.call("GET", "/v1/state").body;
    daemon.stop();
    TempFolder home;
    const std::map<std::string, std::optional<std::string>> env{{"WYVEL_HOME", home.path().string()}};
    const json entry = {{"path", "index.php"}, {"action", "restoreFromHead"}, {"added", 1}, {"removed", 1},
                        {"keepsStaged", false}, {"overwritesFrom", false}, {"stagedCopy", false}};
    json unknown_action = entry;
    unknown_action.update({{"fingerprint", "f"}, {"action", "forget"}});
    const struct {
        json plan;
        std::string error;
    } cases[] = {
        {{{"files", json::array({entry})}}, "files[0]: missing field `fingerprint`"},
        {{{"files", json::array({unknown_action})}}, "files[0].action: unknown variant `forget`"},
    };
    for (const auto& c : cases) {
        LaterDaemon later(home.path(), state, {{"POST /v1/sites/shop/changes/discard/plan", c.plan.dump()}});
        Child run({.argv = {WYVEL_PATH, "changes", "discard", "--yes", "index.php"}, .env = env, .cwd = shop});
        EXPECT_EQ(run.wait(30s), 1) << c.plan;
        EXPECT_NE(run.err().find(c.error), std::string::npos) << run.err();
        EXPECT_EQ(run.err().find("index.php:"), std::string::npos) << "nothing is shown of a plan that doesn't read";
        EXPECT_EQ(run.out(), "");
    }
}

// The real daemon's state with one parked PHP site, shop.
std::string state_with_shop() {
    TestDaemon daemon;
    if (!daemon.healthy()) return "";
    TempFolder work;
    write(work.path() / "Sites" / "shop" / "index.php", "<?php echo 1;");
    if (daemon.call("POST", "/v1/park", json{{"path", (work.path() / "Sites").string()}}.dump()).status != 200) return "";
    return daemon.call("GET", "/v1/state").body;
}

// `wyvel scratchpad list` reads the daemon's text itself: a member given twice is refused, never
// taken with its later value as a parsed value would.
TEST(CliLinkForward, AScratchpadNamingAMemberTwiceIsRefused) {
    const std::string state = state_with_shop();
    ASSERT_FALSE(state.empty());
    TempFolder home;
    const auto env = home_env(home);
    const std::string pad = R"("site":"shop","title":"Users","code":"count(1);","createdMs":1,"updatedMs":2,"running":false)";
    const struct {
        std::string answer;
        int status;
        std::string out, err;
    } cases[] = {
        {"[{\"id\":\"s-1\"," + pad + "}]", 0, "s-1    Users                    count(1);\n", ""},
        {"[{\"id\":\"s-1\",\"id\":\"s-2\"," + pad + "}]", 1, "", "duplicate field `id`"},
        {"[{\"id\":\"s-1\"," + pad + R"(,"last":{"run":3,"run":4,"startedMs":1,"durationMs":2,"status":"done"}}])", 1, "",
         "duplicate field `run`"},
        {R"([["s-1","shop","Users","count(1);",1,2,false]])", 0, "s-1    Users                    count(1);\n", ""},
        {R"([["s-1","shop","Users","count(1);",1,2]])", 1, "", "invalid length 6, expected struct ScratchpadInfo with 8 elements"},
        {"", 1, "", "invalid type: null, expected a sequence"},
    };
    for (const auto& c : cases) {
        LaterDaemon later(home.path(), state, {{"/v1/scratchpads?site=shop", c.answer}});
        const auto run = wyvel({"scratchpad", "list", "--site", "shop"}, env);
        EXPECT_EQ(run.status, c.status) << c.answer << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.answer;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.answer << ": " << run.err;
        EXPECT_EQ(run.err.find(" at line "), std::string::npos) << c.answer << ": " << run.err;
    }
}

// `wyvel task show` reads the task's detail from the daemon's text: a member given twice, a wrong
// kind and an array where the object belongs are refused, each placed where the reader found it.
TEST(CliLinkForward, ATaskDetailIsReadFromTheAnswersText) {
    const std::string state = state_with_shop();
    ASSERT_FALSE(state.empty());
    TempFolder home;
    const auto env = home_env(home);
    const std::string task = R"("id":"1","title":"Fix the cart","createdMs":1)";
    const std::string own = R"("steps":[],"activity":[],"activityKept":true)";
    const struct {
        std::string answer;
        int status;
        std::string out_starts, err;
    } cases[] = {
        {"{" + task + "," + own + "}", 0, "[ ]    1  Fix the cart", ""},
        {"{" + task + R"(,"title":"Fix it twice",)" + own + "}", 1, "", "couldn't talk to Quenlo: duplicate field `title` at line 1 column 115\n"},
        {"{" + task + "," + own + R"(,"done":"yes"})", 1, "",
         "couldn't talk to Quenlo: invalid type: string \"yes\", expected a boolean at line 1 column 105\n"},
        {"  []", 1, "", "couldn't talk to Quenlo: invalid type: sequence, expected struct TaskDetail at line 1 column 3\n"},
        {"{" + task + "," + own + "} {}", 1, "", "couldn't talk to Quenlo: trailing characters at line 1 column 94\n"},
    };
    for (const auto& c : cases) {
        LaterDaemon later(home.path(), state, {{"/v1/sites/shop/tasks/1", c.answer}});
        const auto run = wyvel({"task", "show", "1", "--site", "shop"}, env);
        EXPECT_EQ(run.status, c.status) << c.answer << ": " << run.err;
        EXPECT_TRUE(run.out.starts_with(c.out_starts)) << c.answer << ": " << run.out;
        EXPECT_EQ(run.err, c.err) << c.answer;
    }
}

} // namespace
} // namespace wyvel::e2e
