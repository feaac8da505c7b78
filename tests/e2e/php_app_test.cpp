// A real PHP application behind the proxy: sessions, redirects and a MariaDB database of the
// services, its error_log() lines in the daemon's log, a long run of requests over the servers'
// restarts, and the Xdebug servers that a debugger trigger starts. MariaDB is run by the daemon
// as the unprivileged user, as services are.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

bool packages_present() {
    for (const char* program : {"/usr/bin/php-cgi8.2", "/usr/bin/php8.2", "/usr/sbin/mariadbd",
                                "/usr/bin/mariadb-install-db", "/usr/bin/mariadb"}) {
        if (!fs::exists(program)) return false;
    }
    return true;
}

// The shop: a sign-in that redirects, pages that need the session, orders kept in MariaDB.
void write_app(const fs::path& root) {
    testing::write_file(root / "public" / "login.php", R"(<?php
session_start();
if ($_SERVER['REQUEST_METHOD'] === 'POST') {
    $_SESSION['user'] = $_POST['name'];
    header('Location: /orders.php');
    exit;
}
echo 'sign in';
)");
    testing::write_file(root / "public" / "orders.php", R"(<?php
session_start();
if (!isset($_SESSION['user'])) {
    header('Location: /login.php');
    exit;
}
$db = require __DIR__ . '/../db.php';
$db->prepare('INSERT INTO orders (customer) VALUES (?)')->execute([$_SESSION['user']]);
$count = $db->query('SELECT COUNT(*) FROM orders')->fetchColumn();
echo $_SESSION['user'], ' has ', $count, ' orders';
)");
    testing::write_file(root / "public" / "log.php", "<?php error_log('shop-log-marker ' . $_GET['n']); echo 'logged';");
    testing::write_file(root / "public" / "index.php", "<?php echo 'hello';");
    testing::write_file(root / "public" / "debugger.php", "<?php echo extension_loaded('xdebug') ? 'xdebug' : 'plain';");
}

// The php-cgi processes of this home: each server is a master that holds the port and the worker
// it replaces after the worker's 500 requests.
struct PhpProcess {
    std::string line;
    bool worker = false;  // its parent is a php-cgi too
};
std::map<std::string, PhpProcess> php_servers(const fs::path& home) {
    std::map<std::string, PhpProcess> found;
    std::map<std::string, std::string> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), {});
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find("php-cgi") == std::string::npos || line.find(home.string()) == std::string::npos) continue;
        found[pid].line = line;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string state, parent;
        fields >> state >> parent;
        parents[pid] = parent;
    }
    for (auto& [pid, process] : found) process.worker = found.contains(parents[pid]);
    return found;
}

std::set<std::string> pids(const std::map<std::string, PhpProcess>& processes, bool workers) {
    std::set<std::string> out;
    for (const auto& [pid, process] : processes)
        if (process.worker == workers) out.insert(pid);
    return out;
}

class PhpApp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!packages_present()) GTEST_SKIP() << "php8.2-cgi, php8.2-cli or the MariaDB packages are missing";
        // The unprivileged daemon owns its home; the sites inside it are readable by its servers.
        sites = home.path() / "Sites";
        write_app(sites / "shop");
        // Workers are replaced after 500 requests here, so a few thousand show the replacements.
        daemon.emplace(DaemonOptions{
            .home = home.path(),
            .env = {{"WYVEL_PHP_WORKER_REQUESTS", "500"}},
            .config = "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() +
                      "]\n[xdebug]\nversions = [\"8.2\"]\n",
            .unprivileged = true});
        ASSERT_TRUE(daemon->healthy());
    }

    // curl as a browser of shop.test, with a cookie jar of its own.
    std::string browse(const std::vector<std::string>& extra, const std::string& path) {
        const auto port = std::to_string(daemon->http_port());
        std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--max-time", "60", "-c", jar.string(), "-b",
                                      jar.string(), "--resolve", "shop.test:" + port + ":127.0.0.1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("http://shop.test:" + port + path);
        Child c({std::move(argv), {}});
        c.wait(120s);
        return c.out();
    }

    json service(const std::string& id) {
        auto answer = daemon->call("GET", "/v1/state");
        if (answer.status != 200) return json();
        const auto state = json::parse(answer.body);
        for (const auto& s : state["services"])
            if (s["id"] == id) return s;
        return json();
    }

    TempFolder home;
    TempFolder browser;
    fs::path jar = browser.path() / "cookies";
    fs::path sites;
    std::optional<TestDaemon> daemon;
};

TEST_F(PhpApp, SessionsRedirectsAndTheDatabaseWorkThroughTheProxy) {
    const auto port = free_loopback_port();
    auto added = daemon->call("POST", "/v1/services", json{{"kind", "mariadb"}, {"port", port}}.dump());
    ASSERT_EQ(added.status, 200) << added.body;
    ASSERT_EQ(json::parse(added.body)["id"], "mariadb") << added.body;
    json mariadb;
    for (int i = 0; i < 600 && (!mariadb.is_object() || mariadb["state"] != "running"); ++i) {
        std::this_thread::sleep_for(200ms);
        mariadb = service("mariadb");
    }
    ASSERT_EQ(mariadb["state"], "running") << mariadb.dump(2);
    std::map<std::string, std::string> db;
    for (const auto& pair : mariadb["connection"]) db[pair[0]] = pair[1];
    Child made({{"/usr/bin/mariadb", "-h", db["DB_HOST"], "-P", db["DB_PORT"], "-u", db["DB_USERNAME"],
                 "--password=" + db["DB_PASSWORD"], "-e",
                 "CREATE DATABASE shop; CREATE TABLE shop.orders (id INT AUTO_INCREMENT PRIMARY KEY, customer TEXT);"},
                {}});
    ASSERT_EQ(made.wait(60s), 0) << made.err();
    testing::write_file(sites / "shop" / "db.php",
          "<?php return new PDO(" +
              json("mysql:host=" + db["DB_HOST"] + ";port=" + db["DB_PORT"] + ";dbname=shop").dump() + ", " +
              json(db["DB_USERNAME"]).dump() + ", " + json(db["DB_PASSWORD"]).dump() + ");");

    // Without a session the page sends the browser to sign in.
    EXPECT_EQ(browse({"-o", "/dev/null", "-w", "%{http_code} %{redirect_url}"}, "/orders.php"),
              "302 http://shop.test:" + std::to_string(daemon->http_port()) + "/login.php");
    // Signing in redirects to the orders, which the session then opens; each visit adds a row.
    EXPECT_EQ(browse({"-L", "-d", "name=ada"}, "/login.php"), "ada has 1 orders");
    EXPECT_EQ(browse({}, "/orders.php"), "ada has 2 orders");
    fs::remove(jar);
    EXPECT_EQ(browse({"-L"}, "/orders.php"), "sign in");

    // What a script logs reaches the daemon's log under the site's name.
    EXPECT_EQ(browse({}, "/log.php?n=7"), "logged");
    bool logged = false;
    for (int i = 0; i < 50 && !logged; ++i) {
        std::istringstream out(daemon->process().out());
        for (std::string line; std::getline(out, line);) {
            logged |= line.find("shop-log-marker 7") != std::string::npos &&
                      line.find("php stderr") != std::string::npos && line.find("site=shop") != std::string::npos;
        }
        if (!logged) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(logged) << daemon->process().out();
}

TEST_F(PhpApp, ThousandsOfRequestsInARowAnswerWhileTheServersRestart) {
    // Requests in a row find the line's first server idle each time: one server is enough.
    ASSERT_EQ(browse({}, "/?[1-4]"), "hellohellohellohello");
    const auto before = php_servers(home.path());
    ASSERT_EQ(pids(before, false).size(), 1u);
    ASSERT_EQ(pids(before, true).size(), 2u);

    // Each of its two workers serves 500 requests and is replaced on the way, the other taking
    // over meanwhile.
    const auto codes = browse({"-o", "/dev/null", "-w", "%{http_code}\\n"}, "/?[1-2100]");
    std::map<std::string, int> counted;
    std::istringstream lines(codes);
    for (std::string line; std::getline(lines, line);) ++counted[line];
    EXPECT_EQ(counted, (std::map<std::string, int>{{"200", 2100}})) << codes.substr(0, 2000);

    // Sixteen at a time start the other servers; requests that meet a worker being replaced wait
    // for the next one.
    const auto together = browse({"-Z", "--parallel-max", "16", "-o", "/dev/null", "-w", "%{http_code}\\n"}, "/?[1-2100]");
    std::istringstream parallel(together);
    counted.clear();
    for (std::string line; std::getline(parallel, line);) ++counted[line];
    EXPECT_EQ(counted, (std::map<std::string, int>{{"200", 2100}})) << together.substr(0, 2000);

    // The first master kept its socket, at most four serve the line, and the first workers were
    // replaced. A worker can still be on its way in just after the last answer.
    auto after = php_servers(home.path());
    EXPECT_TRUE(eventually([&] {
        after = php_servers(home.path());
        return pids(after, true).size() == 2 * pids(after, false).size();
    }, 10s)) << pids(after, true).size() << " workers for " << pids(after, false).size() << " servers";
    EXPECT_TRUE(pids(after, false).contains(*pids(before, false).begin()));
    EXPECT_LE(pids(after, false).size(), 4u);
    for (const auto& pid : pids(before, true)) EXPECT_FALSE(after.contains(pid)) << before.at(pid).line << " served on";
}

TEST_F(PhpApp, ADebuggerTriggerStartsTheXdebugServerOfTheLine) {
    EXPECT_EQ(browse({}, "/debugger.php"), "plain");
    for (const auto& [pid, process] : php_servers(home.path()))
        EXPECT_EQ(process.line.find("/debug/php.ini"), std::string::npos);

    EXPECT_EQ(browse({"-b", "XDEBUG_SESSION=vscode"}, "/debugger.php"), "xdebug");
    EXPECT_EQ(browse({}, "/debugger.php?XDEBUG_TRIGGER=1"), "xdebug");
    const fs::path ini = home.path() / "generated" / "php" / "8.2" / "debug" / "php.ini";
    bool debug_server = false;
    for (const auto& [pid, process] : php_servers(home.path()))
        debug_server |= process.line.find(ini.string()) != std::string::npos;
    EXPECT_TRUE(debug_server);

    // The debug server's settings load Xdebug; the plain ones don't.
    auto modules = [](const fs::path& settings) {
        Child c({{"/usr/bin/php8.2", "-c", settings.string(), "-m"}, {{"PHP_INI_SCAN_DIR", ""}}});
        c.wait(30s);
        return c.out();
    };
    EXPECT_NE(modules(ini).find("Xdebug"), std::string::npos) << modules(ini);
    EXPECT_EQ(modules(ini.parent_path().parent_path() / "php.ini").find("Xdebug"), std::string::npos);
    // Nothing listens for the debugger; that complaint stays out of the log.
    EXPECT_EQ(daemon->process().out().find("Could not connect to debugging client"), std::string::npos);
}

TEST_F(PhpApp, StoppingAndStartingASiteKeepsItsFlagAndStartsItsPhpServer) {
    auto config = [&] { return testing::read_file(home.path() / "config.toml"); };
    auto stopped = daemon->call("POST", "/v1/sites/shop/stop");
    EXPECT_EQ(stopped.status, 200) << stopped.body;
    EXPECT_NE(config().find("stopped = true"), std::string::npos) << config();
    EXPECT_TRUE(php_servers(home.path()).empty());

    // A start serves the site before any visit: the line's PHP server runs.
    auto started = daemon->call("POST", "/v1/sites/shop/start");
    EXPECT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(config().find("stopped = true"), std::string::npos) << config();
    EXPECT_EQ(pids(php_servers(home.path()), false).size(), 1u);
    EXPECT_EQ(browse({}, "/"), "hello");

    auto unknown = daemon->call("POST", "/v1/sites/nope/start");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(json::parse(unknown.body)["error"], "There's no site called nope");
}

} // namespace
} // namespace wyvel::e2e
