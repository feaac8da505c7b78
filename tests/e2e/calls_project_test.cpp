// A site's calls kept in a project folder, as the daemon writes it while the user edits the calls:
// a change made on disk holds back the whole write, and what the collection no longer holds leaves.
// A reload tells clients to read the calls again only when there is a folder to reload.
#include "tests/support/eventually.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using testing::write_file;

std::unique_ptr<TestDaemon> parking_daemon(const TempFolder& work, const fs::path& sites) {
    return std::make_unique<TestDaemon>(
        DaemonOptions{.home = work.path() / "home", .config = "parked = [" + json(sites.string()).dump() + "]\n"});
}

// A daemon parking the one site shop, in work's Sites folder.
std::unique_ptr<TestDaemon> shop_daemon(const TempFolder& work) {
    write_file(work.path() / "Sites" / "shop" / "index.html", "shop");
    return parking_daemon(work, work.path() / "Sites");
}

json post_ok(const TestDaemon& daemon, const std::string& path, const json& body) {
    auto answer = daemon.call("POST", path, body.dump());
    EXPECT_EQ(answer.status, 200) << path << " " << answer.body;
    return json::parse(answer.body, nullptr, false);
}

TEST(CallsProjectFolder, AChangeOnDiskHoldsBackTheWholeWriteAndEmptiedFoldersGo) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write_file(sites / "shop" / "index.html", "shop");
    auto daemon = parking_daemon(work, sites);
    ASSERT_TRUE(daemon->healthy());
    auto post = [&](const std::string& path, const json& body) { return post_ok(*daemon, path, body); };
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

// A write the folder can't take names the file as the folder's reads do, and a plain file standing
// where a folder's directory goes is that file's trouble, not a link's.
TEST(CallsProjectFolder, AFailedWriteNamesTheFileItCouldntWrite) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    auto daemon = shop_daemon(work);
    ASSERT_TRUE(daemon->healthy());
    auto post = [&](const std::string& path, const json& body) { return post_ok(*daemon, path, body); };
    post("/v1/sites/shop/calls/project", {{"folder", "calls"}});
    const auto folder = sites / "shop" / "calls";
    ASSERT_TRUE(fs::exists(folder / "collection.yml"));
    auto error = [&] { return json::parse(daemon->call("GET", "/v1/sites/shop/calls").body).value("projectError", ""); };

    // The write's own temporary file can't be made beside the call's file.
    write_file(folder / ".orders.yml.tmp" / "x", "");
    post("/v1/sites/shop/calls", {{"name", "Orders"}, {"request", {{"method", "GET"}, {"url", "/orders"}}}});
    EXPECT_EQ(error(), "Couldn't write orders.yml: File exists. Check the folder exists and Quenlo can write to it.");
    fs::remove_all(folder / ".orders.yml.tmp");

    write_file(folder / "admin", "not a folder\n");
    post("/v1/sites/shop/call-folders", {{"name", "Admin"}});
    EXPECT_EQ(error(), "Couldn't read " + (folder / "admin" / "folder.yml").string() +
                           ": Not a directory. Check the folder exists and Quenlo can write to it.");
    fs::remove(folder / "admin");
    // A link is named by its place in the calls folder, as the folder's reads name it.
    fs::create_directories(work.path() / "elsewhere");
    fs::create_symlink(work.path() / "elsewhere", folder / "reports");
    post("/v1/sites/shop/call-folders", {{"name", "Reports"}});
    EXPECT_EQ(error(), "reports links outside the folder. Replace the link with the file itself.");
    fs::remove(folder / "reports");
    auto mine = post("/v1/sites/shop/calls/project/reload", {{"keep", "mine"}});
    EXPECT_FALSE(mine.contains("projectError")) << mine.dump();
    EXPECT_TRUE(fs::exists(folder / "orders.yml"));
    EXPECT_TRUE(fs::exists(folder / "admin" / "folder.yml"));
    EXPECT_TRUE(fs::exists(folder / "reports" / "folder.yml"));
}

// A calls folder that is a link to a folder inside the site is the folder it points at.
TEST(CallsProjectFolder, ACallsFolderLinkedInsideTheSiteIsWritten) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    fs::create_directories(sites / "shop" / "api" / "calls");
    fs::create_directory_symlink("api/calls", sites / "shop" / "calls");
    auto daemon = shop_daemon(work);
    ASSERT_TRUE(daemon->healthy());
    post_ok(*daemon, "/v1/sites/shop/calls", {{"name", "Orders"}, {"request", {{"method", "GET"}, {"url", "/orders"}}}});
    auto tied = post_ok(*daemon, "/v1/sites/shop/calls/project", {{"folder", "calls"}});
    EXPECT_FALSE(tied.contains("projectError")) << tied.dump();
    EXPECT_TRUE(fs::exists(sites / "shop" / "api" / "calls" / "orders.yml"));
    EXPECT_TRUE(fs::is_symlink(sites / "shop" / "calls"));
}

// The folder's collection.yml only says whose calls it holds: a broken one keeps no call from
// being read, and the next write puts it right.
TEST(CallsProjectFolder, ABrokenCollectionFileDoesntStopTheCallsBeingRead) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    auto daemon = shop_daemon(work);
    ASSERT_TRUE(daemon->healthy());
    post_ok(*daemon, "/v1/sites/shop/calls/project", {{"folder", "calls"}});
    const auto folder = sites / "shop" / "calls";
    write_file(folder / "collection.yml", "version: [1\n");
    write_file(folder / "orders.yml", "request: {method: GET, url: /orders}\n");
    auto read = post_ok(*daemon, "/v1/sites/shop/calls/project/reload", json::object());
    EXPECT_FALSE(read.contains("projectError")) << read.dump();
    ASSERT_EQ(read["calls"].size(), 1u) << read.dump();
    post_ok(*daemon, "/v1/sites/shop/calls", {{"name", "Users"}, {"request", {{"method", "GET"}, {"url", "/users"}}}});
    std::ifstream in(folder / "collection.yml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "version: 1\nsite: shop\n");
}

// Keeping the app's calls over a folder takes out only the calls files the folder's listing holds:
// what hidden folders and node_modules hold is never Quenlo's, even with the project's own folder
// chosen as the calls folder.
TEST(CallsProjectFolder, KeepingTheAppsCallsLeavesHiddenFoldersAndDependenciesAlone) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    const auto shop = sites / "shop";
    write_file(shop / "index.html", "shop");
    auto daemon = parking_daemon(work, sites);
    ASSERT_TRUE(daemon->healthy());
    auto post = [&](const std::string& path, const json& body) { return post_ok(*daemon, path, body); };
    post("/v1/sites/shop/calls", {{"name", "List users"}, {"request", {{"method", "GET"}, {"url", "/users"}}}});
    post("/v1/sites/shop/calls/project", {{"folder", "."}});
    ASSERT_TRUE(fs::exists(shop / "list-users.yml"));

    const fs::path theirs[] = {".github/workflows/ci.yml", "node_modules/pkg/config.yml", "node_modules/.bin/x.yaml"};
    for (const auto& rel : theirs) write_file(shop / rel, "on: push\n");
    write_file(shop / "notes.yml", "mine: true\n");
    auto mine = post("/v1/sites/shop/calls/project/reload", {{"keep", "mine"}});
    EXPECT_FALSE(mine.contains("projectError")) << mine.dump();
    for (const auto& rel : theirs) EXPECT_TRUE(fs::exists(shop / rel)) << rel << " was deleted";
    EXPECT_FALSE(fs::exists(shop / "notes.yml"));
    EXPECT_TRUE(fs::exists(shop / "list-users.yml"));

    // Their changes are no change of the calls folder either.
    write_file(shop / "node_modules/pkg/config.yml", "on: pull_request\n");
    post("/v1/sites/shop/calls", {{"name", "Orders"}, {"request", {{"method", "GET"}, {"url", "/orders"}}}});
    auto view = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    EXPECT_FALSE(view.contains("projectChanged")) << view.dump();
    EXPECT_TRUE(fs::exists(shop / "orders.yml"));
}

// A folder written by hand: every calls file is read where its name puts it, links inside the folder
// are followed, and the daemon's own write afterwards takes away none of the user's files.
TEST(CallsProjectFolder, AHandMadeFolderIsReadWholeAndKeptWhole) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write_file(sites / "shop" / "index.html", "shop");
    const auto folder = sites / "shop" / "calls";
    write_file(folder / "collection.yml", "version: 1\nsite: shop\n");
    write_file(folder / "users" / "folder.yml", "name: People\n");
    write_file(folder / "users" / "folder.yaml", "request: {method: GET, url: /folder}\n");
    write_file(folder / "users" / "list.yml", "request: {method: GET, url: /list}\n");
    write_file(work.path() / "outside.yml", "request: {method: GET, url: /outside}\n");
    fs::create_symlink(folder / "users" / "list.yml", folder / "linked.yml");
    fs::create_symlink(folder / "users", folder / "users-again");
    fs::create_symlink(folder / "gone.yml", folder / "broken.yml");
    auto deep = folder;
    for (int level = 1; level <= 17; ++level) {
        deep /= "d" + std::to_string(level);
        write_file(deep / "call.yml", "request: {method: GET, url: /" + std::to_string(level) + "}\n");
    }
    auto daemon = std::make_unique<TestDaemon>(
        DaemonOptions{.home = work.path() / "home", .config = "parked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(daemon->healthy());
    auto tie = [&](const std::string& text) {
        return daemon->call("POST", "/v1/sites/shop/calls/project", json{{"folder", text}}.dump());
    };

    auto tied = tie("calls");
    ASSERT_EQ(tied.status, 200) << tied.body;
    const auto view = json::parse(tied.body);
    std::multiset<std::string> urls;
    for (const auto& call : view["calls"]) urls.insert(call["request"]["url"].get<std::string>());
    EXPECT_EQ(urls.count("/folder"), 1u) << tied.body;
    // The link to a file is a call of its own; the link to a folder isn't followed.
    EXPECT_EQ(urls.count("/list"), 2u) << tied.body;
    EXPECT_EQ(urls.count("/16"), 1u) << tied.body;
    EXPECT_EQ(urls.count("/17"), 0u) << "a folder 17 levels down is read";
    bool named = false;
    for (const auto& f : view["folders"]) named = named || f["name"] == "People";
    EXPECT_TRUE(named) << tied.body;

    // A change writes the folder back in the daemon's own layout: the call kept as folder.yaml
    // moves to a file of its own name, and nothing of it is lost.
    auto added = daemon->call("POST", "/v1/sites/shop/calls", json{{"name", "New"}, {"request", {{"method", "GET"}, {"url", "/new"}}}}.dump());
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_TRUE(fs::exists(folder / "new.yml"));
    std::ifstream moved(folder / "people" / "folder-2.yml");
    const std::string moved_text{std::istreambuf_iterator<char>(moved), {}};
    EXPECT_NE(moved_text.find("url: /folder"), std::string::npos) << moved_text;
    auto after = json::parse(daemon->call("GET", "/v1/sites/shop/calls").body);
    EXPECT_FALSE(after.contains("projectError")) << after.dump();

    // What the folder may not hold refuses it whole, with the sentence that says what to do.
    fs::create_symlink(work.path() / "outside.yml", folder / "out.yml");
    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/calls/project", json{{"folder", nullptr}}.dump()).status, 200);
    auto outside = tie("calls");
    EXPECT_EQ(outside.status, 400);
    EXPECT_EQ(json::parse(outside.body)["error"],
              "Couldn't keep the calls in calls: out.yml links outside the folder. Replace the link with the file itself.");
    fs::remove(folder / "out.yml");
    std::string text = "request: {method: GET, url: /big}\ndocs: |\n  ";
    text.resize(4u << 20, 'x');
    text += "\n";
    write_file(folder / "big.yml", text);
    auto big = tie("calls");
    EXPECT_EQ(big.status, 400);
    EXPECT_EQ(json::parse(big.body)["error"],
              "Couldn't keep the calls in calls: big.yml isn't a calls file Quenlo can read: it's bigger than 4 MB, more "
              "than Quenlo reads. Fix the file, or delete it.");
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
