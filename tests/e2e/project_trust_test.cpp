// Trusting a site's folder for what its project file runs, bound to the fingerprint the user
// reviewed, and forgetting that trust, which stops the processes only the project file defined.
#include "tests/support/eventually.hpp"
#include "tests/support/test_daemon.hpp"

#include "core/config/trust_file.hpp"
#include "core/project/trust_digest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <map>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;
using testing::write_file;

constexpr const char* queue_project =
    "[processes.queue]\ncommand = \"echo $$ >> queue.txt; exec sleep 300\"\nkeep_running = true\n";
constexpr const char* refused =
    "What this folder runs changed after you reviewed it, so it wasn't trusted. Review it again, then trust it.";

std::vector<int> pids_in(const fs::path& file) {
    std::ifstream in(file);
    std::vector<int> pids;
    for (int pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

bool alive(int pid) { return ::kill(pid, 0) == 0; }

std::string error_of(const Answer& answer) {
    auto body = json::parse(answer.body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : answer.body;
}

class ProjectTrust : public ::testing::Test {
protected:
    void SetUp() override {
        shop = work.path() / "Sites" / "shop";
        write_file(shop / "index.html", "shop");
        write_file(shop / "wyvel.toml", queue_project);
        write_file(shop.parent_path() / "plain" / "index.html", "plain");
        ASSERT_TRUE(daemon.healthy());
        auto parked = daemon.call("POST", "/v1/park", json{{"path", shop.parent_path().string()}}.dump());
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    void TearDown() override {
        for (const auto* file : {"queue.txt", "own.txt"})
            for (int pid : pids_in(shop / file)) ::kill(pid, SIGKILL);
    }

    Answer trust_with(const std::string& fingerprint) const {
        return daemon.call("POST", "/v1/sites/shop/project/trust", json{{"fingerprint", fingerprint}}.dump());
    }

    json status() const {
        auto answer = daemon.call("GET", "/v1/sites/shop/project");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body, nullptr, false);
    }

    std::size_t records() const { return config::read_trust_file(daemon.home()).folders.size(); }

    TempFolder work;
    fs::path shop;
    TestDaemon daemon;
};

TEST_F(ProjectTrust, TrustHoldsOnlyForTheFingerprintTheUserReviewed) {
    auto bare = daemon.call("POST", "/v1/sites/shop/project/trust", "{}");
    EXPECT_EQ(bare.status, 400);
    EXPECT_EQ(error_of(bare), refused);

    const auto reviewed = project::folder_fingerprint(shop);
    write_file(shop / "wyvel.toml", "[processes.queue]\ncommand = \"exec sleep 301\"\nkeep_running = true\n");
    auto stale = trust_with(reviewed);
    EXPECT_EQ(stale.status, 400);
    EXPECT_EQ(error_of(stale), refused);
    EXPECT_EQ(records(), 0u);

    const auto fresh = project::folder_fingerprint(shop);
    for (int round = 0; round < 2; ++round) {
        auto granted = trust_with(fresh);
        ASSERT_EQ(granted.status, 200) << granted.body;
        EXPECT_EQ(granted.body, R"({"ok":true})");
        EXPECT_EQ(records(), 1u) << "trusting again replaces the record";
    }

    for (const char* route : {"trust", "untrust"}) {
        auto unknown = daemon.call("POST", std::string("/v1/sites/nowhere/project/") + route, "{}");
        EXPECT_EQ(unknown.status, 404) << route;
        EXPECT_EQ(error_of(unknown), "There's no site called nowhere") << route;
    }
}

// The project's review shows none of the repository's hooks: trusting it leaves the repository as
// it was, and trusting it again after an edit keeps a trust the repository's own question gave.
TEST_F(ProjectTrust, TrustingTheProjectAgainKeepsTheRepositorysOwnTrust) {
    const auto git = [](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/git");
        return run_child({std::move(args), {{"GIT_CONFIG_GLOBAL", "/dev/null"}}}, 60s).status;
    };
    ASSERT_EQ(git({"init", "-q", shop.string()}), 0);
    write_file(shop / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nexit 0\n");
    fs::permissions(shop / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
    const auto repository = [&] {
        auto answer = daemon.call("GET", "/v1/sites/shop/changes/trust");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::parse(answer.body, nullptr, false);
    };
    ASSERT_EQ(trust_with(project::folder_fingerprint(shop)).status, 200);
    EXPECT_EQ(repository()["trusted"], false);

    const auto asked = repository();
    auto given = daemon.call("POST", "/v1/sites/shop/changes/trust",
                             json{{"fingerprint", asked["fingerprint"]}, {"digest", asked["digest"]}}.dump());
    ASSERT_EQ(given.status, 200) << given.body;
    ASSERT_EQ(repository()["trusted"], true);

    write_file(shop / "wyvel.toml", "[processes.queue]\ncommand = \"exec sleep 302\"\nkeep_running = true\n");
    ASSERT_EQ(trust_with(project::folder_fingerprint(shop)).status, 200);
    EXPECT_EQ(repository()["trusted"], true);
    EXPECT_EQ(records(), 1u);
}

TEST_F(ProjectTrust, ALabelChangeKeepsTheTrustAndACommandChangeEndsIt) {
    auto zeros = trust_with(std::string(64, '0'));
    EXPECT_EQ(zeros.status, 400);
    EXPECT_EQ(json::parse(zeros.body), (json{{"error", refused}}));
    EXPECT_FALSE(fs::exists(daemon.home() / "trust.json"));

    const auto shown = status()["fingerprint"].get<std::string>();
    auto granted = trust_with(shown);
    ASSERT_EQ(granted.status, 200) << granted.body;
    EXPECT_EQ(granted.body, R"({"ok":true})");
    EXPECT_EQ(status()["trust"], "trusted");

    // The process's label is not what it runs.
    write_file(shop / "wyvel.toml", std::string(queue_project) + "name = \"Queue worker\"\n");
    EXPECT_TRUE(eventually([&] { return status()["processes"][0].value("name", "") == "Queue worker"; }, 10s))
        << status().dump();
    EXPECT_EQ(status()["trust"], "trusted");

    write_file(shop / "wyvel.toml", "[processes.queue]\ncommand = \"exec sleep 302\"\nkeep_running = true\n");
    EXPECT_TRUE(eventually([&] { return status()["trust"] == "changed"; }, 10s)) << status().dump();
    EXPECT_EQ(status()["changedBecause"], "runs");
}

TEST_F(ProjectTrust, UntrustStopsWhatOnlyTheProjectFileRanAndKeepsTheSitesOwn) {
    ASSERT_EQ(trust_with(project::folder_fingerprint(shop)).status, 200);
    auto added = daemon.call("POST", "/v1/sites/shop/processes",
                             json{{"name", "own"}, {"command", "echo $$ >> own.txt; exec sleep 300"}}.dump());
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string own = json::parse(added.body)["id"];
    for (const std::string& id : {std::string("queue"), own}) {
        auto started = daemon.call("POST", "/v1/sites/shop/processes/" + id + "/start");
        ASSERT_EQ(started.status, 200) << id << ": " << started.body;
    }
    ASSERT_TRUE(eventually([&] { return !pids_in(shop / "queue.txt").empty() && !pids_in(shop / "own.txt").empty(); }, 10s));
    const int queue_pid = pids_in(shop / "queue.txt").front();
    const int own_pid = pids_in(shop / "own.txt").front();

    auto untrusted = daemon.call("POST", "/v1/sites/shop/project/untrust");
    ASSERT_EQ(untrusted.status, 200) << untrusted.body;
    EXPECT_EQ(json::parse(untrusted.body), (json{{"text", "No longer trusted"}}));
    EXPECT_EQ(records(), 0u);
    // The stop is part of the request.
    EXPECT_TRUE(eventually([&] { return !alive(queue_pid); }, 2s));
    EXPECT_TRUE(alive(own_pid));

    auto again = daemon.call("POST", "/v1/sites/shop/project/untrust");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(json::parse(again.body), (json{{"text", "Nothing was trusted here"}}));
    EXPECT_TRUE(alive(own_pid));
}

TEST_F(ProjectTrust, AProcessTheSitesOwnSettingsAlsoDefineIsOverriddenEvenWithTheSameCommand) {
    write_file(shop / "wyvel.toml", std::string(queue_project) + "[processes.vite]\ncommand = \"npm run dev\"\n");
    ASSERT_TRUE(eventually([&] { return status()["processes"].size() == 2; }, 10s)) << status().dump();
    // The site's own definition is the one that runs, whether or not its command differs.
    auto added = daemon.call("POST", "/v1/sites/shop/processes",
                             json{{"name", "queue"}, {"command", "echo $$ >> queue.txt; exec sleep 300"}}.dump());
    ASSERT_EQ(added.status, 200) << added.body;
    ASSERT_EQ(json::parse(added.body)["id"], "queue");
    const auto view = status();
    EXPECT_EQ(view["sources"]["processes"]["queue"], "wyvel") << view.dump();
    EXPECT_EQ(view["differs"], json::array());
    std::map<std::string, bool> overridden;
    for (const auto& process : view["processes"]) overridden[process["id"]] = process["overridden"];
    EXPECT_EQ(overridden, (std::map<std::string, bool>{{"queue", true}, {"vite", false}})) << view.dump();
}

TEST_F(ProjectTrust, TrustingAChangedFolderAgainStartsItsKeptProcesses) {
    ASSERT_EQ(trust_with(project::folder_fingerprint(shop)).status, 200);
    write_file(shop / "wyvel.toml", "[processes.queue]\ncommand = \"echo $$ >> queue.txt; exec sleep 301\"\nkeep_running = true\n");
    EXPECT_TRUE(eventually([&] { return status()["trust"] == "changed"; }, 10s)) << status().dump();
    // The first grant may have started the old command meanwhile; once it's ended, nothing may run
    // it again until the change is trusted.
    for (int pid : pids_in(shop / "queue.txt")) ::kill(pid, SIGKILL);
    fs::remove(shop / "queue.txt");
    // A refused grant refreshes the sites too, so the table knows the folder changed.
    ASSERT_EQ(trust_with("0").status, 400);
    EXPECT_TRUE(pids_in(shop / "queue.txt").empty());

    ASSERT_EQ(trust_with(project::folder_fingerprint(shop)).status, 200);
    EXPECT_TRUE(eventually([&] { return !pids_in(shop / "queue.txt").empty(); }, 10s)) << "the kept process started again";
}

TEST_F(ProjectTrust, TheStatusGivesTheFingerprintToTrustAndSaysWhatChanged) {
    auto first = daemon.call("GET", "/v1/sites/shop/project");
    ASSERT_EQ(first.status, 200) << first.body;
    // Members come sorted by name.
    EXPECT_EQ(first.body.find(R"({"committed":true,"differs":[],"env":{},"fingerprint":")"), 0u) << first.body;
    auto view = json::parse(first.body);
    EXPECT_EQ(view["trust"], "untrusted");
    EXPECT_FALSE(view.contains("changedBecause"));
    EXPECT_EQ(view["fingerprint"], project::folder_fingerprint(shop));
    EXPECT_EQ(view["local"], false);
    EXPECT_EQ(view["repo"], false);
    EXPECT_EQ(view["offer"], true) << "an untrusted folder that runs something is offered";
    ASSERT_EQ(view["processes"].size(), 1u);
    EXPECT_EQ(view["processes"][0]["id"], "queue");
    EXPECT_EQ(view["processes"][0]["keepRunning"], true);

    ASSERT_EQ(trust_with(view["fingerprint"]).status, 200);
    view = status();
    EXPECT_EQ(view["trust"], "trusted");
    EXPECT_EQ(view["offer"], false);

    write_file(shop / "wyvel.toml", std::string(queue_project) + "[env]\nQUEUE = \"fast\"\n");
    EXPECT_TRUE(eventually([&] { return status()["trust"] == "changed"; }, 10s)) << status().dump();
    view = status();
    EXPECT_EQ(view["changedBecause"], "env");
    EXPECT_EQ(view["env"], (json{{"QUEUE", "fast"}}));
    EXPECT_EQ(view["offer"], true);

    auto plain = daemon.call("GET", "/v1/sites/plain/project");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "null");
    auto unknown = daemon.call("GET", "/v1/sites/nowhere/project");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(error_of(unknown), "There's no site called nowhere");
}

TEST(ProjectUseFile, TheFilesValueAppliesOnlyAsTheUserSawIt) {
    TempFolder work;
    const fs::path shop = work.path() / "Sites" / "shop";
    write_file(shop / "index.html", "shop");
    write_file(shop / "wyvel.toml", "docroot = \"public\"\nsecure = false\n");
    TestDaemon daemon({.config = "[sites.shop]\ndocroot = \"web\"\nsecure = true\nsecure_chosen = true\n"});
    ASSERT_TRUE(daemon.healthy());
    ASSERT_EQ(daemon.call("POST", "/v1/park", json{{"path", shop.parent_path().string()}}.dump()).status, 200);
    const auto use = [&](const json& body) { return daemon.call("POST", "/v1/sites/shop/project/use-file", body.dump()); };

    struct Refusal {
        json body;
        std::string error;
    };
    const Refusal refusals[] = {
        {{{"key", "color"}}, "color can't be taken from wyvel.toml. Choose php, node, docroot or secure."},
        {{{"key", "node"}}, "wyvel.toml doesn't set the Node version."},
        {{{"key", "docroot"}, {"shown", "dist"}},
         "wyvel.toml changed since you looked: it asks for document root: public now. Look at it again."},
        // HTTPS is shown as the file writes it, not as on or off.
        {{{"key", "secure"}, {"shown", "off"}},
         "wyvel.toml changed since you looked: it asks for HTTPS: off now. Look at it again."},
    };
    for (const auto& r : refusals) {
        auto refused = use(r.body);
        EXPECT_EQ(refused.status, 400) << r.body.dump();
        EXPECT_EQ(error_of(refused), r.error);
    }
    const auto before = json::parse(daemon.call("GET", "/v1/sites/shop/project").body);
    EXPECT_EQ(before["differs"].size(), 2u) << "nothing changed: " << before.dump();

    auto docroot = use({{"key", "docroot"}, {"shown", "public"}});
    ASSERT_EQ(docroot.status, 200) << docroot.body;
    EXPECT_EQ(json::parse(docroot.body), (json{{"text", "Using wyvel.toml's document root: public"}}));
    auto secure = use({{"key", "secure"}, {"shown", "false"}});
    ASSERT_EQ(secure.status, 200) << secure.body;
    EXPECT_EQ(json::parse(secure.body), (json{{"text", "Using wyvel.toml's HTTPS: off"}}));
    const auto view = json::parse(daemon.call("GET", "/v1/sites/shop/project").body);
    EXPECT_EQ(view["differs"], json::array()) << view.dump();
    EXPECT_EQ(view["sources"]["docroot"], "wyvel.toml");
    EXPECT_EQ(view["sources"]["secure"], "wyvel.toml");

    auto unknown = daemon.call("POST", "/v1/sites/nowhere/project/use-file", R"({"key": "php"})");
    EXPECT_EQ(unknown.status, 404);
}

} // namespace
} // namespace wyvel::e2e
