/*
 * Checks the command lines, environment, readiness checks and stop commands that services are
 * started with, mostly by comparing built values and without starting a real server. The first
 * tests pass made-up paths and ports through service_process_def and the smaller helpers, then
 * compare arguments exactly, order included. The TermAndWait tests instead run the finished stop
 * command through a shell against a forked process. There the fixture's `child` ties the steps
 * together: start_server sets it and writes the pid file, the stop command reads that file, and
 * whoever reaps the process must reset `child` before TearDown runs.
 */
#include "core/services/running/command_lines.hpp"

#include "core/base/quoting.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/services/sites/local_credentials.hpp"
#include "core/services/service_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;
using supervisor::ProcessLaunch;
using supervisor::ReadyHttp;
using supervisor::ReadyTcp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Two distinct values, so an expectation fails if one lands where the other belongs: RustFS must
// get the first as its access key and the second as its secret key, and Typesense must get the
// first.
const LocalCredentials keys{"abcde", "fghij-klmnop"};

// The record points at the catalogue's entry for the kind instead of holding its own, so a test
// chooses only the id, version and port.
Service service_of(ServiceKind kind, std::string id, std::string version, std::uint16_t port) {
    return Service{std::move(id), std::move(version), &catalogue_entry(kind), port, true};
}

using Args = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

// One row of the table below: what goes into service_process_def, then the exact arguments and
// environment that must come out. `companion` is 0 for kinds that have no second port.
struct KindCase {
    ServiceKind kind;
    std::string version;
    std::uint16_t port;
    std::string program;
    std::uint16_t companion;
    Args args;
    Env env;
};

// Versions the packages don't provide, so each kind takes its own command line.
TEST(ServiceCommandLines, ArgumentsAndEnvironmentPerKind) {
    // Several expected values are derived from the inputs. The base folder is two levels above the
    // program, so /i/mysql/bin/mysqld gives /i/mysql. The temporary folder is the data folder's
    // name plus ".tmp", so /d gives /d.tmp, beside it and not inside. Typesense's peering port is
    // one below its API port: 8108 gives 8107.
    const std::vector<KindCase> cases = {
        {ServiceKind::mail, "1.31.4", 1025, "/i/mailpit", 8025,
         {"--smtp", "127.0.0.1:1025", "--listen", "127.0.0.1:8025", "--database", "/d/mailpit.db",
          "--smtp-auth-accept-any", "--smtp-auth-allow-insecure", "--tags-username", "--disable-version-check", "--max",
          "2000"},
         {}},
        {ServiceKind::mysql, "8.4.9", 3306, "/i/mysql/bin/mysqld", 0,
         {"--no-defaults", "--basedir=/i/mysql", "--datadir=/d", "--port=3306", "--bind-address=127.0.0.1",
          "--socket=/d/mysql.sock", "--mysqlx=OFF", "--pid-file=/d/mysql.pid", "--tmpdir=/d.tmp"},
         {}},
        {ServiceKind::mariadb, "11.8.9", 3307, "/i/m/bin/mariadbd", 0,
         {"--no-defaults", "--basedir=/i/m", "--plugin-dir=/i/m/lib/plugin", "--datadir=/d", "--port=3307",
          "--bind-address=127.0.0.1", "--socket=/d/mariadb.sock", "--skip-ssl", "--pid-file=/d/mariadb.pid", "--tmpdir=/d.tmp"},
         {}},
        {ServiceKind::postgres, "18.6.0", 5432, "/i/pg/bin/postgres", 0,
         {"-D", "/d", "-p", "5432", "-c", "listen_addresses=127.0.0.1", "-c", "unix_socket_directories="},
         {{"PROJ_DATA", "/i/pg/share/proj"}, {"PROJ_NETWORK", "OFF"}}},
        {ServiceKind::mongodb, "8.0.34", 27017, "/i/mongod", 0,
         {"--bind_ip", "127.0.0.1", "--port", "27017", "--dbpath", "/d", "--setParameter",
          "diagnosticDataCollectionEnabled=false"},
         {}},
        {ServiceKind::valkey, "9.1.2", 6380, "/i/valkey-server", 0,
         {"--port", "6380", "--bind", "127.0.0.1", "--dir", "/d", "--daemonize", "no"},
         {}},
        {ServiceKind::redis, "8.10.2", 6379, "/i/redis-server", 0,
         {"/d/redis.conf", "--port", "6379", "--bind", "127.0.0.1", "--protected-mode", "yes", "--dir", "/d",
          "--daemonize", "no"},
         {}},
        {ServiceKind::garnet, "2.2.1", 6390, "/i/GarnetServer", 0,
         {"--bind", "127.0.0.1", "--port", "6390", "--checkpointdir", "/d", "--recover"},
         {}},
        {ServiceKind::memcached, "1.6.45", 11211, "/i/memcached", 0,
         {"-l", "127.0.0.1", "-p", "11211", "-U", "0", "-m", "64", "-c", "1024", "-v"},
         {}},
        {ServiceKind::meilisearch, "1.54.3", 7700, "/i/meilisearch", 0,
         {"--http-addr", "127.0.0.1:7700", "--db-path", "/d/data.ms", "--dump-dir", "/d/dumps", "--env", "development",
          "--no-analytics"},
         {}},
        {ServiceKind::rustfs, "1.0.1", 9000, "/i/rustfs", 9001,
         {"server", "--address", "127.0.0.1:9000", "--console-enable", "--console-address", "127.0.0.1:9001", "."},
         {{"RUSTFS_ACCESS_KEY", "abcde"}, {"RUSTFS_SECRET_KEY", "fghij-klmnop"}}},
        {ServiceKind::typesense, "30.2", 8108, "/i/typesense-server", 0,
         {"--data-dir", "/d", "--api-address", "127.0.0.1", "--api-port", "8108", "--peering-address", "127.0.0.1",
          "--peering-port", "8107"},
         {{"TYPESENSE_API_KEY", "abcde"}}},
        {ServiceKind::reverb, "1.12", 8080, "/apps/reverb/artisan", 0,
         {"/apps/reverb/artisan", "reverb:start", "--host=127.0.0.1", "--port=8080", "--hostname=reverb.test",
          "--no-interaction"},
         {}},
    };
    for (const auto& c : cases) {
        auto id = std::string(kind_id(c.kind));
        // Names the kind in every failure message of this round, since all rows share the same
        // expectations.
        SCOPED_TRACE(id);
        auto service = service_of(c.kind, id, c.version, c.port);
        auto launch = service_process_def(service, ServiceDirs{"/i", "/d"}, c.program, c.companion, keys);
        EXPECT_EQ(launch.name, "service:" + id);
        EXPECT_EQ(launch.program, c.program);
        EXPECT_EQ(launch.args, c.args);
        EXPECT_EQ(launch.env, c.env);
        EXPECT_EQ(launch.cwd, "/d");
        EXPECT_EQ(launch.ready_timeout, std::chrono::seconds(90));
        EXPECT_TRUE(launch.restart_on_exit);
        EXPECT_THAT(launch.secret_args, IsEmpty());
        if (c.kind == ServiceKind::typesense) {
            // get_if gives null when the variant holds another kind of check, so the assertion
            // must come before the pointer is used. A failed assertion leaves the whole test, and
            // the rows after it aren't checked.
            auto* http = std::get_if<ReadyHttp>(&launch.ready);
            ASSERT_NE(http, nullptr);
            EXPECT_EQ(http->path, "/health");
            EXPECT_EQ(http->expect, R"({"ok":true})");
            EXPECT_EQ(http->address.ip, "127.0.0.1");
            EXPECT_EQ(http->address.port, c.port);
        } else {
            auto* tcp = std::get_if<ReadyTcp>(&launch.ready);
            ASSERT_NE(tcp, nullptr);
            EXPECT_EQ(tcp->address.ip, "127.0.0.1");
            EXPECT_EQ(tcp->address.port, c.port);
        }
        // Only these three kinds carry a stop command of their own; for the others `stop` must
        // stay empty.
        bool stops_itself = c.kind == ServiceKind::postgres || c.kind == ServiceKind::mysql ||
                            c.kind == ServiceKind::mariadb;
        EXPECT_EQ(launch.stop.has_value(), stops_itself);
    }
}

// These kinds receive their credentials through the environment. Looking for the key inside each
// argument, not just comparing whole ones, also catches a joined form such as --key=abcde.
TEST(ServiceCommandLines, NoSecretReachesTheCommandLine) {
    for (auto kind : {ServiceKind::rustfs, ServiceKind::typesense}) {
        auto service = service_of(kind, std::string(kind_id(kind)), "1.0.1", 9000);
        auto launch = service_process_def(service, ServiceDirs{"/i", "/d"}, "/i/p", 9001, keys);
        for (const auto& arg : launch.args) {
            EXPECT_EQ(arg.find(keys.services_key), std::string::npos) << arg;
            EXPECT_EQ(arg.find(keys.storage_secret_key), std::string::npos) << arg;
        }
    }
}

TEST(ServiceCommandLines, SystemPackagesChooseTheCommandLine) {
    // MySQL from this system runs MariaDB's server under MySQL's name.
    auto mysql = service_process_def(service_of(ServiceKind::mysql, "mysql", "10.11", 3306), ServiceDirs{"/i", "/d"},
                                     "/i/bin/mysqld", 0, keys);
    // Version 10.11 makes command_kind choose MariaDB, so the socket and pid file take MariaDB's
    // names and MySQL's own --mysqlx option is gone, although the service's kind is still mysql.
    EXPECT_THAT(mysql.args, ElementsAre("--no-defaults", "--basedir=/i", "--plugin-dir=/i/lib/plugin", "--datadir=/d",
                                        "--port=3306", "--bind-address=127.0.0.1", "--socket=/d/mariadb.sock",
                                        "--skip-ssl", "--pid-file=/d/mariadb.pid", "--tmpdir=/d.tmp"));
    ASSERT_TRUE(mysql.stop);
    // The last argument is the program name the stop command compares with the running process. It
    // has to follow the file that was started, mysqld, and not the kind whose command line is
    // used; otherwise the stop would refuse its own server.
    EXPECT_EQ(mysql.stop->args.back(), "mysqld");

    auto valkey = service_process_def(service_of(ServiceKind::valkey, "valkey", "7.0", 6379), ServiceDirs{"/i", "/d"},
                                      "/i/bin/valkey-server", 0, keys);
    // A config file in first place marks Redis's command line; Valkey's own starts with --port.
    EXPECT_EQ(valkey.args.front(), "/d/redis.conf");

    // The packaged PostGIS reads the system's PROJ data.
    auto pg = service_process_def(service_of(ServiceKind::postgres, "postgres", "15", 5432), ServiceDirs{"/i", "/d"},
                                  "/i/bin/postgres", 0, keys);
    EXPECT_THAT(pg.env, ElementsAre(std::pair<std::string, std::string>{"PROJ_DATA", "/usr/share/proj"},
                                    std::pair<std::string, std::string>{"PROJ_NETWORK", "OFF"}));
}

TEST(ServiceCommandLines, RootNamesItsUserWhereServersAskForOne) {
    ServerHost root{this_platform, true};
    auto maria = service_process_def(service_of(ServiceKind::mariadb, "mariadb", "10.11", 3306),
                                     ServiceDirs{"/i", "/d"}, "/i/bin/mariadbd", 0, keys, root);
    // Coming last shows that the option is added after the usual arguments, which stay as they
    // are.
    EXPECT_EQ(maria.args.back(), "--user=root");
    auto cache = service_process_def(service_of(ServiceKind::memcached, "memcached", "1.6", 11211),
                                     ServiceDirs{"/i", "/d"}, "/i/bin/memcached", 0, keys, root);
    EXPECT_THAT(std::vector(cache.args.end() - 2, cache.args.end()), ElementsAre("-u", "root"));
    auto redis = service_process_def(service_of(ServiceKind::redis, "redis", "7.0", 6379), ServiceDirs{"/i", "/d"},
                                     "/i/bin/redis-server", 0, keys, root);
    // The last argument is still the value of --daemonize, so running as root adds nothing for
    // Redis.
    EXPECT_EQ(redis.args.back(), "no");
}

TEST(ServiceCommandLines, SocketsPortsAndRootsAtTheEdges) {
    // Every instance's socket sits in its own data folder, whatever its id and port.
    auto second = service_process_def(service_of(ServiceKind::mariadb, "mariadb-2", "11.8.9", 3310),
                                      ServiceDirs{"/i", "/s/mariadb/data-mariadb-2"}, "/i/bin/mariadbd", 0, keys);
    EXPECT_THAT(second.args, ::testing::Contains("--socket=/s/mariadb/data-mariadb-2/mariadb.sock"));
    EXPECT_THAT(second.args, ::testing::Contains("--tmpdir=/s/mariadb/data-mariadb-2.tmp"));

    auto bare = service_process_def(service_of(ServiceKind::mariadb, "mariadb", "11.8.9", 3306),
                                    ServiceDirs{"/i", "/d"}, "mariadbd", 0, keys);
    // A program name without a folder has no parent path. The base then falls back to "." so that
    // the option never ends up with an empty value.
    EXPECT_EQ(bare.args[1], "--basedir=.");
    EXPECT_EQ(bare.args[2], "--plugin-dir=./lib/plugin");

    auto typesense = service_process_def(service_of(ServiceKind::typesense, "typesense", "30.2", 0),
                                         ServiceDirs{"/i", "/d"}, "/i/typesense-server", 0, keys);
    // With port 0 there is no port below it: subtracting one would wrap to 65535 in 16 bits, so
    // the peering port stays 0.
    EXPECT_EQ(typesense.args.back(), "0");

    auto mail = service_process_def(service_of(ServiceKind::mail, "mail", "1.31.4", 1025), ServiceDirs{"/i", "/d"},
                                    "/i/mailpit", 0, keys);
    // Index 3 is the value after --listen. A companion port of 0 is passed on as it is.
    EXPECT_EQ(mail.args[3], "127.0.0.1:0");
}

TEST(ServiceCommandLines, PostgresStopsWithItsOwnFastShutdown) {
    auto linux_stop = postgres_stop_command("linux", "/i/bin/postgres", "/d");
    ASSERT_TRUE(linux_stop);
    EXPECT_EQ(linux_stop->program, "/i/bin/pg_ctl");
    // pg_ctl waits 15 seconds for the server to end, and the supervisor allows the command 20, so
    // pg_ctl can report its own failure before it is cut off.
    EXPECT_THAT(linux_stop->args, ElementsAre("stop", "-D", "/d", "-m", "fast", "-w", "-t", "15"));
    EXPECT_EQ(linux_stop->timeout, std::chrono::seconds(20));
    EXPECT_EQ(linux_stop->child_image, "postgres");

    // The platform is a parameter, so the Windows names can be checked on any system; it decides
    // the .exe ending of both pg_ctl and the server's image.
    auto windows_stop = postgres_stop_command("windows", "/i/bin/postgres.exe", "/d");
    ASSERT_TRUE(windows_stop);
    EXPECT_EQ(windows_stop->program, "/i/bin/pg_ctl.exe");
    EXPECT_EQ(windows_stop->child_image, "postgres.exe");

    auto launch = service_process_def(service_of(ServiceKind::postgres, "postgres", "15", 5432), ServiceDirs{"/i", "/d"},
                                    "/i/bin/postgres", 0, keys);
    ASSERT_TRUE(launch.stop);
    EXPECT_EQ(launch.stop->program, "/i/bin/pg_ctl");
}

TEST(ServiceCommandLines, MariadbClientArguments) {
    EXPECT_THAT(mysql_plugin_dir_arg("/s/mariadb/10.11/bin/mariadb"),
                ElementsAre("--no-defaults", "--plugin-dir=/s/mariadb/10.11/lib/plugin", "--skip-ssl-verify-server-cert"));
    EXPECT_THAT(mysql_plugin_dir_arg("mariadb"),
                ElementsAre("--no-defaults", "--plugin-dir=./lib/plugin", "--skip-ssl-verify-server-cert"));
}

// The stop command of MySQL and MariaDB, run for real against a stand-in server.
class TermAndWait : public wyvel::testing::TempFolderTest {
protected:
    // Runs after failed assertions too, so no process outlives its test. The guard matters: kill
    // with -1 would signal every process this user may signal. Waiting after the kill removes the
    // zombie.
    void TearDown() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    // A `sleep` that stands in for a server, its pid written where the server would write it.
    void start_server() {
        // After the fork the child only calls exec, or _exit if that fails; a plain exit would
        // flush buffers and run exit handlers copied from the test process.
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The unnamed stream closes at the end of this statement, so the pid is in the file before
        // any stop command reads it.
        std::ofstream(dir / "mariadb.pid") << child << "\n";
        // Wait until the exec has renamed the child.
        for (int i = 0; i < 200; ++i) {
            // Until the exec, the child still carries the test program's name, and a stop command
            // that expects "sleep" would refuse it. 200 tries of 5 ms allow about one second.
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == "sleep") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "the stand-in never started";
    }
    // Returns the command's exit code, or -1 if the shell didn't exit normally. `timeout` itself
    // exits with 124 when its 20 seconds run out, so an overlong stop can't pass for a success.
    int run(const supervisor::StopCommand& stop) {
        // A bound on the wait, so a stop that never ends fails instead of hanging the tests.
        std::string line = "timeout 20 " + sh_quote(stop.program);
        // Each argument is quoted by itself because the line goes through a shell, which would
        // otherwise split or interpret it.
        for (const auto& arg : stop.args) line += " " + sh_quote(arg);
        int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool alive() const {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
        // ended.
        return ::waitpid(child, &status, WNOHANG) == 0;
    }

    // -1 means there is no process for TearDown to end.
    pid_t child = -1;
};

TEST_F(TermAndWait, EndsTheServerAndWaitsForIt) {
    start_server();
    // The parent reaps only later: a zombie must count as ended, or the stop runs out its time.
    EXPECT_EQ(run(term_and_wait_command(dir / "mariadb.pid", "sleep", std::chrono::seconds(60))), 0);
    int status = 0;
    // The stop command has already returned, but only this process, as the parent, can collect how
    // the child ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Once reaped, the pid may be given to another process, so TearDown must not signal it.
    child = -1;
    // Shows that SIGTERM ended the process, and not a SIGKILL or the sleep running out.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST_F(TermAndWait, RefusesAnotherProgramOrAMissingPidFile) {
    start_server();
    // The pid is right but the name is not, as when a stale pid file's number has passed to
    // another program.
    EXPECT_NE(run(term_and_wait_command(dir / "mariadb.pid", "mariadbd", std::chrono::seconds(60))), 0);
    EXPECT_TRUE(alive());
    EXPECT_NE(run(term_and_wait_command(dir / "gone.pid", "sleep", std::chrono::seconds(60))), 0);
    // Begins with digits but isn't a plain number, so the content must be refused as a whole and
    // never reach a shell as a command.
    std::ofstream(dir / "bad.pid") << "12; kill 1\n";
    EXPECT_NE(run(term_and_wait_command(dir / "bad.pid", "sleep", std::chrono::seconds(60))), 0);
    EXPECT_TRUE(alive());
}

} // namespace
} // namespace wyvel::services
