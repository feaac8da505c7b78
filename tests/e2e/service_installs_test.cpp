// Service programs the daemon downloads itself, from a stand-in of their publishers: MongoDB's
// signed server archive with its separate tools, pgvector and PostGIS from the signed builds list
// (an older PostGIS replaced with the real PostgreSQL stopped), and Redis built here from its source
// archive.
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_archives.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using wyvel::testing::ArchiveFormat;
using wyvel::testing::EntryType;
using wyvel::testing::ok_reply;

constexpr uid_t unprivileged_id = 65534;

// A server that only holds its port, as the start's readiness check needs.
constexpr std::string_view listening_server = R"(#!/bin/sh
while [ $# -gt 0 ]; do case "$1" in --port|-p) port=$2; shift;; esac; shift; done
exec python3 -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(600)' "$port"
)";

const fs::path packaged_postgres = "/usr/lib/postgresql/15";
const fs::path packaged_postgres_share = "/usr/share/postgresql/15";

bool packaged_postgres_present() {
    for (const auto& file : {packaged_postgres / "bin/postgres", packaged_postgres / "bin/initdb",
                             packaged_postgres / "bin/pg_ctl", packaged_postgres_share / "postgres.bki",
                             fs::path("/usr/bin/psql")})
        if (!fs::exists(file)) return false;
    return true;
}

// The regular files below `from` (links followed) whose path below it `keep` takes, into `to`.
void copy_files(const fs::path& from, const fs::path& to, const std::function<bool(const fs::path&)>& keep) {
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const auto below = it->path().lexically_relative(from);
        if (!keep(below)) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        fs::create_directories((to / below).parent_path());
        fs::copy_file(it->path(), to / below);
    }
}

bool names_postgis(const fs::path& below) { return below.filename().string().starts_with("postgis"); }

class ServiceInstalls : public ::testing::Test {
protected:
    void SetUp() override {
        if (!wyvel::testing::have_gpg()) GTEST_SKIP() << "gpg is not installed";
        if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
        release_ = wyvel::testing::make_openpgp_key(kit_ / "ring", "release");
        other_ = wyvel::testing::make_openpgp_key(kit_ / "ring", "other");
        builds_key_ = wyvel::testing::make_minisign_key(kit_ / "minisign");
        json overrides{{"origins",
                        {{"mongodb", publisher_.origin()},
                         {"mongodbFeed", publisher_.origin()},
                         {"quenlo", publisher_.origin()},
                         {"redis", publisher_.origin()},
                         {"rawContent", publisher_.origin()}}},
                       {"mongodbKeys", {{"8.0", release_.armoured}}},
                       {"buildsKey", builds_key_.public_b64}};
        std::ofstream(kit_ / "publishers.json") << overrides.dump();
    }

    // A real PostgreSQL refuses root: then the daemon runs as another user, which gets the home.
    void start_daemon(std::optional<std::string> config = std::nullopt, bool unprivileged = false) {
        if (unprivileged && ::geteuid() == 0) {
            ASSERT_EQ(::chown(work_.path().c_str(), unprivileged_id, unprivileged_id), 0);
            fs::create_directories(home_);
            ASSERT_EQ(::lchown(home_.c_str(), unprivileged_id, unprivileged_id), 0);
            for (const auto& entry : fs::recursive_directory_iterator(home_))
                ASSERT_EQ(::lchown(entry.path().c_str(), unprivileged_id, unprivileged_id), 0) << entry.path();
        }
        daemon_.emplace(DaemonOptions{.home = home_,
                                      .env = {{"WYVEL_PUBLISHERS", (kit_ / "publishers.json").string()}},
                                      .config = std::move(config),
                                      .unprivileged = unprivileged});
        ASSERT_TRUE(daemon_->healthy());
    }

    // The signed builds list with these builds.
    void serve_builds(const json& builds) {
        const auto text = json{{"version", 1}, {"builds", builds}}.dump();
        publisher_.route("/builds/manifest.json", ok_reply(text));
        publisher_.route("/builds/manifest.json.sig",
                         ok_reply(wyvel::testing::minisign_signature(kit_ / "minisign", builds_key_, text)));
    }

    // MongoDB 8.0.34's archives for this platform, the server's signed by `signer`.
    void serve_mongodb(const wyvel::testing::OpenPgpKey& signer) {
        const std::string name = "mongodb-linux-x86_64-debian12-8.0.34.tgz";
        const auto archive = kit_ / name;
        wyvel::testing::write_python_archive(archive, ArchiveFormat::tar_gz,
                                             {{"mongodb-8.0.34/bin/mongod", std::string(listening_server), EntryType::file, 0755},
                                              {"mongodb-8.0.34/bin/mongod.PDB", "symbols"}});
        const std::string tools_name = "mongodb-database-tools-debian12-x86_64-100.19.1.tgz";
        const auto tools = kit_ / tools_name;
        wyvel::testing::write_python_archive(tools, ArchiveFormat::tar_gz,
                                             {{"tools/bin/mongodump", "#!/bin/sh\n", EntryType::file, 0755},
                                              {"tools/bin/mongorestore", "#!/bin/sh\n", EntryType::file, 0755}});
        publisher_.route("/linux/" + name, ok_reply(wyvel::testing::file_bytes(archive)));
        publisher_.route("/linux/" + name + ".sha256", ok_reply(wyvel::testing::sha256sum(archive) + "  " + name + "\n"));
        publisher_.route("/linux/" + name + ".sig", ok_reply(wyvel::testing::openpgp_signature({signer}, archive)));
        publisher_.route("/tools/db/" + tools_name, ok_reply(wyvel::testing::file_bytes(tools)));
        json feed{{"versions",
                   json::array({{{"downloads", json::array({{{"archive",
                                                               {{"url", publisher_.origin() + "/tools/db/" + tools_name},
                                                                {"sha256", wyvel::testing::sha256sum(tools)}}}}})}}})}};
        publisher_.route("/tools/db/full.json", ok_reply(feed.dump()));
    }

    json service(const std::string& id) {
        auto answer = daemon_->call("GET", "/v1/state");
        if (answer.status != 200) return json();
        const auto state = json::parse(answer.body);
        for (const auto& s : state["services"])
            if (s["id"] == id) return s;
        return json();
    }

    // Polls until `done` holds for the service's view; the last view read.
    json wait_for(const std::string& id, const std::function<bool(const json&)>& done, std::chrono::seconds limit = 60s) {
        json view;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            view = service(id);
            if (view.is_object() && done(view)) return view;
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << id << " never got there: " << view.dump(2);
        return view;
    }

    // PostGIS 3.5.2 for PostgreSQL 16 in the signed builds list.
    void serve_postgis_16() {
        const auto archive = kit_ / "postgis-3.5.2-pg16.tar.gz";
        wyvel::testing::write_python_archive(archive, ArchiveFormat::tar_gz,
                                             {{"lib/postgis-3.so", "postgis library"},
                                              {"extension/postgis.control", "default_version = '3.5.2'\n"},
                                              {"extension/postgis_topology.control", "default_version = '3.5.2'\n"},
                                              {"extension/postgis_tiger_geocoder.control", "default_version = '3.5.2'\n"},
                                              {"proj/proj.db", "proj data"},
                                              {"doc/COPYING", "GPL"}});
        publisher_.route("/builds/postgis-3.5.2-pg16.tar.gz", ok_reply(wyvel::testing::file_bytes(archive)));
        serve_builds(json::array({json{{"name", "postgis"}, {"version", "3.5.2+pg16"}, {"os", "linux"}, {"arch", "x86_64"},
                                       {"files", json::array({{{"url", publisher_.origin() + "/builds/postgis-3.5.2-pg16.tar.gz"},
                                                               {"sha256", wyvel::testing::sha256sum(archive)},
                                                               {"size", fs::file_size(archive)}}})}}}));
    }

    // The packaged PostgreSQL 15, without PostGIS, laid out as a download of 16.15.0. Its programs
    // find their library and share folders from where they really are, so they are copies in the
    // kit whose neighbouring folders lead back into the install folder: the server loads the
    // extensions Quenlo puts there, and nothing is written near the packaged one.
    fs::path real_downloaded_postgres_16() {
        const auto install = home_ / "services/postgres/16.15.0";
        const auto programs = kit_ / "postgres/lib/postgresql/15";
        fs::create_directories(programs / "bin");
        fs::create_directories(install / "bin");
        for (const char* name : {"postgres", "initdb", "pg_ctl"}) {
            fs::copy_file(packaged_postgres / "bin" / name, programs / "bin" / name);
            fs::create_symlink(programs / "bin" / name, install / "bin" / name);
        }
        copy_files(packaged_postgres / "lib", install / "lib",
                   [](const fs::path& below) { return *below.begin() != "bitcode" && !names_postgis(below); });
        copy_files(packaged_postgres_share, install / "share", [](const fs::path& below) {
            return *below.begin() != "contrib" && *below.begin() != "man" && !names_postgis(below);
        });
        fs::create_symlink(install / "lib", programs / "lib");
        fs::create_directories(kit_ / "postgres/share/postgresql");
        fs::create_symlink(install / "share", kit_ / "postgres/share/postgresql/15");
        return install;
    }

    // A PostgreSQL 16 already in its install folder, with PL/pgSQL's files where a build keeps them.
    fs::path downloaded_postgres_16() {
        const auto install = home_ / "services/postgres/16.15.0";
        wyvel::testing::write_file(install / "bin/postgres", listening_server);
        wyvel::testing::write_file(install / "bin/initdb", "#!/bin/sh\nmkdir -p \"$2\"\n");
        fs::permissions(install / "bin/postgres", fs::perms(0755));
        fs::permissions(install / "bin/initdb", fs::perms(0755));
        wyvel::testing::write_file(install / "lib/plpgsql.so", "plpgsql");
        wyvel::testing::write_file(install / "share/extension/plpgsql.control", "plpgsql");
        return install;
    }

    void add(const std::string& kind, std::optional<std::string> version = std::nullopt) {
        json body{{"kind", kind}, {"port", free_loopback_port()}};
        if (version) body["version"] = *version;
        auto answer = daemon_->call("POST", "/v1/services", body.dump());
        ASSERT_EQ(answer.status, 200) << answer.body;
    }

    // Files below the daemon's services folder whose name is `name`.
    std::vector<fs::path> installed(const std::string& name) {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(daemon_->home() / "services", ec), end; it != end; it.increment(ec))
            if (it->path().filename() == name) found.push_back(it->path());
        return found;
    }

    TempFolder work_;
    fs::path kit_ = work_.path() / "kit";
    fs::path home_ = work_.path() / "home";
    wyvel::testing::MinisignKey builds_key_;
    wyvel::testing::Publisher publisher_;
    wyvel::testing::OpenPgpKey release_, other_;
    std::optional<TestDaemon> daemon_;
};

TEST_F(ServiceInstalls, MongoDbInstallsFromItsSignedArchiveAndRuns) {
    serve_mongodb(release_);
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_NO_FATAL_FAILURE(add("mongodb"));
    auto view = wait_for("mongodb", [](const json& v) { return v["state"] == "running"; });
    EXPECT_EQ(view["installed"], true);
    EXPECT_EQ(installed("mongod").size(), 1u);
    EXPECT_EQ(installed("mongorestore").size(), 1u);
    EXPECT_TRUE(installed("mongod.PDB").empty());
    EXPECT_EQ(publisher_.requests_for("/linux/mongodb-linux-x86_64-debian12-8.0.34.tgz.sig").size(), 1u);
}

TEST_F(ServiceInstalls, AMongoDbArchiveSignedByAnotherKeyIsRefused) {
    serve_mongodb(other_);
    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_NO_FATAL_FAILURE(add("mongodb"));
    const std::string refusal = "mongodb-linux-x86_64-debian12-8.0.34.tgz's signature doesn't match MongoDB's release "
                                "key, so Quenlo didn't install it.";
    auto view = wait_for("mongodb", [&](const json& v) {
        return v["detail"].is_string() && v["detail"].get<std::string>().find(refusal) != std::string::npos;
    });
    EXPECT_EQ(view["installed"], false);
    EXPECT_TRUE(installed("mongod").empty());
}

TEST_F(ServiceInstalls, RedisIsBuiltFromItsCheckedSourceAndRuns) {
    if (std::system("command -v make >/dev/null 2>&1") != 0) GTEST_SKIP() << "make is not installed";
    const std::string name = "redis-8.2.10.tar.gz";
    const auto archive = kit_ / name;
    // The Makefile stands in for the real build: it makes the server from the script beside it.
    wyvel::testing::write_python_archive(
        archive, ArchiveFormat::tar_gz,
        {{"redis-8.2.10/src/Makefile", "all:\n\tcp server.sh redis-server\n\tchmod 755 redis-server\n\ttouch redis-cli\n"},
         {"redis-8.2.10/src/server.sh", std::string(listening_server)}});
    publisher_.route("/releases/" + name, ok_reply(wyvel::testing::file_bytes(archive)));
    publisher_.route("/redis/redis-hashes/master/README",
                     ok_reply("hash " + name + " sha256 " + wyvel::testing::sha256sum(archive) + " url\n"));

    ASSERT_NO_FATAL_FAILURE(start_daemon());
    ASSERT_NO_FATAL_FAILURE(add("redis", "8.2.10"));
    auto view = wait_for("redis", [](const json& v) { return v["state"] == "running"; });
    EXPECT_EQ(view["version"], "8.2.10");
    EXPECT_TRUE(fs::exists(home_ / "services/redis/8.2.10/bin/redis-server"));
    EXPECT_TRUE(fs::exists(home_ / "services/redis/8.2.10/bin/redis-cli"));
}

TEST_F(ServiceInstalls, PgvectorIsAddedToADownloadedPostgresAtItsStart) {
    const auto install = downloaded_postgres_16();

    const auto archive = kit_ / "pgvector-0.8.0-pg16.tar.gz";
    wyvel::testing::write_python_archive(archive, ArchiveFormat::tar_gz,
                                         {{"lib/vector.so", "vector library"},
                                          {"extension/vector.control", "default_version = '0.8.0'\n"},
                                          {"extension/vector--0.8.0.sql", "CREATE TYPE vector;"}});
    publisher_.route("/builds/pgvector-0.8.0-pg16.tar.gz", ok_reply(wyvel::testing::file_bytes(archive)));
    auto build = [&](const std::string& version, const std::string& file) {
        return json{{"name", "pgvector"}, {"version", version}, {"os", "linux"}, {"arch", "x86_64"},
                    {"files", json::array({{{"url", publisher_.origin() + "/builds/" + file},
                                            {"sha256", wyvel::testing::sha256sum(archive)},
                                            {"size", fs::file_size(archive)}}})}};
    };
    // Only the newest build for this major is fetched.
    serve_builds(json::array({build("0.7.4+pg16", "old.tar.gz"), build("0.8.0+pg16", "pgvector-0.8.0-pg16.tar.gz"),
                              build("0.9.0+pg17", "other-major.tar.gz")}));

    const auto port = free_loopback_port();
    ASSERT_NO_FATAL_FAILURE(start_daemon("[services.postgres]\nenabled = true\nversion = \"16.15.0\"\nport = " + std::to_string(port) + "\n"));
    wait_for("postgres", [](const json& v) { return v["state"] == "running"; });
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(install / "share/extension/vector.control") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(wyvel::testing::read_file(install / "lib/vector.so"), "vector library");
    EXPECT_EQ(wyvel::testing::read_file(install / "share/extension/vector--0.8.0.sql"), "CREATE TYPE vector;");
    EXPECT_TRUE(fs::exists(install / "share/extension/vector.control"));
    EXPECT_TRUE(publisher_.requests_for("/builds/old.tar.gz").empty());

    // Present now: a later start doesn't ask for it again.
    publisher_.forget_requests();
    ASSERT_LT(daemon_->call("POST", "/v1/services/postgres/stop").status, 300);
    ASSERT_LT(daemon_->call("POST", "/v1/services/postgres/start").status, 300);
    wait_for("postgres", [](const json& v) { return v["state"] == "running"; });
    EXPECT_TRUE(publisher_.requests_for("/builds/pgvector-0.8.0-pg16.tar.gz").empty());
}

TEST_F(ServiceInstalls, PostgisIsAddedToADownloadedPostgresAskedBeforeOrWhileItRuns) {
    serve_postgis_16();
    const auto port = std::to_string(free_loopback_port());
    auto postgis_on = [](const json& v) {
        return v["state"] == "running" && v["extensions"].size() == 1 && v["extensions"][0]["state"] == "on";
    };

    for (bool while_running : {false, true}) {
        SCOPED_TRACE(while_running ? "asked while it runs" : "asked before it starts");
        fs::remove_all(home_ / "services/postgres");
        const auto install = downloaded_postgres_16();
        ASSERT_NO_FATAL_FAILURE(start_daemon("[services.postgres]\nenabled = true\nversion = \"16.15.0\"\nport = " + port +
                                             (while_running ? "\n" : "\nextensions = [\"postgis\"]\n")));
        if (while_running) {
            wait_for("postgres", [](const json& v) { return v["state"] == "running"; });
            auto asked = daemon_->call("POST", "/v1/services/postgres/extensions", json{{"name", "postgis"}}.dump());
            ASSERT_EQ(asked.status, 200) << asked.body;
        }
        wait_for("postgres", postgis_on);
        EXPECT_EQ(wyvel::testing::read_file(install / "lib/postgis-3.so"), "postgis library");
        EXPECT_TRUE(fs::exists(install / "share/extension/postgis_tiger_geocoder.control"));
        EXPECT_EQ(wyvel::testing::read_file(install / "share/proj/proj.db"), "proj data");
        EXPECT_EQ(wyvel::testing::read_file(install / "share/doc/postgis-licences/COPYING"), "GPL");
        daemon_.reset();
    }
}

// Later starts repeat a builds list's remembered failure, but asking for PostGIS fetches it again.
TEST_F(ServiceInstalls, AskingForPostgisFetchesABuildsListThatFailedAtTheStartAgain) {
    downloaded_postgres_16();
    ASSERT_NO_FATAL_FAILURE(start_daemon("[services.postgres]\nenabled = true\nversion = \"16.15.0\"\nport = " +
                                         std::to_string(free_loopback_port()) + "\n"));
    wait_for("postgres", [](const json& v) { return v["state"] == "running"; });
    // pgvector's look at the start found no list.
    ASSERT_TRUE(eventually([&] { return !publisher_.requests_for("/builds/manifest.json").empty(); }, 60s));

    serve_postgis_16();
    auto asked = daemon_->call("POST", "/v1/services/postgres/extensions", json{{"name", "postgis"}}.dump());
    ASSERT_EQ(asked.status, 200) << asked.body;
    auto view = wait_for("postgres", [](const json& v) {
        return v["extensions"].size() == 1 && v["extensions"][0]["state"] != "adding";
    });
    EXPECT_EQ(view["extensions"][0]["state"], "on") << view.dump(2);
}

// A half-copied or older PostGIS may be loaded by the running server: it is stopped while the
// files are replaced, and answers again afterwards with the new ones.
TEST_F(ServiceInstalls, AnOlderPostgisIsReplacedWithPostgresStoppedAndStartedAgain) {
    if (!packaged_postgres_present()) GTEST_SKIP() << "the PostgreSQL 15 package is not installed";
    const auto install = real_downloaded_postgres_16();
    const auto extensions = install / "share/extension";
    wyvel::testing::write_file(install / "lib/postgis-3.so", "older postgis library");
    wyvel::testing::write_file(extensions / "postgis.control", "default_version = '3.4.0'\n");
    wyvel::testing::write_file(extensions / "postgis_topology.control", "default_version = '3.4.0'\n");
    serve_postgis_16();

    const auto port = std::to_string(free_loopback_port());
    ASSERT_NO_FATAL_FAILURE(
        start_daemon("[services.postgres]\nenabled = true\nversion = \"16.15.0\"\nport = " + port + "\n", true));
    wait_for("postgres", [](const json& v) { return v["state"] == "running"; });
    auto available = [&] {
        auto ran = run_child({{"/usr/bin/psql", "-h", "127.0.0.1", "-p", port, "-U", "root", "-d", "postgres", "-tA", "-c",
                               "SELECT name || ' ' || default_version FROM pg_available_extensions "
                               "WHERE name LIKE 'postgis%' ORDER BY name"},
                              {}},
                             60s);
        EXPECT_EQ(ran.status, 0) << ran.err;
        return ran.out;
    };
    // The server reads the install folder's extensions, not the package's.
    ASSERT_EQ(available(), "postgis 3.4.0\npostgis_topology 3.4.0\n");

    auto asked = daemon_->call("POST", "/v1/services/postgres/extensions", json{{"name", "postgis"}}.dump());
    ASSERT_EQ(asked.status, 200) << asked.body;
    wait_for("postgres", [](const json& v) {
        return v["state"] == "running" && v["extensions"].size() == 1 && v["extensions"][0]["state"] == "on";
    });
    EXPECT_NE(daemon_->process().out().find("stopping PostgreSQL to replace PostGIS's files"), std::string::npos);
    EXPECT_EQ(wyvel::testing::read_file(install / "lib/postgis-3.so"), "postgis library");
    for (const char* name : {"postgis", "postgis_topology", "postgis_tiger_geocoder"})
        EXPECT_EQ(wyvel::testing::read_file(extensions / (std::string(name) + ".control")), "default_version = '3.5.2'\n")
            << name;
    EXPECT_EQ(available(), "postgis 3.5.2\npostgis_tiger_geocoder 3.5.2\npostgis_topology 3.5.2\n");
}

} // namespace
} // namespace wyvel::e2e
