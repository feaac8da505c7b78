/*
 * Exercises the gate and the permits on a single thread, with an io_context polled by hand, so
 * each test decides when posted closes and woken coroutines run. Holders stands for the
 * connections already seated and records which were asked to close; Newcomer runs `make_room`
 * against them and keeps the seat it gets. The tests then compare who was closed, whether the
 * newcomer was seated and how many seats are open. The budget is shared by the whole process, so
 * the test that shrinks it must raise it again.
 */
#include "core/base/async/connection_gate.hpp"
#include "core/base/testing/coroutines.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wyvel {
namespace {

using testing::run;

TEST(ConnectionGate, EachListenerHasItsCapAndAllShareOneBudget) {
    // A quarter of 260 is 65, so the reserve is the minimum of 256 and 4 remain.
    set_connection_budget(256 + 4);  // four seats past the reserve
    ASSERT_EQ(connection_budget(), 4u);
    auto small = ConnectionGate::make(2);
    auto large = ConnectionGate::make(100);
    std::vector<ConnectionGate::Seat> seats;
    seats.push_back(ConnectionGate::try_enter(small));
    seats.push_back(ConnectionGate::try_enter(small));
    // Refused by the gate's own cap of 2, while two of the four shared seats are still free.
    EXPECT_FALSE(ConnectionGate::try_enter(small));
    seats.push_back(ConnectionGate::try_enter(large));
    seats.push_back(ConnectionGate::try_enter(large));
    EXPECT_FALSE(ConnectionGate::try_enter(large)) << "the process's budget is spent";
    EXPECT_EQ(connections_held(), 4u);
    // Erasing moves the second seat onto the first, and that assignment gives the first one back:
    // one small seat stays open and the total falls to 3.
    seats.erase(seats.begin());
    EXPECT_EQ(small->open(), 1u);
    // The freed seat goes to whichever listener asks first.
    auto taken = run(ConnectionGate::enter(large));
    EXPECT_TRUE(taken);
    EXPECT_EQ(large->open(), 3u);
    // The seat in `taken` is outside the vector and has to be emptied too before the total can
    // reach 0.
    seats.clear();
    taken = {};
    EXPECT_EQ(connections_held(), 0u);
    // Leaves later tests in this process a budget they won't reach: 1048576 less a quarter is
    // 786432.
    set_connection_budget(1 << 20);
}

// What a connection of a listener's gate does before the newcomer asks for room.
enum class Standing { waiting, waiting_again, working, proven, closer_gone };

// A gate whose seats are held as by connections that end when closed.
struct Holders {
    // Declared first so that it is destroyed last, after the entries that hold its executor.
    asio::io_context io;
    std::shared_ptr<ConnectionGate> gate;
    std::vector<std::optional<ConnectionGate::Seat>> seats;
    std::vector<std::optional<ConnectionGate::Seat::Closable>> closers;
    std::vector<int> closed;
    // When false, a close is only recorded and the seat stays taken, as with a connection slow to
    // end.
    bool end_when_closed = true;

    Holders(std::size_t cap, std::size_t count)
        : gate(ConnectionGate::make(cap)), seats(count), closers(count) {
        for (std::size_t i = 0; i < count; ++i) {
            seats[i] = ConnectionGate::try_enter(gate);
            // The callback captures `this`, so a Holders must stay where it was built.
            closers[i].emplace(seats[i]->closable(io.get_executor(), [this, i] {
                closed.push_back(static_cast<int>(i));
                if (end_when_closed) end(i);
            }));
        }
    }
    void end(std::size_t i) {
        // The closer goes before its seat, as a connection would do it. This may run from inside
        // the close callback itself.
        closers[i].reset();
        seats[i].reset();
    }
};

// The newcomer's `make_room`, run as far as it goes; cancelled when the holders go.
struct Newcomer {
    Holders& holders;
    asio::cancellation_signal stop;
    std::optional<ConnectionGate::Seat> seat;
    explicit Newcomer(Holders& h) : holders(h) {
        asio::co_spawn(
            h.io, ConnectionGate::make_room(h.gate),
            asio::bind_cancellation_slot(stop.slot(), [this](std::exception_ptr e, ConnectionGate::Seat s) {
                if (!e) seat = std::move(s);
            }));
        // One poll carries the whole exchange when a seat can be taken: the victim is chosen, its
        // posted close runs, its seat leaves and the woken coroutine takes the room. Otherwise it
        // returns with the coroutine asleep.
        h.io.poll();
    }
    ~Newcomer() {
        // The completion handler writes to this object, so a coroutine still asleep is cancelled
        // and its handler run before the object goes.
        stop.emit(asio::cancellation_type::terminal);
        holders.io.poll();
    }
};

TEST(ConnectionGate, ANewcomerTakesOnlyTheSeatOfAStrangerWaitingForItsRequest) {
    using enum Standing;
    struct Case {
        std::string name;
        std::size_t cap;
        std::vector<Standing> seats;
        // Indexes of the seats expected to be closed, in order.
        std::vector<int> closed;
        bool seated;
    };
    const std::vector<Case> cases{
        {"room left: nobody goes", 3, {waiting, waiting}, {}, true},
        {"the stranger that began waiting first goes", 2, {waiting, waiting}, {0}, true},
        {"waiting for the next request counts from then", 2, {waiting_again, waiting}, {1}, true},
        {"a holder that showed its token stays", 2, {proven, waiting}, {1}, true},
        {"only holders with tokens: the newcomer waits", 2, {proven, proven}, {}, false},
        {"a request being read or answered stays", 1, {working}, {}, false},
        {"a seat its connection can no longer be closed by stays", 1, {closer_gone}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Holders h(c.cap, c.seats.size());
        for (std::size_t i = 0; i < c.seats.size(); ++i) {
            auto& seat = *h.seats[i];
            switch (c.seats[i]) {
            case closer_gone:
                h.closers[i].reset();
                [[fallthrough]];
            case waiting:
            case waiting_again: seat.waiting(); break;
            case working:
                // Listed first, so that the case shows `working` taking the seat off the list
                // again.
                seat.waiting();
                seat.working();
                break;
            case proven:
                seat.working();
                seat.proven();
                // Waiting after the token was shown must not list the seat.
                seat.waiting();
                break;
            }
        }
        // A second pass, so these seats rejoin behind everyone: for {waiting_again, waiting} the
        // list goes from 0, 1 to 1, 0 and seat 1 is closed.
        for (std::size_t i = 0; i < c.seats.size(); ++i)
            if (c.seats[i] == waiting_again) {
                h.seats[i]->working();
                h.seats[i]->waiting();
            }
        Newcomer newcomer(h);
        EXPECT_EQ(h.closed, c.closed);
        EXPECT_EQ(newcomer.seat.has_value(), c.seated);
        // Two seats, one closed and a newcomer make 2 + 1 - 1 = 2; with nobody closed the sum is
        // 3, and the cap of 2 bounds it because the newcomer is still outside.
        EXPECT_EQ(h.gate->open(), std::min(c.cap, c.seats.size() + 1 - c.closed.size()));
    }
}

TEST(ConnectionGate, ANewcomerClosesOneSeatAtATimeAndTakesItOnceGivenBack) {
    Holders h(2, 2);
    h.end_when_closed = false;
    for (auto& seat : h.seats) {
        seat->waiting();
        seat->working();
    }
    Newcomer newcomer(h);
    EXPECT_TRUE(h.closed.empty()) << "both are answering a request";
    // The first to wait again goes; the second waits only once the first has gone.
    h.seats[1]->waiting();
    h.io.poll();
    EXPECT_EQ(h.closed, std::vector<int>{1});
    // Wakes the newcomer again, but seat 1 is still going, so seat 0 is left alone.
    h.seats[0]->waiting();
    h.io.poll();
    EXPECT_EQ(h.closed, std::vector<int>{1});
    EXPECT_FALSE(newcomer.seat);
    // Frees the seat and clears the going mark; the newcomer enters by the ordinary path and
    // closes nobody else.
    h.end(1);
    h.io.poll();
    EXPECT_TRUE(newcomer.seat);
    EXPECT_EQ(h.closed, std::vector<int>{1});
    EXPECT_EQ(h.gate->open(), 2u);
}

TEST(ConnectionGate, TheWaitForARequestShortensPastThreeQuartersOfTheCap) {
    auto gate = ConnectionGate::make(4, std::chrono::seconds(2));
    std::vector<ConnectionGate::Seat> seats;
    for (int i = 0; i < 3; ++i) seats.push_back(ConnectionGate::try_enter(gate));
    // Three of four is exactly three-quarters (12 <= 12), which doesn't yet count as crowded.
    EXPECT_EQ(seats[0].wait_limit(std::chrono::seconds(30)), std::chrono::seconds(30));
    seats.push_back(ConnectionGate::try_enter(gate));
    EXPECT_EQ(seats[0].wait_limit(std::chrono::seconds(30)), std::chrono::seconds(2));
    EXPECT_EQ(seats[0].wait_limit(std::chrono::seconds(1)), std::chrono::seconds(1));
}

TEST(Permits, AHolderPastTheCountWaitsForOneToEnd) {
    auto permits = std::make_shared<Permits>(1);
    asio::io_context io;
    std::vector<int> order;
    // The captures live in the lambda, not in the coroutine's frame, so `holder` must outlive
    // `io.run()`.
    auto holder = [&](int n) -> asio::awaitable<void> {
        auto held = co_await Permits::take(permits);
        order.push_back(n);
        // Suspends with the permit held, giving the second holder its chance to run; without the
        // limit, 2 could come before -1.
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
