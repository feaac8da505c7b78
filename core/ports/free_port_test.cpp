#include "core/ports/free_port.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/ports/holder_child.hpp"
#include "core/ports/port_owner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <set>
#include <string>

namespace wyvel::ports {
namespace {

namespace fs = std::filesystem;

class FreeLocalPort : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        release_port_reservations();
    }
    void TearDown() override {
        release_port_reservations();
    }

    // Whether this process, through a descriptor of its own, could lock the port's file now.
    bool lockable(std::uint16_t port) const {
        int fd = ::open((dir / std::to_string(port)).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return ok;
    }

    // Moves the probe on until its next port binds, so a test can stage that port.
    std::uint16_t next_bindable_port() {
        while (!try_bind_tcp("127.0.0.1", next_probe_port())) (void)free_local_port_in(std::nullopt);
        return next_probe_port();
    }

};

TEST_F(FreeLocalPort, ReservesEachPortOnceWithinTheProcess) {
    auto a = free_local_port_in(dir);
    auto b = free_local_port_in(dir);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (auto port : {*a, *b}) {
        EXPECT_GE(port, free_range_first);
        EXPECT_LE(port, free_range_last);
        EXPECT_TRUE(fs::exists(dir / std::to_string(port)));
        EXPECT_FALSE(lockable(port)) << "the reservation of " << port << " is held";
    }
    release_port_reservations();
    EXPECT_TRUE(lockable(*a));
    EXPECT_TRUE(fs::exists(dir / std::to_string(*a))) << "reservation files stay";
}

TEST_F(FreeLocalPort, SkipsAPortAnotherProcessReserved) {
    auto staged = next_bindable_port();
    auto path = (dir / std::to_string(staged)).string();
    testing::HolderChild child([&] {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : -1;
    });
    ASSERT_TRUE(child.ok());
    auto port = free_local_port_in(dir);
    ASSERT_TRUE(port);
    EXPECT_NE(*port, staged);
    EXPECT_FALSE(lockable(staged));
}

TEST_F(FreeLocalPort, OffersAPortWhoseFileNobodyLocks) {
    auto staged = next_bindable_port();
    { std::ofstream(dir / std::to_string(staged)); }
    auto port = free_local_port_in(dir);
    ASSERT_TRUE(port);
    EXPECT_EQ(*port, staged);
}

TEST_F(FreeLocalPort, SkipsAPortThatDoesNotBind) {
    auto staged = next_bindable_port();
    int fd = -1;
    ASSERT_EQ(testing::hold_socket(SOCK_STREAM, staged, false, &fd), staged);
    auto port = free_local_port_in(dir);
    ::close(fd);
    ASSERT_TRUE(port);
    EXPECT_NE(*port, staged);
    EXPECT_TRUE(lockable(staged)) << "the failed attempt let its reservation go";
}

TEST_F(FreeLocalPort, TheSixtyFifthReservationReleasesTheFirst) {
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 0; i < held_reservations_max + 1; ++i) {
        auto port = free_local_port_in(dir);
        ASSERT_TRUE(port);
        ports.push_back(*port);
    }
    EXPECT_TRUE(lockable(ports[0]));
    for (std::size_t i = 1; i < ports.size(); ++i) EXPECT_FALSE(lockable(ports[i])) << i;
}

TEST_F(FreeLocalPort, ConsecutiveCallsSpreadWithoutRepeats) {
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 2000; ++i) {
        auto port = free_local_port_in(std::nullopt);
        ASSERT_TRUE(port);
        EXPECT_TRUE(seen.insert(*port).second) << *port << " came twice";
    }
}

TEST_F(FreeLocalPort, AFolderThatCannotBeMadeStillGivesAPort) {
    { std::ofstream(dir / "file"); }
    auto port = free_local_port_in(dir / "file" / "below");
    EXPECT_TRUE(port);
}

TEST_F(FreeLocalPort, EveryPortReservedElsewhereEndsWithTheRangeError) {
    // Other descriptors of this process count as other holders for flock.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t needed = std::uint32_t{free_range_last} - free_range_first + 1 + 64;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) GTEST_SKIP() << "needs " << needed << " descriptors";
    const rlimit saved = limit;
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, needed);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> fds;
    for (std::uint32_t port = free_range_first; port <= free_range_last; ++port) {
        int fd = ::open((dir / std::to_string(port)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) fds.push_back(fd);
    }
    auto port = free_local_port_in(dir);
    for (int fd : fds) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(fds.size(), std::size_t{free_range_last} - free_range_first + 1);
    ASSERT_FALSE(port) << *port;
    EXPECT_EQ(port.error().message(),
              "No free port between 20000 and 31999. Stop the apps listening on those ports and try again.");
    EXPECT_EQ(port.error().code(), std::make_error_code(std::errc::address_in_use));
}

TEST(ReservationFolder, FollowsTheDataHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {"/x/data", "/home/u", fs::path("/x/data/Quenlo/wyvel-ports")},
        {"relative", "/home/u", fs::path("/home/u/.local/share/Quenlo/wyvel-ports")},
        {nullptr, "/home/u", fs::path("/home/u/.local/share/Quenlo/wyvel-ports")},
        {nullptr, nullptr, std::nullopt},
    };
    auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v) ::setenv(name, v->c_str(), 1);
        else ::unsetenv(name);
    };
    auto xdg = saved("XDG_DATA_HOME");
    auto home = saved("HOME");
    for (const auto& c : cases) {
        restore("XDG_DATA_HOME", c.xdg ? std::optional<std::string>(c.xdg) : std::nullopt);
        restore("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
        EXPECT_EQ(reservation_folder_from_env(), c.folder) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
    restore("XDG_DATA_HOME", xdg);
    restore("HOME", home);
}

} // namespace
} // namespace wyvel::ports
