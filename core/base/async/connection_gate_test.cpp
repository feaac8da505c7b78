#include "core/base/async/connection_gate.hpp"
#include "core/base/testing/coroutines.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace wyvel {
namespace {

using testing::run;

TEST(ConnectionGate, EachListenerHasItsCapAndAllShareOneBudget) {
    set_connection_budget(256 + 4);  // four seats past the reserve
    ASSERT_EQ(connection_budget(), 4u);
    auto small = ConnectionGate::make(2);
    auto large = ConnectionGate::make(100);
    std::vector<ConnectionGate::Seat> seats;
    seats.push_back(ConnectionGate::try_enter(small));
    seats.push_back(ConnectionGate::try_enter(small));
    EXPECT_FALSE(ConnectionGate::try_enter(small));
    seats.push_back(ConnectionGate::try_enter(large));
    seats.push_back(ConnectionGate::try_enter(large));
    EXPECT_FALSE(ConnectionGate::try_enter(large)) << "the process's budget is spent";
    EXPECT_EQ(connections_held(), 4u);
    seats.erase(seats.begin());
    EXPECT_EQ(small->open(), 1u);
    // The freed seat goes to whichever listener asks first.
    auto taken = run(ConnectionGate::enter(large));
    EXPECT_TRUE(taken);
    EXPECT_EQ(large->open(), 3u);
    seats.clear();
    taken = {};
    EXPECT_EQ(connections_held(), 0u);
    set_connection_budget(1 << 20);
}

TEST(Permits, AHolderPastTheCountWaitsForOneToEnd) {
    auto permits = std::make_shared<Permits>(1);
    asio::io_context io;
    std::vector<int> order;
    auto holder = [&](int n) -> asio::awaitable<void> {
        auto held = co_await Permits::take(permits);
        order.push_back(n);
        co_await asio::post(io, asio::use_awaitable);
        order.push_back(-n);
    };
    asio::co_spawn(io, holder(1), asio::detached);
    asio::co_spawn(io, holder(2), asio::detached);
    io.run();
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2}));
}

} // namespace
} // namespace wyvel
