#include "core/services/running/port_clash.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::services {
namespace {

using wyvel::testing::TempFolderTest;

using Settings = std::map<std::string, config::ServiceSettings>;

Service make(std::string id, std::string_view kind, std::string version, std::uint16_t port, bool enabled = true) {
    Service service;
    service.id = std::move(id);
    service.entry = catalogue_entry(kind);
    service.version = std::move(version);
    service.port = port;
    service.enabled = enabled;
    return service;
}

TEST(PortClash, SentenceNamesBothServicesAndThePort) {
    struct Case {
        std::string_view kind;
        std::uint16_t port;
        Service other;
        std::string want;
    };
    const Case cases[] = {
        // The wanted main port is the other's main port.
        {"mariadb", 3306, make("mysql", "mysql", "8.4.9", 3306), "MySQL 8.4 already uses port 3306."},
        // ... or the other's console or peering port.
        {"mysql", 9001, make("rustfs", "rustfs", "1.0.1", 9000), "RustFS 1 uses port 9001 for its console."},
        {"memcached", 8107, make("typesense", "typesense", "30.2", 8108), "Typesense 30.2 uses port 8107 for peering."},
        {"rustfs", 9000, make("rustfs-1-0", "rustfs", "1.0.1", 8999), "RustFS 1 uses port 9000 for its console."},
        // The wanted second port is taken.
        {"typesense", 8108, make("redis", "redis", "7.0", 8107),
         "Typesense also needs port 8107 for peering, and Redis 7.0 uses it."},
        {"rustfs", 9000, make("rustfs-1-0", "rustfs", "1.0.1", 9001),
         "RustFS also needs port 9001 for its console, and RustFS 1 uses it."},
        // Both ports of each side meet: the main port comes first.
        {"rustfs", 9000, make("rustfs-1-0", "rustfs", "1.0.1", 9000), "RustFS 1 already uses port 9000."},
        // The mail catcher's title has no version.
        {"redis", 2525, make("mail", "mail", "1.31.4", 2525), "Mail already uses port 2525."},
    };
    for (const auto& c : cases) {
        const auto& entry = *catalogue_entry(c.kind);
        EXPECT_EQ(port_clash_text(entry.kind, entry.label, c.port, c.other), c.want) << c.kind << " " << c.port;
    }
}

class ClashingService : public TempFolderTest {
protected:
    std::optional<std::string> clash(std::string_view id, std::string_view kind, std::uint16_t port) const {
        auto found = clashing_service(dir, settings, services, id, catalogue_entry(kind)->kind, port);
        if (!found)
            return std::nullopt;
        return found->id;
    }
    Settings settings;
    std::vector<Service> services;
};

TEST_F(ClashingService, OnlyServicesThatHoldTheirPortClash) {
    services = {
        make("mysql", "mysql", "10.11", 3306, false),
        make("mariadb", "mariadb", "10.11", 3306, false),
        make("redis", "redis", "7.0", 6379, false),
        make("rustfs", "rustfs", "1.0.1", 9000, false),
    };
    // Off, no port of its own, no data folder: never started, so it blocks nobody.
    EXPECT_EQ(clash("postgres", "postgres", 3306), std::nullopt);
    EXPECT_EQ(clash("postgres", "postgres", 9001), std::nullopt);

    // An explicit port in the settings holds it; so does an existing data folder.
    settings["mariadb"].port = 3306;
    EXPECT_EQ(clash("postgres", "postgres", 3306), "mariadb");
    std::filesystem::create_directories(dir / "mysql" / "data");
    EXPECT_EQ(clash("postgres", "postgres", 3306), "mysql"); // list order decides
    std::filesystem::create_directories(dir / "rustfs" / "data");
    EXPECT_EQ(clash("postgres", "postgres", 9001), "rustfs");
    // A folder of another instance's name is not this one's data folder.
    std::filesystem::create_directories(dir / "redis" / "data-redis-7-0");
    EXPECT_EQ(clash("postgres", "postgres", 6379), std::nullopt);
    services[2].enabled = true;
    EXPECT_EQ(clash("postgres", "postgres", 6379), "redis");

    // A service never clashes with itself, and a port nobody's ports reach is free.
    EXPECT_EQ(clash("redis", "redis", 6379), std::nullopt);
    EXPECT_EQ(clash("postgres", "postgres", 6380), std::nullopt);
}

TEST_F(ClashingService, SecondPortsCountOnBothSides) {
    services = {
        make("rustfs", "rustfs", "1.0.1", 9000),
        make("typesense", "typesense", "30.2", 8108),
        make("rustfs-top", "rustfs", "1.0.1", 65535),
    };
    EXPECT_EQ(clash("redis", "redis", 9001), "rustfs");
    EXPECT_EQ(clash("redis", "redis", 8107), "typesense");
    EXPECT_EQ(clash("rustfs-1-0", "rustfs", 8999), "rustfs");       // wants 8999 and 9000
    EXPECT_EQ(clash("typesense-29", "typesense", 9002), "rustfs");  // wants 9002 and 9001
    EXPECT_EQ(clash("redis", "redis", 9002), std::nullopt);
    EXPECT_EQ(clash("redis", "redis", 8109), std::nullopt);
    // At 65535 RustFS has no console port to wrap around to 0.
    EXPECT_EQ(clash("rustfs-1-0", "rustfs", 65534), "rustfs-top");
    EXPECT_EQ(clash("redis", "redis", 0), std::nullopt);
}

TEST(PortsContain, FindsAnyEntry) {
    const std::uint16_t ports[] = {9000, 9001, 0};
    EXPECT_TRUE(ports_contain(9001, ports));
    EXPECT_TRUE(ports_contain(0, ports));
    EXPECT_FALSE(ports_contain(9002, ports));
    EXPECT_FALSE(ports_contain(1, {}));
}

} // namespace
} // namespace wyvel::services
