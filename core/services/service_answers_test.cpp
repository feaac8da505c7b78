#include "core/services/service_answers.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/services/board.hpp"
#include "core/services/services_of.hpp"
#include "core/services/sites/local_credentials.hpp"
#include "core/services/sites/reverb_credentials.hpp"
#include "core/supervisor/supervisor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>

namespace wyvel::services {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

namespace fs = std::filesystem;
using supervisor::ProcessStatus;

TEST(ServiceStateDetail, FromProcessStatusProgressAndRefusal) {
    using S = ServiceState;
    const std::optional<std::string_view> none;
    struct Case {
        const char* name;
        ProcessStatus status;
        bool enabled;
        std::optional<std::string_view> progress;
        std::optional<std::string_view> refused;
        StateDetail want;
    };
    const Case cases[] = {
        {"starting shows its stage", ProcessStatus::starting(), true, "Preparing", none, {S::starting, "Preparing"}},
        {"starting without a stage", ProcessStatus::starting(), true, none, none, {S::starting, std::nullopt}},
        {"running keeps a leftover text",
         ProcessStatus::running(),
         true,
         "Adding PostGIS",
         none,
         {S::running, "Adding PostGIS"}},
        {"running ignores a refusal",
         ProcessStatus::running(),
         true,
         none,
         "Port 3306 is in use",
         {S::running, std::nullopt}},
        {"waiting to restart",
         ProcessStatus::restarting("exit status 1", 4),
         true,
         none,
         none,
         {S::starting, "Exited, restarting in 4 s: exit status 1"}},
        {"failed with its message",
         ProcessStatus::failed("Crashed 5 times in a row"),
         true,
         "Downloading 3%",
         none,
         {S::failed, "Crashed 5 times in a row"}},
        {"stopped with a message",
         ProcessStatus{ProcessStatus::Kind::stopped, "Stopped by you", 0},
         true,
         none,
         "refused",
         {S::stopped, "Stopped by you"}},
        {"exited cleanly", ProcessStatus::exited(), true, none, none, {S::stopped, "Exited with status 0"}},
        {"no process, a refused start",
         ProcessStatus::stopped(),
         false,
         "Downloading 5%",
         "Port 3306 is in use",
         {S::failed, "Port 3306 is in use"}},
        {"no process, off", ProcessStatus::stopped(), false, "Downloading 5%", none, {S::stopped, std::nullopt}},
        {"no process, on without text", ProcessStatus::stopped(), true, none, none, {S::stopped, std::nullopt}},
        {"no process, on with an empty text", ProcessStatus::stopped(), true, "", "", {S::stopped, std::nullopt}},
        {"no process, downloading",
         ProcessStatus::stopped(),
         true,
         "Downloading 5%",
         none,
         {S::starting, "Downloading 5%"}},
        {"no process, unpacking", ProcessStatus::stopped(), true, "Unpacking", none, {S::starting, "Unpacking"}},
        {"no process, building",
         ProcessStatus::stopped(),
         true,
         "Building (about a minute)",
         none,
         {S::starting, "Building (about a minute)"}},
        {"no process, checking",
         ProcessStatus::stopped(),
         true,
         "Checking MongoDB's signature",
         none,
         {S::starting, "Checking MongoDB's signature"}},
        {"no process, adding", ProcessStatus::stopped(), true, "Adding PostGIS", none, {S::starting, "Adding PostGIS"}},
        {"no process, a failed start's text",
         ProcessStatus::stopped(),
         true,
         "Didn't become ready within 30 s",
         none,
         {S::failed, "Didn't become ready within 30 s"}},
        {"stage words match at the start only",
         ProcessStatus::stopped(),
         true,
         "Couldn't finish Downloading",
         none,
         {S::failed, "Couldn't finish Downloading"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(service_state_detail(c.status, c.enabled, c.progress, c.refused), c.want) << c.name;
    }
}

Service service_of(ServiceKind kind, std::string version, std::uint16_t port, std::string id = {}) {
    const auto& entry = catalogue_entry(kind);
    return Service{.id = id.empty() ? std::string(entry.id) : id,
                   .version = std::move(version),
                   .entry = &entry,
                   .port = port,
                   .enabled = false};
}

TEST(ServiceClientUrl, PerKind) {
    const std::string tail = "&env=local&statusColor=F5A524";
    struct Case {
        Service service;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {service_of(ServiceKind::mysql, "8.4.9", 3310), "mysql://root@127.0.0.1:3310?name=Quenlo%20MySQL%208.4" + tail},
        {service_of(ServiceKind::mariadb, "11.8.9", 3306),
         "mysql://root@127.0.0.1:3306?name=Quenlo%20MariaDB%2011.8" + tail},
        {service_of(ServiceKind::postgres, "17.11.0", 5432),
         "postgresql://root@127.0.0.1:5432/postgres?name=Quenlo%20PostgreSQL%2017" + tail},
        {service_of(ServiceKind::redis, "7.0", 6380), "redis://127.0.0.1:6380?name=Quenlo%20Redis%207.0" + tail},
        {service_of(ServiceKind::valkey, "8.1.10", 6379), "redis://127.0.0.1:6379?name=Quenlo%20Valkey%208" + tail},
        {service_of(ServiceKind::garnet, "2.2.1", 6379), "redis://127.0.0.1:6379?name=Quenlo%20Garnet%202" + tail},
        {service_of(ServiceKind::mongodb, "8.0.34", 27017), "mongodb://127.0.0.1:27017/?directConnection=true"},
        // A hand-edited version can't add members to the query.
        {service_of(ServiceKind::mysql, "8.4&x=1", 3306),
         "mysql://root@127.0.0.1:3306?name=Quenlo%20MySQL%208.4%26x%3D1" + tail},
        {service_of(ServiceKind::memcached, "1.6", 11211), std::nullopt},
        {service_of(ServiceKind::mail, "1.31.4", 2525), std::nullopt},
        {service_of(ServiceKind::meilisearch, "1.54.3", 7700), std::nullopt},
        {service_of(ServiceKind::rustfs, "1.0.1", 9000), std::nullopt},
        {service_of(ServiceKind::reverb, "1.12", 8080), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(service_client_url(c.service), c.want) << c.service.id;
}

// An engine over a scratch data directory, with a supervisor whose statuses the test sets.
class ServiceAnswers : public TempFolderTest {
protected:
    void SetUp() override {
        engine = engine::testing::test_engine(dir, io.get_executor());
    }

    void set_status(const std::string& id, const ProcessStatus& status) {
        const auto key = "service:" + id;
        supervisor::ProcessLaunch launch;
        launch.name = key;
        supervisor_of(*engine)->insert_run(std::move(launch), std::nullopt, 0);
        supervisor_of(*engine)->set_process_status(key, status);
    }

    std::map<std::string, nlohmann::ordered_json> views() {
        std::map<std::string, nlohmann::ordered_json> out;
        for (const auto& view : service_views(*engine, config_of(*engine)->services))
            out[view.id] = service_view_json(view);
        return out;
    }

    fs::path services() const { return dir / "services"; }

    boost::asio::io_context io;
    std::shared_ptr<engine::Engine> engine;
};

TEST_F(ServiceAnswers, ViewsFollowTheListAndLeaveOutAbsentMembers) {
    auto& settings = config_of(*engine)->services;
    settings["mysql"] = {.kind = {}, .version = {}, .enabled = true, .port = 3306, .extensions = {}};
    settings["mysql-9-7"] = {.kind = "mysql", .version = "9.7.2", .enabled = false, .port = 3307, .extensions = {}};
    // On its own port, but nothing that holds a port sits on 5432.
    settings["postgres"] = {.kind = {}, .version = {}, .enabled = false, .port = 5433, .extensions = {}};
    services_of(*engine)->blocked_ports["mysql"] =
        ports::PortProblem{.port = 3306, .holder = {}, .message = "held", .retry_in_secs = 10};
    services_of(*engine)->progress["mariadb"] = "Downloading 12%";
    set_status("mysql-9-7", ProcessStatus::failed("Crashed 5 times in a row"));
    fs::create_directories(services() / "mysql" / "10.11" / "bin");
    write_file(services() / "mysql" / "10.11" / "bin" / "mysqld", "");

    const auto list = service_views(*engine, settings);
    std::vector<std::string> ids;
    for (const auto& view : list) ids.push_back(view.id);
    EXPECT_THAT(ids, ::testing::ElementsAre("mail", "mysql", "mysql-9-7", "mariadb", "postgres", "mongodb", "valkey",
                                            "redis", "memcached", "meilisearch", "rustfs", "reverb"));

    auto all = views();
    for (const auto& [id, json] : all) {
        EXPECT_TRUE(json.contains("connection")) << id;
        EXPECT_FALSE(json.contains("lastBackupAtMs")) << id;
        EXPECT_EQ(json["logSource"], "service:" + id);
        EXPECT_EQ(json["removable"], id != json["kind"]) << id;
        EXPECT_EQ(json.contains("extensions"), id == "postgres") << id;
    }

    const auto& mysql = all["mysql"];
    EXPECT_EQ(mysql["state"], "stopped");
    EXPECT_FALSE(mysql.contains("detail"));
    EXPECT_EQ(mysql["installed"], true);
    EXPECT_EQ(mysql["available"], true);
    EXPECT_FALSE(mysql.contains("unavailableReason"));
    EXPECT_EQ(mysql["problem"].dump(), R"({"port":3306,"holder":null,"message":"held","retryInSecs":10})");
    EXPECT_FALSE(mysql.contains("standardPortHolder"));
    EXPECT_EQ(mysql["dataPath"], (services() / "mysql" / "data").string());
    EXPECT_EQ(mysql["displayDataPath"], mysql["dataPath"]);
    EXPECT_EQ(mysql["clientUrl"],
              "mysql://root@127.0.0.1:3306?name=Quenlo%20MariaDB%2010.11%20for%20MySQL&env=local&statusColor=F5A524");
    EXPECT_EQ(mysql["connection"].dump(),
              R"([["DB_CONNECTION","mysql"],["DB_HOST","127.0.0.1"],["DB_PORT","3306"],["DB_USERNAME","root"],)"
              R"(["DB_PASSWORD",""]])");

    const auto& second = all["mysql-9-7"];
    EXPECT_EQ(second["state"], "failed");
    EXPECT_EQ(second["detail"], "Crashed 5 times in a row");
    EXPECT_EQ(second["installed"], false);
    EXPECT_FALSE(second.contains("problem"));
    EXPECT_EQ(second["standardPortHolder"], "MariaDB 10.11 for MySQL");
    EXPECT_EQ(second["dataPath"], (services() / "mysql" / "data-mysql-9-7").string());

    // Off with a stage text: nothing runs, so nothing is said.
    EXPECT_EQ(all["mariadb"]["state"], "stopped");
    EXPECT_FALSE(all["mariadb"].contains("detail"));
    EXPECT_FALSE(all["postgres"].contains("standardPortHolder"));

    EXPECT_EQ(all["meilisearch"]["webUrl"], "http://127.0.0.1:7700");
    EXPECT_EQ(all["rustfs"]["webUrl"], "http://127.0.0.1:9001");
    EXPECT_FALSE(all["mysql"].contains("webUrl"));
    EXPECT_FALSE(all["memcached"].contains("clientUrl"));
}

TEST_F(ServiceAnswers, ConnectionsCarryTheInstallsSecrets) {
    auto all = views();
    std::map<std::string, std::string> rustfs, reverb;
    for (const auto& pair : all["rustfs"]["connection"]) rustfs[pair[0]] = pair[1];
    for (const auto& pair : all["reverb"]["connection"]) reverb[pair[0]] = pair[1];

    const auto keys = load_local_credentials(dir);
    ASSERT_TRUE(keys);
    EXPECT_EQ(rustfs["AWS_ACCESS_KEY_ID"], keys->services_key);
    EXPECT_EQ(rustfs["AWS_SECRET_ACCESS_KEY"], keys->storage_secret_key);
    EXPECT_EQ(rustfs["RUSTFS_CONSOLE"], "http://127.0.0.1:9001");

    auto dirs = service_dirs(services(), service_of(ServiceKind::reverb, "1.12", 8080));
    ASSERT_TRUE(dirs);
    const auto app = reverb_credentials(*dirs);
    EXPECT_EQ(reverb["REVERB_APP_ID"], app.id);
    EXPECT_EQ(reverb["REVERB_APP_KEY"], app.key);
    EXPECT_EQ(reverb["REVERB_APP_SECRET"], app.secret);
    EXPECT_EQ(reverb["VITE_REVERB_APP_KEY"], "\"${REVERB_APP_KEY}\"");

    // A second answer shows the same values: none is made anew.
    EXPECT_EQ(views()["reverb"]["connection"], all["reverb"]["connection"]);
}

TEST_F(ServiceAnswers, WithoutADataDirectoryNothingIsMade) {
    data_dir_of(*engine) = dir / "missing";
    auto all = views();
    EXPECT_FALSE(fs::exists(data_dir_of(*engine)));
    EXPECT_EQ(all["reverb"]["connection"][1].dump(), R"(["REVERB_APP_ID","{id}"])");
    EXPECT_EQ(all["rustfs"]["connection"][0].dump(), R"(["AWS_ACCESS_KEY_ID",""])");
}

TEST_F(ServiceAnswers, ListenPorts) {
    const auto mail = service_of(ServiceKind::mail, "1.31.4", 2525);
    EXPECT_EQ(service_listen_port(*engine, mail), 8025);
    services_of(*engine)->book.mail_web_port = 8100;
    EXPECT_EQ(service_listen_port(*engine, mail), 8100);
    services_of(*engine)->book.admin_ports["mail"] = 8200;
    EXPECT_EQ(service_listen_port(*engine, mail), 8200);
    EXPECT_EQ(service_listen_port(*engine, service_of(ServiceKind::rustfs, "1.0.1", 9000)), 9001);
    EXPECT_EQ(service_listen_port(*engine, service_of(ServiceKind::rustfs, "1.0.1", 65535)), 0);
    EXPECT_EQ(service_listen_port(*engine, service_of(ServiceKind::typesense, "30.2", 8108)), 8107);
    EXPECT_EQ(service_listen_port(*engine, service_of(ServiceKind::mysql, "8.4.9", 3306)), 0);
}

TEST_F(ServiceAnswers, PostgisItem) {
    auto& settings = config_of(*engine)->services;
    const auto postgres = service_of(ServiceKind::postgres, "15", 5432);
    auto item = [&] { return service_extension_views(*engine, postgres, settings); };
    auto state_of = [&] { return item().at(0).state; };
    const auto install = services() / "postgres" / "15";

    EXPECT_TRUE(service_extension_views(*engine, service_of(ServiceKind::mysql, "8.4.9", 3306), settings).empty());

    ASSERT_EQ(item().size(), 1u);
    EXPECT_EQ(item()[0].name, "postgis");
    EXPECT_EQ(item()[0].label, "PostGIS");
    EXPECT_EQ(state_of(), "off");
    EXPECT_EQ(item()[0].detail, std::nullopt);

    settings["postgres"].extensions = {"postgis"};
    EXPECT_EQ(item()[0].detail, "Quenlo adds PostGIS when PostgreSQL 15 starts.");
    fs::create_directories(install / "bin");
    write_file(install / "bin" / "postgres", "");
    EXPECT_EQ(state_of(), "off");
    EXPECT_EQ(item()[0].detail, std::nullopt);

    services_of(*engine)->book.postgis_outcomes["postgres"] = "no space left";
    EXPECT_EQ(state_of(), "failed");
    EXPECT_EQ(item()[0].detail, "no space left");
    services_of(*engine)->book.postgis_outcomes["postgres"] = std::nullopt; // a success
    EXPECT_EQ(state_of(), "off");

    write_file(install / "lib" / "plpgsql.so", "");
    write_file(install / "share" / "extension" / "plpgsql.control", "");
    write_file(install / "share" / "extension" / "postgis.control", "");
    write_file(install / "share" / "extension" / "postgis_topology.control", "");
    EXPECT_EQ(state_of(), "off"); // a copy that stopped part-way
    write_file(install / "share" / "extension" / "postgis_tiger_geocoder.control", "");
    services_of(*engine)->book.postgis_outcomes["postgres"] = "older failure";
    EXPECT_EQ(state_of(), "on");

    services_of(*engine)->book.postgis_busy.insert("postgres");
    EXPECT_EQ(state_of(), "adding");
    EXPECT_EQ(item()[0].detail, std::nullopt);
}

std::vector<std::string> kinds_of(const std::vector<ServiceKindInfo>& infos) {
    std::vector<std::string> out;
    for (const auto& info : infos) out.push_back(info.kind);
    return out;
}

TEST_F(ServiceAnswers, AddableKindsPerPlatform) {
    auto& settings = config_of(*engine)->services;
    settings["mysql"] = {.kind = {}, .version = {}, .enabled = true, .port = {}, .extensions = {}};
    settings["mysql-9-7"] = {.kind = "mysql", .version = "9.7.2", .enabled = {}, .port = 3307, .extensions = {}};

    const auto here = addable_service_kinds(*engine);
    EXPECT_THAT(kinds_of(here), ::testing::ElementsAre("mail", "mysql", "mariadb", "postgres", "mongodb", "valkey",
                                                       "redis", "memcached", "meilisearch", "rustfs", "reverb"));
    for (const auto& info : here) {
        const auto& entry = *catalogue_entry(info.kind);
        EXPECT_GE(info.next_port, entry.port) << info.kind;
        EXPECT_EQ(info.versions.size(), entry.versions.size()) << info.kind;
    }
    // Both MySQL services hold their ports, and MariaDB shares MySQL's default.
    for (const auto& info : here) {
        if (info.kind == "mysql" || info.kind == "mariadb") {
            EXPECT_NE(info.next_port, 3306) << info.kind;
            EXPECT_NE(info.next_port, 3307) << info.kind;
        }
    }
    EXPECT_THAT(here[1].versions[0].in_use_by, ::testing::ElementsAre("mysql"));
    EXPECT_THAT(here[1].versions[2].in_use_by, ::testing::ElementsAre("mysql-9-7"));

    const SystemFacts windows_facts{.platform = "windows", .system_version = {}, .has_avx = true};
    const auto windows = addable_service_kinds(*engine, windows_facts);
    EXPECT_THAT(kinds_of(windows), ::testing::ElementsAre("mail", "mysql", "mariadb", "postgres", "mongodb", "garnet",
                                                          "memcached", "meilisearch", "rustfs", "reverb"));

    // A kind that can't run here is still listed, with its reason.
    const SystemFacts no_avx_facts{.platform = this_platform, .system_version = {}, .has_avx = false};
    const auto no_avx = addable_service_kinds(*engine, no_avx_facts);
    EXPECT_EQ(kinds_of(no_avx), kinds_of(here));
    std::map<std::string, std::optional<std::string>> reasons;
    for (const auto& info : no_avx) reasons[info.kind] = info.unavailable_reason;
    ASSERT_TRUE(reasons["mongodb"]);
    EXPECT_EQ(reasons["mongodb"], kind_unavailable_reason(ServiceKind::mongodb, no_avx_facts));
    EXPECT_EQ(reasons["mysql"], std::nullopt);
    EXPECT_EQ(reasons["reverb"], std::nullopt);
    const auto json = service_kinds_json(no_avx);
    EXPECT_FALSE(json[1].contains("unavailableReason"));
    EXPECT_TRUE(json[4].contains("unavailableReason"));
}

} // namespace
} // namespace wyvel::services
