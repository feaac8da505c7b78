// The running panel as a user meets it: the PHP server a visit started and a site's process are
// listed with their titles, one of them is stopped by its id, and stop-all ends the rest.
#include "tests/support/eventually.hpp"
#include "tests/support/folder_trust.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// Gives back a copy of the first item whose id starts with the prefix, or a null json when none
// does, so callers test the result with is_object(). Each item must carry a string id.
json item_with_prefix(const json& items, const std::string& prefix) {
    for (const auto& item : items) {
        if (item["id"].get<std::string>().starts_with(prefix)) return item;
    }
    return json();
}

TEST(RunningPanel, ListsWhatRunsStopsOneByItsIdAndStopsAllTheRest) {
    if (!fs::exists("/usr/bin/php-cgi8.2")) GTEST_SKIP() << "php8.2-cgi is missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    testing::write_file(sites / "blog" / "index.php", "<?php echo 'blog';");
    testing::write_file(sites / "shop" / "index.html", "shop");
    // The shell writes its own pid and then becomes sleep through exec, so the pid in the file
    // stays that of the process that lives on. The check at the end of the test rests on that.
    testing::write_file(sites / "shop" / "wyvel.toml", "[processes.worker]\ncommand = \"echo $$ > worker.pid; exec sleep 300\"\n");
    TestDaemon daemon;
    ASSERT_TRUE(daemon.healthy());
    trust(daemon.home(), sites / "shop");
    ASSERT_EQ(daemon.call("POST", "/v1/park", json{{"path", sites.string()}}.dump()).status, 200);

    // Parking alone starts nothing. The PHP item found later therefore comes from the visit, and
    // the worker from its start call.
    EXPECT_EQ(daemon.call("GET", "/v1/running").body, "[]");
    const auto port = std::to_string(daemon.http_port());
    // --resolve sends blog.test to this machine without any DNS, while the request still names
    // blog.test as its host. curl's limit of 30 seconds ends before the 40 second wait.
    Child visit({{"/usr/bin/curl", "-sS", "--max-time", "30", "--resolve", "blog.test:" + port + ":127.0.0.1",
                  "http://blog.test:" + port + "/"},
                 {}});
    visit.wait(40s);
    ASSERT_EQ(visit.out(), "blog");
    auto started = daemon.call("POST", "/v1/sites/shop/processes/worker/start");
    ASSERT_EQ(started.status, 200) << started.body;

    auto items = json::parse(daemon.call("GET", "/v1/running").body);
    auto php = item_with_prefix(items, "php:");
    ASSERT_TRUE(php.is_object()) << items.dump(2);
    const std::string php_id = php["id"];
    EXPECT_EQ(php["group"], "sites");
    // substr(4) drops the four characters of "php:", so an id of php:8.2 must give the name PHP
    // 8.2.
    EXPECT_EQ(php["name"], "PHP " + php_id.substr(4));
    EXPECT_EQ(php["detail"], "blog.test");
    EXPECT_EQ(php["stopLabel"], "Stop");
    EXPECT_FALSE(php.contains("memory"));
    auto worker = item_with_prefix(items, "proc:shop:worker");
    ASSERT_TRUE(worker.is_object()) << items.dump(2);
    EXPECT_EQ(worker["group"], "processes");
    EXPECT_EQ(worker["detail"], "shop.test");

    auto nothing = daemon.call("POST", "/v1/running/nope/stop");
    EXPECT_EQ(nothing.status, 400);
    EXPECT_EQ(nothing.body, R"({"error":"Nothing called nope is running"})");

    // %3A is an encoded colon, so this also checks that the route decodes the id before looking it
    // up.
    EXPECT_EQ(daemon.call("POST", "/v1/running/php%3A" + php_id.substr(4) + "/stop").body, R"({"ok":true})");
    // The list is read once, without polling, so the stop must have taken the item off it by the
    // time it answers.
    items = json::parse(daemon.call("GET", "/v1/running").body);
    EXPECT_FALSE(item_with_prefix(items, "php:").is_object()) << items.dump(2);
    EXPECT_TRUE(item_with_prefix(items, "proc:shop:worker").is_object());

    // Read before stop-all, while the worker surely ran. A missing or empty file leaves 0, which
    // must not reach kill(): pid 0 means the caller's own process group.
    int pid = 0;
    std::ifstream(sites / "shop" / "worker.pid") >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(daemon.call("POST", "/v1/running/stop-all").body, R"({"ok":true})");
    EXPECT_EQ(daemon.call("GET", "/v1/running").body, "[]");
    // Signal 0 delivers nothing and only asks whether the pid exists. The process may take a
    // moment to disappear, hence the polling.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 5s)) << "the worker still runs";
}

} // namespace
} // namespace wyvel::e2e
