// Renaming a site as a user does it: the new address serves the site and the old one nothing, the
// site's .env follows the new address, and its tasks and notes come along. A .env that leads out
// of the site is never written through.
#include "tests/support/eventually.hpp"
#include "tests/support/test_daemon.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <sstream>

namespace wyvel::e2e {
namespace {

using nlohmann::json;

// The temporary stream closes at the end of its statement, so the whole text is in the file when
// this returns. Missing parent folders are made first.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the bytes unchanged, so CRLF line ends can be compared. A file that can't be opened
// reads as an empty string.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two sites under one parked folder: shop has a .env of its own, while blog's is a link to a file
// outside Sites. The daemon is built with the fixture, before SetUp writes the sites, and learns
// of them through the park call.
class RenameSite : public ::testing::Test {
protected:
    void SetUp() override {
        sites = work.path() / "Sites";
        write(sites / "shop" / "index.html", "<p>shop</p>");
        write(sites / "shop" / ".env", shop_env);
        // Not the mode a new file usually gets, so a rewrite that lost the file's permissions
        // would show.
        fs::permissions(sites / "shop" / ".env", fs::perms(0640));
        write(sites / "blog" / "index.html", "blog");
        write(work.path() / "outside.env", outside_env);
        fs::create_symlink(work.path() / "outside.env", sites / "blog" / ".env");
        ASSERT_TRUE(daemon.healthy());
        http = std::to_string(daemon.http_port());
        auto parked = daemon.call("POST", "/v1/park", json{{"path", sites.string()}}.dump());
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    // The new name is escaped by the JSON library and may hold anything, but the site goes into
    // the URL as it is.
    Answer rename(const std::string& site, const std::string& name) {
        return daemon.call("POST", "/v1/sites/" + site + "/rename", json{{"name", name}}.dump());
    }

    // The status code and body of a GET of the host's front page through the proxy.
    std::string get(const std::string& host) {
        Child c({{"/usr/bin/curl", "-sS", "--max-time", "10", "--resolve", host + ":" + http + ":127.0.0.1", "-w",
                  "\n%{http_code}", "http://" + host + ":" + http + "/"},
                 {}});
        c.wait(20s);
        return c.out();
    }

    // Quotes, CRLF line ends, a capital in the host, a port and a path are all there to show that
    // a rename changes the host and nothing around it.
    static constexpr const char* shop_env = "APP_NAME=Shop\r\nAPP_URL=\"https://Shop.test:8443/app\"\r\nDB_HOST=127.0.0.1\r\n";
    static constexpr const char* outside_env = "APP_URL=http://blog.test\n";

    // Declared before the daemon, so the folder outlives it.
    testing::TempFolder work;
    fs::path sites;
    std::string http;
    TestDaemon daemon;
};

TEST_F(RenameSite, TheNewNameServesTheSiteWithItsEnvTasksAndNotes) {
    ASSERT_EQ(daemon.call("POST", "/v1/sites/shop/tasks", R"({"title": "Ship it"})").status, 200);
    ASSERT_EQ(daemon.call("POST", "/v1/notes", R"({"title": "Shop note", "site": "shop"})").status, 200);

    auto renamed = rename("shop", " www.Cart.TEST ");
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(json::parse(renamed.body), json::parse(R"({"name": "cart"})"));

    EXPECT_EQ(read(sites / "shop" / ".env"), "APP_NAME=Shop\r\nAPP_URL=\"https://cart.test:8443/app\"\r\nDB_HOST=127.0.0.1\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((sites / "shop" / ".env").c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits, which must still be 0640 after
    // the rewrite.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    EXPECT_EQ(get("cart.test"), "<p>shop</p>\n200");
    // The folder is still called shop, so this shows that its name alone no longer gives it an
    // address.
    const auto old = get("shop.test");
    EXPECT_TRUE(old.ends_with("404")) << old;
    EXPECT_NE(old.find("Nothing is served at shop.test"), std::string::npos) << old;

    auto tasks = daemon.call("GET", "/v1/sites/cart/tasks");
    ASSERT_EQ(tasks.status, 200) << tasks.body;
    ASSERT_EQ(json::parse(tasks.body)["tasks"].size(), 1u) << tasks.body;
    EXPECT_TRUE(eventually([&] { return json::parse(daemon.call("GET", "/v1/notes?site=cart").body).size() == 1; }, 5s));

    // The site is now a link that gives the folder another name; renaming it back ends that.
    auto back = rename("cart", "shop");
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(get("shop.test"), "<p>shop</p>\n200");
    // The host comes back as shop.test in lower case, not as the Shop.test the file began with.
    EXPECT_EQ(read(sites / "shop" / ".env"), "APP_NAME=Shop\r\nAPP_URL=\"https://shop.test:8443/app\"\r\nDB_HOST=127.0.0.1\r\n");
}

TEST_F(RenameSite, ATakenNameIsRefusedAndALinkedEnvIsLeftAlone) {
    auto clash = rename("shop", "blog");
    EXPECT_EQ(clash.status, 400);
    EXPECT_EQ(clash.body, R"({"error":"Another site already uses blog.test. Pick another name."})");
    // A refused rename must leave the site where it was.
    EXPECT_EQ(get("shop.test"), "<p>shop</p>\n200");

    auto renamed = rename("blog", "news");
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    // The rename itself succeeds, but the linked file keeps naming blog.test, and the link is
    // still a link rather than a copy put in its place.
    EXPECT_EQ(read(work.path() / "outside.env"), outside_env);
    EXPECT_TRUE(fs::is_symlink(sites / "blog" / ".env"));
    EXPECT_EQ(get("news.test"), "blog\n200");

    auto missing = rename("nope", "x");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"There's no site called nope"})");
    auto no_address = rename("shop", "!!!");
    EXPECT_EQ(no_address.status, 400);
    EXPECT_EQ(no_address.body, R"({"error":"!!! can't be an address. Use letters, numbers and dashes."})");
}

// A file that doesn't exist yet gives no lines, so the test can poll the count before the worker's
// first start.
std::vector<std::string> lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A worker that writes its site's name and its own id, so the test can follow its starts.
constexpr const char* worker_config =
    "[sites.shop]\nprocesses = [{id = \"worker\", name = \"Worker\", command = \"echo $WYVEL_SITE $$ >> started.txt; "
    "exec sleep 300\"}]\n";

// The worker appends a line to started.txt at each start, so the number of lines counts starts
// across the rename. The rename leaves the folder in place, so the same path serves throughout.
TEST(RenameSiteProcesses, AKeptProcessStartsAgainUnderTheNewNameAndCanBeRemoved) {
    testing::TempFolder work;
    const auto sites = work.path() / "Sites";
    write(sites / "shop" / "index.html", "shop");
    TestDaemon daemon(DaemonOptions{.config = worker_config});
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(daemon.call("POST", "/v1/park", json{{"path", sites.string()}}.dump()).status, 200);
    const auto started = sites / "shop" / "started.txt";
    // Takes the number after the space, so "shop 1234" gives 1234. The worker's shell writes its
    // own id and then becomes sleep through exec, so that id stays the one of the running process.
    auto pid_of = [](const std::string& line) { return std::stoi(line.substr(line.find(' ') + 1)); };

    // Keeping it running starts it now.
    auto kept = daemon.call("POST", "/v1/sites/shop/processes/worker/keep", R"({"enabled": true})");
    ASSERT_EQ(kept.status, 200) << kept.body;
    ASSERT_TRUE(eventually([&] { return lines(started).size() == 1; }, 10s));
    const int first = pid_of(lines(started)[0]);
    EXPECT_EQ(lines(started)[0].substr(0, 5), "shop ");

    auto renamed = daemon.call("POST", "/v1/sites/shop/rename", R"({"name": "cart"})");
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    ASSERT_TRUE(eventually([&] { return lines(started).size() == 2; }, 10s)) << "not started under the new name";
    EXPECT_EQ(lines(started)[1].substr(0, 5), "cart ");
    const int second = pid_of(lines(started)[1]);
    // Signal 0 is never delivered; it only asks whether the process exists. One that has ended but
    // hasn't been reaped still counts, so this passes only after that too.
    EXPECT_TRUE(eventually([&] { return ::kill(first, 0) != 0; }, 10s)) << "the old name's process still runs";
    EXPECT_EQ(::kill(second, 0), 0);

    auto once = daemon.call("POST", "/v1/sites/cart/processes/nope/keep", R"({"enabled": true})");
    EXPECT_EQ(once.status, 400);
    EXPECT_EQ(once.body, R"({"error":"cart has no process called nope"})");
    // Actions are matched with their case, so KEEP is unknown and gets a 404, while an unknown
    // process under a known action gets a 400.
    auto unknown = daemon.call("POST", "/v1/sites/cart/processes/worker/KEEP");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":"Unknown action KEEP"})");

    auto removed = daemon.call("POST", "/v1/sites/cart/processes/worker/remove");
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_TRUE(eventually([&] { return ::kill(second, 0) != 0; }, 10s));
    // Removing has to take the process out of the saved configuration as well, under the old and
    // the new site name alike.
    EXPECT_EQ(read(daemon.home() / "config.toml").find("worker"), std::string::npos) << read(daemon.home() / "config.toml");
    // If an expectation above failed, a sleep could still be running, so every recorded id is
    // killed; for one already gone the call just returns an error.
    for (const auto& line : lines(started)) ::kill(pid_of(line), SIGKILL);
}

} // namespace
} // namespace wyvel::e2e
