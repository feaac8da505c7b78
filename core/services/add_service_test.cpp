#include "core/services/add_service.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/ports/port_owner.hpp"
#include "core/supervisor/supervisor.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace wyvel::services {
namespace {

using wyvel::testing::TempFolderTest;

namespace fs = std::filesystem;

bool bindable(std::uint32_t port) {
    return port <= 65535 && ports::try_bind_tcp("127.0.0.1", static_cast<std::uint16_t>(port)) &&
           ports::try_bind_tcp("0.0.0.0", static_cast<std::uint16_t>(port));
}

// Whether `port` is a candidate of the upward search from `from` in steps of `step` whose `width`
// ports are all outside `taken`. Which candidate wins also depends on what else binds ports at that
// moment (tests running beside this one probe the same ports), so the exact one is not asserted.
bool upward_candidate(std::optional<std::uint16_t> port, std::uint16_t from, std::uint16_t step,
                      std::uint16_t width, const std::vector<std::uint16_t>& taken) {
    if (!port || *port < from || (*port - from) % step != 0) return false;
    for (std::uint32_t p = *port; p < std::uint32_t{*port} + width; ++p)
        if (std::ranges::find(taken, p) != taken.end()) return false;
    return true;
}

// A listening socket on a loopback port of the system's choosing.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The supervisor's executor is never run, so the start jobs that adding spawns never run.
class AddService : public TempFolderTest {
protected:
    void SetUp() override {
        engine = engine::testing::test_engine(dir, io.get_executor());
    }

    engine::EngineResult<std::string> add(std::string kind, std::optional<std::string> version = std::nullopt,
                                          std::optional<std::uint16_t> port = std::nullopt) {
        return add_service(engine, std::move(kind), std::move(version), port);
    }
    // The new id; a refusal fails the test.
    std::string added(std::string kind, std::optional<std::string> version = std::nullopt,
                      std::optional<std::uint16_t> port = std::nullopt) {
        auto id = add(std::move(kind), std::move(version), port);
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : std::string();
    }
    // The refusal's sentence, after checking that the settings stayed as they were.
    std::string refusal(std::string kind, std::optional<std::string> version = std::nullopt,
                        std::optional<std::uint16_t> port = std::nullopt) {
        const auto before = services();
        auto id = add(std::move(kind), std::move(version), port);
        EXPECT_FALSE(id) << *id;
        EXPECT_EQ(services(), before);
        return id ? std::string() : id.error().text();
    }
    std::map<std::string, config::ServiceSettings> services() const {
        return engine::services_snapshot(*engine);
    }
    config::ServiceSettings settings_of(const std::string& id) const {
        auto all = services();
        auto it = all.find(id);
        EXPECT_NE(it, all.end()) << id;
        return it == all.end() ? config::ServiceSettings{} : it->second;
    }
    void set(const std::function<void(config::Config&)>& change) {
        ASSERT_TRUE(engine::change_settings(*engine, change));
    }

    boost::asio::io_context io;
    std::shared_ptr<engine::Engine> engine;
};

TEST_F(AddService, FirstInstanceThenNumberedOnesOnFreePorts) {
    EXPECT_EQ(added("mysql"), "mysql");
    const auto first = settings_of("mysql");
    EXPECT_EQ(first.kind, std::nullopt);
    EXPECT_EQ(first.version, "10.11");
    EXPECT_TRUE(upward_candidate(first.port, 3306, 1, 1, {})) << *first.port;
    EXPECT_EQ(first.enabled, true);

    EXPECT_EQ(added("mysql"), "mysql-10-11");
    const auto second = settings_of("mysql-10-11");
    EXPECT_EQ(second.kind, "mysql");
    EXPECT_EQ(second.version, "10.11");
    EXPECT_EQ(second.enabled, true);
    ASSERT_TRUE(second.port);
    EXPECT_TRUE(upward_candidate(second.port, 3306, 1, 1, {*first.port})) << *second.port;

    EXPECT_EQ(added("mysql"), "mysql-10-11-2");
    EXPECT_TRUE(upward_candidate(settings_of("mysql-10-11-2").port, 3306, 1, 1, {*first.port, *second.port}));

    // A version of another line gets an id of its own.
    EXPECT_EQ(added("mysql", "8.4"), "mysql-8-4");

    // What was added is saved.
    auto loaded = config::load_config(dir);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->config.services, services());
}

TEST_F(AddService, AChosenPortSkipsOneAnotherProgramHolds) {
    // Held here, or by a program beside this test: either way it isn't free.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(6379);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool held = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    EXPECT_TRUE(held || !bindable(6379));
    EXPECT_EQ(added("redis"), "redis");
    ::close(fd);
    EXPECT_TRUE(upward_candidate(settings_of("redis").port, 6380, 1, 1, {})) << *settings_of("redis").port;
}

TEST_F(AddService, FirstInstanceMovesOffAPortAnotherServiceHolds) {
    EXPECT_EQ(added("mysql"), "mysql");
    EXPECT_EQ(added("mariadb"), "mariadb");
    EXPECT_TRUE(upward_candidate(settings_of("mariadb").port, 3306, 1, 1, {3306}));
}

TEST_F(AddService, FirstInstanceInUseLeavesItsIdAlone) {
    // Never turned on, but its data folder exists: the id and its port belong to it.
    fs::create_directories(dir / "services" / "redis" / "data");
    EXPECT_EQ(added("redis"), "redis-7-0");
    EXPECT_TRUE(upward_candidate(settings_of("redis-7-0").port, 6379, 1, 1, {6379}));
    EXPECT_FALSE(services().contains("redis"));

    // An explicit port in its entry holds it too.
    set([](config::Config& c) { c.services["memcached"].port = 11300; });
    EXPECT_EQ(added("memcached"), "memcached-1-6");
}

TEST_F(AddService, ConsoleKindSearchesInPairs) {
    EXPECT_EQ(added("rustfs"), "rustfs");
    EXPECT_EQ(settings_of("rustfs").port, 9000);
    EXPECT_EQ(added("rustfs"), "rustfs-1-0");
    EXPECT_TRUE(upward_candidate(settings_of("rustfs-1-0").port, 9000, 2, 2, {9000, 9001}));
}

TEST_F(AddService, NumberedIdsSkipEntriesTheListLeavesOut) {
    // An entry of a kind not offered here keeps its key and everything in it.
    set([](config::Config& c) {
        c.services["mysql"].enabled = true;
        c.services["mysql-10-11"].kind = "garnet";
    });
    EXPECT_EQ(added("mysql"), "mysql-10-11-2");
    EXPECT_EQ(settings_of("mysql-10-11").kind, "garnet");
}

TEST_F(AddService, VersionRules) {
    struct Case {
        std::string kind;
        std::optional<std::string> asked;
        std::string version;
    };
    const Case cases[] = {
        {"postgres", std::nullopt, "15"},
        {"postgres", "", "15"},
        {"postgres", " \t", "15"},
        {"postgres", "15", "15"}, // the exact version before one that continues it
        {"postgres", "15.19", "15.19.0"},
        {"postgres", " 18 ", "18.6.0"},
        {"postgres", "\u00a017\u3000", "17.11.0"},
        {"mysql", "8", "8.4.9"},
        {"mysql", "8.0", "8.0.46"},
        {"mysql", "9.7.2", "9.7.2"},
    };
    for (const auto& c : cases) {
        auto id = add(c.kind, c.asked);
        ASSERT_TRUE(id) << c.kind << " " << c.asked.value_or("<none>") << ": " << id.error().text();
        EXPECT_EQ(settings_of(*id).version, c.version) << c.kind << " " << c.asked.value_or("<none>");
    }

    // Short versions listed once each, in catalogue order.
    EXPECT_EQ(refusal("postgres", " 7 "), "PostgreSQL 7 isn't available. Choose one of 15, 18, 17, 16, 14.");
    EXPECT_EQ(refusal("mysql", "8."), "MySQL 8. isn't available. Choose one of 10.11, 8.4, 9.7, 8.0.");
    EXPECT_EQ(refusal("mysql", "8.4.1"), "MySQL 8.4.1 isn't available. Choose one of 10.11, 8.4, 9.7, 8.0.");
}

TEST_F(AddService, RefusalsBeforeTheSettingsAreTouched) {
    const std::pair<std::string, std::string> kinds[] = {
        {"typesense", "Quenlo can't run typesense"}, // not offered on this system
        {"garnet", "Quenlo can't run garnet"},
        {"MySQL", "Quenlo can't run MySQL"},
        {"", "Quenlo can't run "},
    };
    for (const auto& [kind, text] : kinds) {
        auto id = add(kind);
        ASSERT_FALSE(id) << kind;
        EXPECT_EQ(id.error().kind, engine::EngineErrorKind::invalid);
        EXPECT_EQ(id.error().text(), text);
    }
    // Offered, but this build holds no source for it yet.
    EXPECT_EQ(refusal("mongodb"), "MongoDB 8.0 can't run here: Not available for this computer yet.");

    EXPECT_EQ(refusal("redis", std::nullopt, 1023), "Choose a port from 1024 up");
    EXPECT_EQ(refusal("redis", std::nullopt, 0), "Choose a port from 1024 up");
    EXPECT_FALSE(fs::exists(dir / "config.toml"));
    if (bindable(1024)) {
        EXPECT_EQ(added("redis", std::nullopt, 1024), "redis");
        EXPECT_EQ(settings_of("redis").port, 1024);
    }
}

TEST_F(AddService, SingleInstanceKinds) {
    // The mail catcher is on by default.
    EXPECT_EQ(refusal("mail"), "Quenlo runs one Mail service");
    set([](config::Config& c) { c.services["mail"].enabled = false; });
    EXPECT_EQ(added("mail"), "mail");
    EXPECT_EQ(settings_of("mail").enabled, true);
    EXPECT_EQ(refusal("mail"), "Quenlo runs one Mail service");

    EXPECT_EQ(added("reverb"), "reverb");
    EXPECT_EQ(refusal("reverb", std::nullopt, 9100), "Quenlo runs one Reverb service");
}

TEST_F(AddService, FirstInstanceEntryKeepsItsExtensions) {
    set([](config::Config& c) { c.services["postgres"].extensions = {"postgis"}; });
    EXPECT_EQ(added("postgres"), "postgres");
    const auto entry = settings_of("postgres");
    EXPECT_EQ(entry.extensions, std::vector<std::string>{"postgis"});
    EXPECT_EQ(entry.version, "15");
    EXPECT_EQ(entry.port, 5432);
    EXPECT_EQ(entry.enabled, true);
}

TEST_F(AddService, GivenPortsOtherServicesOrProgramsHold) {
    EXPECT_EQ(added("mysql"), "mysql");
    EXPECT_EQ(refusal("mariadb", std::nullopt, 3306),
              "MariaDB 10.11 for MySQL already uses port 3306. Choose another port, or move MariaDB 10.11 for MySQL "
              "first.");
    EXPECT_EQ(added("rustfs", std::nullopt, 9500), "rustfs");
    EXPECT_EQ(refusal("redis", std::nullopt, 9501),
              "RustFS 1 uses port 9501 for its console. Choose another port, or move RustFS 1 first.");

    Listener held;
    ASSERT_NE(held.port(), 0);
    const auto by_us = fmt::format("(pid {})", ::getpid());
    auto text = refusal("redis", std::nullopt, held.port());
    EXPECT_TRUE(text.starts_with(fmt::format("Port {} is in use by ", held.port()))) << text;
    EXPECT_TRUE(text.ends_with(by_us)) << text;

    // A RustFS below the held port would need it for its console.
    const auto below = static_cast<std::uint16_t>(held.port() - 1);
    if (bindable(below)) {
        text = refusal("rustfs", std::nullopt, below);
        EXPECT_TRUE(text.starts_with(fmt::format("Port {} is in use by ", held.port()))) << text;
    }
}

TEST_F(AddService, UnsavedSettingsAreAConfigErrorAndChangeNothing) {
    set([](config::Config& c) { c.services["postgres"].extensions = {"postgis"}; });
    // A folder where config.toml belongs: the rename over it fails.
    fs::remove(dir / "config.toml");
    fs::create_directory(dir / "config.toml");
    const auto before = services();
    auto id = add("postgres");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind, engine::EngineErrorKind::config);
    EXPECT_EQ(services(), before);
}

} // namespace
} // namespace wyvel::services
