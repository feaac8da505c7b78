#include "core/services/running/service_prep.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/platform/processes.hpp"
#include "core/supervisor/supervisor.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServicePrepTest : public ::testing::Test {
protected:
    wyvel::testing::TempFolder temp_;

    void SetUp() override {
        dir_ = temp_.path();
    }
    void TearDown() override {
        for (auto& path : immutable_) set_immutable(path, false);
    }

    static void write(const fs::path& path, std::string_view text = "x") { wyvel::testing::write_file(path, text); }

    fs::path script(std::string_view name, std::string_view body) {
        auto path = dir_ / "bin" / name;
        write(path, "#!/bin/sh\n" + std::string(body) + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    std::optional<std::string> run_setup(const fs::path& program, std::chrono::milliseconds limit = setup_time_limit) {
        platform::SpawnRequest request;
        request.program = program.native();
        return wyvel::testing::run(run_setup_command(std::move(request), limit));
    }

    Status clear(const fs::path& folder, ServiceKind kind) {
        return wyvel::testing::run(clear_data_folder(folder, "PostgreSQL", "postgres", kind));
    }

    // Root ignores permissions: an immutable file is what keeps even root from removing it.
    bool set_immutable(const fs::path& path, bool on) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        if (ok && on) immutable_.push_back(path);
        return ok;
    }

    std::vector<fs::path> siblings_set_aside(const fs::path& folder) {
        std::vector<fs::path> out;
        for (auto& entry : fs::directory_iterator(folder.parent_path())) {
            if (entry.path().filename().string().starts_with(folder.filename().string() + ".set-aside-"))
                out.push_back(entry.path());
        }
        return out;
    }

    fs::path dir_;
    std::vector<fs::path> immutable_;
};

TEST_F(ServicePrepTest, SetupOutcomes) {
    struct Case {
        std::string_view name;
        std::string_view body;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"ok", "echo chatter >&2; exit 0", std::nullopt},
        {"two-lines", "printf '\\n  \\nfirst line\\nsecond line\\n\\n \\n' >&2; exit 1", "first line\nsecond line"},
        {"silent", "exit 3", "it exited (exit code: 3)"},
        {"blank-output", "printf '\\n\\t\\n' >&2; exit 2", "it exited (exit code: 2)"},
        {"signal", "kill -9 $$", "it exited (signal 9)"},
        {"bad-utf8", "printf 'caf\\351 broke\\n' >&2; exit 1", "caf\xef\xbf\xbd broke"},
        {"initdb",
         "echo \"$0: error while loading shared libraries: libpq.so.5: cannot open shared object file: No such "
         "file or directory\" >&2; exit 127",
         "It couldn't start because a shared library it needs is missing: libpq.so.5. Reinstall the package that "
         "provides initdb, then start it again."},
        // 127 without the loader's words is an ordinary failure.
        {"not-found", "echo 'sh: 1: foo: not found' >&2; exit 127", "sh: 1: foo: not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_setup(script(c.name, c.body)), c.expected);
    }
}

TEST_F(ServicePrepTest, SetupProgramThatCannotRunGivesTheSystemText) {
    auto reason = run_setup(dir_ / "bin" / "missing");
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("No such file or directory"), std::string::npos) << *reason;
}

TEST_F(ServicePrepTest, SetupPastTheLimitIsStoppedWithItsChildren) {
    auto pids = dir_ / "pids";
    auto sleeper = script("sleeper", "sleep 30 & echo $! > '" + pids.string() + "'; wait");
    EXPECT_EQ(run_setup(sleeper, 300ms), "it didn't finish within 0.3 seconds, so it was stopped");
    auto pid = static_cast<platform::Pid>(std::stoul(wyvel::testing::read_file(pids)));
    // The grandchild is ended too; give the kernel a moment to tear it down.
    for (int i = 0; i < 100 && platform::process_exists(pid); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(platform::process_exists(pid));
}

TEST_F(ServicePrepTest, ClearRemovesWhatHoldsNoDatabase) {
    EXPECT_TRUE(clear(dir_ / "never-made", ServiceKind::postgres));

    struct Case {
        ServiceKind kind;
        std::vector<std::string_view> files;
    };
    const Case cases[] = {
        {ServiceKind::postgres, {}},
        {ServiceKind::postgres, {"base/1/112", "postgresql.conf"}},
        // Another kind's signs don't count.
        {ServiceKind::postgres, {"mysql/user.frm", "ibdata1"}},
        {ServiceKind::mariadb, {"PG_VERSION", "aria_log_control"}},
        {ServiceKind::mysql, {"mysql"}}, // a file, not the folder a cluster has
    };
    for (const auto& c : cases) {
        auto folder = dir_ / "data";
        fs::create_directories(folder);
        for (auto file : c.files) write(folder / file);
        EXPECT_TRUE(clear(folder, c.kind));
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_TRUE(siblings_set_aside(folder).empty());
    }
}

TEST_F(ServicePrepTest, ClearSetsAsideAFolderHoldingADatabase) {
    struct Case {
        ServiceKind kind;
        std::string_view sign;
    };
    const Case cases[] = {
        {ServiceKind::postgres, "PG_VERSION"},
        {ServiceKind::mariadb, "mysql/user.MAI"},
        {ServiceKind::mysql, "ibdata1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sign);
        auto folder = dir_ / std::string(kind_id(c.kind)) / "data";
        write(folder / c.sign, "15");
        write(folder / "rows", "precious");
        ASSERT_TRUE(clear(folder, c.kind));
        EXPECT_FALSE(fs::exists(folder));
        auto aside = siblings_set_aside(folder);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(wyvel::testing::read_file(aside[0] / "rows"), "precious");
        EXPECT_EQ(wyvel::testing::read_file(aside[0] / c.sign), "15");
    }
}

TEST_F(ServicePrepTest, SetAsideNamesAreStampedAndNeverReused) {
    auto folder = dir_ / "data";
    const std::int64_t at = 1704164645; // 2024-01-02 03:04:05 UTC
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        write(folder / "PG_VERSION", std::to_string(i));
        auto aside = set_aside_folder(folder, at);
        ASSERT_TRUE(aside) << aside.error().message();
        names.push_back(aside->filename().string());
        EXPECT_EQ(wyvel::testing::read_file(*aside / "PG_VERSION"), std::to_string(i));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"data.set-aside-20240102-030405", "data.set-aside-20240102-030405-2",
                                               "data.set-aside-20240102-030405-3"}));
    // A trailing separator names the same folder.
    write(folder / "PG_VERSION");
    auto aside = set_aside_folder(fs::path(folder.string() + "/"), at);
    ASSERT_TRUE(aside);
    EXPECT_EQ(aside->filename(), "data.set-aside-20240102-030405-4");
}

TEST_F(ServicePrepTest, ClearThatFailsSaysHowToEndTheOldServer) {
    auto folder = dir_ / "data";
    write(folder / "postmaster.pid", "1");
    if (!set_immutable(folder / "postmaster.pid", true)) {
        if (::geteuid() == 0) GTEST_SKIP() << "this file system has no immutable flag";
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    auto cleared = clear(folder, ServiceKind::postgres);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(cleared);
    const auto err = ::geteuid() == 0 ? "Operation not permitted" : "Permission denied";
    EXPECT_EQ(cleared.error().message(),
              fmt::format("Couldn't clear the PostgreSQL data folder an earlier try left ({}): {}. If postgres is "
                          "still running from that try, end it (for example with `pkill -x postgres`), then start "
                          "PostgreSQL again.",
                          folder.string(), err));
    // What couldn't be removed stays.
    EXPECT_TRUE(fs::exists(folder / "postmaster.pid"));
}

class StopPhpServersTest : public ::testing::Test {
protected:
    Runtime rt{2};
    std::shared_ptr<supervisor::Supervisor> sup;

    void SetUp() override {
        supervisor::SupervisorTimes times;
        times.term_grace = 300ms;
        times.forced_wait = 2s;
        sup = std::make_shared<supervisor::Supervisor>(rt.executor(), std::make_shared<supervisor::LogBuffer>(),
                                                       times);
    }
    void TearDown() override {
        EXPECT_TRUE(rt.block_on([this] { return stop_all(sup); }));
    }

    static asio::awaitable<Status> stop_all(std::shared_ptr<supervisor::Supervisor> sup) {
        co_await supervisor::stop_all_processes(sup);
        co_return Status{};
    }
    static asio::awaitable<Status> start_sleeper(std::shared_ptr<supervisor::Supervisor> sup, std::string key) {
        co_return co_await supervisor::ensure_process_running(sup, sleeper(key));
    }
    static asio::awaitable<Status> stop_php(std::shared_ptr<supervisor::Supervisor> sup) {
        co_await stop_php_servers(sup);
        co_return Status{};
    }

    static supervisor::ProcessLaunch sleeper(std::string key) {
        supervisor::ProcessLaunch launch;
        launch.name = std::move(key);
        launch.program = "sleep";
        launch.args = {"30"};
        return launch;
    }
};

TEST_F(StopPhpServersTest, StopsOnlyPhpServersInKeyOrder) {
    for (auto key : {"php:8.4", "service:mysql", "php:8.3"}) {
        auto started = rt.block_on([this, key] { return start_sleeper(sup, key); });
        ASSERT_TRUE(started) << started.error().message();
    }
    auto statuses = sup->subscribe_status();
    ASSERT_TRUE(rt.block_on([this] { return stop_php(sup); }));

    std::vector<std::string> stopped;
    for (auto got = statuses.try_recv(); got.value; got = statuses.try_recv()) {
        if (got.value->second.kind == supervisor::ProcessStatus::Kind::stopped) stopped.push_back(got.value->first);
    }
    EXPECT_EQ(stopped, (std::vector<std::string>{"php:8.3", "php:8.4"}));
    auto live = sup->list_processes();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].key, "service:mysql");
    EXPECT_EQ(live[0].status.kind, supervisor::ProcessStatus::Kind::running);
}

TEST_F(StopPhpServersTest, NothingRunningIsFine) {
    EXPECT_TRUE(rt.block_on([this] { return stop_php(sup); }));
}

} // namespace
} // namespace wyvel::services
