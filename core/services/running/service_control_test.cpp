#include "core/services/running/service_control.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/services/board.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/services/services_of.hpp"
#include "core/services/sites/reverb_credentials.hpp"
#include "core/services/service_state.hpp"
#include "core/supervisor/supervisor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::services {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;

namespace fs = std::filesystem;

// The supervisor's executor is never run: start jobs are spawned but never run.
class ServiceControl : public TempFolderTest {
protected:
    void SetUp() override {
        engine = engine::testing::test_engine(dir, io.get_executor());
    }

    void set(const std::string& id, config::ServiceSettings settings) {
        std::unique_lock lock(config_lock_of(*engine));
        config_of(*engine)->services[id] = std::move(settings);
    }
    config::ServiceSettings settings_of(const std::string& id) {
        std::shared_lock lock(config_lock_of(*engine));
        auto it = config_of(*engine)->services.find(id);
        return it == config_of(*engine)->services.end() ? config::ServiceSettings{} : it->second;
    }
    std::optional<std::string> problem(const std::string& id) {
        std::lock_guard lock(services_of(*engine)->service_problems_lock);
        auto it = services_of(*engine)->service_problems.find(id);
        if (it == services_of(*engine)->service_problems.end()) return std::nullopt;
        return it->second;
    }

    boost::asio::io_context io;
    std::shared_ptr<engine::Engine> engine;
};

TEST_F(ServiceControl, FindServiceMatchesTheIdExactly) {
    ASSERT_TRUE(find_service(*engine, "mariadb"));
    auto missing = find_service(*engine, "MariaDB");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "There's no service called MariaDB");
    EXPECT_EQ(service_title_for_id(*engine, "nope"), "nope");
}

TEST_F(ServiceControl, MailEndpointChangesOnlyWithPortOrProgram) {
    const MailEndpoint first{"/a/mailpit", 2525};
    struct Step {
        std::optional<MailEndpoint> target;
        bool changed;
    };
    const Step steps[] = {
        {std::nullopt, false},
        {first, true},
        {first, false},
        {MailEndpoint{"/b/mailpit", 2525}, true},
        {MailEndpoint{"/b/mailpit", 2526}, true},
        {std::nullopt, true},
        {std::nullopt, false},
    };
    for (const auto& step : steps) EXPECT_EQ(update_endpoint_if_changed(*engine, step.target), step.changed);
}

TEST_F(ServiceControl, FirstStartTakesTheDefaultPortWhenNobodyHoldsIt) {
    auto job = start_service(engine, "redis");
    ASSERT_TRUE(job) << job.error().text();
    auto saved = settings_of("redis");
    EXPECT_EQ(saved.enabled, true);
    EXPECT_EQ(saved.port, 6379);
    EXPECT_EQ(problem("redis"), std::nullopt);
}

TEST_F(ServiceControl, FirstStartBesideAServiceOnItsPort) {
    // MariaDB is on and holds 3306, MySQL's default port too.
    config::ServiceSettings mariadb;
    mariadb.enabled = true;
    mariadb.port = 3306;
    set("mariadb", mariadb);

    // Never used: it moves to a free port of its own.
    auto job = start_service(engine, "mysql");
    ASSERT_TRUE(job) << job.error().text();
    auto moved = settings_of("mysql");
    ASSERT_TRUE(moved.port);
    EXPECT_NE(*moved.port, 3306);

    // Its data belongs to the default port: refused, and the refusal stays beside it.
    set("mysql", {});
    auto data = service_dirs_in_data(*engine, *find_service(*engine, "mysql"));
    ASSERT_TRUE(data);
    fs::create_directories(data->data);
    auto refused = start_service(engine, "mysql");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, engine::EngineErrorKind::invalid);
    EXPECT_NE(refused.error().text().find(" Move MariaDB 10.11 to another port in Services, or choose another port for "
                                          "MariaDB 10.11 for MySQL, then turn it on again."),
              std::string::npos)
        << refused.error().text();
    EXPECT_EQ(problem("mysql"), refused.error().text());
    EXPECT_EQ(settings_of("mysql").port, std::nullopt);
    EXPECT_EQ(settings_of("mysql").enabled, std::nullopt);
}

TEST_F(ServiceControl, AnUnknownServiceLeavesTheProblemTextsAlone) {
    auto refused = start_service(engine, "nope");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "There's no service called nope");
    std::lock_guard lock(services_of(*engine)->service_problems_lock);
    EXPECT_TRUE(services_of(*engine)->service_problems.empty());
}

TEST_F(ServiceControl, ReverbCredentialsAreMadeOnceKeptAndRemadeWhenDamaged) {
    const ServiceDirs dirs{dir / "install", dir / "data"};
    const auto made = reverb_credentials(dirs);
    EXPECT_EQ(made.id, "wyvel");
    EXPECT_EQ(made.key.size(), 20u);
    EXPECT_EQ(made.secret.size(), 40u);
    EXPECT_EQ(made.key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(reverb_credentials(dirs), made);

    EXPECT_EQ(mode_of(dirs.data / "credentials.json"), 0600u);

    std::ofstream(dirs.data / "credentials.json") << R"({"id":"wyvel","key":12,"secret":"s"})";
    const auto remade = reverb_credentials(dirs);
    EXPECT_NE(remade.key, made.key);
    EXPECT_EQ(remade.key.size(), 20u);
    EXPECT_EQ(remade.secret.size(), 40u);
}

} // namespace
} // namespace wyvel::services

namespace wyvel::services {
namespace {

class RemoveService : public ServiceControl {
protected:
    void SetUp() override {
        ServiceControl::SetUp();
        services_of(*engine)->trash = dir / "Trash";
    }
    engine::EngineResult<void> remove(const std::string& id, bool delete_data) {
        std::optional<engine::EngineResult<void>> out;
        boost::asio::co_spawn(io, remove_service(engine, id, delete_data), [&out](std::exception_ptr, auto result) { out = std::move(result); });
        io.run();
        io.restart();
        return out.value();
    }
};

TEST_F(RemoveService, ABuiltInServiceCanOnlyBeTurnedOff) {
    auto refused = remove("mysql", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, engine::EngineErrorKind::invalid);
    EXPECT_TRUE(refused.error().text().ends_with(" is built in. Turn it off instead.")) << refused.error().text();
    EXPECT_EQ(remove("nope", false).error().text(), "There's no service called nope");
}

TEST_F(RemoveService, AnAddedServiceLeavesTheSettingsAndTakesItsDataOnlyWhenAsked) {
    for (bool delete_data : {false, true}) {
        config::ServiceSettings added;
        added.kind = "mysql";
        added.version = "8.4.9";
        set("mysql-2", added);
        auto service = find_service(*engine, "mysql-2");
        ASSERT_TRUE(service);
        const auto data = service_dirs_in_data(*engine, *service)->data;
        wyvel::testing::write_file(data / "ibdata1", "rows");
        ASSERT_TRUE(remove("mysql-2", delete_data));
        EXPECT_FALSE(find_service(*engine, "mysql-2"));
        EXPECT_EQ(fs::exists(data / "ibdata1"), !delete_data);
        EXPECT_EQ(fs::exists(dir / "Trash" / "files" / data.filename() / "ibdata1"), delete_data) << "moved, not deleted";
        fs::remove_all(data);
    }

    // A trash that can't take it leaves the folder, and says so.
    fs::remove_all(dir / "Trash");
    wyvel::testing::write_file(dir / "Trash", "not a folder");
    config::ServiceSettings added;
    added.kind = "mysql";
    added.version = "8.4.9";
    set("mysql-3", added);
    const auto data = service_dirs_in_data(*engine, *find_service(*engine, "mysql-3"))->data;
    wyvel::testing::write_file(data / "ibdata1", "rows");
    auto kept = remove("mysql-3", true);
    ASSERT_FALSE(kept);
    EXPECT_NE(kept.error().text().find(" was removed, but its data folder couldn't go to the Trash: "), std::string::npos)
        << kept.error().text();
    EXPECT_TRUE(kept.error().text().ends_with(". It's still in " + data.string() + ".")) << kept.error().text();
    EXPECT_FALSE(find_service(*engine, "mysql-3"));
    EXPECT_TRUE(fs::exists(data / "ibdata1"));
}

TEST_F(RemoveService, DataOutsideTheServicesFolderIsNeverDeleted) {
    const auto services = dir / "services";
    const auto outside = dir / "elsewhere";
    wyvel::testing::write_file(outside / "data" / "keep.txt", "mine");
    wyvel::testing::write_file(services / "mysql" / "data" / "rows", "rows");
    fs::create_directory_symlink(outside, services / "redis");
    fs::create_directory_symlink(outside / "data", services / "mysql" / "data-linked");

    const auto trash = dir / "Trash";
    EXPECT_FALSE(trash_service_data(services, services / "redis" / "data", trash)) << "a link above the folder leads out";
    EXPECT_FALSE(trash_service_data(services, services / ".." / "elsewhere" / "data", trash));
    ASSERT_TRUE(trash_service_data(services, services / "mysql" / "data-linked", trash));
    EXPECT_FALSE(fs::exists(services / "mysql" / "data-linked"));
    EXPECT_TRUE(fs::is_symlink(trash / "files" / "data-linked"));
    EXPECT_TRUE(fs::exists(outside / "data" / "keep.txt")) << "a link is moved, not followed";
    ASSERT_TRUE(trash_service_data(services, services / "mysql" / "data", trash));
    EXPECT_FALSE(fs::exists(services / "mysql" / "data"));
    EXPECT_EQ(wyvel::testing::read_file(trash / "files" / "data" / "rows"), "rows") << "the data can be put back";
    EXPECT_TRUE(fs::exists(trash / "info" / "data.trashinfo"));
    EXPECT_TRUE(trash_service_data(dir / "none", dir / "none" / "x" / "data", trash)) << "nothing to move";
}

} // namespace
} // namespace wyvel::services
