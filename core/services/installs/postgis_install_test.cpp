#include "core/services/installs/postgis_install.hpp"

#include "core/base/runtime.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/services/board.hpp"
#include "core/services/service_state.hpp"
#include "core/services/services_of.hpp"
#include "core/supervisor/supervisor.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_archives.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::read_file;
using wyvel::testing::write_file;
using SharedBuilds = std::shared_ptr<const std::vector<downloads::Build>>;

asio::awaitable<downloads::InstallResult<SharedBuilds>> answer_builds(SharedBuilds builds) { co_return builds; }

// A PostgreSQL 16 with an older PostGIS whose process the supervisor holds. The process is no
// child the supervisor waits for, so it never sees it end: a server that won't stop.
class PostgisWhileRunning : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        engine_ = engine::testing::test_engine(dir / "data", rt_.executor());
        supervisor::SupervisorTimes times;
        times.term_grace = std::chrono::milliseconds(10);
        times.kill_checks = 1;
        supervisor_of(*engine_) = std::make_shared<supervisor::Supervisor>(rt_.executor(), logs_of(*engine_), times);
        {
            std::unique_lock lock(config_lock_of(*engine_));
            auto& entry = config_of(*engine_)->services["postgres"];
            entry.enabled = true;
            entry.version = "16.15.0";
        }
        write_file(install_ / "lib/plpgsql.so", "plpgsql");
        write_file(install_ / "share/extension/plpgsql.control", "plpgsql");
        write_file(install_ / "lib/postgis-3.so", "older postgis library");
        write_file(install_ / "share/extension/postgis.control", "default_version = '3.4.0'\n");

        const auto archive = dir / "postgis.tar.gz";
        wyvel::testing::write_python_archive(archive, wyvel::testing::ArchiveFormat::tar_gz,
                                             {{"lib/postgis-3.so", "postgis library"},
                                              {"extension/postgis.control", "default_version = '3.5.2'\n"},
                                              {"extension/postgis_topology.control", "default_version = '3.5.2'\n"},
                                              {"extension/postgis_tiger_geocoder.control", "default_version = '3.5.2'\n"}});
        publisher_.route("/postgis.tar.gz", wyvel::testing::ok_reply(wyvel::testing::file_bytes(archive)));
        auto builds = std::make_shared<const std::vector<downloads::Build>>(std::vector{downloads::Build{
            "postgis", "3.5.2+pg16", "linux", "x86_64",
            {{publisher_.origin() + "/postgis.tar.gz", wyvel::testing::sha256sum(archive), fs::file_size(archive)}}}});
        services_of(*engine_)->builds_list = [builds](bool) { return answer_builds(builds); };

        // Its own group, as the supervisor's children have, so ending the group ends only it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("600"), nullptr};
        ASSERT_EQ(posix_spawn(&server_, "/bin/sleep", nullptr, &attributes, argv, environ), 0);
        posix_spawnattr_destroy(&attributes);
        supervisor::ProcessLaunch launch;
        launch.name = "service:postgres";
        const auto run = supervisor_of(*engine_)->insert_run(launch, static_cast<std::uint32_t>(server_), 0);
        ASSERT_TRUE(run);
        supervisor_of(*engine_)->mark_running("service:postgres", *run);
    }

    void TearDown() override {
        if (server_ > 0) {
            ::kill(server_, SIGKILL);
            ::waitpid(server_, nullptr, 0);
        }
    }

    std::optional<std::string> install(PostgisSwitches switches) {
        auto service = find_service(*engine_, "postgres");
        EXPECT_TRUE(service);
        std::optional<std::string> error;
        auto body = [&]() -> asio::awaitable<Status> {
            error = co_await install_postgis(engine_, *service, install_, switches);
            co_return Status{};
        };
        EXPECT_TRUE(rt_.block_on(body));
        return error;
    }

    // Whether the server was ended, reaped here.
    bool server_ended() {
        int status = 0;
        if (::waitpid(server_, &status, WNOHANG) != server_) return false;
        server_ = 0;
        return true;
    }

    Runtime rt_{2};
    std::shared_ptr<engine::Engine> engine_;
    wyvel::testing::Publisher publisher_;
    fs::path install_ = dir / "data/services/postgres/16.15.0";
    pid_t server_ = 0;
};

TEST_F(PostgisWhileRunning, AServerThatDoesntStopKeepsItsOlderPostgis) {
    const auto error = install({.retry_failed_manifest = true, .stop_if_running = true, .restart_after = true});
    EXPECT_EQ(error, "PostgreSQL 16 didn't stop in time, so Quenlo didn't replace PostGIS's files. Turn PostgreSQL 16 "
                     "off, then add PostGIS again.");
    EXPECT_TRUE(server_ended());
    EXPECT_EQ(read_file(install_ / "lib/postgis-3.so"), "older postgis library");
    EXPECT_EQ(read_file(install_ / "share/extension/postgis.control"), "default_version = '3.4.0'\n");
    EXPECT_FALSE(fs::exists(install_ / "share/extension/postgis_topology.control"));
    EXPECT_EQ(progress_text(*engine_, "postgres"), std::nullopt);
}

TEST_F(PostgisWhileRunning, WithoutStoppingTheFilesAreReplacedBesideTheRunningServer) {
    EXPECT_EQ(install({.retry_failed_manifest = true, .stop_if_running = false, .restart_after = true}), std::nullopt);
    EXPECT_FALSE(server_ended());
    EXPECT_EQ(read_file(install_ / "lib/postgis-3.so"), "postgis library");
    EXPECT_EQ(read_file(install_ / "share/extension/postgis_tiger_geocoder.control"), "default_version = '3.5.2'\n");
    EXPECT_EQ(supervisor_of(*engine_)->process_status("service:postgres").kind, supervisor::ProcessStatus::Kind::running);
}

} // namespace
} // namespace wyvel::services
