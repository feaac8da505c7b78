#include "cli/sites/service_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"
#include "core/services/catalogue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::cli {
namespace {

// The stand-in daemon and its captured console.
using namespace testing;

services::ServiceView service(std::string id, std::string kind, std::string label, std::string version,
                              std::uint16_t port, services::ServiceState state, bool autostart = true) {
    services::ServiceView view;
    view.id = std::move(id);
    view.kind = std::move(kind);
    view.label = std::move(label);
    view.version = std::move(version);
    view.port = port;
    view.state = state;
    view.autostart = autostart;
    view.display_data_path = "~/.local/share/Quenlo/services/" + view.id;
    return view;
}

const std::vector<services::ServiceView> listed{
    service("mysql", "mysql", "MySQL", "8.4.3", 3306, services::ServiceState::running),
    service("postgres-with-long-id", "postgres", "PostgreSQL", "17.2", 5432, services::ServiceState::failed, false),
    service("redis", "redis", "Redis", "7.4", 6379, services::ServiceState::starting),
};

TEST(ServiceList, RowsKeepTheirColumnsUnlessAValueIsLonger) {
    auto with_detail = listed;
    with_detail[1].detail = "port 5432 is taken";
    EXPECT_EQ(service_rows(with_detail),
              "● mysql          MySQL 8.4.3        127.0.0.1:3306  on\n"
              "✕ postgres-with-long-id PostgreSQL 17.2    127.0.0.1:5432  off  port 5432 is taken\n"
              "○ redis          Redis 7.4          127.0.0.1:6379  on\n");
    EXPECT_EQ(service_rows({}), "");

    StandInDaemon daemon;
    daemon.answer("GET /v1/state", testing::state_answer({}, listed));
    CapturedConsole json;
    ASSERT_EQ(run_handler(run_service_command, parsed({"service", "list", "--json"}), daemon, json), 0);
    auto printed = nlohmann::json::parse(json.out);
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[1]["id"], "postgres-with-long-id");
    EXPECT_EQ(printed[1]["displayDataPath"], "~/.local/share/Quenlo/services/postgres-with-long-id");
}

// A port problem whose holder wasn't found has no holder line at all; a found one has all four
// members, and a retry of 0 seconds is still shown.
TEST(ServiceList, AProblemWithoutAHolderLeavesTheHolderOut) {
    auto blocked = listed;
    blocked[0].problem = ports::PortProblem{3306, std::nullopt, "Port 3306 is taken.", 0};
    blocked[1].problem = ports::PortProblem{5432, ports::PortHolder{42, "postgres", false, false}, "Port 5432 is taken.", {}};
    StandInDaemon daemon;
    daemon.answer("GET /v1/state", testing::state_answer({}, blocked));
    CapturedConsole json;
    ASSERT_EQ(run_handler(run_service_command, parsed({"service", "list", "--json"}), daemon, json), 0);
    const auto printed = nlohmann::ordered_json::parse(json.out);
    ASSERT_EQ(printed.size(), 3u) << json.out;
    EXPECT_EQ(printed[0]["problem"].dump(), R"({"port":3306,"message":"Port 3306 is taken.","retryInSecs":0})");
    EXPECT_EQ(printed[1]["problem"].dump(),
              R"({"port":5432,"holder":{"pid":42,"name":"postgres","wyvel":false,"own":false},"message":"Port 5432 is taken."})");
}

TEST(ServiceAdd, SendsNullsForWhatWasNotGivenAndNamesTheNewService) {
    StandInDaemon daemon;
    daemon.answer("POST /v1/services", R"({"id":"mysql"})");
    daemon.answer("GET /v1/state", testing::state_answer({}, listed));
    daemon.answer("GET /v1/services", kinds_answer());
    CapturedConsole console;
    ASSERT_EQ(run_handler(run_service_command, parsed({"service", "add", "mysql"}), daemon, console), 0);
    EXPECT_EQ(console.out, "Added MySQL 8.4 as mysql on 127.0.0.1:3306. It starts now, downloading it the first time.\n");
    EXPECT_EQ(nlohmann::json::parse(daemon.sent()[0].body),
              nlohmann::json::parse(R"({"kind":"mysql","port":null,"version":null})"));

    daemon.answer("POST /v1/services", R"({"ok":true})");
    CapturedConsole unlisted;
    ASSERT_EQ(run_handler(run_service_command, parsed({"service", "add", "memcached", "1.6", "--port", "11300"}), daemon,
                          unlisted),
              0);
    EXPECT_EQ(unlisted.out, "Added memcached. It starts now, downloading it the first time.\n");
    EXPECT_EQ(nlohmann::json::parse(daemon.sent()[3].body),
              nlohmann::json::parse(R"({"kind":"memcached","port":11300,"version":"1.6"})"));
}

// The daemon's name for a service wins over one the client would make: this system's MariaDB
// serving the mysql kind isn't a MySQL release.
TEST(ServiceAdd, NamesTheServiceAsTheDaemonDoesAndSaysWhenNothingDownloads) {
    auto packaged = service("mysql", "mysql", "MySQL", "10.11", 3307, services::ServiceState::starting);
    packaged.title = "MariaDB 10.11 for MySQL";
    packaged.system_programs = true;
    StandInDaemon daemon;
    daemon.answer("POST /v1/services", R"({"id":"mysql"})");
    daemon.answer("GET /v1/state", testing::state_answer({}, {packaged}));
    CapturedConsole console;
    ASSERT_EQ(run_handler(run_service_command, parsed({"service", "add", "mysql"}), daemon, console), 0);
    EXPECT_EQ(console.out, "Added MariaDB 10.11 for MySQL as mysql on 127.0.0.1:3307. It starts now.\n");
    EXPECT_EQ(daemon.sent().size(), 2u) << "the kinds list isn't needed";
    // The list keeps a whole version where the kind's own server runs.
    auto own = service("mongodb", "mongodb", "MongoDB", "8.0.34", 27017, services::ServiceState::stopped, false);
    own.title = "MongoDB 8.0";
    // The mail catcher's name is its label alone, and its row still shows the version.
    auto mail = service("mail", "mail", "Mail", "1.31.4", 2525, services::ServiceState::running);
    mail.title = "Mail";
    EXPECT_EQ(service_rows({packaged, own, mail}), "○ mysql          MariaDB 10.11 for MySQL 127.0.0.1:3307  on\n"
                                                   "○ mongodb        MongoDB 8.0.34     127.0.0.1:27017  off\n"
                                                   "● mail           Mail 1.31.4        127.0.0.1:2525  on\n");
}

TEST(ServiceDisplayName, CatalogueKindsShowTheirShortVersion) {
    const auto kinds = nlohmann::json::parse(kinds_answer());
    EXPECT_EQ(service_display_name(listed[0], kinds), "MySQL 8.4");
    EXPECT_EQ(service_display_name(listed[1], kinds), "PostgreSQL 17");
    auto unknown = service("x", "custom", "Custom", "1.2.3", 1, services::ServiceState::running);
    EXPECT_EQ(service_display_name(unknown, kinds), "Custom 1.2.3");
    EXPECT_EQ(service_display_name(listed[0], nlohmann::json::object()), "MySQL 8.4.3");
    // The client titles every kind the daemon offers as the daemon's catalogue does.
    for (const auto& entry : services::service_catalogue()) {
        if (!services::kind_offered(entry.kind)) continue;
        for (const auto& version : entry.versions) {
            auto view = service(std::string(entry.id), std::string(entry.id), std::string(entry.label),
                                std::string(version.version) + ".1", 1, services::ServiceState::running);
            EXPECT_EQ(service_display_name(view, kinds), services::service_title(entry.kind, view.version)) << entry.id;
        }
    }
}

TEST(ServiceSwitches, IdsAreEncodedInPathsAndPrintedAsTyped) {
    StandInDaemon daemon;
    daemon.answer("POST /v1/services/my%20db%2F2/start", R"({"ok":true})");
    daemon.answer("POST /v1/services/mysql/stop", R"({"ok":true})");
    daemon.answer("POST /v1/services/nosuch/start", 404, R"({"error":"There's no service nosuch."})");
    CapturedConsole console;
    ASSERT_EQ(run_handler(run_service_command, parsed({"service", "start", "my db/2"}), daemon, console), 0);
    ASSERT_EQ(run_handler(run_service_command, parsed({"service", "stop", "mysql"}), daemon, console), 0);
    EXPECT_EQ(console.out,
              "Starting my db/2. It starts with Quenlo from now on.\nStopped mysql. It stays off until you start it.\n");
    CapturedConsole unknown;
    EXPECT_EQ(failure(run_handler(run_service_command, parsed({"service", "start", "nosuch"}), daemon, unknown)),
              "There's no service nosuch.");
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(daemon.sent()[0].body, "{}");
}

TEST(ServiceRemove, SaysWhereTheDataStays) {
    StandInDaemon daemon;
    daemon.answer("GET /v1/state", testing::state_answer({}, listed));
    daemon.answer("DELETE /v1/services/mysql", R"({"ok":true})");
    daemon.answer("DELETE /v1/services/gone", R"({"ok":true})");
    daemon.answer("DELETE /v1/services/mysql?deleteData=true", R"({"ok":true})");
    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const Case cases[] = {
        {{"mysql"}, "Removed mysql. Its data stays in ~/.local/share/Quenlo/services/mysql.\n"},
        {{"gone"}, "Removed gone. Its data stays on disk.\n"},
        {{"mysql", "--delete-data", "--force"}, "Removed mysql. Its data folder is in the Trash.\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"service", "remove"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        CapturedConsole console;
        ASSERT_EQ(run_handler(run_service_command, parsed(words), daemon, console), 0) << c.out;
        EXPECT_EQ(console.out, c.out);
    }

    // Its data goes only once a person at a terminal types the id.
    const std::vector<std::string> deleting{"service", "remove", "mysql", "--delete-data"};
    const auto sent_before = daemon.sent().size();
    CapturedConsole script;
    EXPECT_EQ(failure(run_handler(run_service_command, parsed(deleting), daemon, script)),
              "Add --force to move its data to the Trash without asking.");
    CapturedConsole wrong;
    wrong.interactive = true;
    wrong.typed = {"mysq"};
    EXPECT_EQ(failure(run_handler(run_service_command, parsed(deleting), daemon, wrong)),
              "Nothing was removed: the id didn't match.");
    EXPECT_EQ(wrong.err, "Remove mysql and move its data folder ~/.local/share/Quenlo/services/mysql to the Trash? "
                         "Type mysql to confirm: ");
    for (std::size_t i = sent_before; i < daemon.sent().size(); ++i)
        EXPECT_NE(daemon.sent()[i].method, "DELETE") << daemon.sent()[i].target;
    CapturedConsole typed;
    typed.interactive = true;
    typed.typed = {"mysql"};
    ASSERT_EQ(run_handler(run_service_command, parsed(deleting), daemon, typed), 0) << typed.err;
    EXPECT_EQ(typed.out, "Removed mysql. Its data folder is in the Trash.\n");
    // Without the list nothing is removed.
    StandInDaemon broken;
    broken.answer("GET /v1/state", 500, R"({"error":"The state is being rebuilt."})");
    CapturedConsole console;
    EXPECT_EQ(failure(run_handler(run_service_command, parsed({"service", "remove", "mysql"}), broken, console)),
              "The state is being rebuilt.");
    EXPECT_EQ(broken.targets(), std::vector<std::string>{"GET /v1/state"});
}

} // namespace
} // namespace wyvel::cli
