// A site's calls kept in a project folder, as the daemon writes it while the user edits the calls:
// a change made on disk holds back the whole write, and what the collection no longer holds leaves.
// A reload tells clients to read the calls again only when there is a folder to reload.
#include "tests/support/eventually.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using testing::write_file;

TEST(CallsProjectFolder, AChangeOnDiskHoldsBackTheWholeWriteAndEmptiedFoldersGo) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write_file(sites / "shop" / "index.html", "shop");
    auto daemon = std::make_unique<TestDaemon>(
        DaemonOptions{.home = work.path() / "home", .config = "parked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(daemon->healthy());
    auto post = [&](const std::string& path, const json& body) {
        auto answer = daemon->call("POST", path, body.dump());
        EXPECT_EQ(answer.status, 200) << path << " " << answer.body;
        return json::parse(answer.body, nullptr, false);
    };
    const std::string users =
        post("/v1/sites/shop/calls", {{"name", "List users"}, {"request", {{"method", "GET"}, {"url", "/users"}}}})["id"];
    const std::string admin = post("/v1/sites/shop/call-folders", {{"name", "Admin"}})["id"];
    const std::string stats = post("/v1/sites/shop/calls",
                                   {{"folder", admin}, {"name", "Stats"}, {"request", {{"method", "GET"}, {"url", "/stats"}}}})["id"];
    post("/v1/sites/shop/calls/project", {{"folder", "calls"}});
    const auto folder = sites / "shop" / "calls";
    ASSERT_TRUE(fs::exists(folder / "admin" / "stats.yml"));

    // One file deleted by hand holds back every other write, and comes back only when the user says so.
    fs::remove(folder / "list-users.yml");
    post("/v1/sites/shop/calls", {{"name", "Orders"}, {"request", {{"method", "GET"}, {"url", "/orders"}}}});
    auto held = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    EXPECT_EQ(held["projectChanged"], json({"list-users.yml"})) << held.dump();
    EXPECT_FALSE(fs::exists(folder / "orders.yml"));
    EXPECT_FALSE(fs::exists(folder / "list-users.yml"));

    // Keeping the app's side writes every file and takes out calls files the collection doesn't hold.
    write_file(folder / "notes.yml", "mine: true\n");
    write_file(folder / "README.md", "kept\n");
    auto mine = post("/v1/sites/shop/calls/project/reload", {{"keep", "mine"}});
    EXPECT_FALSE(mine.contains("projectChanged")) << mine.dump();
    EXPECT_TRUE(fs::exists(folder / "orders.yml"));
    EXPECT_TRUE(fs::exists(folder / "list-users.yml"));
    EXPECT_FALSE(fs::exists(folder / "notes.yml"));
    EXPECT_TRUE(fs::exists(folder / "README.md"));

    // A renamed call moves to its new file; a call moved out of a folder leaves no empty folder behind.
    post("/v1/calls/" + users, {{"name", "All users"}});
    EXPECT_TRUE(fs::exists(folder / "all-users.yml"));
    EXPECT_FALSE(fs::exists(folder / "list-users.yml"));
    post("/v1/calls/" + stats, {{"folder", nullptr}});
    EXPECT_TRUE(fs::exists(folder / "stats.yml"));
    EXPECT_FALSE(fs::exists(folder / "admin" / "stats.yml"));
    daemon->call("DELETE", "/v1/call-folders/" + admin);
    EXPECT_FALSE(fs::exists(folder / "admin")) << "the emptied folder stays";
    EXPECT_TRUE(fs::exists(folder / "collection.yml"));
}

TEST(CallsProjectFolder, AReloadWithoutAFolderAnnouncesNothing) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write_file(sites / "shop" / "index.html", "shop");
    write_file(sites / "blog" / "index.html", "blog");
    TestDaemon daemon(DaemonOptions{.home = work.path() / "home", .config = "parked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(daemon.healthy());
    auto events = daemon.follow_events(60s);
    const auto shop_news = std::string(R"("type":"calls","site":"shop")");

    for (const auto& body : {std::string(), std::string("{}"), std::string(R"({"keep":"mine"})")}) {
        auto answer = body.empty() ? daemon.call("POST", "/v1/sites/shop/calls/project/reload")
                                   : daemon.call("POST", "/v1/sites/shop/calls/project/reload", body);
        EXPECT_EQ(answer.status, 200) << body << " " << answer.body;
        EXPECT_FALSE(json::parse(answer.body).contains("projectFolder")) << answer.body;
    }
    // The next news is another site's: by then any news of the reloads would have come.
    EXPECT_EQ(daemon.call("POST", "/v1/sites/blog/call-folders", R"({"name":"Admin"})").status, 200);
    ASSERT_TRUE(eventually([&] { return events->out().find(R"("type":"calls","site":"blog")") != std::string::npos; }, 10s))
        << events->out();
    EXPECT_EQ(events->out().find(shop_news), std::string::npos) << events->out();

    // With a folder, every reload is news, even one that finds nothing changed.
    EXPECT_EQ(daemon.call("POST", "/v1/sites/shop/calls/project", R"({"folder":"calls"})").status, 200);
    ASSERT_TRUE(eventually([&] { return events->out().find(shop_news) != std::string::npos; }, 10s)) << events->out();
    const auto seen = events->out().size();
    EXPECT_EQ(daemon.call("POST", "/v1/sites/shop/calls/project/reload", "{}").status, 200);
    EXPECT_TRUE(eventually([&] { return events->out().find(shop_news, seen) != std::string::npos; }, 10s))
        << events->out();
}

} // namespace
} // namespace wyvel::e2e
