#include "core/ports/leftovers.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/platform/processes.hpp"
#include "core/ports/holder_child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace wyvel::ports {
namespace {

namespace fs = std::filesystem;

// Data directories with a copy of `sleep` reachable inside, so a child can look like a program
// this system ran from there.
class ClearLeftover : public ::testing::Test {
protected:
    wyvel::testing::TempFolder temp_;

    void SetUp() override {
        root = temp_.path();
        fs::create_directories(root / "q" / "bin");
        fs::create_directories(root / "q2" / "bin");
        for (const char* home : {"q", "q2"}) fs::create_symlink(sleep_program(), root / home / "bin" / "sleep");
    }

    static fs::path sleep_program() { return fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep"; }

    // Runs `<home>/bin/sleep 30` holding a TCP listener on 127.0.0.1; waits until the exec shows.
    std::unique_ptr<testing::HolderChild> start_holder(const char* home) {
        program = (root / home / "bin" / "sleep").string();
        seconds = "30";
        argv[0] = program.data();
        argv[1] = seconds.data();
        argv[2] = nullptr;
        auto child = std::make_unique<testing::HolderChild>([] { return testing::hold_socket(SOCK_STREAM, 0); },
                                                             program.c_str(), argv);
        for (int i = 0; i < 200 && child->ok(); ++i) {
            auto line = platform::process_command_line(child->pid());
            if (line && line->starts_with(program)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return child;
    }

    static asio::awaitable<Status> clear_into(PortClearOutcome* out, std::uint16_t port, Protocol protocol,
                                              fs::path data_dir, ClearTimes times) {
        *out = co_await clear_leftover_on_port(port, protocol, data_dir, times);
        co_return Status{};
    }

    PortClearOutcome clear(std::uint16_t port, Protocol protocol, const fs::path& data_dir, ClearTimes times = {}) {
        Runtime rt(2);
        PortClearOutcome out;
        auto status = rt.block_on([&] { return clear_into(&out, port, protocol, data_dir, times); });
        EXPECT_TRUE(status);
        return out;
    }

    fs::path root;
    std::string program, seconds;
    char* argv[3] = {};
};

TEST_F(ClearLeftover, AFreePortHasNoHolder) {
    int fd = -1;
    auto port = testing::hold_socket(SOCK_STREAM, 0, false, &fd);
    ::close(fd);
    auto out = clear(port, Protocol::tcp, root / "q");
    EXPECT_EQ(out.kind, ClearKind::no_holder);
    EXPECT_EQ(out.holder, std::nullopt);
}

TEST_F(ClearLeftover, TheDaemonsOwnPortIsHeldAndNothingIsEnded) {
    int fd = -1;
    auto port = testing::hold_socket(SOCK_DGRAM, 0, false, &fd);
    auto out = clear(port, Protocol::udp, "/");
    ::close(fd);
    EXPECT_EQ(out.kind, ClearKind::held);
    ASSERT_TRUE(out.holder);
    EXPECT_TRUE(out.holder->own);
    EXPECT_FALSE(out.holder->wyvel);
}

TEST_F(ClearLeftover, ALeftoverOfThisDataDirectoryIsEndedAndThePortFreed) {
    auto child = start_holder("q");
    ASSERT_TRUE(child->ok());
    auto port = child->value();
    auto out = clear(port, Protocol::tcp, root / "q");
    EXPECT_EQ(out.kind, ClearKind::cleared);
    EXPECT_EQ(out.message, fmt::format("Stopped a leftover sleep (PID {}) from an earlier run.", child->pid()));
    EXPECT_FALSE(platform::process_exists(child->pid()));
    EXPECT_TRUE(try_bind_tcp("127.0.0.1", port));
}

TEST_F(ClearLeftover, ASiblingDataDirectorysProcessIsNotALeftover) {
    auto child = start_holder("q2");
    ASSERT_TRUE(child->ok());
    auto out = clear(child->value(), Protocol::tcp, root / "q");
    EXPECT_EQ(out.kind, ClearKind::held);
    ASSERT_TRUE(out.holder);
    EXPECT_EQ(out.holder->pid, child->pid());
    EXPECT_FALSE(out.holder->wyvel);
    EXPECT_TRUE(platform::process_exists(child->pid()));
}

} // namespace
} // namespace wyvel::ports
