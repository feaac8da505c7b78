// The fixtures the interface's tests play back are re-checked against the real daemon, so they
// cannot drift from what it answers.
#include "tests/support/child.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/model_kit.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/pair_daemons.hpp"
#include "tests/support/test_daemon.hpp"
#include "tests/support/virtual_display.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace wyvel::e2e {
namespace {

// Another tool's settings in a user's home: Herd parks ~/Code (holding shop) and links blog, with
// PHP 8.3 and HTTPS for it.
void write_herd_settings(const fs::path& user) {
    const auto valet = user / ".config" / "herd" / "config" / "valet";
    testing::write_file(valet / "config.json", nlohmann::json{{"tld", "test"}, {"paths", {(user / "Code").string()}}}.dump());
    testing::write_file(user / "Code" / "shop" / "index.html", "<p>shop</p>\n");
    testing::write_file(user / "Code" / "shop" / "herd.yml", "php: 8.2\naliases: [store]\nsecured: maybe\n");
    testing::write_file(user / "Projects" / "blog" / "index.html", "<p>blog</p>\n");
    fs::create_directories(valet / "Sites");
    fs::create_directory_symlink(user / "Projects" / "blog", valet / "Sites" / "blog");
    testing::write_file(valet / "Nginx" / "blog.test", "# ISOLATED_PHP_VERSION=8.3\nserver {\n    listen 127.0.0.1:443 ssl;\n}\n");
}

TEST(UiFixtures, MatchTheDaemonsAnswers) {
    TempFolder code;
    testing::write_file(code / "shop" / "public" / "index.php", "<?php echo 'shop';\n");
    testing::write_file(code / "blog" / "index.php", "<?php echo 'blog';\n");
    TempFolder user;
    write_herd_settings(user.path());
    TestDaemon daemon({.env = {{"HOME", user.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
    ASSERT_TRUE(daemon.healthy());

    auto run = run_child({{NODE_PATH, UI_DIR "/scripts/fixtures.mjs", "check", "--socket", daemon.socket().string(), "--code", code.path().string()}, {}}, 60s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// The Sites list in the browser, every call answered by the real daemon: a parked folder and a
// linked project both show, the PHP picker holds the daemon's long reasons, a process added on
// Processes can be re-timed and removed, site pages fit a docked panel, and the linked one's
// wyvel.toml is trusted through the dialog.
TEST(UiLive, SitesListShowsTheDaemonsSites) {
    TempFolder code;
    TempFolder elsewhere;
    testing::write_file(code / "shop" / "public" / "index.php", "<?php echo 'shop';\n");
    testing::write_file(elsewhere / "docs" / "index.html", "<p>docs</p>\n");
    testing::write_file(elsewhere / "docs" / "wyvel.toml", "[env]\nDOCS_MODE = \"draft\"\n");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/park", nlohmann::json{{"path", code.path().string()}}.dump()).status, 200);
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/link", nlohmann::json{{"name", "docs"}, {"path", (elsewhere / "docs").string()}}.dump()).status, 200);

    auto run = run_child({{NODE_PATH, "--test", UI_DIR "/e2e/live.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 5"), std::string::npos) << run.out;
}

// The dialogs that show the daemon's own data, used with the keyboard alone on its real answers:
// focus moves in, Tab stays in, Escape closes and focus goes back.
TEST(UiLive, DialogsWithTheKeyboardAlone) {
    TempFolder code;
    testing::write_file(code / "shop" / "public" / "index.php", "<?php echo 'shop';\n");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/park", nlohmann::json{{"path", code.path().string()}}.dump()).status, 200);

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/keyboard.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 6"), std::string::npos) << run.out;
}

// Open and Settings › Remove in the browser against a daemon on ports of its own: Open goes to the
// address the daemon gives, port included, and a partial set-up is offered for removal.
TEST(UiLive, OpenAndRemoveFollowTheDaemonsRecord) {
    TempFolder code;
    testing::write_file(code / "shop" / "public" / "index.php", "<?php echo 'shop';\n");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/park", nlohmann::json{{"path", code.path().string()}}.dump()).status, 200);

    auto run = run_child({{NODE_PATH, "--test", UI_DIR "/e2e/setup-and-address.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 2"), std::string::npos) << run.out;
}

// The meeting-notes window started while the daemon asks about a call its voice helper saw: the
// prompt stays shown, and Take notes reaches the helper.
TEST(UiLive, MeetingPromptStartedDuringAnAskTakesAClick) {
    TestDaemon daemon({.config = "[ai]\nmeetings = true\n"});
    ASSERT_TRUE(daemon.healthy());
    Child voice(ChildOptions{{"/usr/bin/python3", TESTS_DIR "/support/voice_helper.py", daemon.socket().string(), "expect:config",
                              R"(send:{"type":"call","app":"zoom","name":"zoom","process":"zoom","active":true})",
                              "read"},
                             {}});

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=started during an ask", UI_DIR "/e2e/meetings-voice.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_MEETINGS", "1"}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err << voice.out();
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
    EXPECT_TRUE(eventually([&] { return voice.out().find(R"("type":"notes")") != std::string::npos; }, 30s)) << voice.out();
}

// First run in the browser against a fresh daemon whose user has Herd's settings: it imports
// them and ends at the Sites list with the imported sites.
TEST(UiLive, FirstRunImportsAnotherToolsSites) {
    TempFolder user;
    write_herd_settings(user.path());
    TestDaemon daemon({.env = {{"HOME", user.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
    ASSERT_TRUE(daemon.healthy());

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=imports Herd's sites", UI_DIR "/e2e/ui-firstrun.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_IMPORT", "1"}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    if (run.out.find("a port Quenlo needs is held") != std::string::npos) GTEST_SKIP() << "a port first run checks is held on this machine";
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// The Overview's Tasks card in the browser against the real task routes: an agent's claimed task
// is ticked done and Undo gives it back.
TEST(UiLiveTasks, OverviewTicksATaskDoneWithUndo) {
    TempFolder code;
    testing::write_file(code / "shop" / "public" / "index.php", "<?php echo 'shop';\n");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/park", nlohmann::json{{"path", code.path().string()}}.dump()).status, 200);

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/ui-overview.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// The Calls page in the browser against a real PHP site: a send through a redirect with its hops,
// a secret kept as a hint, and a Postman collection imported through the dialog.
TEST(UiLiveCalls, SendsKeepsASecretAndImports) {
    if (!fs::exists("/usr/bin/php-cgi8.2")) GTEST_SKIP() << "php8.2-cgi is missing";
    TempFolder code;
    testing::write_file(code / "shop" / "index.php", R"php(<?php
switch (parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH)) {
case '/old':
    header('Location: /api/orders', true, 302);
    break;
case '/api/orders':
    error_log('shop order listed');
    header('Content-Type: application/json');
    echo json_encode(['orders' => [['id' => 1, 'sku' => 'a']]]);
    break;
default:
    echo 'home';
}
)php");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/park", nlohmann::json{{"path", code.path().string()}}.dump()).status, 200);

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=real daemon", UI_DIR "/e2e/calls.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_CALLS", "1"}, {"WYVEL_UI_DIST", UI_DIST}}},
                         240s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// The Tasks screen against the real task routes: quick add, a keyboard reorder and a Board move
// are what the daemon keeps, the Agents view lists an agent's claim, and an opened task shows the
// daemon's task and keeps a description edit.
TEST(UiLiveTasks, TasksScreenKeepsItsChanges) {
    TempFolder code;
    testing::write_file(code / "shop" / "public" / "index.php", "<?php echo 'shop';\n");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/park", nlohmann::json{{"path", code.path().string()}}.dump()).status, 200);

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/tasks.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 8"), std::string::npos) << run.out;
}

// The Notes screen against the real note routes: a rename rewrites the link in the other note.
TEST(UiLiveTasks, NotesRenameRewritesLinks) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/notes.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 11"), std::string::npos) << run.out;
}

// Settings › Sharing against the real sharing route: a bad range is refused with the daemon's text,
// and a TURN key is tested against a relay provider the test stands in for.
TEST(UiLiveTasks, SharingRefusesABadRangeAndNamesItsFields) {
    TempFolder folder;
    const auto relay_port = free_loopback_port();
    testing::write_file(folder / "publishers.json", nlohmann::json{{"relayApi", "http://127.0.0.1:" + std::to_string(relay_port)}}.dump());
    TestDaemon daemon({.env = {{"WYVEL_PUBLISHERS", (folder / "publishers.json").string()}}});
    ASSERT_TRUE(daemon.healthy());
    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/sharing.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_UI_DIST", UI_DIST},
                           {"WYVEL_LIVE_RELAY_PORT", std::to_string(relay_port)}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 3"), std::string::npos) << run.out;
}

// Settings › Import's database step against the real import routes: the daemon's dump command,
// and its refusal of a dump whose path isn't full.
TEST(UiLiveTasks, ImportDatabaseStepAsksTheDaemon) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/import.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// Requests, a trace and the Monitor in the browser against what the daemon recorded of a real
// Laravel page served by php-cgi: one query for the users, then one count per user.
TEST(UiLiveMonitor, RequestsAndTraceOfALaravelPage) {
    if (!fs::exists("/usr/bin/php-cgi8.2") || !fs::exists("/usr/share/php/Illuminate/autoload.php") || !fs::exists("/usr/bin/sqlite3"))
        GTEST_SKIP() << "php8.2-cgi, php-laravel-framework or sqlite3 is missing";
    TempFolder work;
    const auto app = work / "Sites" / "lara";
    fs::create_directories(app.parent_path());
    fs::copy(LARAVEL_APP, app, fs::copy_options::recursive);
    auto made = run_child({{"/bin/sh", "-c", "sqlite3 database/database.sqlite < database/schema.sql"}, {}, app.string()}, 30s);
    ASSERT_EQ(made.status, 0) << made.err;
    // A site whose page throws, asked for by the browser test once the Laravel page is checked.
    testing::write_file(work / "Sites" / "boom" / "index.php", "<?php throw new RuntimeException('the cart is gone');\n");
    TestDaemon daemon({.config = "php_version = \"8.2\"\nparked = [" + nlohmann::json(app.parent_path().string()).dump() + "]\n"});
    ASSERT_TRUE(daemon.healthy());
    ASSERT_TRUE(daemon.process().wait_for_output("dump collector listening", 20s));
    const auto port = std::to_string(daemon.http_port());
    auto page = run_child({{"/usr/bin/curl", "-sS", "--max-time", "60", "--resolve", "lara.test:" + port + ":127.0.0.1", "http://lara.test:" + port + "/authors"}, {}}, 90s);
    ASSERT_EQ(page.out, "Ada: 2\nBrian: 1\nGrace: 1\nKen: 0\nLinus: 0\nMargaret: 1") << page.err;

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/monitor.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_SITE", "lara"}, {"WYVEL_LIVE_HTTP_PORT", port}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// A site's Terminals and Branch workspaces pages in the browser against the real daemon: a shell
// typed into from the page, and a workspace made from the site's Git repository.
// The canonical log in the browser, on the lines the daemon wrote for a few real PHP requests.
TEST(UiLiveMonitor, CanonicalLogOfRealRequests) {
    if (!fs::exists("/usr/bin/php-cgi8.2")) GTEST_SKIP() << "php8.2-cgi is missing";
    TempFolder code;
    testing::write_file(code / "shop" / "index.php", "<?php echo 'shop';\n");
    testing::write_file(code / "shop" / "broken.php", "<?php http_response_code(500); echo 'broken';\n");
    TestDaemon daemon({.config = "php_version = \"8.2\"\nparked = [" + nlohmann::json(code.path().string()).dump() + "]\n"});
    ASSERT_TRUE(daemon.healthy());
    const auto port = std::to_string(daemon.http_port());
    for (std::string path : {"/", "/?page=2", "/broken.php", "/?page=3"}) {
        auto page = run_child({{"/usr/bin/curl", "-sS", "--max-time", "60", "--resolve", "shop.test:" + port + ":127.0.0.1", "http://shop.test:" + port + path}, {}}, 90s);
        ASSERT_EQ(page.status, 0) << page.err;
    }

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=canonical log against a real daemon", UI_DIR "/e2e/monitor.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_CANONICAL", "1"}, {"WYVEL_UI_DIST", UI_DIST}}},
                         300s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// The Logs screen in the browser on a real site process's output, opened from a link to a line.
TEST(UiLive, LogsScreenAimsAtALinkedLine) {
    TempFolder code;
    testing::write_file(code / "shop" / "index.html", "<p>shop</p>\n");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/park", nlohmann::json{{"path", code.path().string()}}.dump()).status, 200);

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/logs.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_LOGS", "1"}, {"WYVEL_UI_DIST", UI_DIST}}},
                         300s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 4"), std::string::npos) << run.out;
}

// The Webhooks screen on a real webhook whose tunnel couldn't start (the test daemon downloads
// nothing): the strip names the state once, beside the daemon's reason.
TEST(UiLive, FailedWebhookSaysSo) {
    TempFolder code;
    testing::write_file(code / "shop" / "index.html", "<p>shop</p>\n");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/park", nlohmann::json{{"path", code.path().string()}}.dump()).status, 200);

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/webhooks.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_WEBHOOKS", "1"}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// The developer tools' editors in the window the app opens on a real daemon.
TEST(UiLive, ToolsEditorsMarkAndFollow) {
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/tools.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_TOOLS", "1"}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

TEST(UiLiveSiteWork, TerminalAndBranchWorkspace) {
    if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "git is missing";
    TempFolder code;
    const auto shop = code / "shop";
    testing::write_file(shop / "index.php", "<?php echo 'shop';\n");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"init", "-q", "-b", "main"}, {"add", "."}, {"-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-qm", "first"}}) {
        std::vector<std::string> argv{"/usr/bin/git", "-C", shop.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(run_child({argv, {}}, 30s).status, 0);
    }
    // The shell reads a home folder of the test's, never the machine user's login files.
    TempFolder user;
    TestDaemon daemon({.env = {{"HOME", user.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}}});
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/park", nlohmann::json{{"path", code.path().string()}}.dump()).status, 200);

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=real daemon", UI_DIR "/e2e/site-work.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_WORK", "1"}, {"WYVEL_UI_DIST", UI_DIST}}},
                         300s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 2"), std::string::npos) << run.out;
}

// A scratchpad of each language the daemon's drivers name, in the browser against the real daemon.
TEST(UiLiveSiteWork, ScratchpadsColourTheirLanguage) {
    TempFolder code;
    testing::write_file(code / "gosite" / "go.mod", "module example.com/gosite\n\ngo 1.21\n");
    testing::write_file(code / "pysite" / "requirements.txt", "requests\n");
    testing::write_file(code / "rbsite" / "Gemfile", "gem 'rack'\n");
    testing::write_file(code / "rbsite" / "config.ru", "run ->(env) { [200, {}, ['ok']] }\n");
    testing::write_file(code / "tssite" / "package.json", R"({"name": "tssite", "scripts": {"dev": "node server.js"}})");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/park", nlohmann::json{{"path", code.path().string()}}.dump()).status, 200);

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=scratchpad is coloured", UI_DIR "/e2e/site-work.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_PADS", "1"}, {"WYVEL_UI_DIST", UI_DIST}}},
                         300s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 4"), std::string::npos) << run.out;
}

// Create database and Back up in the browser against a daemon that starts a real MariaDB. The
// server refuses root, so the daemon and the browser run as the unprivileged test user.
TEST(UiLiveDatabases, CreateDatabaseAndBackUp) {
    if (!fs::exists("/usr/sbin/mariadbd") || !fs::exists("/usr/bin/mariadb-dump")) GTEST_SKIP() << "the MariaDB packages are not installed";
    TestDaemon daemon({.unprivileged = true});
    ASSERT_TRUE(daemon.healthy());
    // A port of its own, so a server another test left on 3306 can't stop it from starting.
    const auto port = std::to_string(free_loopback_port());
    ASSERT_EQ(daemon.call("POST", "/v1/services/mariadb/port", R"({"port":)" + port + "}").status, 200);
    const auto code = daemon.home() / "code";
    testing::write_file(code / "shop" / "public" / "index.php", "<?php echo 'shop';\n");
    testing::write_file(code / "shop" / ".env", "APP_NAME=shop\nDB_CONNECTION=mariadb\nDB_HOST=127.0.0.1\nDB_PORT=" + port + "\nDB_DATABASE=shop\n");
    for (const auto& entry : fs::recursive_directory_iterator(code)) ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(code.c_str(), 65534, 65534), 0);
    ASSERT_EQ(daemon.call("POST", "/v1/park", nlohmann::json{{"path", code.string()}}.dump()).status, 200);

    auto run = run_child({daemon.as_daemon_user({NODE_PATH, "--test", "--test-name-pattern=Create database", UI_DIR "/e2e/live.test.mjs"}),
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_DATABASES", "1"}, {"WYVEL_UI_DIST", UI_DIST},
                           {"HOME", daemon.home().string()}, {"WYVEL_UI_SHOTS", (daemon.home() / "shots").string()}}},
                         300s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// The Services screen turns a real PostgreSQL on and off. PostgreSQL refuses root too.
TEST(UiLiveServices, PostgresOnAndOff) {
    if (!fs::exists("/usr/lib/postgresql/15/bin/postgres")) GTEST_SKIP() << "the PostgreSQL packages are not installed";
    TestDaemon daemon({.unprivileged = true});
    ASSERT_TRUE(daemon.healthy());
    const auto port = std::to_string(free_loopback_port());
    ASSERT_EQ(daemon.call("POST", "/v1/services/postgres/port", R"({"port":)" + port + "}").status, 200);

    auto run = run_child({daemon.as_daemon_user({NODE_PATH, "--test", "--test-name-pattern=real daemon", UI_DIR "/e2e/services.test.mjs"}),
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_SERVICES", "1"}, {"WYVEL_UI_DIST", UI_DIST},
                           {"HOME", daemon.home().string()}, {"WYVEL_UI_SHOTS", (daemon.home() / "shots").string()}}},
                         300s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 2"), std::string::npos) << run.out;
}

} // namespace

// The Changes page in the browser against the daemon's git-changes routes on a real repository
// with edits: the same files and hunks as git diff, and a commit made there lands in git log.
TEST(UiLiveChanges, ShowsGitsDiffAndCommits) {
    TempFolder code;
    const auto shop = code / "shop";
    testing::write_file(shop / "app" / "Cart.php", "<?php\nclass Cart {\n    public function total() {\n        return $a;\n    }\n}\n");
    testing::write_file(shop / "public" / "index.php", "<?php echo 'shop';\n");
    auto made = run_child({{"/bin/sh", "-c",
                            "git init -q -b main && git config user.name Dev && git config user.email dev@shop.test && git add -A && "
                            "git commit -qm Start && printf '<?php\\nclass Cart {\\n    public function total() {\\n        return $b;\\n    }\\n}\\n' "
                            "> app/Cart.php && printf 'notes\\n' > NOTES.md"},
                           {}, shop.string()},
                          30s);
    ASSERT_EQ(made.status, 0) << made.err;
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(api_call(daemon.home(), "POST", "/v1/park", nlohmann::json{{"path", code.path().string()}}.dump()).status, 200);

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/changes.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_REPO", shop.string()}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// Review on the Changes page against the real assist routes, with a scripted model.
TEST(UiLiveChanges, ReviewLeavesASuggestionToKeep) {
    if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    TempFolder work;
    ModelKit kit(work / "kit");
    const auto shop = work / "Sites" / "shop";
    testing::write_file(shop / "a.php", "<?php\necho 'one';\n");
    testing::write_file(work / "gitconfig", "[user]\n\tname = Test\n\temail = test@example.com\n");
    const std::string git = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=" + (work / "gitconfig").string() + " git ";
    auto made = run_child({{"/bin/sh", "-c", git + "init -q -b main && " + git + "add . && " + git +
                                                 "commit -qm first && printf \"<?php\\necho 'one';\\necho \\$_GET['name'];\\n\" > a.php"},
                           {}, shop.string()},
                          30s);
    ASSERT_EQ(made.status, 0) << made.err;
    const auto script = work / "script.json";
    testing::write_file(script, nlohmann::json::array({{{"content", R"({"comments":[{"line":3,"comment":"Escape the name before echoing it."}]})"}}}).dump());
    std::map<std::string, std::optional<std::string>> env = kit.daemon_env();
    env.emplace("WYVEL_LLM_COMMAND", (fs::path(FAKE_LLM)).string());
    env.emplace("WYVEL_FAKE_LLM_LOG", (work / "helper.log").string());
    env.emplace("WYVEL_FAKE_LLM_SCRIPT", script.string());
    env.emplace("WYVEL_LLM_THREADS", "2");
    env.emplace("GIT_CONFIG_NOSYSTEM", "1");
    env.emplace("GIT_CONFIG_GLOBAL", (work / "gitconfig").string());
    TestDaemon daemon(DaemonOptions{.env = env, .config = "parked = [" + nlohmann::json((work / "Sites").string()).dump() + "]\n"});
    ASSERT_TRUE(daemon.healthy());
    ASSERT_TRUE(eventually([&] { return daemon.call("GET", "/v1/state").body.find("\"shop\"") != std::string::npos; }, 20s));
    ASSERT_TRUE(kit.install(daemon));

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=the real assist routes", UI_DIR "/e2e/changes.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemon.socket().string()}, {"WYVEL_LIVE_REVIEW", "1"}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// The chat screen against the real chat routes and events, with the scripted model helper: a
// task the chat asks to add is added once allowed, and the next answer streams in word by word.
TEST(UiLiveChat, AsksBeforeAnActionAndStreamsAnAnswer) {
    if (!wyvel::testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    TempFolder work;
    ModelKit kit(work / "kit");
    const auto script = work / "script.json";
    testing::write_file(script, nlohmann::json::array({{{"tool_calls", {{{"name", "task_add"}, {"arguments", {{"title", "Check the cart"}}}}}}},
                                                       {{"content", "Added it."}}})
                                    .dump());
    std::map<std::string, std::optional<std::string>> env = kit.daemon_env();
    env.emplace("WYVEL_LLM_COMMAND", (fs::path(FAKE_LLM)).string());
    env.emplace("WYVEL_FAKE_LLM_SCRIPT", script.string());
    env.emplace("WYVEL_FAKE_LLM_REPLY", "Slow pages come from many small queries in a loop.");
    env.emplace("WYVEL_FAKE_LLM_DELAY_MS", "150");
    env.emplace("WYVEL_TEST_CHAT_EVERY_TOOL", "1");
    env.emplace("WYVEL_LLM_THREADS", "2");
    TestDaemon daemon(DaemonOptions{.env = env});
    ASSERT_TRUE(daemon.healthy());
    ASSERT_TRUE(kit.install(daemon));

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=against a real daemon", UI_DIR "/e2e/chat.test.mjs"},
                          {{"WYVEL_LIVE_CHAT", daemon.socket().string()}, {"WYVEL_UI_DIST", UI_DIST}}},
                         240s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// Two real daemons in a call: the host's and the guest's call bars show each other, the Rova
// screen shows the guest, and ending the call from the host's bar reaches the guest.
TEST(UiLivePair, CallBarsShowEachOther) {
    PairDaemons daemons;
    ASSERT_EQ(start_pair_daemons(daemons, TESTS_DIR), "");
    ASSERT_EQ(pair_up(daemons), "");
    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=two real daemons", UI_DIR "/e2e/pair.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemons.host->socket().string()},
                           {"WYVEL_LIVE_GUEST_SOCKET", daemons.guest->socket().string()},
                           {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
}

// Change screen on a real call: the host's real helper lists the screens and windows of its own X
// display, the page shows them, and the window picked is what the helper then shares.
TEST(UiLivePair, ChangeScreenListsTheHelpersScreensAndWindows) {
    VirtualDisplay display;
    if (!display.ready()) GTEST_SKIP() << display.problem();
    PairDaemons daemons;
    ASSERT_EQ(start_pair_daemons(daemons, TESTS_DIR), "");
    ASSERT_EQ(daemons.host->call("POST", "/v1/pair/start", R"({"share":true})").status, 200);
    ASSERT_TRUE(eventually([&] { return pair_of(*daemons.host).value("state", "") == "live"; }, 30s)) << pair_of(*daemons.host).dump();
    Child window({{"/usr/bin/xmessage", "-title", "Build notes", "Notes for the build"}, {{"DISPLAY", display.name()}}});
    ASSERT_FALSE(display.find_window("^Build notes$", 30s).empty());
    Child helper({{WYVEL_PAIR_PATH}, {{"WYVEL_SOCKET", daemons.host->socket().string()}, {"DISPLAY", display.name()}, {"WYVEL_LOG", "wyvel_pair=info"}}});
    ASSERT_TRUE(eventually([&] { return pair_of(*daemons.host).value("sharing", false); }, 60s)) << pair_of(*daemons.host).dump() << helper.err();

    auto run = run_child({{NODE_PATH, "--test", "--test-name-pattern=Change screen list", UI_DIR "/e2e/pair.test.mjs"},
                          {{"WYVEL_LIVE_SOCKET", daemons.host->socket().string()}, {"WYVEL_LIVE_PICK", "Build notes"}, {"WYVEL_UI_DIST", UI_DIST}}},
                         180s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("# pass 1"), std::string::npos) << run.out;
    EXPECT_TRUE(eventually([&] { return helper.err().find(R"(change screen pick="Build notes")") != std::string::npos; }, 30s)) << helper.err();
}

} // namespace wyvel::e2e
