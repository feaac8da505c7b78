#include "core/services/running/start_service.hpp"

#include "core/base/runtime.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/services/service_state.hpp"
#include "core/supervisor/supervisor.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wyvel::services {
namespace {

using wyvel::testing::TempFolderTest;

namespace fs = std::filesystem;

class StartService : public TempFolderTest {
protected:
    void SetUp() override {
        engine = engine::testing::test_engine(dir, rt.executor());
    }

    Status start(const std::string& id) {
        auto service = find_service(*engine, id);
        if (!service) return fail(service.error().text());
        return rt.block_on([this, service = *service] { return start_service_process(engine, service, true); });
    }

    void put_service(const std::string& id, std::uint16_t port) {
        std::unique_lock lock(config_lock_of(*engine));
        auto& entry = config_of(*engine)->services[id];
        entry.enabled = true;
        entry.port = port;
    }

    Runtime rt{2};
    std::shared_ptr<engine::Engine> engine;
};

TEST_F(StartService, AKindThatCantRunHereFailsBeforeInstallingAnything) {
    auto started = start("mongodb");
    ASSERT_FALSE(started);
    const auto& text = started.error().message();
    EXPECT_TRUE(text.starts_with("MongoDB ")) << text;
    EXPECT_NE(text.find(" can't run here: "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(".") && !text.ends_with("..")) << text;
    EXPECT_FALSE(fs::exists(dir / "services"));
}

TEST_F(StartService, AHeldPortIsReportedOnceAndKeptAsTheServicesProblem) {
    if (!fs::exists("/usr/bin/redis-server")) GTEST_SKIP() << "redis-server is not installed";
    // This process holds the port: the daemon itself, as far as the start can tell.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const auto port = ntohs(address.sin_port);
    put_service("redis", port);

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto started = start("redis");
        ASSERT_FALSE(started);
        EXPECT_NE(started.error().message().find(std::to_string(port)), std::string::npos);
        EXPECT_TRUE(started.error().message().ends_with(" You can also move Redis 7.0 to another port."))
            << started.error().message();
    }
    ::close(fd);

    auto problem = blocked_port(*engine, "redis");
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->port, port);
    EXPECT_EQ(problem->retry_in_secs, 10u);
    std::lock_guard lock(notifications_of(*engine)->lock);
    EXPECT_EQ(notifications_of(*engine)->list.items().size(), 1u);
    // The data folder is never touched while the port is held.
    EXPECT_FALSE(fs::exists(dir / "services" / "redis" / "data"));
}

} // namespace
} // namespace wyvel::services
