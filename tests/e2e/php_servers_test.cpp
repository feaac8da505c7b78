// The PHP servers under crashes: a killed master, a killed daemon, and a daemon that follows one.
#include "core/platform/child_process.hpp"
#include "core/supervisor/child_records.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool has_php() { return fs::exists("/usr/bin/php-cgi8.2"); }

struct PhpProcess {
    int pid = 0;
    int parent = 0;
};

int parent_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    return state == "Z" ? 0 : parent;
}

// The php-cgi processes that run from this data folder, killed or stopped ones included.
std::vector<PhpProcess> php_processes(const fs::path& home) {
    const std::string program = (home / "runtimes" / "php").string();
    std::vector<PhpProcess> out;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string cmdline;
        std::getline(in, cmdline, '\0');
        if (!cmdline.starts_with(program) || !cmdline.ends_with("php-cgi")) continue;
        if (const int parent = parent_of(pid); parent != 0) out.push_back({pid, parent});
    }
    if (proc) ::closedir(proc);
    return out;
}

bool alive(int pid) { return parent_of(pid) != 0; }

// What the php-cgi `pid` listens on: the argument after its -b.
std::string listen_arg(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string arg;
    while (std::getline(in, arg, '\0')) {
        if (arg == "-b" && std::getline(in, arg, '\0')) return arg;
    }
    return {};
}

// The inodes of the sockets `pid` has open.
std::set<std::string> socket_inodes(int pid) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        const auto target = fs::read_symlink(it->path(), link_ec).string();
        if (target.starts_with("socket:[")) out.insert(target.substr(8, target.size() - 9));
    }
    return out;
}

// The TCP listeners of the system, IPv4 and IPv6, as "address:port inode".
std::map<std::string, std::string> tcp_listeners() {
    std::map<std::string, std::string> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A") out[inode] = local;
        }
    }
    return out;
}

class PhpServers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!has_php()) GTEST_SKIP() << "php8.2-cgi is missing";
        sites = work.path() / "Sites";
        write(sites / "blog" / "index.php", "<?php echo getmypid();");
    }

    std::unique_ptr<TestDaemon> start(std::map<std::string, std::optional<std::string>> env = {}) {
        auto daemon = std::make_unique<TestDaemon>(DaemonOptions{
            .home = work.path() / "home",
            .env = std::move(env),
            .config = "php_version = \"8.2\"\nparked = [\"" + sites.string() + "\"]\n"});
        EXPECT_TRUE(daemon->healthy());
        return daemon;
    }

    // The worker's pid that served the page, or the curl error and status.
    static std::string visit(const TestDaemon& daemon) {
        const auto port = std::to_string(daemon.http_port());
        Child c({{"/usr/bin/curl", "-sS", "--max-time", "30", "-w", " %{http_code}", "--resolve",
                  "blog.test:" + port + ":127.0.0.1", "http://blog.test:" + port + "/"},
                 {}});
        c.wait(40s);
        return c.out() + c.err();
    }
    static int served_by(const std::string& answer) {
        if (!answer.ends_with(" 200")) return 0;
        return std::atoi(answer.c_str());
    }

    TempFolder work;
    fs::path sites;
};

// Each php-cgi runs under a master whose parent is the daemon, or is that master.
::testing::AssertionResult all_under(const std::vector<PhpProcess>& processes, int daemon) {
    std::set<int> masters;
    for (const auto& p : processes) {
        if (p.parent == daemon) masters.insert(p.pid);
    }
    for (const auto& p : processes) {
        if (p.parent != daemon && !masters.contains(p.parent))
            return ::testing::AssertionFailure() << "php-cgi " << p.pid << " runs under " << p.parent;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PhpServers, AKilledMasterTakesItsWorkerAlongAndAFreshServerAnswers) {
    auto daemon = start();
    const int worker = served_by(visit(*daemon));
    ASSERT_GT(worker, 0);
    const int master = parent_of(worker);
    ASSERT_NE(master, daemon->process().pid());
    // The server listens on a Unix socket of the daemon's run folder, which its restart takes again.
    const fs::path socket = listen_arg(master);
    EXPECT_EQ(socket.extension(), ".sock") << socket;
    EXPECT_TRUE(fs::is_socket(socket)) << socket;

    ASSERT_EQ(::kill(master, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return !alive(worker); }, 10s)) << "the worker outlived its master";
    std::string answer;
    EXPECT_TRUE(eventually([&] { return served_by(answer = visit(*daemon)) > 0; }, 30s)) << answer;
    EXPECT_NE(served_by(answer), worker);
    EXPECT_EQ(listen_arg(parent_of(served_by(answer))), socket.string());
    // The killed master's slot runs again, on its own port, and nothing runs outside the daemon.
    EXPECT_TRUE(eventually([&] {
        auto now = php_processes(daemon->home());
        return all_under(now, daemon->process().pid()) &&
               std::ranges::none_of(now, [&](const PhpProcess& p) { return p.pid == master || p.pid == worker; });
    }, 30s)) << all_under(php_processes(daemon->home()), daemon->process().pid());
}

// php-cgi reads a ':' in its -b path as host and port, and FastCGI has no authentication: a home
// with one still gets its servers on sockets, in a folder nobody else can enter. PHP_INI_SCAN_DIR
// splits at a ':': the user's settings are read, and none from the folder named by the part of
// the home before it.
TEST_F(PhpServers, AHomeWithAColonServesPhpOnAPrivateSocketAndNoPort) {
    const fs::path temp = work.path() / "tmp";
    fs::create_directories(temp);
    const fs::path home = work.path() / "ho:me";
    write(home / "php" / "conf.d" / "mine.ini", "max_input_vars = 1234\n");
    write(work.path() / "ho" / "planted.ini", "max_input_vars = 4321\n");
    write(sites / "blog" / "ini.php", "<?php echo ini_get('max_input_vars'), ' ', php_ini_scanned_files();");
    TestDaemon daemon(DaemonOptions{
        .home = home,
        .env = {{"TMPDIR", temp.string()}},
        .config = "php_version = \"8.2\"\nparked = [\"" + sites.string() + "\"]\n"});
    ASSERT_TRUE(daemon.healthy());
    const std::string answer = visit(daemon);
    const int worker = served_by(answer);
    ASSERT_GT(worker, 0) << answer;
    const int master = parent_of(worker);
    ASSERT_NE(master, daemon.process().pid());

    const auto listeners = tcp_listeners();
    for (int pid : {master, worker}) {
        for (const auto& inode : socket_inodes(pid)) {
            EXPECT_FALSE(listeners.contains(inode)) << "php-cgi " << pid << " listens on TCP " << listeners.at(inode);
        }
    }

    const fs::path socket = listen_arg(master);
    EXPECT_TRUE(fs::is_socket(socket)) << socket;
    EXPECT_EQ(socket.native().find(':'), std::string::npos) << socket;
    struct stat folder {};
    ASSERT_EQ(::lstat(socket.parent_path().c_str(), &folder), 0) << socket;
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << std::oct << (folder.st_mode & 0777);

    const auto port = std::to_string(daemon.http_port());
    Child ini({{"/usr/bin/curl", "-sS", "--max-time", "30", "--resolve", "blog.test:" + port + ":127.0.0.1",
                "http://blog.test:" + port + "/ini.php"},
               {}});
    ASSERT_TRUE(ini.wait(40s));
    EXPECT_TRUE(ini.out().starts_with("1234 ")) << ini.out();
    EXPECT_NE(ini.out().find("mine.ini"), std::string::npos) << ini.out();
    EXPECT_EQ(ini.out().find("planted.ini"), std::string::npos) << ini.out();
}

TEST_F(PhpServers, TheyEndWithAKilledDaemonAndTheNextDaemonEndsWhatCouldNot) {
    {
        auto daemon = start();
        ASSERT_GT(served_by(visit(*daemon)), 0);
        ASSERT_GT(served_by(visit(*daemon)), 0);
        const auto running = php_processes(daemon->home());
        ASSERT_GE(running.size(), 2u);
        daemon->process().signal(SIGKILL);
        ASSERT_TRUE(daemon->process().wait(10s));
        EXPECT_TRUE(eventually([&] { return php_processes(work.path() / "home").empty(); }, 15s))
            << php_processes(work.path() / "home").size() << " php-cgi processes outlived the daemon";
    }
    // A child that outlived its parent's death signal (it ignores it), as the killed daemon
    // recorded it, and a process of nobody's record: the next daemon ends the first only.
    auto deaf = platform::spawn_child({"sh", {"-c", "trap '' TERM HUP; exec sleep 300"}, {}, std::nullopt});
    auto stranger = platform::spawn_child({"sleep", {"301"}, {}, std::nullopt});
    ASSERT_TRUE(deaf && stranger);
    ASSERT_TRUE(eventually([&] { return platform::process_command_line(deaf->pid).value_or("").starts_with("sleep"); }, 10s));
    supervisor::record_child(api_socket(work.path() / "home").parent_path() / "children", deaf->pid);
    auto next = start();
    EXPECT_TRUE(eventually([&] { return !alive(static_cast<int>(deaf->pid)); }, 15s)) << "the recorded leftover still runs";
    EXPECT_TRUE(alive(static_cast<int>(stranger->pid)));
    EXPECT_GT(served_by(visit(*next)), 0);
    EXPECT_TRUE(all_under(php_processes(next->home()), next->process().pid()));
    platform::kill_process_tree(deaf->pid);
    platform::kill_process_tree(stranger->pid);
}

TEST_F(PhpServers, AnIdleServerTakesTheNextRequestAndAnOverdueScriptRunsOnceThenGets504) {
    // CPU time is what the execution limit counts; a script that waits isn't stopped by PHP.
    write(sites / "blog" / "slow.php",
          "<?php file_put_contents(__DIR__ . '/runs.txt', getmypid() . \"\\n\", FILE_APPEND); sleep(90); echo 'late';");
    auto daemon = std::make_unique<TestDaemon>(DaemonOptions{
        .home = work.path() / "home",
        .config = "php_version = \"8.2\"\nparked = [\"" + sites.string() +
                  "\"]\n[php_settings]\nmaxExecutionTime = 1\n"});
    ASSERT_TRUE(daemon->healthy());
    const auto port = std::to_string(daemon->http_port());
    const auto runs = sites / "blog" / "runs.txt";
    Child slow({{"/usr/bin/curl", "-sS", "--max-time", "120", "-w", "\n%{http_code}", "--resolve",
                 "blog.test:" + port + ":127.0.0.1", "http://blog.test:" + port + "/slow.php"},
                {}});
    ASSERT_TRUE(eventually([&] { return fs::exists(runs); }, 30s));
    // Each request while the slow one runs finds an idle server, never the busy one.
    for (int i = 0; i < 6; ++i) {
        EXPECT_GT(served_by(visit(*daemon)), 0) << i;
        EXPECT_FALSE(slow.wait(0ms)) << "the slow request ended early: " << slow.out();
    }
    ASSERT_TRUE(slow.wait(100s)) << "no answer after the execution limit and its margin";
    EXPECT_TRUE(slow.out().ends_with("\n504")) << slow.out();
    EXPECT_NE(slow.out().find("blog.test couldn't answer"), std::string::npos) << slow.out();
    std::ifstream in(runs);
    std::vector<int> pids;
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    ASSERT_EQ(pids.size(), 1u) << "the script ran again";
    // The server that still ran it is freed of it: its worker ended, a fresh one answers.
    EXPECT_TRUE(eventually([&] { return !alive(pids[0]); }, 10s));
    EXPECT_GT(served_by(visit(*daemon)), 0);
}

// A client that resets its streams gets no PHP server kept busy for it.
TEST_F(PhpServers, ResetStreamsFreeTheirServersAndAnOrdinaryRequestIsAnsweredPromptly) {
    if (!fs::exists("/usr/bin/python3") ||
        run_child({{"/usr/bin/python3", "-c", "import h2"}, {}}, 20s).status != 0)
        GTEST_SKIP() << "python3-h2 is missing";
    write(sites / "blog" / "slow.php", "<?php sleep(90); echo 'late';");
    auto daemon = start();
    const auto port = std::to_string(daemon->http_port());
    // 100 requests for the slow script over HTTP/2, each reset as soon as it is sent.
    const std::string resets = R"(import socket, sys, time, h2.connection, h2.config
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
c = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
c.initiate_connection()
for i in range(100):
    sid = c.get_next_available_stream_id()
    c.send_headers(sid, [(':method', 'GET'), (':path', '/slow.php'), (':scheme', 'http'), (':authority', 'blog.test')], end_stream=True)
    s.sendall(c.data_to_send())
    time.sleep(0.01)
    c.reset_stream(sid)
    s.sendall(c.data_to_send())
time.sleep(1)
s.close()
)";
    auto sent = run_child({{"/usr/bin/python3", "-c", resets, port}, {}}, 60s);
    ASSERT_EQ(sent.status, 0) << sent.err;
    // Served while every slow script, had it kept its server, would still run.
    EXPECT_GT(served_by(visit(*daemon)), 0);
}

// A script whose worker dies before any output, on the connection kept from the last request,
// ran: it is never sent again, however the server was reached.
TEST_F(PhpServers, AScriptWhoseWorkerDiesBeforeOutputRunsOnce) {
    write(sites / "blog" / "index.php",
          "<?php if (isset($_GET['die'])) { file_put_contents(__DIR__ . '/runs', \"x\\n\", FILE_APPEND); "
          "posix_kill(getmypid(), 9); } echo getmypid();");
    auto daemon = start();
    const auto port = std::to_string(daemon->http_port());
    auto get = [&](const std::string& path) {
        Child c({{"/usr/bin/curl", "-sS", "--max-time", "30", "-o", "/dev/null", "-w", "%{http_code}", "--resolve",
                  "blog.test:" + port + ":127.0.0.1", "http://blog.test:" + port + path},
                 {}});
        c.wait(40s);
        return c.out();
    };
    const auto runs = sites / "blog" / "runs";
    constexpr int trials = 20;
    for (int trial = 1; trial <= trials; ++trial) {
        // The page before keeps its server's connection for the next request.
        ASSERT_TRUE(eventually([&] { return get("/") == "200"; }, 30s)) << "trial " << trial;
        EXPECT_NE(get("/?die=1"), "200");
        std::ifstream in(runs);
        const auto lines = std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
        ASSERT_EQ(lines, trial) << "the dying script ran more than once in trial " << trial;
    }
}

// A worker that dies part-way through a streamed answer: the client's transfer breaks, over either
// protocol, rather than ending as if the page were whole.
TEST_F(PhpServers, AWorkerThatDiesMidAnswerBreaksTheTransfer) {
    write(sites / "blog" / "index.php",
          "<?php while (ob_get_level()) ob_end_flush();\n"
          "for ($i = 0; $i < 4; $i++) { echo str_repeat('y', 1 << 20); flush(); }\n"
          "posix_kill(getmypid(), 9);\n");
    auto daemon = start();
    const auto port = std::to_string(daemon->http_port());
    for (const std::string protocol : {"--http1.1", "--http2-prior-knowledge"}) {
        Child c({{"/usr/bin/curl", "-sS", protocol, "--max-time", "30", "-o", "/dev/null", "-w", "%{http_code}",
                  "--resolve", "blog.test:" + port + ":127.0.0.1", "http://blog.test:" + port + "/"},
                 {}});
        const auto code = c.wait(40s);
        ASSERT_TRUE(code) << protocol;
        EXPECT_FALSE(*code == 0 && c.out() == "200") << protocol << " ended as a whole answer";
    }
    // The next page gets a fresh worker.
    write(sites / "blog" / "index.php", "<?php echo getmypid();");
    EXPECT_TRUE(eventually([&] { return served_by(visit(*daemon)) > 0; }, 30s));
}

// With every server busy, waiting requests run once each in the order they came, and one whose
// client left while it waited never runs.
TEST_F(PhpServers, WaitingRequestsRunOnceInArrivalOrderAndALeftOneNever) {
    write(sites / "blog" / "hold.php",
          "<?php file_put_contents(__DIR__ . '/held.txt', \"x\\n\", FILE_APPEND);"
          " while (!file_exists(__DIR__ . '/go' . $_GET['n'])) usleep(10000); echo 'held';");
    write(sites / "blog" / "log.php",
          "<?php file_put_contents(__DIR__ . '/order.txt', $_GET['n'] . \"\\n\", FILE_APPEND); echo $_GET['n'];");
    auto daemon = start();
    const auto port = std::to_string(daemon->http_port());
    auto get = [&](const std::string& path, const char* limit = "60") {
        return std::make_unique<Child>(ChildOptions{{"/usr/bin/curl", "-sS", "--max-time", limit, "-w", " %{http_code}",
                                                  "--resolve", "blog.test:" + port + ":127.0.0.1",
                                                  "http://blog.test:" + port + path},
                                                 {}});
    };
    // Each of the line's four servers held by a script that waits for its go file.
    std::vector<std::unique_ptr<Child>> holders;
    for (int i = 0; i < 4; ++i) holders.push_back(get("/hold.php?n=" + std::to_string(i)));
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(sites / "blog" / "held.txt");
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n') == 4;
    }, 30s));
    std::vector<std::unique_ptr<Child>> waiting;
    constexpr int count = 12;
    for (int n = 0; n < count; ++n) {
        if (n == 5) {
            // Its client gives up while it waits.
            auto left = get("/log.php?n=left", "1");
            EXPECT_TRUE(left->wait(20s));
            EXPECT_FALSE(left->out().ends_with(" 200")) << left->out();
        }
        waiting.push_back(get("/log.php?n=" + std::to_string(n)));
        std::this_thread::sleep_for(150ms);  // one arrival at a time
    }
    // One server let go: every waiter runs on it, one after another.
    write(sites / "blog" / "go0", "");
    std::string expected;
    for (int n = 0; n < count; ++n) {
        ASSERT_TRUE(waiting[n]->wait(60s));
        EXPECT_EQ(waiting[n]->out(), std::to_string(n) + " 200");
        expected += std::to_string(n) + "\n";
    }
    for (int i = 0; i < 4; ++i) {
        write(sites / "blog" / ("go" + std::to_string(i)), "");
        ASSERT_TRUE(holders[i]->wait(60s));
        EXPECT_EQ(holders[i]->out(), "held 200");
    }
    std::ifstream in(sites / "blog" / "order.txt");
    const std::string order((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(order, expected);
}

// Many more concurrent requests than servers, while each worker is replaced after 40 requests and
// bodies too large to go ahead move requests between a server's two workers: every answer whole.
TEST_F(PhpServers, ConcurrentRequestsStayWholeWhileWorkersAreReplaced) {
    write(sites / "blog" / "form.php", "<?php echo strlen(file_get_contents('php://input'));");
    auto daemon = start({{"WYVEL_PHP_WORKER_REQUESTS", "40"}});
    const auto port = std::to_string(daemon->http_port());
    const auto body = work.path() / "body.bin";
    write(body, std::string(100 * 1024, 'b'));
    constexpr int clients = 16, each = 60;
    std::vector<std::unique_ptr<Child>> running;
    for (int c = 0; c < clients; ++c) {
        std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--max-time", "120", "--resolve",
                                      "blog.test:" + port + ":127.0.0.1"};
        for (int i = 0; i < each; ++i) {
            argv.insert(argv.end(), {"-o", "/dev/null", "-w", "%{http_code}\n"});
            if (c == 0 && i % 10 == 0) argv.insert(argv.end(), {"--data-binary", "@" + body.string()});
            argv.push_back("http://blog.test:" + port + (c == 0 && i % 10 == 0 ? "/form.php" : "/"));
        }
        running.push_back(std::make_unique<Child>(ChildOptions{std::move(argv), {}}));
    }
    int ok = 0;
    std::string others;
    for (auto& child : running) {
        ASSERT_TRUE(child->wait(150s));
        std::istringstream lines(child->out());
        for (std::string line; std::getline(lines, line);) {
            if (line == "200") ++ok;
            else others += line + " ";
        }
    }
    EXPECT_EQ(ok, clients * each) << others;
}

} // namespace
} // namespace wyvel::e2e
