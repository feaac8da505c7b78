#include "daemon/process_relay.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/operations.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/engine/testing/test_engine.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace wyvel::daemon {
namespace {

class ProcessStatusNotifications : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        engine = engine::testing::test_engine(dir, io.get_executor());
        ASSERT_TRUE(engine::change_settings(*engine, [](config::Config& c) {
            c.sites["shop"].processes = {{.id = "queue", .name = "Queue", .command = "x"},
                                         {.id = "seed", .name = "Seed", .command = "y", .once = true}};
        }));
    }
    engine::Notification latest() {
        std::lock_guard lock(notifications_of(*engine)->lock);
        return notifications_of(*engine)->list.items().front();
    }
    boost::asio::io_context io;
    std::shared_ptr<engine::Engine> engine;
};

TEST_F(ProcessStatusNotifications, PicksTheSentenceAndPointsLogsAtTheErrorLine) {
    using supervisor::LogStream;
    logs_of(*engine)->append("proc:shop:queue", LogStream::out, "starting");
    logs_of(*engine)->append("proc:shop:queue", LogStream::err, "boom");
    logs_of(*engine)->append("proc:shop:queue", LogStream::out, "bye");
    notify_process_status(*engine, "proc:shop:queue", supervisor::ProcessStatus::failed("x"));
    auto stopped = latest();
    EXPECT_EQ(stopped.text, "Queue for shop.test stopped. Restart it or open its logs.");
    ASSERT_EQ(stopped.actions.size(), 2u);
    EXPECT_EQ(stopped.actions[1].line, 2u);  // the stderr line, not the last one

    notify_process_status(*engine, "proc:shop:seed", supervisor::ProcessStatus::failed("x"));
    EXPECT_EQ(latest().text, "Seed for shop.test was killed. Run it again or open its logs.");
    EXPECT_FALSE(latest().actions[1].line);  // no output yet

    notify_process_status(*engine, "proc:shop:gone", supervisor::ProcessStatus::failed("x"));
    EXPECT_EQ(latest().text, "gone for shop.test stopped. Restart it or open its logs.");

    const auto count = notifications_of(*engine)->list.items().size();
    notify_process_status(*engine, "proc:shop:queue", supervisor::ProcessStatus::running());
    notify_process_status(*engine, "site:nowhere", supervisor::ProcessStatus::failed("x"));
    notify_process_status(*engine, "service:nowhere", supervisor::ProcessStatus::failed("x"));
    EXPECT_EQ(notifications_of(*engine)->list.items().size(), count);

    notify_process_status(*engine, "service:redis", supervisor::ProcessStatus::failed("x"));
    EXPECT_EQ(latest().text, "Redis 7.0 stopped. Open its logs to see why, then start it again.");
    ASSERT_EQ(latest().actions.size(), 2u);
    EXPECT_EQ(latest().actions[1].label, "Start");
}

} // namespace
} // namespace wyvel::daemon
