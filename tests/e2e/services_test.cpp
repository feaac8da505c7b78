// Database and cache services added through the API run as real servers on free ports, keep their
// data across daemon runs and end with the daemon. PostgreSQL and memcached refuse to run as root,
// so under root the daemon runs as the unprivileged user "nobody".
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// Runs a client program to its end; its standard output, or nullopt when it failed.
std::optional<std::string> run(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {}) {
    Child c({std::move(argv), std::move(env)});
    if (c.wait(60s) != 0) {
        ADD_FAILURE() << c.out() << c.err();
        return std::nullopt;
    }
    return c.out();
}

bool packages_present() {
    for (const char* program : {"/usr/sbin/mariadbd", "/usr/bin/mariadb-install-db", "/usr/lib/postgresql/15/bin/initdb",
                                "/usr/bin/redis-server", "/usr/bin/mariadb", "/usr/bin/psql", "/usr/bin/redis-cli"}) {
        if (!fs::exists(program)) return false;
    }
    return fs::exists("/usr/share/postgresql/15/extension/postgis.control");
}

// The connection variables a site gets, by name.
std::map<std::string, std::string> connection_of(const json& service) {
    std::map<std::string, std::string> vars;
    for (const auto& pair : service["connection"]) vars[pair[0]] = pair[1];
    return vars;
}

class Services : public ::testing::Test {
protected:
    void SetUp() override {
        if (!packages_present()) GTEST_SKIP() << "the database server packages are not installed";
    }

    void TearDown() override {
        if (daemon) stop_daemon();
    }

    // The home outlives the daemon: a second run finds the first one's data.
    void start_daemon() {
        daemon.emplace(DaemonOptions{.home = home.path(), .unprivileged = true});
        ASSERT_TRUE(daemon->healthy());
    }

    void stop_daemon() {
        EXPECT_EQ(daemon->stop(120s), 0) << daemon->process().err();
        daemon.reset();
    }

    Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
        return daemon->call(method, path, body);
    }

    json services() {
        auto answer = call("GET", "/v1/state");
        if (answer.status != 200) return json::array();
        return json::parse(answer.body)["services"];
    }

    json service(const std::string& id) {
        for (const auto& s : services()) {
            if (s["id"] == id) return s;
        }
        return json();
    }

    // Polls until the service's state is `state`; the last view read.
    json wait_for_state(const std::string& id, const std::string& state, std::chrono::seconds limit = 120s) {
        json view;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            view = service(id);
            if (view.is_object() && view["state"] == state) return view;
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << id << " never became " << state << ": " << view.dump(2);
        return view;
    }

    std::string add(const std::string& kind, std::uint16_t port) {
        auto answer = call("POST", "/v1/services", json{{"kind", kind}, {"port", port}}.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        if (answer.status != 200) return {};
        auto body = json::parse(answer.body);
        EXPECT_EQ(body["ok"], true);
        return body["id"];
    }

    // Server processes whose command line names this home folder.
    std::vector<std::string> servers_left() {
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string line;
            try {
                std::ifstream in(entry.path() / "cmdline", std::ios::binary);
                line.assign(std::istreambuf_iterator<char>(in), {});
            } catch (const std::exception&) {
                continue;  // it ended while being read
            }
            std::replace(line.begin(), line.end(), '\0', ' ');
            if (line.find((home.path() / "services").string()) != std::string::npos) left.push_back(name + ": " + line);
        }
        return left;
    }

    TempFolder home;
    std::optional<TestDaemon> daemon;
};

// Servers from this computer's packages say so before their first start, while what counts as
// installed stays the daemon's own programs' folder.
TEST_F(Services, PackagedServersSayTheirProgramsAreThisComputers) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    for (const auto& [id, packaged] : std::vector<std::pair<std::string, bool>>{
             {"mysql", true}, {"mariadb", true}, {"postgres", true}, {"redis", true}, {"mongodb", false}}) {
        auto view = service(id);
        EXPECT_EQ(view["state"], "stopped") << id;
        EXPECT_EQ(view["installed"], false) << view.dump(2);
        EXPECT_EQ(view["systemPrograms"], packaged) << view.dump(2);
    }
}

// Kinds that share a default port: each shows the port it gets if turned on now. Alone that is
// the default; beside one that holds it, the next free one, which turning it on then gives it.
TEST_F(Services, AServiceThatIsOffShowsThePortItWouldGetNow) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    for (const auto& [id, port] : std::vector<std::pair<std::string, int>>{
             {"mysql", 3306}, {"mariadb", 3306}, {"valkey", 6379}, {"redis", 6379}})
        EXPECT_EQ(service(id)["port"], port) << id;

    // A MariaDB that has run keeps 3306 for its data.
    fs::create_directories(home.path() / "services" / "mariadb" / "data");
    auto mysql = service("mysql");
    const int shown = mysql["port"];
    EXPECT_GT(shown, 3306);
    EXPECT_EQ(connection_of(mysql)["DB_PORT"], std::to_string(shown)) << mysql.dump(2);
    EXPECT_EQ(service("mariadb")["port"], 3306);
    EXPECT_EQ(mysql["standardPortHolder"], "MariaDB " + service("mariadb")["version"].get<std::string>()) << mysql.dump(2);

    ASSERT_EQ(call("POST", "/v1/services/mysql/start").status, 200);
    EXPECT_EQ(service("mysql")["port"], shown);
    wait_for_state("mysql", "running");
    ASSERT_EQ(call("POST", "/v1/services/mysql/stop").status, 200);
    wait_for_state("mysql", "stopped");
    EXPECT_EQ(service("mysql")["port"], shown) << "the port it was given is its own now";
}

TEST_F(Services, DatabasesRunConnectKeepTheirDataAndEndWithTheDaemon) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const auto mariadb_port = free_loopback_port();
    const auto postgres_port = free_loopback_port();
    const auto redis_port = free_loopback_port();
    ASSERT_EQ(add("mariadb", mariadb_port), "mariadb");
    ASSERT_EQ(add("postgres", postgres_port), "postgres");
    ASSERT_EQ(add("redis", redis_port), "redis");
    const auto memcached_port = free_loopback_port();
    ASSERT_EQ(add("memcached", memcached_port), "memcached");

    auto mariadb = wait_for_state("mariadb", "running");
    auto postgres = wait_for_state("postgres", "running");
    auto redis = wait_for_state("redis", "running");
    EXPECT_EQ(mariadb["port"], mariadb_port);
    EXPECT_EQ(postgres["port"], postgres_port);
    EXPECT_EQ(redis["port"], redis_port);
    EXPECT_EQ(mariadb["installed"], true);

    // Each client connects with exactly the variables a site gets.
    auto my = connection_of(mariadb);
    ASSERT_TRUE(run({"/usr/bin/mariadb", "-h", my["DB_HOST"], "-P", my["DB_PORT"], "-u", my["DB_USERNAME"],
                     "--password=" + my["DB_PASSWORD"], "-e",
                     "CREATE DATABASE shop; CREATE TABLE shop.orders (id INT); INSERT INTO shop.orders VALUES (7);"}));
    auto pg = connection_of(postgres);
    ASSERT_TRUE(run({"/usr/bin/psql", "-h", pg["DB_HOST"], "-p", pg["DB_PORT"], "-U", pg["DB_USERNAME"], "-d",
                     "postgres", "-v", "ON_ERROR_STOP=1", "-c",
                     "CREATE EXTENSION postgis; CREATE TABLE places (id int, at geometry(Point, 4326)); "
                     "INSERT INTO places VALUES (1, ST_SetSRID(ST_MakePoint(4.9, 52.4), 4326));"},
                    {{"PGPASSWORD", pg["DB_PASSWORD"]}}));
    auto memcached = wait_for_state("memcached", "running");
    auto mc = connection_of(memcached);
    auto version = run({"/usr/bin/python3", "-c",
                        "import socket, sys\n"
                        "s = socket.create_connection((sys.argv[1], int(sys.argv[2])))\n"
                        "s.sendall(b'version\\r\\n')\n"
                        "print(s.recv(100).decode().split()[0])\n",
                        mc["MEMCACHED_HOST"], mc["MEMCACHED_PORT"]});
    EXPECT_EQ(version, "VERSION\n") << memcached.dump(2);
    auto rd = connection_of(redis);
    ASSERT_EQ(run({"/usr/bin/redis-cli", "-h", rd["REDIS_HOST"], "-p", rd["REDIS_PORT"], "SET", "greeting", "hello"}),
              "OK\n");

    stop_daemon();
    EXPECT_EQ(servers_left(), std::vector<std::string>{});

    // The second run starts them again on their data.
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    wait_for_state("mariadb", "running");
    wait_for_state("postgres", "running");
    wait_for_state("redis", "running");
    EXPECT_EQ(run({"/usr/bin/mariadb", "-h", "127.0.0.1", "-P", my["DB_PORT"], "-u", "root", "-N", "-e",
                   "SELECT id FROM shop.orders"}),
              "7\n");
    EXPECT_EQ(run({"/usr/bin/psql", "-h", "127.0.0.1", "-p", pg["DB_PORT"], "-U", "root", "-d", "postgres", "-tA", "-c",
                   "SELECT ST_X(at) FROM places"}),
              "4.9\n");
    // Redis keeps what it saved at its clean stop.
    EXPECT_EQ(run({"/usr/bin/redis-cli", "-h", "127.0.0.1", "-p", rd["REDIS_PORT"], "GET", "greeting"}), "hello\n");

    stop_daemon();
    EXPECT_EQ(servers_left(), std::vector<std::string>{});
}

// A stop while MariaDB is still on its way (its first set-up, its server's start on its data, a
// wait for a port another program holds) ends the daemon cleanly and takes the server along.
TEST_F(Services, AStopWhileMariaDbStartsEndsTheDaemonCleanly) {
    // Every task of the daemon ends at the stop, none is left to run on, and no server stays.
    auto stop_cleanly = [&](const std::string& when) {
        EXPECT_EQ(daemon->stop(120s), 0) << when << ": " << daemon->process().err();
        EXPECT_EQ(daemon->process().out().find("didn't end in time"), std::string::npos)
            << when << ":\n" << daemon->process().out();
        daemon.reset();
        EXPECT_EQ(servers_left(), std::vector<std::string>{}) << when;
    };
    const auto port = free_loopback_port();
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_EQ(add("mariadb", port), "mariadb");
    stop_cleanly("stopped during its first set-up");

    // Each start picks up where the stop before it left the data folder.
    for (auto pause : {0ms, 50ms, 200ms, 500ms, 1000ms, 2000ms}) {
        ASSERT_NO_FATAL_FAILURE(start_daemon());
        std::this_thread::sleep_for(pause);
        stop_cleanly("stopped after " + std::to_string(pause.count()) + " ms");
    }
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    wait_for_state("mariadb", "running");
    EXPECT_EQ(run({"/usr/bin/mariadb", "-h", "127.0.0.1", "-P", std::to_string(port), "-u", "root", "-N", "-e",
                   "SELECT 1"}),
              "1\n");
    stop_cleanly("stopped while running");

    // Once the port is free again the waiting start goes on by itself.
    for (bool release : {false, true}) {
        std::optional<HeldPort> held(std::in_place, port);
        ASSERT_EQ(held->port(), port);
        ASSERT_NO_FATAL_FAILURE(start_daemon());
        auto view = wait_for_state("mariadb", "failed", 30s);
        EXPECT_NE(view.value("detail", "").find("Port " + std::to_string(port)), std::string::npos) << view.dump(2);
        if (release) {
            held.reset();
            wait_for_state("mariadb", "running", 60s);
        }
        stop_cleanly(release ? "stopped once the port was free" : "stopped while waiting for the port");
    }
}

// A server that ends its clients' connections at its stop leaves them closing on its port for a
// minute; the next run starts it on that port at once all the same.
TEST_F(Services, AServerStoppedWithAClientConnectedStartsAgainAtOnce) {
    const auto port = free_loopback_port();
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_EQ(add("mariadb", port), "mariadb");
    wait_for_state("mariadb", "running");
    Child client({{"/usr/bin/python3", "-c",
                   "import socket, sys\n"
                   "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                   "print('connected', flush=True)\n"
                   "while s.recv(4096): pass\n"
                   "s.close()\n",
                   std::to_string(port)},
                  {}});
    ASSERT_TRUE(client.wait_for_output("connected")) << client.err();
    stop_daemon();
    EXPECT_EQ(client.wait(30s), 0) << client.err();

    ASSERT_NO_FATAL_FAILURE(start_daemon());
    json view;
    auto state = [&] { return view.is_object() ? view.value("state", "") : std::string(); };
    for (int i = 0; i < 600 && state() != "running"; ++i) {
        view = service("mariadb");
        ASSERT_NE(state(), "failed") << view.dump(2);
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(state(), "running") << view.dump(2);
}

// Two daemons setting up and starting MariaDB at the same moment, each on its own data, never
// touch each other's temporary tables: both servers come up, again on their data after a stop.
TEST_F(Services, TwoDaemonsRunMariaDbSideBySide) {
    TempFolder other_home;
    std::optional<TestDaemon> other;
    const auto port = free_loopback_port();
    const auto other_port = free_loopback_port();
    for (int run = 0; run < 2; ++run) {
        ASSERT_NO_FATAL_FAILURE(start_daemon());
        other.emplace(DaemonOptions{.home = other_home.path(), .unprivileged = true});
        ASSERT_TRUE(other->healthy());
        if (run == 0) {
            ASSERT_EQ(add("mariadb", port), "mariadb");
            auto added = other->call("POST", "/v1/services", json{{"kind", "mariadb"}, {"port", other_port}}.dump());
            ASSERT_EQ(added.status, 200) << added.body;
        }
        wait_for_state("mariadb", "running");
        std::string state;
        for (int i = 0; i < 600 && state != "running"; ++i) {
            auto answer = other->call("GET", "/v1/state");
            if (answer.status == 200) {
                const auto body = json::parse(answer.body);
                for (const auto& s : body["services"])
                    if (s["id"] == "mariadb") state = s.value("state", "");
            }
            if (state != "running") std::this_thread::sleep_for(200ms);
        }
        EXPECT_EQ(state, "running") << "the other daemon's, run " << run;
        EXPECT_EQ(other->stop(120s), 0) << other->process().err();
        other.reset();
        stop_daemon();
        EXPECT_EQ(servers_left(), std::vector<std::string>{});
    }
}

TEST_F(Services, AHeldPortAndABrokenServerAreReportedWithTheirSentences) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    HeldPort held;
    ASSERT_NE(held.port(), 0);

    // A port held by another program refuses the add itself.
    auto refused = call("POST", "/v1/services", json{{"kind", "redis"}, {"port", held.port()}}.dump());
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("Port " + std::to_string(held.port()) + " is in use by"), std::string::npos)
        << refused.body;

    // Taken after the add: the start says who holds it and what to do.
    const auto port = free_loopback_port();
    ASSERT_EQ(add("redis", port), "redis");
    wait_for_state("redis", "running");
    ASSERT_EQ(call("POST", "/v1/services/redis/stop").status, 200);
    wait_for_state("redis", "stopped");
    {
        // The holder runs as the daemon's user: the daemon can only name processes it may look into.
        auto argv = daemon->as_daemon_user({"/usr/bin/python3", "-c",
                                 "import socket, sys, time\n"
                                 "s = socket.socket()\n"
                                 "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                                 "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                                 "s.listen()\n"
                                 "print('listening', flush=True)\n"
                                 "time.sleep(600)\n",
                                 std::to_string(port)});
        Child holder({argv, {}});
        ASSERT_TRUE(holder.wait_for_output("listening")) << holder.err();
        ASSERT_EQ(call("POST", "/v1/services/redis/start").status, 200);
        auto view = wait_for_state("redis", "failed", 30s);
        const std::string detail = view.value("detail", "");
        EXPECT_NE(detail.find("Port " + std::to_string(port)), std::string::npos) << detail;
        EXPECT_NE(detail.find("python3 (PID " + std::to_string(holder.pid()) + ")"), std::string::npos) << detail;
        EXPECT_NE(detail.find("You can also move Redis 7.0 to another port."), std::string::npos) << detail;
        ASSERT_TRUE(view.contains("problem")) << view.dump(2);
        EXPECT_EQ(view["problem"]["port"], port);
    }

    if (::geteuid() == 0) {
        // Root's server on every address: a holder the daemon (run as nobody) can't look into.
        HeldPort any(port, std::chrono::seconds(10), HeldAddress::every);
        ASSERT_NE(any.port(), 0);
        ASSERT_EQ(call("POST", "/v1/services/redis/start").status, 200);
        json view;
        for (int i = 0; i < 150; ++i) {
            view = service("redis");
            if (view.value("state", "") == "running" ||
                view.value("detail", "").find("in use by another app") != std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        EXPECT_EQ(view.value("state", ""), "failed") << view.dump(2);
        EXPECT_NE(view.value("detail", "").find("Port " + std::to_string(port) + " is in use by another app."),
                  std::string::npos)
            << view.dump(2);
    }

    // A configuration the server can't read: the supervisor gives up after its crash limit.
    const auto conf = home.path() / "services" / "redis" / "data" / "redis.conf";
    ASSERT_TRUE(fs::exists(conf));
    std::ofstream(conf, std::ios::app) << "no-such-directive yes\n";
    ASSERT_EQ(call("POST", "/v1/services/redis/start").status, 200);
    auto view = wait_for_state("redis", "failed", 60s);
    EXPECT_NE(view.value("detail", "").find("so Quenlo stopped restarting it"), std::string::npos) << view.dump(2);
    EXPECT_FALSE(view.contains("problem"));
    // One notification for the held port, one for the server that stopped for good.
    auto state = call("GET", "/v1/state");
    ASSERT_EQ(state.status, 200);
    EXPECT_EQ(json::parse(state.body)["notificationsUnread"], 2) << state.body;

    stop_daemon();
    EXPECT_EQ(servers_left(), std::vector<std::string>{});
}

// SIGINT while a crashing server keeps the process relay busy and clients follow the event
// stream: the daemon ends every task and exits in time, and a daemon started after it finds no
// other one beside it.
TEST_F(Services, StoppingWhileRelaysAndStreamsAreBusyEndsTheDaemon) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const auto port = free_loopback_port();
    ASSERT_EQ(add("redis", port), "redis");
    wait_for_state("redis", "running");
    ASSERT_EQ(call("POST", "/v1/services/redis/stop").status, 200);
    wait_for_state("redis", "stopped");
    std::ofstream(home.path() / "services" / "redis" / "data" / "redis.conf", std::ios::app) << "no-such-directive yes\n";

    std::vector<std::unique_ptr<Child>> streams;
    for (int i = 0; i < 3; ++i) streams.push_back(daemon->follow_events(120s));
    ASSERT_EQ(call("POST", "/v1/services/redis/start").status, 200);
    // The crash loop is under way: statuses go through the relay and out on every stream.
    for (auto& stream : streams) ASSERT_TRUE(stream->wait_for_output("event: state", 30s)) << stream->err();

    auto& process = daemon->process();
    process.signal(SIGINT);
    const auto status = process.wait(60s);
    ASSERT_TRUE(status.has_value()) << "the daemon didn't exit after SIGINT\n" << process.out() << process.err();
    EXPECT_EQ(*status, 0) << process.err();
    EXPECT_NE(process.out().find("wyveld stopping"), std::string::npos);
    EXPECT_EQ(process.out().find("tasks didn't end in time"), std::string::npos) << process.out();
    daemon.reset();
    for (auto& stream : streams) EXPECT_TRUE(stream->wait(10s).has_value()) << "an event stream outlived the daemon";
    EXPECT_EQ(servers_left(), std::vector<std::string>{});

    ASSERT_NO_FATAL_FAILURE(start_daemon());
    stop_daemon();
}

TEST_F(Services, AnAddedServiceIsRemovedWithItsDataOnlyWhenAskedAndABuiltInOneIsNot) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_EQ(add("redis", free_loopback_port()), "redis");
    const auto second = add("redis", free_loopback_port());
    ASSERT_FALSE(second.empty());
    ASSERT_NE(second, "redis");
    wait_for_state(second, "running");
    const auto data = home.path() / "services" / "redis" / ("data-" + second);
    ASSERT_TRUE(fs::exists(data));

    auto built_in = call("DELETE", "/v1/services/redis?deleteData=true");
    EXPECT_EQ(built_in.status, 400);
    EXPECT_NE(built_in.body.find(" is built in. Turn it off instead."), std::string::npos) << built_in.body;
    EXPECT_EQ(call("DELETE", "/v1/services/" + second + "?deleteData=yes").status, 400);

    ASSERT_EQ(call("DELETE", "/v1/services/" + second + "?deleteData=true").status, 200);
    EXPECT_TRUE(service(second).is_null());
    EXPECT_FALSE(fs::exists(data));
    EXPECT_TRUE(fs::is_directory(home.path() / "xdg" / "Trash" / "files" / data.filename())) << "moved to the Trash";
    EXPECT_EQ(call("POST", "/v1/services/" + second + "/remove").status, 400) << "already gone";
    stop_daemon();
    EXPECT_EQ(servers_left(), std::vector<std::string>{});
}

// This system's MariaDB serves the mysql kind: `wyvel service` names what really runs, and says
// nothing downloads.
TEST_F(Services, TheServiceCommandNamesTheServerThatRunsAKind) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    const std::string wyvel = reachable_program(WYVEL_PATH, as_unprivileged_user());
    auto as_user = [&](std::vector<std::string> args) {
        args.insert(args.begin(), wyvel);
        return run(daemon->as_daemon_user(std::move(args)),
                   {{"WYVEL_HOME", daemon->home().string()}, {"HOME", daemon->home().string()}});
    };
    const auto port = free_loopback_port();
    auto added = as_user({"service", "add", "mysql", "--port", std::to_string(port)});
    ASSERT_TRUE(added);
    std::string id;
    for (const auto& s : services()) {
        if (s["kind"] == "mysql" && s["port"] == port) id = s["id"];
    }
    ASSERT_FALSE(id.empty()) << services().dump(2);
    EXPECT_EQ(*added, "Added MariaDB 10.11 for MySQL as " + id + " on 127.0.0.1:" + std::to_string(port) +
                          ". It starts now.\n");
    wait_for_state(id, "running");
    auto listed = as_user({"service", "list"});
    ASSERT_TRUE(listed);
    const std::string padded_id = id + std::string(id.size() < 14 ? 14 - id.size() : 0, ' ');
    EXPECT_NE(listed->find("● " + padded_id + " MariaDB 10.11 for MySQL 127.0.0.1:" + std::to_string(port) + "  on\n"),
              std::string::npos)
        << *listed;
    EXPECT_EQ(service(id)["title"], "MariaDB 10.11 for MySQL");
    EXPECT_EQ(service("mariadb")["title"], "MariaDB 10.11");
    stop_daemon();
    EXPECT_EQ(servers_left(), std::vector<std::string>{});
}

// Another user's temporary folder, left by an earlier first start, blocks nothing once it can go;
// while it can't, the start says which folder to remove.
TEST_F(Services, ALeftoverTemporaryFolderIsClearedBeforeTheFirstSetUp) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a folder the daemon's user doesn't own";
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    struct stat home_stat {};
    ASSERT_EQ(::stat(home.path().c_str(), &home_stat), 0);
    const auto folder = home.path() / "services" / "mysql";
    const fs::path tmp = folder / "data.tmp";
    fs::create_directories(tmp);
    for (const auto& own : {home.path() / "services", folder})
        ASSERT_EQ(::chown(own.c_str(), home_stat.st_uid, home_stat.st_gid), 0);
    wyvel::testing::write_file(tmp / "ibtmp1", "root's");
    ASSERT_EQ(call("POST", "/v1/services/mysql/port", json{{"port", free_loopback_port()}}.dump()).status, 200);

    ASSERT_EQ(call("POST", "/v1/services/mysql/start").status, 200);
    auto failed = wait_for_state("mysql", "failed");
    EXPECT_EQ(failed["detail"], "Couldn't clear the temporary folder an earlier try of MySQL left (" + tmp.string() +
                                    "): Permission denied. Remove that folder, then start MySQL again.")
        << failed.dump(2);

    fs::remove(tmp / "ibtmp1");
    ASSERT_EQ(call("POST", "/v1/services/mysql/start").status, 200);
    wait_for_state("mysql", "running");
    struct stat tmp_stat {};
    ASSERT_EQ(::stat(tmp.c_str(), &tmp_stat), 0);
    EXPECT_EQ(tmp_stat.st_uid, home_stat.st_uid) << "made afresh by the daemon's user";
    stop_daemon();
    EXPECT_EQ(servers_left(), std::vector<std::string>{});
}

// The client command opens the running database as given, and the running panel turns a service
// off by its id.
TEST_F(Services, TheClientCommandOpensTheRunningDatabaseAndTheRunningPanelTurnsItOff) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_EQ(add("mariadb", free_loopback_port()), "mariadb");
    ASSERT_EQ(add("postgres", free_loopback_port()), "postgres");
    wait_for_state("mariadb", "running");
    wait_for_state("postgres", "running");

    auto open_client = [&](const std::string& query, std::vector<std::string> more) -> std::optional<std::string> {
        auto answer = call("GET", "/v1/services/" + query);
        EXPECT_EQ(answer.status, 200) << answer.body;
        if (answer.status != 200) return std::nullopt;
        auto client = json::parse(answer.body);
        std::vector<std::string> argv{client["program"].get<std::string>()};
        for (const auto& arg : client["args"]) argv.push_back(arg);
        // Every word here is plain, so the shell line is the words as they are.
        std::string line;
        for (const auto& word : argv) line += (line.empty() ? "" : " ") + word;
        EXPECT_EQ(client["command"], line);
        argv.insert(argv.end(), more.begin(), more.end());
        return run(std::move(argv));
    };
    auto my = open_client("mariadb/client", {"-N", "-e", "SELECT 6 * 7"});
    EXPECT_EQ(my, "42\n");
    auto pg = open_client("postgres/client?database=", {"-tA", "-c", "SELECT current_database()"});
    EXPECT_EQ(pg, "postgres\n");

    auto running = json::parse(call("GET", "/v1/running").body);
    json item;
    for (const auto& i : running) {
        if (i["id"] == "service:postgres") item = i;
    }
    ASSERT_TRUE(item.is_object()) << running.dump(2);
    EXPECT_EQ(item["group"], "services");
    EXPECT_EQ(item["detail"], "127.0.0.1:" + std::to_string(service("postgres")["port"].get<int>()));
    EXPECT_EQ(item["stopLabel"], "Turn off");
    EXPECT_EQ(call("POST", "/v1/running/service%3Apostgres/stop").status, 200);
    auto off = service("postgres");
    EXPECT_EQ(off["state"], "stopped") << off.dump(2);
    EXPECT_EQ(off["autostart"], false) << "stopped from the panel is turned off";
    auto refused = call("GET", "/v1/services/postgres/client");
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find(" is off. Turn it on in Services, then open it again."), std::string::npos) << refused.body;
    stop_daemon();
    EXPECT_EQ(servers_left(), std::vector<std::string>{});
}

TEST_F(Services, AMovedServiceRunsOnItsNewPortAndAClashOrALowPortIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_EQ(add("redis", free_loopback_port()), "redis");
    const auto other_port = free_loopback_port();
    const auto second = add("redis", other_port);
    ASSERT_FALSE(second.empty());
    wait_for_state("redis", "running");

    const auto moved_to = free_loopback_port();
    auto moved = call("POST", "/v1/services/redis/port", json{{"port", moved_to}}.dump());
    ASSERT_EQ(moved.status, 200) << moved.body;
    auto view = wait_for_state("redis", "running");
    EXPECT_EQ(view["port"], moved_to) << view.dump(2);
    EXPECT_NE(wyvel::testing::read_file(home.path() / "config.toml").find("port = " + std::to_string(moved_to)), std::string::npos);

    auto low = call("POST", "/v1/services/redis/port", R"({"port": 1023})");
    EXPECT_EQ(low.status, 400);
    EXPECT_EQ(low.body, R"({"error":"Choose a port from 1024 up"})");
    auto clash = call("POST", "/v1/services/redis/port", json{{"port", other_port}}.dump());
    EXPECT_EQ(clash.status, 400);
    EXPECT_NE(clash.body.find("already uses port " + std::to_string(other_port) + ". Choose another port, or move "),
              std::string::npos)
        << clash.body;
    EXPECT_EQ(service("redis")["port"], moved_to) << "a refused port changes nothing";
    auto nobody = call("POST", "/v1/services/nope/port", R"({"port": 4000})");
    EXPECT_EQ(nobody.status, 400);
    EXPECT_EQ(nobody.body, R"({"error":"There's no service called nope"})");
    stop_daemon();
}


// A daemon with a site and no service waiting for a port stays quiet on its event stream: the
// stream's keep-alive comes only after a stretch without any event.
TEST(IdleServices, NoServiceWaitingForAPortSendsNoStateEvents) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    fs::create_directories(sites / "shop");
    std::ofstream(sites / "shop" / "index.html") << "shop";
    TestDaemon daemon(DaemonOptions{.home = work.path() / "home",
                                    .config = "parked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(daemon.healthy());
    auto events = daemon.follow_events(180s);
    ASSERT_TRUE(events->wait_for_output("\n:\n\n", 90s)) << events->out();
    // Once quiet, it stays quiet across more than one round of the port watch.
    const auto seen = events->out().size();
    ASSERT_TRUE(eventually([&] { return events->out().find("\n:\n\n", seen - 1) != std::string::npos; }, 60s))
        << events->out().substr(seen);
    EXPECT_EQ(events->out().find("event: state", seen), std::string::npos) << events->out().substr(seen);
}

} // namespace
} // namespace wyvel::e2e
