#include "core/services/service_views.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/service_settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::services {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

namespace fs = std::filesystem;

TEST(ServiceViews, ServiceViewMembersInOrder) {
    ServiceView view;
    view.id = "mysql-8-4";
    view.kind = "mysql";
    view.label = "MySQL";
    view.version = "8.4.9";
    view.port = 3310;
    view.state = ServiceState::failed;
    view.autostart = true;
    view.installed = true;
    view.available = false;
    view.unavailable_reason = "Not available for this computer yet";
    view.detail = "Exited";
    view.connection = {{"DB_CONNECTION", "mysql"}, {"DB_PORT", "3310"}};
    view.log_source = "service:mysql-8-4";
    view.data_path = "/d/services/mysql/data-mysql-8-4";
    view.display_data_path = view.data_path;
    view.removable = true;
    view.client_url = "mysql://root@127.0.0.1:3310";
    view.web_url = "http://127.0.0.1:3311";
    view.problem = ports::PortProblem{.port = 3310, .holder = std::nullopt, .message = "held", .retry_in_secs = 5};
    view.last_backup_at_ms = 1700000000000;
    view.standard_port_holder = "MariaDB 10.11";
    view.extensions = {{.name = "postgis", .label = "PostGIS", .state = "adding", .detail = std::nullopt}};
    view.title = "MySQL 8.4";
    EXPECT_EQ(service_view_json(view).dump(),
              R"({"id":"mysql-8-4","kind":"mysql","label":"MySQL","version":"8.4.9","port":3310,"state":"failed",)"
              R"("autostart":true,"installed":true,"available":false,)"
              R"("unavailableReason":"Not available for this computer yet","detail":"Exited",)"
              R"("connection":[["DB_CONNECTION","mysql"],["DB_PORT","3310"]],"logSource":"service:mysql-8-4",)"
              R"("dataPath":"/d/services/mysql/data-mysql-8-4","displayDataPath":"/d/services/mysql/data-mysql-8-4",)"
              R"("removable":true,"clientUrl":"mysql://root@127.0.0.1:3310","webUrl":"http://127.0.0.1:3311",)"
              R"("problem":{"port":3310,"holder":null,"message":"held","retryInSecs":5},)"
              R"("lastBackupAtMs":1700000000000,"standardPortHolder":"MariaDB 10.11",)"
              R"("extensions":[{"name":"postgis","label":"PostGIS","state":"adding"}],"systemPrograms":false,)"
              R"("title":"MySQL 8.4"})");
}

TEST(ServiceViews, AbsentMembersAreLeftOutButConnectionStays) {
    ServiceView view;
    view.id = "redis";
    view.kind = "redis";
    view.label = "Redis";
    view.version = "7.0";
    view.port = 6379;
    view.log_source = "service:redis";
    EXPECT_EQ(service_view_json(view).dump(),
              R"({"id":"redis","kind":"redis","label":"Redis","version":"7.0","port":6379,"state":"stopped",)"
              R"("autostart":false,"installed":false,"available":true,"connection":[],)"
              R"("logSource":"service:redis",)"
              R"("dataPath":"","displayDataPath":"","removable":false,"systemPrograms":false})");
}

TEST(ServiceViews, CoreAndRunningRows) {
    EXPECT_EQ(core_service_json({.id = "dns", .label = "DNS", .detail = "", .state = ServiceState::running,
                                 .problem = std::nullopt})
                  .dump(),
              R"({"id":"dns","label":"DNS","detail":"","state":"running"})");
    RunningProcessView row{.id = "service:redis",
                           .group = "services",
                           .name = "Redis 7.0",
                           .detail = "port 6379",
                           .state = "running",
                           .memory = std::nullopt,
                           .uptime_secs = 12,
                           .stop_label = "Turn off"};
    EXPECT_EQ(running_process_json(row).dump(),
              R"({"id":"service:redis","group":"services","name":"Redis 7.0","detail":"port 6379",)"
              R"("state":"running","uptimeSecs":12,"stopLabel":"Turn off"})");
    row.memory = 4096;
    EXPECT_EQ(running_process_json(row)["memory"], 4096);
}

TEST(ServiceViews, DatabaseEngines) {
    EXPECT_EQ(database_engine(ServiceKind::mysql), DatabaseEngine::mysql);
    EXPECT_EQ(database_engine(ServiceKind::mongodb), DatabaseEngine::mongodb);
    EXPECT_EQ(database_engine(ServiceKind::redis), std::nullopt);
    EXPECT_EQ(static_cast<int>(DatabaseEngine::postgres), 2);
}

class ServiceKinds : public TempFolderTest {
protected:
    static std::string in_use(const std::vector<ServiceKindVersion>& versions) {
        std::string out;
        for (const auto& v : versions) {
            out += v.version + "[";
            for (const auto& id : v.in_use_by)
                out += id + ",";
            out += "] ";
        }
        return out;
    }
    static config::ServiceSettings instance(std::string kind, std::string version) {
        config::ServiceSettings settings;
        settings.kind = std::move(kind);
        settings.version = std::move(version);
        return settings;
    }
};

TEST_F(ServiceKinds, VersionsInUseAndInstalled) {
    const auto& mysql = *catalogue_entry("mysql");
    // The first instance uses its version although it is off.
    EXPECT_EQ(in_use(service_kind_versions(mysql, list_services({}), dir)), "10.11[mysql,] 8.4.9[] 9.7.2[] 8.0.46[] ");

    std::map<std::string, config::ServiceSettings> settings;
    settings["mysql"].version = "8.4.1"; // not listed: in no item
    settings["mysql-9-7"] = instance("mysql", "9.7.2");
    settings["mysql-9-7-2"] = instance("mysql", "9.7.2");
    settings["mariadb-x"] = instance("mariadb", "9.7.2");
    const auto services = list_services(settings);
    const auto versions = service_kind_versions(mysql, services, dir);
    EXPECT_EQ(in_use(versions), "10.11[] 8.4.9[] 9.7.2[mysql-9-7,mysql-9-7-2,] 8.0.46[] ");

    // Only whether the folder exists counts, not what it holds; a file of that name is no folder.
    fs::create_directories(dir / "mysql/9.7.2");
    write_file(dir / "mysql/8.0.46", "");
    const auto installed = service_kind_versions(mysql, services, dir);
    ASSERT_EQ(installed.size(), 4u);
    EXPECT_FALSE(installed[0].installed);
    EXPECT_TRUE(installed[2].installed);
    EXPECT_FALSE(installed[3].installed);
    const auto& service = *std::find_if(services.begin(), services.end(), [](auto& s) { return s.id == "mysql-9-7"; });
    EXPECT_EQ(service_program(dir / "mysql/9.7.2", service), std::nullopt);
}

TEST_F(ServiceKinds, KindRecordMembersInOrder) {
    const auto services = list_services({});
    const SystemFacts facts;
    const ServiceKindInfo kinds[] = {
        service_kind_info(*catalogue_entry("postgres"), 5433, services, dir, facts),
        service_kind_info(*catalogue_entry("redis"), 6380, services, dir,
                          SystemFacts{.platform = "windows", .system_version = std::nullopt, .has_avx = true}),
    };
    const auto json = service_kinds_json(kinds);
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0].dump(),
              R"({"kind":"postgres","label":"PostgreSQL","what":"Database","download":"13 MB, once per version",)"
              R"("multiple":true,"nextPort":5433,"versions":[)"
              R"({"version":"15","note":"From this system, with PostGIS","installed":false,"inUseBy":["postgres"]},)"
              R"({"version":"18.6.0","note":"Newest","installed":false,"inUseBy":[]},)"
              R"({"version":"17.11.0","note":"","installed":false,"inUseBy":[]},)"
              R"({"version":"16.15.0","note":"","installed":false,"inUseBy":[]},)"
              R"({"version":"15.19.0","note":"","installed":false,"inUseBy":[]},)"
              R"({"version":"14.24.0","note":"Oldest supported","installed":false,"inUseBy":[]}]})");
    EXPECT_EQ(json[1]["unavailableReason"], "Not available for this computer yet");
    EXPECT_EQ(json[1].back(), "Not available for this computer yet");
}

} // namespace
} // namespace wyvel::services
