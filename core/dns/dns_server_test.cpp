#include "core/dns/dns_server.hpp"

#include "core/api/state.hpp"
#include "core/base/task.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/dns/dns_of.hpp"
#include "core/dns/dns_serving.hpp"
#include "core/dns/dns_status.hpp"
#include "core/dns/retry_signal.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/testing/test_engine.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/strand.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace wyvel::dns {
namespace {

using wyvel::testing::TempFolderTest;

using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

// A query for one name: ID, RD set unless told otherwise, and the QR bit when asked.
Bytes query(std::uint16_t id, const std::string& name, std::uint16_t type = 1, bool response = false) {
    Bytes out = {std::uint8_t(id >> 8), std::uint8_t(id), std::uint8_t(response ? 0x81 : 0x01), 0, 0, 1, 0, 0, 0, 0,
                 0, 0};
    std::size_t start = 0;
    while (start < name.size()) {
        auto dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        out.push_back(std::uint8_t(dot - start));
        out.insert(out.end(), name.begin() + start, name.begin() + dot);
        start = dot + 1;
    }
    out.insert(out.end(), {0, std::uint8_t(type >> 8), std::uint8_t(type), 0, 1});
    return out;
}

std::uint16_t id_of(const Bytes& b) { return std::uint16_t(b.at(0) << 8 | b.at(1)); }
std::uint16_t answers_of(const Bytes& b) { return std::uint16_t(b.at(6) << 8 | b.at(7)); }

void set_receive_limit(int fd, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = limit.count() / 1000;
    tv.tv_usec = (limit.count() % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// One datagram's reply, or nothing within the limit. Plain system calls: Asio's blocking receive
// would wait past the socket's time limit.
std::optional<Bytes> ask_udp(std::uint16_t port, const Bytes& message, std::chrono::milliseconds limit = 2000ms) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    set_receive_limit(fd, limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<Bytes> out;
    if (::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0) {
        Bytes reply(4096);
        const auto n = ::recv(fd, reply.data(), reply.size(), 0);
        if (n >= 0) {
            reply.resize(static_cast<std::size_t>(n));
            out = std::move(reply);
        }
    }
    ::close(fd);
    return out;
}

// Generous, as a loaded machine runs the server late; a condition met ends the wait at once.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Both sockets on one port the system picked for UDP (TCP on it is free almost always).
DnsSockets bind_somewhere(asio::any_io_executor ex) {
    for (int i = 0; i < 50; ++i) {
        asio::io_context io;
        udp::socket probe(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
        const auto address = probe.local_endpoint();
        probe.close();
        if (auto sockets = bind_dns_sockets(ex, address, 3)) return std::move(*sockets);
    }
    ADD_FAILURE() << "no port for both protocols";
    std::abort();
}

std::uint16_t unused_port() {
    for (int i = 0; i < 50; ++i) {
        asio::io_context io;
        udp::socket probe(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
        const auto address = probe.local_endpoint();
        probe.close();
        if (dns_port_free(address)) return address.port();
    }
    return 0;
}

class DnsServing : public ::testing::Test {
protected:
    void SetUp() override {
        auto sockets = bind_somewhere(rt.executor());
        port = sockets.udp.front().local_endpoint().port();
        serving = spawn(rt.executor(), dns_serve(std::move(sockets), std::make_shared<const std::string>("test")),
                        OnDrop::abort);
    }

    Runtime rt{2};
    std::uint16_t port = 0;
    TaskHandle<void> serving;
};

TEST_F(DnsServing, UdpAnswersAndDropsWhatGetsNoAnswer) {
    auto reply = ask_udp(port, query(7, "shop.test"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(id_of(*reply), 7);
    EXPECT_EQ(answers_of(*reply), 1);
    EXPECT_EQ(Bytes(reply->end() - 4, reply->end()), (Bytes{127, 0, 0, 1}));

    EXPECT_FALSE(ask_udp(port, query(8, "shop.test", 1, true), 300ms));
    EXPECT_FALSE(ask_udp(port, Bytes{1, 2, 3}, 300ms));
    EXPECT_FALSE(ask_udp(port, Bytes(5000, 0), 300ms));
    // None of those stopped the server.
    reply = ask_udp(port, query(9, "example.com"));
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[3] & 0x0f, 5);  // REFUSED
}

// A blocking client on plain system calls, so its receive limit holds.
class TcpClient {
public:
    explicit TcpClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        set_receive_limit(fd_, 3000ms);
    }
    ~TcpClient() { ::close(fd_); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    void send(const Bytes& bytes) { EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // One framed answer; nothing when the server closed the connection or stayed quiet.
    std::optional<Bytes> receive() {
        Bytes prefix(2);
        if (!read_exactly(prefix)) return std::nullopt;
        Bytes body(static_cast<std::size_t>(prefix[0] << 8 | prefix[1]));
        if (!read_exactly(body)) return std::nullopt;
        return body;
    }
    // True when the server closed (not merely went quiet past the receive limit).
    bool closed() {
        std::uint8_t byte;
        const auto n = ::recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    bool read_exactly(Bytes& into) {
        std::size_t got = 0;
        while (got < into.size()) {
            const auto n = ::recv(fd_, into.data() + got, into.size() - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
};

TEST_F(DnsServing, TcpAnswersInOrderAndClosesOnWhatGetsNoAnswer) {
    TcpClient client(port);
    // Two queries in one write: two answers, in order.
    Bytes both;
    for (auto id : {1, 2}) {
        auto q = query(std::uint16_t(id), id == 1 ? "a.test" : "b.test");
        both.insert(both.end(), {std::uint8_t(q.size() >> 8), std::uint8_t(q.size())});
        both.insert(both.end(), q.begin(), q.end());
    }
    client.send(both);
    auto first = client.receive();
    auto second = client.receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(id_of(*first), 1);
    EXPECT_EQ(id_of(*second), 2);
    EXPECT_EQ(answers_of(*second), 1);

    struct Case {
        const char* what;
        Bytes sent;
    };
    const Case cases[] = {
        {"zero length", {0, 0}},
        {"a response", [] {
             auto q = query(3, "a.test", 1, true);
             Bytes framed = {0, std::uint8_t(q.size())};
             framed.insert(framed.end(), q.begin(), q.end());
             return framed;
         }()},
        {"junk", {0, 3, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TcpClient other(port);
        other.send(c.sent);
        EXPECT_TRUE(other.closed());
    }
}

TEST(DnsTcpConnection, AStalledQueryIsCutOff) {
    Runtime rt(2);
    tcp::acceptor acceptor(rt.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto port = acceptor.local_endpoint().port();
    TcpClient client(port);
    auto stream = acceptor.accept();
    asio::co_spawn(asio::make_strand(rt.io()),
                   dns_tcp_connection(std::move(stream), std::make_shared<const std::string>("test"), 100ms),
                   asio::detached);
    // Half a length prefix, then nothing.
    client.send(Bytes{0});
    EXPECT_TRUE(client.closed());
}

TEST(DnsPortCheck, EitherProtocolHeldMeansInUse) {
    asio::io_context io;
    const auto port = unused_port();
    ASSERT_NE(port, 0);
    const udp::endpoint address(asio::ip::address_v4::loopback(), port);
    EXPECT_EQ(dns_port_check(address), PortCheck::free);
    {
        udp::socket held(io, address);
        EXPECT_EQ(dns_port_check(address), PortCheck::in_use);
    }
    {
        tcp::acceptor held(io, tcp::endpoint(address.address(), port));
        EXPECT_EQ(dns_port_check(address), PortCheck::in_use);
    }
    EXPECT_EQ(dns_port_check(address), PortCheck::free);
}

TEST(DnsPortCheck, APrivilegedPortNeedsSetUp) {
    const udp::endpoint address(asio::ip::address_v4::loopback(), 1);
    // Root may bind any port, so the check runs in a child that gave root up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
            ::_exit(3);
        }
        ::_exit(static_cast<int>(dns_port_check(address)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "couldn't give up root";
    if (WEXITSTATUS(status) == int(PortCheck::free)) GTEST_SKIP() << "this system lets anyone bind port 1";
    EXPECT_EQ(WEXITSTATUS(status), int(PortCheck::needs_setup));
}

TEST(RetrySignal, CountsOnlyFiresAfterTheTicket) {
    Runtime rt(2);
    RetrySignal signal;
    auto timed = [&](std::uint64_t ticket, std::chrono::milliseconds limit) {
        auto handle = spawn(rt.executor(), signal.wait(ticket, limit));
        return rt.block_on([&]() -> asio::awaitable<Status> {
            auto fired = co_await handle.join();
            if (!fired) co_return fail(fired.error());
            if (!*fired) co_return fail("timed out");
            co_return Status{};
        });
    };

    signal.fire();  // nobody waits: nothing is kept
    EXPECT_FALSE(timed(signal.ticket(), 50ms));

    // A fire between the ticket and the wait still ends the wait.
    auto ticket = signal.ticket();
    signal.fire();
    EXPECT_TRUE(timed(ticket, 10s));

    // A fire during the wait, from another thread.
    ticket = signal.ticket();
    std::thread firing([&] {
        std::this_thread::sleep_for(50ms);
        signal.fire();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(timed(ticket, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    firing.join();
}

class DnsServerTask : public TempFolderTest {
protected:
    void SetUp() override {
        engine = engine::testing::test_engine(dir);
        port = unused_port();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        server.abort();
    }
    void start(std::chrono::milliseconds retry_interval) {
        DnsServerSettings settings{.port = port, .tld = "test", .data_dir = dir, .retry_interval = retry_interval};
        server = spawn(rt.executor(), run_dns_server(std::move(settings), engine), OnDrop::abort);
    }
    std::optional<ports::PortProblem> problem() {
        std::shared_lock lock(dns_of(*engine)->problem_lock);
        return dns_of(*engine)->problem;
    }
    std::optional<std::string> error() {
        std::shared_lock lock(dns_of(*engine)->error_lock);
        return dns_of(*engine)->error;
    }
    std::size_t notifications() {
        std::lock_guard lock(notifications_of(*engine)->lock);
        return notifications_of(*engine)->list.items().size();
    }

    Runtime rt{2};
    std::shared_ptr<engine::Engine> engine;
    std::uint16_t port = 0;
    TaskHandle<void> server;
};

TEST_F(DnsServerTask, AHeldPortIsOneProblemUntilItIsFree) {
    asio::io_context io;
    // Both protocols held from the pick on: a port picked free and bound later may be taken by another
    // program first, and a TCP port left free may go to any outgoing connection while UDP is held.
    std::unique_ptr<udp::socket> held;
    std::unique_ptr<tcp::acceptor> held_tcp;
    for (int i = 0; i < 50 && !held_tcp; ++i) {
        held = std::make_unique<udp::socket>(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
        port = held->local_endpoint().port();
        boost::system::error_code ec;
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        acceptor->open(tcp::v4(), ec);
        if (!ec) acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) held_tcp = std::move(acceptor);
    }
    ASSERT_TRUE(held_tcp) << "no port free for both protocols";
    start(50ms);
    ASSERT_TRUE(wait_until([&] { return problem().has_value(); }));
    auto p = *problem();
    EXPECT_EQ(p.port, port);
    ASSERT_TRUE(p.holder);
    EXPECT_EQ(p.holder->pid, std::uint32_t(::getpid()));
    EXPECT_TRUE(p.holder->own);
    EXPECT_EQ(p.message, ports::port_held_message(port, "DNS", p.holder));
    EXPECT_EQ(p.retry_in_secs, 1u);
    EXPECT_EQ(error(), p.message);

    const auto entry = dns_core_entry(*engine);
    EXPECT_EQ(entry.state, "failed");
    EXPECT_EQ(entry.detail, "Port in use");
    ASSERT_TRUE(entry.problem);
    EXPECT_EQ((*entry.problem)["retryInSecs"], 1);
    EXPECT_EQ((*entry.problem)["holder"]["own"], true);

    // Several retries later there is still exactly one notification.
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard lock(notifications_of(*engine)->lock);
        const auto& items = notifications_of(*engine)->list.items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].text, p.message);
        EXPECT_EQ(items[0].count, 1u);
        ASSERT_EQ(items[0].actions.size(), 1u);
        EXPECT_EQ(items[0].actions[0].target, "core:dns");
    }

    held.reset();
    held_tcp.reset();
    ASSERT_TRUE(wait_until([&] { return !problem() && !error(); }));
    ASSERT_TRUE(wait_until([&] { return ask_udp(port, query(1, "shop.test"), 200ms).has_value(); }));
}

TEST_F(DnsServerTask, ARetryCutsTheWaitShort) {
    asio::io_context io;
    auto held = std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::loopback(), port));
    start(std::chrono::hours(1));
    ASSERT_TRUE(wait_until([&] { return problem().has_value(); }));
    held.reset();
    dns_of(*engine)->retry.fire();
    ASSERT_TRUE(wait_until([&] { return ask_udp(port, query(1, "shop.test"), 200ms).has_value(); }));
    EXPECT_FALSE(problem());
    EXPECT_EQ(notifications(), 1u);
}

class DnsCoreEntry : public TempFolderTest {
protected:
    void SetUp() override {
        engine = engine::testing::test_engine(dir);
    }
    std::shared_ptr<engine::Engine> engine;
};

TEST_F(DnsCoreEntry, FollowsTheStatus) {
    auto entry = dns_core_entry(*engine);
    EXPECT_EQ(entry.id, "dns");
    EXPECT_EQ(entry.label, "DNS");
    EXPECT_EQ(entry.detail, "*.test :53");
    EXPECT_EQ(entry.state, "starting");

    engine::update_listening(*engine, [](engine::Listening& l) {
        l.http = 80;
        l.https = 443;
        l.dns = 5353;
    });
    entry = dns_core_entry(*engine);
    EXPECT_EQ(entry.detail, "*.test :5353");
    EXPECT_EQ(entry.state, "running");
    EXPECT_FALSE(entry.problem);

    set_dns_setup_needed(*engine, "needs set-up");
    set_dns_setup_needed(*engine, "needs set-up");
    entry = dns_core_entry(*engine);
    EXPECT_EQ(entry.state, "failed");
    EXPECT_EQ(entry.detail, "needs set-up");
    EXPECT_FALSE(entry.problem);
    {
        std::lock_guard lock(notifications_of(*engine)->lock);
        EXPECT_EQ(notifications_of(*engine)->list.items().size(), 1u);
    }

    set_dns_problem(*engine, std::nullopt);
    entry = dns_core_entry(*engine);
    EXPECT_EQ(entry.state, "running");
}

} // namespace
} // namespace wyvel::dns
