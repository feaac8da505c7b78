#include "app/event_bridge.hpp"
#include "core/base/testing/coroutines.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

using namespace wyvel;
using namespace wyvel::app;

namespace {

// A fetch that stays out until the test lets it finish.
struct HeldFetch {
    int calls = 0;
    asio::steady_timer* release = nullptr;
};

asio::awaitable<void> held(HeldFetch* fetch) {
    ++fetch->calls;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    fetch->release = &timer;
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    fetch->release = nullptr;
}

asio::awaitable<void> follow(std::shared_ptr<RefreshGate> gate, HeldFetch* fetch, bool* done) {
    std::function<asio::awaitable<void>()> f = [fetch] { return held(fetch); };
    co_await follow_daemon_state(gate, std::move(f));
    *done = true;
}

asio::awaitable<int> burst(HeldFetch* fetch, std::shared_ptr<RefreshGate> gate) {
    auto executor = co_await asio::this_coro::executor;
    bool done = false;
    if (gate->request()) asio::co_spawn(executor, follow(gate, fetch, &done), asio::detached);
    co_await asio::post(executor, asio::use_awaitable);
    for (int i = 0; i < 10; ++i)  // ten state events while the first fetch is out
        if (gate->request()) asio::co_spawn(executor, follow(gate, fetch, &done), asio::detached);
    while (!done) {
        if (fetch->release) fetch->release->cancel();
        co_await asio::post(executor, asio::use_awaitable);
    }
    co_return fetch->calls;
}

} // namespace

TEST(EventBridge, ABurstOfStateEventsCostsOneMoreFetch) {
    HeldFetch fetch;
    auto gate = std::make_shared<RefreshGate>();
    EXPECT_EQ(wyvel::testing::run(burst(&fetch, gate)), 2);
}

TEST(EventBridge, GateStates) {
    RefreshGate gate;
    EXPECT_TRUE(gate.request());
    EXPECT_FALSE(gate.request());
    EXPECT_FALSE(gate.request());
    EXPECT_TRUE(gate.finish()) << "asked again: one more run";
    EXPECT_FALSE(gate.finish());
    EXPECT_TRUE(gate.request()) << "idle again";
}

TEST(EventBridge, WindowScopedEventsAndNotifications) {
    EXPECT_TRUE(window_scoped_event(api::Event{api::TerminalOutputEvent{}}));
    EXPECT_FALSE(window_scoped_event(api::Event{api::TasksEvent{}}));
    EXPECT_FALSE(window_scoped_event(api::Event{api::StateEvent{}}));

    api::Notification n;
    n.id = "n1";
    n.text = "Build failed";
    n.level = config::Level::system;
    n.detail = "  \n ";
    EXPECT_EQ(notification_body(n), "Build failed");
    n.detail = "  exit 1 \n";
    EXPECT_EQ(notification_body(n), "Build failed\nexit 1");

    NotificationTable table;
    auto t0 = NotificationTable::Clock::now();
    EXPECT_FALSE(table.should_show(n, true, t0)) << "the user is looking: not shown, not recorded";
    EXPECT_TRUE(table.should_show(n, false, t0));
    EXPECT_FALSE(table.should_show(n, false, t0 + std::chrono::seconds(119)));
    EXPECT_TRUE(table.should_show(n, false, t0 + std::chrono::seconds(120)));
    n.level = config::Level::app;
    n.id = "n2";
    EXPECT_FALSE(table.should_show(n, false, t0));
}

TEST(EventBridge, UnreadIndicator) {
    using P = std::pair<bool, std::uint64_t>;
    EXPECT_EQ(unread_from_state(nlohmann::json::parse(R"({"notificationsUnread":3})")), (P{true, 3}));
    EXPECT_EQ(unread_from_state(nlohmann::json::parse(R"({"notificationsUnread":3,"notificationSettings":{"menuBarCount":false}})")),
              (P{false, 3}));
    EXPECT_EQ(unread_from_state(nlohmann::json::parse(R"({"notificationsUnread":-1})")), (P{false, 0}));
    EXPECT_EQ(unread_from_state(nlohmann::json::parse(R"({"notificationsUnread":0})")), (P{false, 0}));
    // As the daemon client reads answers: every whole number signed.
    EXPECT_EQ(unread_from_state(nlohmann::json{{"notificationsUnread", std::int64_t(100)}}), (P{true, 100}));
}
