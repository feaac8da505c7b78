#include "core/services/running/service_port.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/engine/testing/test_engine.hpp"

#include <gtest/gtest.h>

namespace wyvel::services {
namespace {

class ServicePort : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        engine = engine::testing::test_engine(dir);
        std::unique_lock lock(config_lock_of(*engine));
        auto& services = config_of(*engine)->services;
        services["mysql"].enabled = true;
        services["mysql"].port = 3306;
        services["mariadb"].port = 3307;
        services["rustfs"].port = 9100;
        services["memcached"].port = 9000;
    }
    std::optional<std::uint16_t> port_of(const std::string& id) {
        return engine::services_snapshot(*engine)[id].port;
    }
    std::shared_ptr<engine::Engine> engine;
};

TEST_F(ServicePort, AClashNamesTheOtherServiceAndChangesNothing) {
    struct Case {
        const char* id;
        ServiceKind kind;
        std::uint16_t port;
        std::string error;
    };
    const Case cases[] = {
        {"mariadb", ServiceKind::mariadb, 3306,
         "MariaDB 10.11 for MySQL already uses port 3306. Choose another port, or move MariaDB 10.11 for MySQL "
         "first."},
        {"rustfs", ServiceKind::rustfs, 8999,
         "RustFS also needs port 9000 for its console, and Memcached 1.6 uses it. Choose another port, or move "
         "Memcached 1.6 first."},
    };
    const auto before = engine::config_snapshot(*engine);
    for (const auto& c : cases) {
        auto set = set_service_port(*engine, c.id, c.kind, c.port);
        ASSERT_FALSE(set) << c.id;
        EXPECT_EQ(set.error().kind, engine::EngineErrorKind::invalid);
        EXPECT_EQ(set.error().text(), c.error);
    }
    EXPECT_EQ(engine::config_snapshot(*engine), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "config.toml"));
}

TEST_F(ServicePort, AFreePortIsSavedEvenBesideAServiceThatDoesNotHoldIt) {
    {
        std::unique_lock lock(config_lock_of(*engine));
        config_of(*engine)->services["redis"].enabled = false;  // no port of its own, no data: holds nothing
    }
    ASSERT_TRUE(set_service_port(*engine, "mariadb", ServiceKind::mariadb, 6379));
    EXPECT_EQ(port_of("mariadb"), 6379);
    EXPECT_EQ(config::load_config(dir)->config.services.at("mariadb").port, 6379);
}

} // namespace
} // namespace wyvel::services
