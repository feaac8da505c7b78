#include "core/ports/service_ports.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/ports/companion_port.hpp"
#include "core/ports/free_port.hpp"
#include "core/ports/port_owner.hpp"
#include "core/ports/holder_child.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace wyvel::ports {
namespace {

// Listeners this test holds on a run of ports, closed at its end.
class HeldPorts {
public:
    bool hold(std::uint16_t port, bool any = false) {
        int fd = -1;
        if (testing::hold_socket(SOCK_STREAM, port, any, &fd) != port) return false;
        fds_.push_back(fd);
        return true;
    }
    ~HeldPorts() {
        for (int fd : fds_) ::close(fd);
    }

private:
    std::vector<int> fds_;
};

// A free run of `count` ports from free_local_port's range, so the tests can stage holders on it.
std::uint16_t free_run(std::uint16_t count) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        auto first = free_local_port_in(std::nullopt);
        if (!first || *first + count > free_range_last) continue;
        bool all = true;
        for (std::uint16_t i = 0; i < count && all; ++i) {
            auto p = static_cast<std::uint16_t>(*first + i);
            all = try_bind_tcp("127.0.0.1", p) && try_bind_tcp("0.0.0.0", p);
        }
        if (all) return *first;
    }
    return 0;
}

TEST(NextFreeServicePort, StepsPastHeldAndTakenPorts) {
    auto p = free_run(8);
    ASSERT_NE(p, 0);
    const auto at = [p](int i) { return static_cast<std::uint16_t>(p + i); };

    HeldPorts held;
    // typesense at p+1 needs p too; p is held, so its next base p+3 (with p+2) is chosen, not p+2.
    ASSERT_TRUE(held.hold(at(0)));
    EXPECT_EQ(next_free_service_port("typesense", at(1), -1, {}), at(3));

    // rustfs at p+4 needs p+5 too; a configured service has p+5, so p+6 (with p+7).
    const std::vector<std::uint16_t> taken{at(5)};
    EXPECT_EQ(next_free_service_port("rustfs", at(4), 1, taken), at(6));

    // Any other kind steps by one.
    EXPECT_EQ(next_free_service_port("redis", at(0), 0, {}), at(1));
}

TEST(NextFreeServicePort, APortHeldOnEveryAddressIsNotOffered) {
    auto p = free_run(2);
    ASSERT_NE(p, 0);
    HeldPorts held;
    ASSERT_TRUE(held.hold(p, true));
    EXPECT_EQ(next_free_service_port("memcached", p, 0, {}), static_cast<std::uint16_t>(p + 1));
}

TEST(NextFreeServicePort, RunningOutNamesTheKind) {
    HeldPorts held;
    ASSERT_TRUE(held.hold(65535) || !try_bind_tcp("127.0.0.1", 65535));
    auto port = next_free_service_port("mongodb", 65535, 0, {});
    ASSERT_FALSE(port);
    EXPECT_NE(port.error().message().find("mongodb"), std::string::npos) << port.error().message();
}

class ServiceBookTest : public ::testing::Test {
protected:
    ServiceBook book;
};

TEST(CompanionPort, StepsFromTheMainPortWithinTheRange) {
    EXPECT_EQ(companion_port(9000, 1), 9001);
    EXPECT_EQ(companion_port(65535, 1), std::nullopt);
    EXPECT_EQ(companion_port(8108, -1), 8107);
    EXPECT_EQ(companion_port(0, -1), 0);
}

TEST_F(ServiceBookTest, MailWebPortIsKeptAndMovesOffAHeldPort) {
    auto web = free_run(1);
    ASSERT_NE(web, 0);
    book.mail_web_port = web;
    EXPECT_EQ(chosen_web_port(book, "mail"), web);

    HeldPorts held;
    ASSERT_TRUE(held.hold(web));
    EXPECT_EQ(chosen_web_port(book, "mail"), web) << "chosen once, kept";
    auto other = chosen_web_port(book, "mail2");
    EXPECT_NE(other, web);
    EXPECT_GE(other, free_range_first);
    EXPECT_LE(other, free_range_last);
    EXPECT_EQ(chosen_web_port(book, "mail2"), other);
}

TEST_F(ServiceBookTest, PostgisAdditionsAreClaimedOnceUntilFinished) {
    EXPECT_EQ(begin_postgis_add(book, "pg", false), PostgisBegin::not_marked);

    EXPECT_EQ(begin_postgis_add(book, "pg", true), PostgisBegin::marked);
    EXPECT_EQ(begin_postgis_add(book, "pg", true), PostgisBegin::running);
    EXPECT_EQ(begin_postgis_add(book, "pg", false), PostgisBegin::running);
    EXPECT_EQ(begin_postgis_add(book, "other", true), PostgisBegin::marked);

    finish_postgis_add(book, "pg", "PostGIS couldn't be copied");
    auto failed = postgis_add_outcome(book, "pg");
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, "PostGIS couldn't be copied");
    EXPECT_EQ(begin_postgis_add(book, "pg", true), PostgisBegin::marked);
    EXPECT_FALSE(postgis_add_outcome(book, "pg").has_value()) << "a new addition forgets the last outcome";
    finish_postgis_add(book, "pg", std::nullopt);
    auto outcome = postgis_add_outcome(book, "pg");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::nullopt) << "success";
}

asio::awaitable<void> start_after(ServiceBook* book, std::vector<int>* order) {
    auto guard = co_await service_start_lock(*book, "/data/mysql");
    order->push_back(2);
}

asio::awaitable<Status> two_starts(wyvel::testing::Strand strand, ServiceBook* book, std::vector<int>* order) {
    auto first = co_await service_start_lock(*book, "/data/mysql");
    auto other = co_await service_start_lock(*book, "/data/redis");  // another folder: no wait
    asio::co_spawn(strand, start_after(book, order), asio::detached);
    co_await wyvel::testing::settle(strand);
    order->push_back(1);
    first.release();
    co_await wyvel::testing::settle(strand);
    co_return Status{};
}

TEST_F(ServiceBookTest, OneStartAtATimePerDataFolder) {
    Runtime rt(2);
    std::vector<int> order;
    auto status = wyvel::testing::on_strand(
        rt, [&](wyvel::testing::Strand strand) { return two_starts(strand, &book, &order); });
    ASSERT_TRUE(status);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ServiceCommandPieces, TextsAndPaths) {
    EXPECT_EQ(service_unavailable_error("MongoDB 8.0.4", std::nullopt), std::nullopt);
    EXPECT_EQ(service_unavailable_error("MongoDB 8.0.4", "there's no download for this system"),
              "MongoDB 8.0.4 can't run here: there's no download for this system.");
    EXPECT_EQ(service_unavailable_error("Garnet 1.0", "this processor is too old..."),
              "Garnet 1.0 can't run here: this processor is too old.");

    EXPECT_EQ(typesense_args("/d", 8108),
              (std::vector<std::string>{"--data-dir", "/d", "--api-address", "127.0.0.1", "--api-port", "8108",
                                        "--peering-address", "127.0.0.1", "--peering-port", "8107"}));
    EXPECT_EQ(typesense_args("/d", 0).back(), "0");
    EXPECT_EQ(option_with_path("--datadir", "/srv/my data"), "--datadir=/srv/my data");

    EXPECT_EQ(proj_data_folder("/opt/pg/15/bin/postgres"), std::filesystem::path("/opt/pg/15/share/proj"));
    EXPECT_EQ(proj_data_folder("postgres"), std::filesystem::path("./share/proj"));
}

} // namespace
} // namespace wyvel::ports
