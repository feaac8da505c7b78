#include "core/ports/port_owner.hpp"

#include "core/codec/json_codec.hpp"
#include "core/ports/holder_child.hpp"
#include "core/ports/proc_net.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

namespace wyvel::ports {
namespace {

constexpr const char* test_program = "ports_tests";

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

TEST(PortOwner, AnotherProcessListeningIsNamedWithItsPid) {
    testing::HolderChild child([] { return testing::hold_socket(SOCK_STREAM, 0); });
    ASSERT_TRUE(child.ok());
    auto port = child.value();

    EXPECT_EQ(bind_tcp("127.0.0.1", port), BindResult::in_use);
    EXPECT_FALSE(try_bind_tcp("127.0.0.1", port));
    EXPECT_EQ(port_owner_pid(port, Protocol::tcp), (PortOwner{child.pid(), test_program}));
    EXPECT_EQ(port_owner_pid(port, Protocol::udp), std::nullopt);
    EXPECT_EQ(port_holder(port), fmt::format("{} (pid {})", test_program, child.pid()));
    auto info = port_holder_info(port, Protocol::tcp, "/nonexistent/wyvel-home");
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (PortHolder{.pid = child.pid(), .name = test_program, .wyvel = false, .own = false}));
}

TEST(PortOwner, AListenerOnEveryAddressHoldsLoopbackToo) {
    testing::HolderChild child([] { return testing::hold_socket(SOCK_STREAM, 0, true); });
    ASSERT_TRUE(child.ok());
    EXPECT_FALSE(try_bind_tcp("127.0.0.1", child.value()));
    EXPECT_FALSE(try_bind_tcp("0.0.0.0", child.value()));
    auto owner = port_owner_pid(child.value(), Protocol::tcp);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->pid, child.pid());
}

TEST(PortOwner, OwnSocketsAreMarkedOwnAndNeverLeftovers) {
    int tcp = -1, udp = -1;
    auto tcp_port = testing::hold_socket(SOCK_STREAM, 0, false, &tcp);
    auto udp_port = testing::hold_socket(SOCK_DGRAM, 0, false, &udp);
    ASSERT_NE(tcp_port, 0);
    ASSERT_NE(udp_port, 0);
    auto tcp_info = port_holder_info(tcp_port, Protocol::tcp, "/");
    auto udp_info = port_holder_info(udp_port, Protocol::udp, "/");
    ::close(tcp);
    ::close(udp);
    ASSERT_TRUE(tcp_info && udp_info);
    EXPECT_EQ(tcp_info->pid, own_pid());
    EXPECT_TRUE(tcp_info->own);
    EXPECT_FALSE(tcp_info->wyvel) << "even with a data directory every program lies under";
    EXPECT_EQ(udp_info->pid, own_pid());
    EXPECT_TRUE(udp_info->own);
}

TEST(PortOwner, AFreePortHasNoOwner) {
    int fd = -1;
    auto port = testing::hold_socket(SOCK_STREAM, 0, false, &fd);
    ASSERT_NE(port, 0);
    ::close(fd);
    EXPECT_EQ(bind_tcp("127.0.0.1", port), BindResult::bound);
    EXPECT_EQ(port_holder(port), std::nullopt);
    EXPECT_EQ(port_owner_pid(port, Protocol::tcp), std::nullopt);
    EXPECT_EQ(port_holder_info(port, Protocol::tcp, "/"), std::nullopt);
    EXPECT_EQ(bind_tcp("localhost", port), BindResult::bad_address);
}

// A server (which binds with SO_REUSEADDR, as servers do) that ended its clients' connections
// itself leaves them in TIME_WAIT on its port: the port is free to the next one, though a plain
// bind is refused for a minute.
TEST(PortOwner, APortLeftWithClosedConnectionsIsFree) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto port = ntohs(address.sin_port);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int served = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    ::close(served);  // the server's side closes first
    char byte = 0;
    EXPECT_EQ(::read(client, &byte, 1), 0);
    ::close(client);
    ::close(listener);

    const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool refused = ::bind(plain, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    ::close(plain);
    if (!refused) GTEST_SKIP() << "this system lets a plain bind take a port in TIME_WAIT";
    EXPECT_EQ(bind_tcp("127.0.0.1", port), BindResult::bound);
    EXPECT_EQ(port_holder(port), std::nullopt);
}

TEST(PortOwner, APrivilegedPortNeedsSetUpRatherThanBeingInUse) {
    int start = 1024;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> start;
    if (start <= 80) GTEST_SKIP() << "every port may be bound here (ip_unprivileged_port_start is " << start << ")";
    const std::string address = "127.0.0.1";
    // A child without privileges tries, so the answer does not depend on who runs the tests.
    testing::HolderChild child([&] {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return -1;
        return static_cast<int>(bind_tcp(address, 80));
    });
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(static_cast<BindResult>(child.value()), BindResult::needs_setup);
}

TEST(PortHeldMessage, ThreeFormsByHolder) {
    struct Case {
        std::optional<PortHolder> holder;
        std::string text;
    };
    const Case cases[] = {
        {std::nullopt,
         "Port 53 is in use by another app. Quenlo tries again every 10 seconds and starts DNS as soon as the port "
         "is free."},
        {PortHolder{.pid = 42, .name = "mysqld", .wyvel = true, .own = true},
         "Port 53 is in use by mysqld (PID 42), which Quenlo runs for another service or site. Move DNS to another "
         "port."},
        {PortHolder{.pid = 7, .name = "dnsmasq", .wyvel = true, .own = false},
         "Port 53 is in use by dnsmasq (PID 7). Close or stop it; Quenlo tries again every 10 seconds and starts DNS "
         "as soon as the port is free."},
    };
    for (const auto& c : cases) EXPECT_EQ(port_held_message(53, "DNS", c.holder), c.text);
}

TEST(PortProblem, JsonMembersInOrder) {
    PortProblem problem{.port = 53, .holder = std::nullopt, .message = "m", .retry_in_secs = port_retry_secs};
    EXPECT_EQ(codec::write_json(problem), R"({"port":53,"holder":null,"message":"m","retryInSecs":10})");
    problem.holder = PortHolder{.pid = 9, .name = "n", .wyvel = false, .own = true};
    problem.retry_in_secs.reset();  // no retry planned: the app then offers Try again
    EXPECT_EQ(codec::write_json(problem),
              R"({"port":53,"holder":{"pid":9,"name":"n","wyvel":false,"own":true},"message":"m"})");
}

// /proc/net tables as the kernel writes them on a little-endian machine.
constexpr const char* tcp_header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string tcp_line(const char* local, const char* remote, const char* state, const char* inode) {
    return fmt::format("   0: {} {} {} 00000000:00000000 00:00000000 00000000  1000        0 {} 1 0000000000000000 "
                       "100 0 0 10 0\n",
                       local, remote, state, inode);
}

TEST(HoldingSocket, PicksTheSocketThatHoldsLoopback) {
    // 0x1F90 is port 8080; 0100007F is 127.0.0.1.
    struct Case {
        const char* name;
        std::string table;
        bool v6;
        Protocol protocol;
        std::optional<std::uint64_t> inode;
    };
    const Case cases[] = {
        {"loopback wins over the any-address listed first",
         std::string(tcp_header) + tcp_line("00000000:1F90", "00000000:0000", "0A", "111") +
             tcp_line("0100007F:1F90", "00000000:0000", "0A", "222"),
         false, Protocol::tcp, 222},
        {"the any-address when nothing else",
         std::string(tcp_header) + tcp_line("00000000:1F90", "00000000:0000", "0A", "111"), false, Protocol::tcp, 111},
        {"an established connection on the port is no holder",
         std::string(tcp_header) + tcp_line("0100007F:1F90", "0100007F:D431", "01", "333"), false, Protocol::tcp,
         std::nullopt},
        {"another address leaves 127.0.0.1 free",
         std::string(tcp_header) + tcp_line("3500007F:1F90", "00000000:0000", "0A", "444"), false, Protocol::tcp,
         std::nullopt},
        {"another port", std::string(tcp_header) + tcp_line("0100007F:1F91", "00000000:0000", "0A", "555"), false,
         Protocol::tcp, std::nullopt},
        {"udp takes bound sockets in any state",
         std::string(tcp_header) + tcp_line("0100007F:1F90", "00000000:0000", "07", "666"), false, Protocol::udp, 666},
        {"the IPv6 any-address (dual stack)",
         std::string(tcp_header) +
             tcp_line("00000000000000000000000000000000:1F90", "00000000000000000000000000000000:0000", "0A", "777"),
         true, Protocol::tcp, 777},
        {"the IPv6 loopback leaves 127.0.0.1 free",
         std::string(tcp_header) +
             tcp_line("00000000000000000000000001000000:1F90", "00000000000000000000000000000000:0000", "0A", "888"),
         true, Protocol::tcp, std::nullopt},
        {"an IPv4-mapped loopback",
         std::string(tcp_header) +
             tcp_line("0000000000000000FFFF00000100007F:1F90", "00000000000000000000000000000000:0000", "0A", "999"),
         true, Protocol::tcp, 999},
        {"junk lines are skipped", std::string(tcp_header) + "garbage\n   1: zz:1F90 00000000:0000 0A\n", false,
         Protocol::tcp, std::nullopt},
        {"empty", "", false, Protocol::tcp, std::nullopt},
    };
    for (const auto& c : cases) {
        auto match = holding_socket(c.table, c.v6, 8080, c.protocol);
        EXPECT_EQ(match ? std::optional<std::uint64_t>(match->inode) : std::nullopt, c.inode) << c.name;
    }
}

TEST(ProcessName, UnknownProcessIsAnotherProgram) {
    EXPECT_EQ(process_name(own_pid()), test_program);
    EXPECT_EQ(process_name(0), another_program);
}

} // namespace
} // namespace wyvel::ports
