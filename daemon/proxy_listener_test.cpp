/*
 * Exercises `bind_loopback` and `bind_listener` with real sockets: a taken port, port zero, and a
 * privileged port refused for permission. The last case can't be produced as root, so that test
 * starts its own binary again under another user and judges the exit status.
 */
#include "daemon/proxy_listener.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace wyvel::daemon {
namespace {

// Tests that need a port refused for permission run again as an unprivileged user.
constexpr const char* unprivileged_env = "WYVEL_TEST_UNPRIVILEGED";

// The acceptor closes on return, so the number is only a hint: another process can take the port
// before the caller binds it.
std::uint16_t free_port(asio::io_context& io) {
    auto any = bind_loopback(io.get_executor(), 0);
    return any->local_endpoint().port();
}

TEST(ProxyListener, TakenPortAboveSetupRangeIsAnError) {
    asio::io_context io;
    auto holder = bind_loopback(io.get_executor(), 0);
    ASSERT_TRUE(holder);
    // `holder` has to stay open through the next call, since it is what makes the port taken.
    auto port = holder->local_endpoint().port();
    auto got = bind_listener(io.get_executor(), port, 8080);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "Couldn't open 127.0.0.1:" + std::to_string(port) + ". Another app may be using it.");
    EXPECT_EQ(got.error().causes().size(), 1u);
}

TEST(ProxyListener, PortZeroTakesAnyPortWithoutFallback) {
    asio::io_context io;
    auto got = bind_listener(io.get_executor(), 0, 8080);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->used_fallback);
    EXPECT_NE(got->acceptor.local_endpoint().port(), 0);
    EXPECT_EQ(got->acceptor.local_endpoint().address().to_string(), "127.0.0.1");
}

TEST(ProxyListener, PrivilegedPortFallsBack) {
    if (!std::getenv(unprivileged_env)) {
        if (::geteuid() != 0) GTEST_SKIP() << "runs as root, which re-runs it as an unprivileged user";
        // The path uses this process's own id because `/proc/self` would mean whichever process of
        // the shell command resolved it.
        std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
        std::string command = std::string(unprivileged_env) + "=1 setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              self + " --gtest_filter=ProxyListener.PrivilegedPortFallsBack > /dev/null";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        // 126 and 127 are the usual statuses for a command that can't be executed or found, so
        // they skip the test instead of failing it.
        if (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) {
            GTEST_SKIP() << "the test binary can't be run by an unprivileged user from where it lies";
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged run failed";
        return;
    }
    asio::io_context io;
    // A window of two: the first port taken, the second used.
    std::uint16_t base = 0;
    std::optional<asio::ip::tcp::acceptor> held;
    // Tries again when the port is lost between `free_port` closing it and this bind taking it.
    for (int tries = 0; tries < 50 && !held; ++tries) {
        base = free_port(io);
        if (auto h = bind_loopback(io.get_executor(), base)) held.emplace(std::move(*h));
    }
    ASSERT_TRUE(held);
    auto got = bind_listener(io.get_executor(), 80, base);
    ASSERT_TRUE(got) << got.error().detailed();
    EXPECT_TRUE(got->used_fallback);
    EXPECT_NE(got->acceptor.local_endpoint().port(), base);

    // With base 65535 the end is also 65535, so the loop over the window runs zero times.
    auto window_end = bind_listener(io.get_executor(), 80, 65535);
    ASSERT_TRUE(window_end); // an empty window goes straight to any free port
    EXPECT_TRUE(window_end->used_fallback);
}

} // namespace
} // namespace wyvel::daemon
