// Branch workspaces against the real daemon and the real git: adding one (its worktree, the
// ignored files it gets, its job in the state), the refusals, merging it back (and a merge that
// conflicts), and removing it, with a removal that stopped part way resumed.
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sorted_members.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

void write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    testing::write_file(path, text);
    fs::permissions(path, mode);
}

class WorkspacesE2e : public ::testing::Test {
protected:
    void SetUp() override {
        sites = work.path() / "Sites";
        shop = sites / "shop";
        fs::create_directories(work.path() / "home");
        write(work.path() / "gitconfig", "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n");
        // The daemon's git, slowed down on a worktree add when the test asks for it, failing a
        // worktree prune while the file `noprune` is there, and its listing of ignored files (or
        // its prune, with `holdprune`) held back for at most a minute while the file `hold` is there.
        write(work.path() / "wrap" / "git",
              "#!/bin/sh\nif [ -f '" + (work.path() / "slow").string() +
                  "' ]; then case \" $* \" in *\" worktree add \"*) sleep 3;; esac; fi\n"
                  "if [ -f '" + (work.path() / "noprune").string() +
                  "' ]; then case \" $* \" in *\" worktree prune \"*) echo 'fatal: prune broke' >&2; exit 128;; esac; fi\n"
                  "if [ -f '" + (work.path() / "holdprune").string() +
                  "' ]; then case \" $* \" in *\" worktree prune \"*) n=0; while [ -f '" + (work.path() / "hold").string() +
                  "' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done;; esac; fi\n"
                  "case \" $* \" in *\" ls-files \"*\" --ignored \"*) n=0; while [ -f '" +
                  (work.path() / "hold").string() +
                  "' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done;; esac\nexec /usr/bin/git \"$@\"\n",
              fs::perms::owner_all);
        write(shop / "index.php", "<?php echo 'shop';\n");
        write(shop / "a.txt", "one\n");
        write(shop / ".gitignore", ".env\nvendor/\nstorage/logs/\n");
        write(shop / ".env", "APP_URL=https://shop.test\n");
        write(shop / "vendor" / "a.php", "<?php\n");
        write(shop / "storage" / "logs" / "laravel.log", "old log\n");
        git({"init", "-q", shop.string()});
        git({"-C", shop.string(), "add", "."});
        git({"-C", shop.string(), "commit", "-q", "-m", "first"});
    }

    std::map<std::string, std::optional<std::string>> git_env() const {
        return {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", (work.path() / "gitconfig").string()}};
    }

    int git(std::vector<std::string> args, std::string* out = nullptr) {
        args.insert(args.begin(), "/usr/bin/git");
        Child child({.argv = std::move(args), .env = git_env()});
        auto status = child.wait(60s);
        if (out) *out = child.out();
        return status.value_or(-1);
    }

    DaemonOptions options() const {
        auto env = git_env();
        env["PATH"] = (work.path() / "wrap").string() + ":/usr/bin:/bin";
        env["HOME"] = (work.path() / "home").string();
        env["XDG_DATA_HOME"] = (work.path() / "xdg").string();
        return {.env = env};
    }

    // A test build's daemon whose add job throws in that phase.
    DaemonOptions throwing_in(const std::string& phase) const {
        auto broken = options();
        broken.env["WYVEL_TEST_WORKSPACE_THROW_IN"] = phase;
        return broken;
    }

    void park(const TestDaemon& daemon) {
        auto parked = daemon.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})");
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    json call_json(const TestDaemon& daemon, const std::string& method, const std::string& path, int want,
                   const std::string& body = "") {
        auto answer = daemon.call(method, path, body);
        EXPECT_EQ(answer.status, want) << method << " " << path << ": " << answer.body;
        return json::parse(answer.body, nullptr, false);
    }

    // The job of that name once it ended.
    json ended_job(const TestDaemon& daemon, const std::string& name) {
        json found;
        eventually(
            [&] {
                auto state = json::parse(daemon.call("GET", "/v1/state").body, nullptr, false);
                for (const auto& job : state.value("workspaceJobs", json::array())) {
                    if (job["name"] == name && job["state"] != "running") {
                        found = job;
                        return true;
                    }
                }
                return false;
            },
            60s);
        return found;
    }

    // The ended job of an add of fix, stopped once its worktree was checked out.
    json stopped_after_checkout(const TestDaemon& daemon) {
        park(daemon);
        write(work.path() / "hold", "");
        call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, R"({"branch":"fix"})");
        EXPECT_TRUE(checked_out(daemon, "fix-shop"));
        call_json(daemon, "POST", "/v1/workspaces/fix-shop/cancel", 200, "{}");
        fs::remove(work.path() / "hold");
        return ended_job(daemon, "fix-shop");
    }

    // Whether the add job of that name has checked its worktree out, once it has.
    bool checked_out(const TestDaemon& daemon, const std::string& name) {
        return eventually(
            [&] {
                auto state = json::parse(daemon.call("GET", "/v1/state").body, nullptr, false);
                for (const auto& job : state.value("workspaceJobs", json::array()))
                    if (job["name"] == name) return job["steps"][0]["state"] == "done";
                return false;
            },
            60s);
    }

    json add(const TestDaemon& daemon, const std::string& branch) {
        auto view = call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, json{{"branch", branch}}.dump());
        auto job = ended_job(daemon, view.value("name", ""));
        EXPECT_EQ(job["state"], "done") << job.dump();
        return view;
    }

    // The site parked, fix/login added and b.txt committed on it; its folder.
    fs::path add_with_a_commit(const TestDaemon& daemon) {
        park(daemon);
        add(daemon, "fix/login");
        const auto made = folder("fix-login");
        write(made / "b.txt", "new\n");
        git({"-C", made.string(), "add", "b.txt"});
        git({"-C", made.string(), "commit", "-q", "-m", "b"});
        return made;
    }

    // A post-merge hook in shop's untrusted repository; the file it makes when it runs.
    fs::path add_merge_hook() {
        const auto marker = work.path() / "hook-ran";
        const auto hook = shop / ".git" / "hooks" / "post-merge";
        write(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
        fs::permissions(hook, fs::perms::owner_all);
        return marker;
    }

    // The site of that name in the state, or null.
    json site_in_state(const TestDaemon& daemon, const std::string& name) {
        auto state = json::parse(daemon.call("GET", "/v1/state").body, nullptr, false);
        for (const auto& site : state.value("sites", json::array())) {
            if (site.value("id", "") == name) return site;
        }
        return nullptr;
    }

    fs::path folder(const std::string& label) const { return sites / ".shop-workspaces" / label; }

    // shop's main pushed to a `git daemon` on 127.0.0.1 as its upstream "origin"; the remote's URL, empty when it
    // didn't start.
    std::string serve_origin() {
        const auto served = work.path() / "served";
        const auto port = free_loopback_port();
        if (git({"init", "-q", "--bare", (served / "origin.git").string()}) != 0 || port == 0) return {};
        remote_ = std::make_unique<Child>(ChildOptions{
            .argv = {"/usr/lib/git-core/git-daemon", "--listen=127.0.0.1", "--port=" + std::to_string(port),
                     "--base-path=" + served.string(), "--export-all", "--enable=receive-pack", "--reuseaddr", served.string()},
            .env = git_env()});
        const auto url = "git://127.0.0.1:" + std::to_string(port) + "/origin.git";
        if (!eventually([&] { return git({"ls-remote", url}) == 0; }, 30s)) return {};
        git({"-C", shop.string(), "remote", "add", "origin", url});
        if (git({"-C", shop.string(), "push", "-q", "-u", "origin", "main"}) != 0) return {};
        return url;
    }

    std::unique_ptr<Child> remote_;

    testing::TempFolder work;
    fs::path sites, shop;
};

TEST_F(WorkspacesE2e, AddGivesAWorktreeWithTheIgnoredFilesAndItsOwnSite) {
    // A value that names a secret is no value to rewrite into the settings, which hold it in the clear.
    write(shop / ".env", "APP_URL=https://shop.test\nAPI_TOKEN=https://shop.test/t\n");
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    const auto added = daemon.call("POST", "/v1/sites/shop/workspaces", R"({"branch":"fix/login"})");
    ASSERT_EQ(added.status, 200) << added.body;
    // The workspace answers are built as JSON values: members sorted by name, as in the list below.
    EXPECT_TRUE(body_members_sorted(added.body)) << added.body;
    auto view = json::parse(added.body);
    EXPECT_EQ(view["name"], "fix-login-shop");
    EXPECT_EQ(view["domain"], "fix-login-shop.test");
    EXPECT_EQ(view["database"], "shared");
    EXPECT_EQ(view["ahead"], 0);
    EXPECT_EQ(view["dirty"], 0);
    EXPECT_EQ(view["base"], "main");
    auto job = ended_job(daemon, "fix-login-shop");
    ASSERT_EQ(job["state"], "done") << job.dump();
    EXPECT_EQ(job["kind"], "add");
    EXPECT_EQ(job["site"], "shop");
    std::vector<std::string> labels;
    for (const auto& step : job["steps"]) labels.push_back(step["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"Check out fix/login", "Copy files Git ignores", "Database shared with shop",
                                                "Set up fix-login-shop.test"}));
    EXPECT_EQ(job["steps"][0]["meta"], "New branch from main");
    EXPECT_EQ(job["steps"][2]["state"], "skipped");
    EXPECT_EQ(job["log"].back(), "Branch workspace ready at fix-login-shop.test");
    EXPECT_FALSE(job.contains("error"));

    const auto made = folder("fix-login");
    EXPECT_TRUE(testing::read_file(made / ".git").starts_with("gitdir:"));
    EXPECT_EQ(testing::read_file(made / ".env"), "APP_URL=https://shop.test\nAPI_TOKEN=https://shop.test/t\n");
    EXPECT_EQ(testing::read_file(made / "vendor" / "a.php"), "<?php\n");
    EXPECT_FALSE(fs::exists(made / "storage" / "logs" / "laravel.log"));

    // Served as a site of its own, with the parent's address turned into its own.
    auto site = site_in_state(daemon, "fix-login-shop");
    ASSERT_TRUE(site.is_object());
    EXPECT_EQ(site["workspace"]["parent"], "shop");
    EXPECT_EQ(site["workspace"]["branch"], "fix/login");
    auto list = call_json(daemon, "GET", "/v1/sites/shop/workspaces", 200);
    EXPECT_TRUE(body_members_sorted(daemon.call("GET", "/v1/sites/shop/workspaces").body));
    EXPECT_TRUE(list["repo"]);
    EXPECT_EQ(list["base"], "main");
    ASSERT_EQ(list["workspaces"].size(), 1u);
    EXPECT_EQ(list["workspaces"][0]["name"], "fix-login-shop");
    const auto settings = testing::read_file(daemon.home() / "config.toml");
    EXPECT_NE(settings.find("APP_URL = \"https://fix-login-shop.test\""), std::string::npos) << settings;
    EXPECT_EQ(settings.find("API_TOKEN"), std::string::npos) << settings;

    // Dismissing the ended job takes it out of the state.
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/dismiss", 200, "{}");
    auto state = call_json(daemon, "GET", "/v1/state", 200);
    EXPECT_TRUE(state["workspaceJobs"].empty());
}

TEST_F(WorkspacesE2e, ATrustedSitesWorkspaceIsTrustedAndAnUntrustedOnesIsNot) {
    write(shop / "wyvel.toml", "[processes.queue]\ncommand = \"exec sleep 30\"\n");
    git({"-C", shop.string(), "add", "wyvel.toml"});
    git({"-C", shop.string(), "commit", "-q", "-m", "project"});
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto trust_of = [&](const std::string& site) {
        return call_json(daemon, "GET", "/v1/sites/" + site + "/project", 200).value("trust", "");
    };

    add(daemon, "untrusted");
    EXPECT_NE(trust_of("untrusted-shop"), "trusted");

    const auto fingerprint = call_json(daemon, "GET", "/v1/sites/shop/project", 200)["fingerprint"].get<std::string>();
    call_json(daemon, "POST", "/v1/sites/shop/project/trust", 200, json{{"fingerprint", fingerprint}}.dump());
    ASSERT_EQ(trust_of("shop"), "trusted");
    add(daemon, "fix/login");
    const auto log = ended_job(daemon, "fix-login-shop")["log"].get<std::vector<std::string>>();
    EXPECT_NE(std::ranges::find(log, "Trusted " + folder("fix-login").string() + ", as its site is."), log.end())
        << json(log).dump();
    EXPECT_EQ(trust_of("fix-login-shop"), "trusted");
}

// The site's project file is trusted but its repository's hooks are not: the log says the hooks
// were skipped, then that the site's trust came along, and no hook ran.
TEST_F(WorkspacesE2e, AWorkspaceOfAnUntrustedRepositoryTakesOnlyItsProjectFilesTrust) {
    write(shop / "wyvel.toml", "[processes.queue]\ncommand = \"exec sleep 30\"\n");
    git({"-C", shop.string(), "add", "wyvel.toml"});
    git({"-C", shop.string(), "commit", "-q", "-m", "project"});
    const auto marker = work.path() / "hook-ran";
    const auto hook = shop / ".git" / "hooks" / "post-checkout";
    write(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\n", fs::perms::owner_all);
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/workspaces", 200)["trusted"], false);
    const auto fingerprint = call_json(daemon, "GET", "/v1/sites/shop/project", 200)["fingerprint"].get<std::string>();
    call_json(daemon, "POST", "/v1/sites/shop/project/trust", 200, json{{"fingerprint", fingerprint}}.dump());
    // The view says whether a new workspace gets the site's trust, which its project files decide.
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/workspaces", 200)["trusted"], true);

    add(daemon, "fix/login");
    const auto log = ended_job(daemon, "fix-login-shop")["log"].get<std::vector<std::string>>();
    const auto made = folder("fix-login").string();
    const auto skipped = std::ranges::find(
        log, "Hooks skipped: shop's repository isn't trusted. Trust it in Branch workspaces to run them next time.");
    const auto trusted = std::ranges::find(log, "Trusted " + made + ", as its site is.");
    ASSERT_NE(skipped, log.end()) << json(log).dump();
    ASSERT_NE(trusted, log.end()) << json(log).dump();
    EXPECT_LT(skipped, trusted) << json(log).dump();
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/fix-login-shop/project", 200).value("trust", ""), "trusted");
}

// A branch pasted with no-break spaces around it, and a base of only such a space, are the bare
// branch started from the site's own.
TEST_F(WorkspacesE2e, WhiteSpaceOfEveryKindAroundTheBranchIsIgnored) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto view = call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, R"({"branch":"\u00a0fix\u00a0","base":"\u3000"})");
    EXPECT_EQ(view["branch"], "fix");
    EXPECT_EQ(view["base"], "main");
    EXPECT_EQ(view["name"], "fix-shop");
    EXPECT_EQ(ended_job(daemon, "fix-shop")["state"], "done");
}

// Git makes the new branch, then can't make the folder (a file stands where the workspaces
// folder goes): the log says how to remove the branch by its name.
TEST_F(WorkspacesE2e, ACheckoutThatLeftItsBranchNamesItInTheHint) {
    write(sites / ".shop-workspaces", "not a folder\n");
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, R"({"branch":"hx"})");
    auto job = ended_job(daemon, "hx-shop");
    ASSERT_EQ(job["state"], "failed") << job.dump(2);
    const auto log = job["log"].get<std::vector<std::string>>();
    EXPECT_NE(std::ranges::find(log, "Git left the branch hx. Remove it with git branch -d hx."), log.end()) << job.dump(2);
}

TEST_F(WorkspacesE2e, RefusalsLeaveNothingBehind) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    fs::create_directories(folder("fix-login"));
    auto leftover = call_json(daemon, "POST", "/v1/sites/shop/workspaces", 400, R"({"branch":"fix/login"})");
    EXPECT_EQ(leftover["error"], folder("fix-login").string() +
                                     " already exists. Remove that folder and run git worktree prune in the repository, "
                                     "then try again.");
    fs::remove_all(sites / ".shop-workspaces");
    auto dash = call_json(daemon, "POST", "/v1/sites/shop/workspaces", 400, R"({"branch":"-x"})");
    EXPECT_EQ(dash["error"], "-x starts with a dash, which Quenlo doesn't use as a branch name. Choose another name.");
    // A control character is refused before the hidden one, and both are shown escaped.
    const std::pair<std::string, std::string> names[] = {
        {"fix\tone\u200B", "Git doesn't accept fix\\u{0009}one\\u{200B} as a branch name. Choose another name."},
        {"HEAD", "Git doesn't accept HEAD as a branch name. Choose another name."},
        {"-fix\u202E", "-fix\\u{202E} holds characters that hide text, which Quenlo doesn't use in a branch name. Choose another name."},
    };
    for (const auto& [name, text] : names)
        EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/shop/workspaces", 400, json{{"branch", name}}.dump())["error"], text);
    // Which remote's branch to start from is the user's to pick.
    git({"-C", shop.string(), "update-ref", "refs/remotes/origin/dup", "HEAD"});
    git({"-C", shop.string(), "update-ref", "refs/remotes/upstream/dup", "HEAD"});
    EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/shop/workspaces", 400, R"({"branch":"dup"})")["error"],
              "dup is on more than one remote (origin/dup, upstream/dup). Check out the one you want in a terminal, or "
              "choose another name.");
    auto no_base = call_json(daemon, "POST", "/v1/sites/shop/workspaces", 400, R"({"branch":"x","base":"nope"})");
    EXPECT_EQ(no_base["error"], "There's no local branch called nope to start from. Choose a branch the repository has.");
    auto copy = call_json(daemon, "POST", "/v1/sites/shop/workspaces", 400, R"({"branch":"x","database":"copy"})");
    EXPECT_EQ(copy["error"],
              "Quenlo can't tell which database the site uses, so the branch workspace can only share it. Choose Shared.");
    EXPECT_TRUE(call_json(daemon, "GET", "/v1/state", 200)["workspaceJobs"].empty());

    // A second add while the first still checks out is refused as busy.
    write(work.path() / "slow", "");
    call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, R"({"branch":"fix/login"})");
    auto busy = call_json(daemon, "POST", "/v1/sites/shop/workspaces", 409, R"({"branch":"fix/login"})");
    EXPECT_EQ(busy["error"], "fix-login-shop is busy with another job. Wait for it to finish, then try again.");
    EXPECT_EQ(ended_job(daemon, "fix-login-shop")["state"], "done");
}

TEST_F(WorkspacesE2e, ASqliteSiteGetsAnEmptyDatabaseOfItsOwn) {
    write(shop / ".gitignore", ".env\nvendor/\nstorage/logs/\n*.sqlite\n");
    write(shop / ".env", "DB_CONNECTION=sqlite\n");
    write(shop / "database" / "database.sqlite", "the site's rows");
    git({"-C", shop.string(), "commit", "-q", "-am", "ignore databases"});
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/workspaces", 200)["modes"], json::array({"shared", "copy", "empty"}));
    call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, R"({"branch":"fix/login","database":"empty"})");
    auto job = ended_job(daemon, "fix-login-shop");
    ASSERT_EQ(job["state"], "done") << job.dump(2);
    const auto file = folder("fix-login") / "database" / "database.sqlite";
    EXPECT_EQ(job["steps"][2]["label"], "Create an empty database");
    EXPECT_EQ(job["steps"][2]["meta"], file.string());
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(testing::read_file(shop / "database" / "database.sqlite"), "the site's rows");
    EXPECT_EQ(testing::read_file(folder("fix-login") / ".env"), "DB_CONNECTION=sqlite\nDB_DATABASE=" + file.string() + "\n");
}

// A .env that Git tracks stays as the branch has it, so the closing note says what it reaches: a
// relative SQLite path the workspace's own new file, an absolute one the site's.
TEST_F(WorkspacesE2e, TheSetUpNoteSaysWhoseDatabaseATrackedEnvReaches) {
    write(shop / ".gitignore", "vendor/\nstorage/logs/\n*.sqlite\n");
    write(shop / "database" / "database.sqlite", "the site's rows");
    const std::pair<std::string, std::string> cases[] = {
        {"database/database.sqlite", "Commands you run outside Quenlo read .env and use shop's address."},
        {(shop / "database" / "database.sqlite").string(), "Commands you run outside Quenlo read .env and use shop's database."},
    };
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    int n = 0;
    for (const auto& [path, note] : cases) {
        write(shop / ".env", "DB_CONNECTION=sqlite\nDB_DATABASE=" + path + "\n");
        git({"-C", shop.string(), "add", ".gitignore", ".env"});
        git({"-C", shop.string(), "commit", "-q", "-m", "track the env"});
        const auto branch = "env-" + std::to_string(++n);
        call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, json{{"branch", branch}, {"database", "empty"}}.dump());
        auto job = ended_job(daemon, branch + "-shop");
        ASSERT_EQ(job["state"], "done") << job.dump(2);
        EXPECT_EQ(job["steps"][3]["meta"], note) << path;
    }
}

// Quotes keep what the .env reader would trim; a no-break space inside them still isn't part of the value.
TEST_F(WorkspacesE2e, ADatabaseSettingQuotedWithUnicodeSpacesIsStillRead) {
    write(shop / ".gitignore", ".env\nvendor/\nstorage/logs/\n*.sqlite\n");
    write(shop / ".env", "DB_CONNECTION=\"\u00a0sqlite\u3000\"\nDB_DATABASE=\"\u2003database/app.sqlite\u00a0\"\n");
    write(shop / "database" / "app.sqlite", "the site's rows");
    git({"-C", shop.string(), "commit", "-q", "-am", "ignore databases"});
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/workspaces", 200)["modes"], json::array({"shared", "copy", "empty"}));
    call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, R"({"branch":"fix/login","database":"copy"})");
    auto job = ended_job(daemon, "fix-login-shop");
    ASSERT_EQ(job["state"], "done") << job.dump(2);
    EXPECT_EQ(testing::read_file(folder("fix-login") / "database" / "app.sqlite"), "the site's rows");
}

TEST_F(WorkspacesE2e, StoppingAnAddUndoesIt) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    write(work.path() / "slow", "");
    call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, R"({"branch":"fix/login"})");
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/cancel", 200, "{}");
    auto job = ended_job(daemon, "fix-login-shop");
    EXPECT_EQ(job["state"], "failed");
    EXPECT_EQ(job["error"], "Stopped. Quenlo undid what the add had made.");
    EXPECT_FALSE(fs::exists(folder("fix-login")));
    std::string branches;
    git({"-C", shop.string(), "branch", "--list", "fix/login"}, &branches);
    EXPECT_EQ(branches, "");
    auto nothing = call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/cancel", 404, "{}");
    EXPECT_EQ(nothing["error"], "Nothing is running for fix-login-shop, so there's nothing to stop.");
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/workspaces", 200)["workspaces"].size(), 0u);
}

// A stop after the checkout: the reason is logged first, then what the undo took back, and a branch
// the user committed on in the meantime stays.
TEST_F(WorkspacesE2e, AStoppedAddLogsWhyBeforeWhatItsUndoDid) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    write(work.path() / "hold", "");
    call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, R"({"branch":"fix"})");
    ASSERT_TRUE(checked_out(daemon, "fix-shop"));
    ASSERT_EQ(git({"-C", folder("fix").string(), "commit", "-q", "--allow-empty", "-m", "mine"}), 0);
    call_json(daemon, "POST", "/v1/workspaces/fix-shop/cancel", 200, "{}");
    fs::remove(work.path() / "hold");
    auto job = ended_job(daemon, "fix-shop");
    EXPECT_EQ(job["state"], "failed");
    EXPECT_EQ(job["error"], "Stopped. Quenlo undid what the add had made.");
    EXPECT_EQ(job["log"], json::array({"Stopped. Quenlo undid what the add had made.",
                                       "Moved " + folder("fix").string() + " to the Trash.",
                                       "Kept the branch fix: it moved since the add made it."}))
        << job.dump();
    EXPECT_EQ(job["steps"][1]["state"], "failed");
    EXPECT_EQ(job["steps"][2]["state"], "waiting");
    EXPECT_FALSE(fs::exists(folder("fix")));
    std::string branches;
    git({"-C", shop.string(), "branch", "--list", "fix"}, &branches);
    EXPECT_NE(branches, "");
}

// A phase of the add whose work breaks (a test build throws there) ends the job with that phase's
// sentence, and the add is undone like any failed one: no folder, branch or entry stays.
TEST_F(WorkspacesE2e, AnAddWhosePhaseBreaksIsUndone) {
    TestDaemon daemon(throwing_in("Writing the branch workspace's .env"));
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, R"({"branch":"fix"})");
    auto job = ended_job(daemon, "fix-shop");
    const std::string why = "Git failed: Writing the branch workspace's .env stopped: a test build was told to stop here";
    EXPECT_EQ(job["state"], "failed");
    EXPECT_EQ(job["error"], why);
    EXPECT_EQ(job["log"], json::array({why, "Moved " + folder("fix").string() + " to the Trash.", "Deleted the branch fix."}))
        << job.dump();
    EXPECT_EQ(job["steps"][3]["state"], "failed");
    EXPECT_FALSE(fs::exists(folder("fix")));
    std::string branches;
    git({"-C", shop.string(), "branch", "--list", "fix"}, &branches);
    EXPECT_EQ(branches, "");
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/workspaces", 200)["workspaces"].size(), 0u);
}

// A worktree folder the Trash refuses stays, and the log says what the Trash said about it.
TEST_F(WorkspacesE2e, AnUndoWhoseFolderTheTrashRefusesSaysWhy) {
    TestDaemon daemon(throwing_in("Writing the branch workspace's .env"));
    ASSERT_TRUE(daemon.healthy());
    write(work.path() / "xdg" / "Trash", "a file where the Trash folder goes\n");
    park(daemon);
    call_json(daemon, "POST", "/v1/sites/shop/workspaces", 200, R"({"branch":"fix"})");
    auto job = ended_job(daemon, "fix-shop");
    ASSERT_GE(job["log"].size(), 2u) << job.dump();
    const auto line = job["log"][1].get<std::string>();
    const auto made = folder("fix").string();
    EXPECT_TRUE(line.starts_with("Left " + made + " where it is: Couldn't move " + made + " to the Trash: ")) << line;
    EXPECT_TRUE(line.ends_with(". Nothing was discarded. Remove it and run git worktree prune in the repository.")) << line;
    EXPECT_TRUE(fs::exists(folder("fix")));
}

// A phase of the undo that breaks leaves what it was to take back, says so, and the undo goes on.
TEST_F(WorkspacesE2e, AnUndoPhaseThatBreaksLeavesItsPartAndSaysSo) {
    TestDaemon daemon(throwing_in("Moving the folder"));
    ASSERT_TRUE(daemon.healthy());
    auto job = stopped_after_checkout(daemon);
    EXPECT_EQ(job["state"], "failed");
    const auto log = job["log"];
    ASSERT_GE(log.size(), 3u) << job.dump();
    EXPECT_EQ(log[0], "Stopped. Quenlo undid what the add had made.");
    EXPECT_EQ(log[1], "Left " + folder("fix").string() +
                          " where it is: Git failed: Moving the folder stopped: a test build was told to stop here. Remove "
                          "it and run git worktree prune in the repository.");
    // The folder stays, so git keeps the branch checked out there: the last phase says it kept it.
    EXPECT_TRUE(log.back().get<std::string>().starts_with("Kept the branch fix: ")) << job.dump();
    EXPECT_TRUE(fs::exists(folder("fix")));
}

// Git keeps listing a worktree whose folder went to the trash until it is pruned, so a prune that
// fails is told with what to do, as a folder left in place is.
TEST_F(WorkspacesE2e, AnUndoWhosePruneFailsSaysSo) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    write(work.path() / "noprune", "");
    auto job = stopped_after_checkout(daemon);
    EXPECT_EQ(job["state"], "failed");
    const auto log = job["log"];
    const auto said = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) != log.end(); };
    EXPECT_TRUE(said("Left " + folder("fix").string() +
                     " where it is: Git failed: prune broke. Remove it and run git worktree prune in the repository."))
        << job.dump();
    EXPECT_FALSE(said("Moved " + folder("fix").string() + " to the Trash.")) << job.dump();
    EXPECT_FALSE(fs::exists(folder("fix")));
}

// Ctrl-C at `wyvel workspace add` asks the daemon once to stop; the command ends with the job's
// own sentence once the daemon has undone the add.
TEST_F(WorkspacesE2e, CtrlCWhileTheCommandFollowsAnAddStopsItOnce) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    write(work.path() / "slow", "");
    auto env = git_env();
    env["WYVEL_HOME"] = daemon.home().string();
    Child adding({.argv = {WYVEL_PATH, "workspace", "add", "fix/login"}, .env = env, .cwd = shop});
    ASSERT_TRUE(adding.wait_catching(SIGINT, 60s)) << adding.err();
    adding.signal(SIGINT);
    adding.signal(SIGINT);
    EXPECT_EQ(adding.wait(60s), 1);
    const auto err = adding.err();
    EXPECT_TRUE(err.starts_with("Stopping\u2026\n")) << err;
    EXPECT_EQ(err.find("Stopping", 1), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("Stopped. Quenlo undid what the add had made.\n")) << err;
    EXPECT_FALSE(fs::exists(folder("fix-login")));
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/workspaces", 200)["workspaces"].size(), 0u);
}

TEST_F(WorkspacesE2e, MergeBringsTheBranchBackAndAConflictLeavesTheBaseAsItWas) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    const auto made = add_with_a_commit(daemon);
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/workspaces", 200)["workspaces"][0]["ahead"], 1);
    auto merged = call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/merge", 200, "{}");
    EXPECT_EQ(merged, json({{"ok", true}}));
    auto job = ended_job(daemon, "fix-login-shop");
    EXPECT_EQ(job["kind"], "merge");
    EXPECT_EQ(job["state"], "done") << job.dump();
    EXPECT_EQ(job["log"].back(), "Merged into main");
    EXPECT_EQ(testing::read_file(shop / "b.txt"), "new\n");

    // Both sides change a.txt: the merge stops and main stays as it was.
    write(made / "a.txt", "branch\n");
    git({"-C", made.string(), "commit", "-q", "-am", "branch side"});
    write(shop / "a.txt", "main\n");
    git({"-C", shop.string(), "commit", "-q", "-am", "main side"});
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/merge", 200, "{}");
    auto conflict = ended_job(daemon, "fix-login-shop");
    EXPECT_EQ(conflict["state"], "failed");
    EXPECT_TRUE(conflict["error"].get<std::string>().starts_with(
        "Merging fix/login into main conflicts in a.txt. Quenlo stopped the merge and left main as it was. "))
        << conflict.dump();
    std::string status;
    git({"-C", shop.string(), "status", "--porcelain"}, &status);
    EXPECT_EQ(status, "");
    EXPECT_EQ(testing::read_file(shop / "a.txt"), "main\n");
}

TEST_F(WorkspacesE2e, AMergeInAnUntrustedRepositoryWithHooksAsksTheTrustQuestion) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    const auto made = add_with_a_commit(daemon);
    const auto marker = add_merge_hook();

    auto asked = daemon.call("POST", "/v1/workspaces/fix-login-shop/merge", "{}");
    ASSERT_EQ(asked.status, 409) << asked.body;
    auto question = json::parse(asked.body);
    EXPECT_EQ(question["error"], "shop's repository isn't trusted and has Git hooks (post-merge). Choose Trust and run "
                                 "hooks, or Merge without hooks.");
    ASSERT_TRUE(question.contains("fingerprint") && question.contains("digest")) << asked.body;
    EXPECT_EQ(question["hooks"], json::array({"post-merge"}));

    // Answering the question trusts the repository, and the merge runs its hook.
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/merge", 200,
              json{{"hooks", "trustAndRun"}, {"fingerprint", question["fingerprint"]}, {"digest", question["digest"]}}.dump());
    auto job = ended_job(daemon, "fix-login-shop");
    EXPECT_EQ(job["state"], "done") << job.dump();
    EXPECT_TRUE(fs::exists(marker));
}

// A stop while a hook holds the merge up lands after git has put the merged files in the index:
// the checkout is put back, so "Nothing was changed" holds.
TEST_F(WorkspacesE2e, AMergeStoppedInsideItsHookLeavesTheBaseAsItWas) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    add_with_a_commit(daemon);
    std::string head;
    git({"-C", shop.string(), "rev-parse", "HEAD"}, &head);
    const auto started = work.path() / "hook-started";
    write(shop / ".git" / "hooks" / "pre-merge-commit", "#!/bin/sh\ntouch '" + started.string() + "'\nsleep 120\n",
          fs::perms::owner_all);

    auto question = call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/merge", 409, "{}");
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/merge", 200,
              json{{"hooks", "trustAndRun"}, {"fingerprint", question["fingerprint"]}, {"digest", question["digest"]}}.dump());
    ASSERT_TRUE(eventually([&] { return fs::exists(started); }, 60s));
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/cancel", 200);
    auto job = ended_job(daemon, "fix-login-shop");
    EXPECT_EQ(job["state"], "failed") << job.dump();
    EXPECT_EQ(job["error"], "Merge stopped before it began. Nothing was changed.");

    std::string status, after;
    git({"-C", shop.string(), "status", "--porcelain"}, &status);
    EXPECT_EQ(status, "");
    git({"-C", shop.string(), "rev-parse", "HEAD"}, &after);
    EXPECT_EQ(after, head);
    EXPECT_FALSE(fs::exists(shop / "b.txt"));
}

// A merge step whose work breaks ends the job naming that step: before the merge nothing changed.
TEST_F(WorkspacesE2e, AMergeCheckThatBreaksIsNamed) {
    TestDaemon daemon(throwing_in("Checking the checkouts"));
    ASSERT_TRUE(daemon.healthy());
    add_with_a_commit(daemon);
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/merge", 200, "{}");
    auto job = ended_job(daemon, "fix-login-shop");
    EXPECT_EQ(job["error"], "Git failed: Checking the checkouts stopped: a test build was told to stop here") << job.dump();
    EXPECT_FALSE(fs::exists(shop / "b.txt"));
}

// After the merge it is the push that failed.
TEST_F(WorkspacesE2e, AnUpstreamReadingThatBreaksFailsThePush) {
    TestDaemon daemon(throwing_in("Reading the upstream"));
    ASSERT_TRUE(daemon.healthy());
    add_with_a_commit(daemon);
    if (serve_origin().empty()) GTEST_SKIP() << "git daemon didn't start";
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/merge", 200, R"({"push":true})");
    auto job = ended_job(daemon, "fix-login-shop");
    EXPECT_EQ(job["error"], "Merged into main, but pushing it failed: Git failed: Reading the upstream stopped: a test "
                            "build was told to stop here.")
        << job.dump();
    EXPECT_TRUE(fs::exists(shop / "b.txt"));
}

// The view warns of hooks when it can't list the hooks folder (here a link to itself), not only
// when it finds one.
TEST_F(WorkspacesE2e, TheViewCountsHooksItCantReadAsHooks) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/workspaces", 200)["hooks"], false);
    const auto hooks = shop / ".git" / "hooks";
    fs::remove_all(hooks);
    fs::create_symlink("hooks", hooks);
    auto view = call_json(daemon, "GET", "/v1/sites/shop/workspaces", 200);
    EXPECT_EQ(view["repo"], true);
    EXPECT_EQ(view["hooks"], true) << view.dump();
}

// At a terminal the trust step is a three-way choice; going on without hooks sends the merge
// again with the hooks skipped, so it merges and the hook never runs.
TEST_F(WorkspacesE2e, AMergeAnsweredWithoutHooksIsSentAgainSkippingThem) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    const auto made = add_with_a_commit(daemon);
    const auto marker = add_merge_hook();
    auto env = git_env();
    env["WYVEL_HOME"] = daemon.home().string();
    env["PATH"] = "/usr/bin:/bin";
    const std::string why = "This repository's hooks run when you merge: post-merge. Hooks are programs from the "
                            "repository, and Quenlo doesn't trust this folder as it is now.\n";

    auto piped = run_child({{WYVEL_PATH, "workspace", "merge", "-y"}, env, made}, 120s);
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(piped.err.starts_with(why)) << piped.err;
    EXPECT_TRUE(piped.err.ends_with("Trusting a repository needs you at a terminal. Run this in one to be asked, or "
                                    "trust it in Quenlo's dialog on the site's Branch workspaces page. Or pass --hooks "
                                    "skip to merge without its hooks.\n"))
        << piped.err;

    // The answer is typed ahead; the terminal holds it until the menu reads it.
    auto typed = run_child({{"/bin/sh", "-c",
                             "printf 'N\\n' | /usr/bin/script -qec \"exec '" + std::string(WYVEL_PATH) +
                                 "' workspace merge -y\" /dev/null"},
                            env, made},
                           120s);
    EXPECT_EQ(typed.status, 0) << typed.out << typed.err;
    EXPECT_NE(typed.out.find("[t] Trust and run hooks  [n] Merge without hooks  [c] Cancel "), std::string::npos)
        << typed.out;
    EXPECT_NE(typed.out.find("Merged into main"), std::string::npos) << typed.out;
    EXPECT_EQ(testing::read_file(shop / "b.txt"), "new\n");
    EXPECT_FALSE(fs::exists(marker)) << "the second request skipped the hooks";
}

TEST_F(WorkspacesE2e, MergePushesTheBaseToItsUpstreamAndRemovesTheWorkspace) {
    const auto url = serve_origin();
    ASSERT_FALSE(url.empty());

    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    add(daemon, "feature");
    // Nothing to merge yet.
    auto nothing = call_json(daemon, "POST", "/v1/workspaces/feature-shop/merge", 400, R"({"push":true})");
    EXPECT_EQ(nothing["error"], "feature has no commits that main doesn't have.");
    const auto made = folder("feature");
    write(made / "c.txt", "c\n");
    git({"-C", made.string(), "add", "c.txt"});
    git({"-C", made.string(), "commit", "-q", "-m", "c"});
    call_json(daemon, "POST", "/v1/workspaces/feature-shop/merge", 200, R"({"push":true,"remove":true})");
    auto job = ended_job(daemon, "feature-shop");
    EXPECT_EQ(job["state"], "done") << job.dump(2);
    EXPECT_EQ(job["kind"], "remove") << "the removal took the merge's job over";
    const auto log = job["log"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(log.begin(), log.end(), "Merged into main"), log.end()) << job.dump(2);
    EXPECT_NE(std::find(log.begin(), log.end(), "Pushed to origin/main"), log.end()) << job.dump(2);
    EXPECT_EQ(log.back(), "Branch workspace removed");
    std::string remote_head, local_head;
    git({"ls-remote", url, "refs/heads/main"}, &remote_head);
    git({"-C", shop.string(), "rev-parse", "HEAD"}, &local_head);
    EXPECT_TRUE(remote_head.starts_with(local_head.substr(0, 40))) << remote_head << " vs " << local_head;
    EXPECT_FALSE(fs::exists(made));
}

// A trusted merge whose own hook adds a push hook: trust no longer covers the push, so it isn't
// run, and the new hook with it.
TEST_F(WorkspacesE2e, APushAfterAMergeThatChangedTheHooksIsRefused) {
    const auto url = serve_origin();
    ASSERT_FALSE(url.empty());
    std::string pushed_before;
    git({"ls-remote", url, "refs/heads/main"}, &pushed_before);
    const auto pushed = work.path() / "pre-push-ran";
    const auto hooks = shop / ".git" / "hooks";
    write(hooks / "post-merge",
          "#!/bin/sh\nprintf '#!/bin/sh\\ntouch %s\\n' '" + pushed.string() + "' > '" + (hooks / "pre-push").string() +
              "'\nchmod +x '" + (hooks / "pre-push").string() + "'\n",
          fs::perms::owner_all);

    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    const auto made = add_with_a_commit(daemon);
    auto view = call_json(daemon, "GET", "/v1/sites/shop/changes/trust", 200);
    call_json(daemon, "POST", "/v1/sites/shop/changes/trust", 200,
              json{{"fingerprint", view["fingerprint"]}, {"digest", view["digest"]}}.dump());
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/merge", 200, R"({"push":true})");
    auto job = ended_job(daemon, "fix-login-shop");
    EXPECT_EQ(job["state"], "failed") << job.dump(2);
    EXPECT_EQ(job["error"], "Merged into main, but shop's repository's trust or Git settings changed, so Quenlo didn't push. "
                            "Push main from its Changes page.");
    EXPECT_EQ(job["steps"][0]["state"], "done");
    EXPECT_EQ(job["steps"][1]["state"], "failed");
    EXPECT_TRUE(fs::exists(hooks / "pre-push")) << "the merge ran its trusted hook";
    EXPECT_FALSE(fs::exists(pushed));
    std::string pushed_after;
    git({"ls-remote", url, "refs/heads/main"}, &pushed_after);
    EXPECT_EQ(pushed_after, pushed_before);
    EXPECT_TRUE(fs::exists(made / "b.txt"));
}

TEST_F(WorkspacesE2e, RemovalRefusesUncommittedWorkAndResumesWhereItStopped) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    add(daemon, "fix/login");
    const auto made = folder("fix-login");
    write(made / "a.txt", "changed\n");
    write(made / "new.txt", "untracked\n");
    auto preview = call_json(daemon, "GET", "/v1/workspaces/fix-login-shop/removal", 200);
    EXPECT_TRUE(body_members_sorted(daemon.call("GET", "/v1/workspaces/fix-login-shop/removal").body));
    EXPECT_EQ(preview["uncommitted"], json::array({"a.txt"}));
    EXPECT_EQ(preview["untracked"], 1);
    auto dirty = call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/remove", 409, R"({"force":false})");
    EXPECT_EQ(dirty["error"], "fix-login-shop has uncommitted changes in a.txt. Commit or discard them, then try again.");
    // Every file is named, however many: the user is asked to commit or discard each of them.
    std::string named = "a.txt";
    for (int i = 1; i <= 11; ++i) {
        const auto file = fmt::format("n{:02}.txt", i);
        write(made / file, "staged\n");
        git({"-C", made.string(), "add", file});
        named += ", " + file;
    }
    EXPECT_EQ(call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/remove", 409, "{}")["error"],
              "fix-login-shop has uncommitted changes in " + named + ". Commit or discard them, then try again.");
    auto missing = call_json(daemon, "GET", "/v1/workspaces/nope-shop/removal", 404);
    EXPECT_EQ(missing["error"], "nope-shop isn't a branch workspace.");

    // The folder goes by hand and Git can't read its settings: the removal stops at Git's list.
    fs::remove_all(made);
    const auto config = shop / ".git" / "config";
    const auto good = testing::read_file(config);
    write(config, "[broken\n");
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/remove", 200, "{}");
    auto failed = ended_job(daemon, "fix-login-shop");
    EXPECT_EQ(failed["state"], "failed") << failed.dump();
    EXPECT_EQ(failed["steps"][1]["meta"], "Gone already");
    EXPECT_EQ(failed["steps"][3]["state"], "failed");
    EXPECT_NE(testing::read_file(daemon.home() / "config.toml").find("trashed = true"), std::string::npos);

    write(config, good);
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/remove", 200, "{}");
    auto removed = ended_job(daemon, "fix-login-shop");
    EXPECT_EQ(removed["state"], "done") << removed.dump();
    EXPECT_EQ(removed["kind"], "remove");
    EXPECT_EQ(removed["steps"][1]["meta"], "Moved already");
    EXPECT_EQ(removed["log"].back(), "Branch workspace removed");
    EXPECT_TRUE(site_in_state(daemon, "fix-login-shop").is_null());
    std::string worktrees;
    git({"-C", shop.string(), "worktree", "list", "--porcelain"}, &worktrees);
    EXPECT_EQ(worktrees.find("fix-login"), std::string::npos);
}

TEST_F(WorkspacesE2e, RemovingMovesTheFolderToTheTrash) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    add(daemon, "fix/login");
    call_json(daemon, "POST", "/v1/preferences/pinned", 200, R"({"site":"fix-login-shop","pinned":true})");
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/remove", 200, R"({"force":true})");
    auto removed = ended_job(daemon, "fix-login-shop");
    EXPECT_EQ(removed["state"], "done") << removed.dump();
    EXPECT_FALSE(fs::exists(folder("fix-login")));
    EXPECT_FALSE(fs::exists(sites / ".shop-workspaces")) << "its last workspace gone, the holder goes too";
    EXPECT_TRUE(fs::exists(work.path() / "xdg" / "Trash" / "files" / "fix-login" / "vendor" / "a.php"));
    EXPECT_EQ(testing::read_file(daemon.home() / "config.toml").find("fix-login-shop"), std::string::npos) << "nor its pin";
}

// A removal's background work that breaks (a test build throws there) ends the job with that
// work's own name, at the step it belongs to; a folder check that breaks moves nothing.
TEST_F(WorkspacesE2e, ARemovalWhoseWorkBreaksSaysWhichWork) {
    const struct {
        const char* phase;
        int step;
        bool folder_stays;
    } cases[] = {
        {"Checking the folder", 1, true},
        {"Moving the folder", 1, true},
        {"Reading the repository's settings", 3, false},
        {"Forgetting the folder's trust", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        TestDaemon daemon(throwing_in(c.phase));
        ASSERT_TRUE(daemon.healthy());
        park(daemon);
        add(daemon, "fix/login");
        call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/remove", 200, R"({"force":true})");
        auto job = ended_job(daemon, "fix-login-shop");
        const auto why = fmt::format("Git failed: {} stopped: a test build was told to stop here", c.phase);
        EXPECT_EQ(job["state"], "failed") << job.dump();
        EXPECT_EQ(job["error"], why);
        EXPECT_EQ(job["steps"][c.step]["state"], "failed") << job.dump();
        EXPECT_EQ(fs::exists(folder("fix-login")), c.folder_stays);
        std::error_code ec;
        fs::remove_all(sites / ".shop-workspaces", ec);
        git({"-C", shop.string(), "worktree", "prune"});
        git({"-C", shop.string(), "branch", "-D", "fix/login"});
    }
}

// The entry can leave config.toml while the removal runs (an edit by hand): what the removal has
// done is still recorded, and it goes on.
TEST_F(WorkspacesE2e, ARemovalWhoseEntryWasEditedAwayGoesOn) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    add(daemon, "fix/login");
    write(work.path() / "hold", "");
    write(work.path() / "holdprune", "");
    call_json(daemon, "POST", "/v1/workspaces/fix-login-shop/remove", 200, "{}");
    ASSERT_TRUE(eventually(
        [&] {
            auto state = json::parse(daemon.call("GET", "/v1/state").body, nullptr, false);
            for (const auto& job : state.value("workspaceJobs", json::array()))
                if (job["name"] == "fix-login-shop") return job["steps"][3]["state"] == "running";
            return false;
        },
        60s));
    const auto file = daemon.home() / "config.toml";
    auto text = testing::read_file(file);
    const auto from = text.find("[[workspaces]]");
    ASSERT_NE(from, std::string::npos) << text;
    // The entry and its progress table; `ports` comes next.
    text.erase(from, text.find("\n[ports]", from) + 1 - from);
    write(file, text);
    fs::remove(work.path() / "hold");
    auto removed = ended_job(daemon, "fix-login-shop");
    EXPECT_NE(removed.value("error", ""), "fix-login-shop isn't a branch workspace.") << removed.dump();
    EXPECT_EQ(removed["steps"][3]["state"], "done") << removed.dump();
    EXPECT_FALSE(fs::exists(folder("fix-login")));
}

TEST_F(WorkspacesE2e, CommandsAddListMergeAndRemove) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto wyvel = [&](std::vector<std::string> args, const fs::path& cwd) {
        args.insert(args.begin(), WYVEL_PATH);
        auto env = git_env();
        env["WYVEL_HOME"] = daemon.home().string();
        env["PATH"] = "/usr/bin:/bin";
        return run_child({std::move(args), env, cwd}, 120s);
    };
    auto added = wyvel({"workspace", "add", "fix/login"}, shop);
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out,
              "✓ Check out fix/login  New branch from main\n✓ Copy files Git ignores  2 files\n– Database shared with "
              "shop\n✓ Set up fix-login-shop.test  Commands you run outside Quenlo read .env and use shop's address.\n"
              "Branch workspace ready at fix-login-shop.test\n");
    EXPECT_TRUE(call_json(daemon, "GET", "/v1/state", 200)["workspaceJobs"].empty()) << "the follow dismisses the job";

    const auto made = folder("fix-login");
    write(made / "b.txt", "new\n");
    git({"-C", made.string(), "add", "b.txt"});
    git({"-C", made.string(), "commit", "-q", "-m", "b"});
    write(made / "c.txt", "untracked\n");
    // Inside the workspace, the list is its site's.
    auto listed = wyvel({"workspace", "list"}, made);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "fix-login-shop.test  fix/login  1 ahead of main\n");
    auto asked = wyvel({"workspace", "merge"}, made);
    EXPECT_EQ(asked.status, 1);
    EXPECT_EQ(asked.err, "Add --yes to merge without asking.\n");
    auto merged = wyvel({"workspace", "merge", "--remove", "-y"}, made);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_NE(merged.err.find(made.string() + " goes to the Trash. Its branch stays.\n1 untracked file goes with it.\n"),
              std::string::npos)
        << merged.err;
    // The merge's own step may end before the follow's first look; the removal's steps follow it.
    EXPECT_TRUE(merged.out.ends_with("✓ Stop fix-login-shop.test\n✓ Move the folder to the Trash\n– Back up and drop the "
                                     "database\n✓ Update Git's worktree list\n✓ Forget the branch workspace\nMerged into "
                                     "main\nBranch workspace removed\n"))
        << merged.out;
    EXPECT_EQ(testing::read_file(shop / "b.txt"), "new\n");
    auto none = wyvel({"workspace", "list", "--site", "shop"}, work.path());
    EXPECT_EQ(none.out, "shop has no branch workspaces. Make one with `wyvel workspace add <branch>`.\n");
    auto not_one = wyvel({"workspace", "remove", "shop", "-y"}, work.path());
    EXPECT_EQ(not_one.err, "shop isn't a branch workspace. `wyvel workspace list` lists them.\n");
}

// A Git setting that runs programs makes the add ask about trust. Without a terminal the command
// explains and stops; at one it shows the trust menu (no way on without hooks, since the setting
// would still apply), and only Trust makes the branch workspace.
TEST_F(WorkspacesE2e, AnAddWhoseGitSettingsNeedTrustShowsTheTrustMenu) {
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script (util-linux) is not installed";
    ASSERT_EQ(git({"-C", shop.string(), "config", "core.sshCommand", "ssh -v"}), 0);
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto env = git_env();
    env["WYVEL_HOME"] = daemon.home().string();
    env["PATH"] = "/usr/bin:/bin";
    const std::string why = "This repository's Git settings (core.sshcommand) run programs or change where Git "
                            "connects, and Quenlo doesn't trust this folder as it is now.\n";
    const std::string menu = "[t] Trust repository  [c] Cancel ";

    auto piped = run_child({{WYVEL_PATH, "workspace", "add", "fix/x"}, env, shop}, 120s);
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(piped.err.starts_with(why)) << piped.err;
    EXPECT_TRUE(piped.err.ends_with("Trusting a repository needs you at a terminal. Run this in one to be asked, or "
                                    "trust it in Quenlo's dialog on the site's Branch workspaces page.\n"))
        << piped.err;

    // The answer is typed ahead; the terminal holds it until the menu reads it. The terminal ends
    // its lines with CR LF; the comparisons take LF.
    auto at_terminal = [&](const std::string& typed) {
        auto ran = run_child({{"/bin/sh", "-c",
                               "printf '" + typed + "\\n' | /usr/bin/script -qec \"exec '" + std::string(WYVEL_PATH) +
                                   "' workspace add fix/x\" /dev/null"},
                              env, shop},
                             120s);
        std::erase(ran.out, '\r');
        return ran;
    };
    for (const std::string typed : {"c", "n"}) {
        auto declined = at_terminal(typed);
        EXPECT_EQ(declined.status, 0) << declined.out;
        EXPECT_NE(declined.out.find(why), std::string::npos) << declined.out;
        EXPECT_NE(declined.out.find(menu), std::string::npos) << declined.out;
        EXPECT_NE(declined.out.find("No branch workspace was made."), std::string::npos) << declined.out;
        EXPECT_FALSE(fs::exists(folder("fix-x"))) << typed;
    }
    auto trusted = at_terminal("t");
    EXPECT_EQ(trusted.status, 0) << trusted.out;
    EXPECT_NE(trusted.out.find("Branch workspace ready at fix-x-shop.test"), std::string::npos) << trusted.out;
    EXPECT_TRUE(fs::exists(folder("fix-x") / "index.php"));
}

// A folder with a character that hides text still lists as JSON a script can read, the character
// kept as a JSON escape.
TEST_F(WorkspacesE2e, TheJsonListOfAFolderWithAHiddenCharacterIsStillJson) {
    const auto hidden = sites / "zw\u200Bsite";
    write(hidden / "index.html", "hidden\n");
    git({"init", "-q", hidden.string()});
    git({"-C", hidden.string(), "add", "."});
    git({"-C", hidden.string(), "commit", "-q", "-m", "first"});
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto view = call_json(daemon, "POST", "/v1/sites/zw-site/workspaces", 200, json{{"branch", "feat"}}.dump());
    ASSERT_EQ(ended_job(daemon, view.value("name", ""))["state"], "done");
    auto env = git_env();
    env["WYVEL_HOME"] = daemon.home().string();
    auto listed = run_child({{WYVEL_PATH, "workspace", "list", "--json", "--site", "zw-site"}, env, work.path()}, 60s);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("zw\\u200bsite"), std::string::npos) << listed.out;
    const auto read = json::parse(listed.out, nullptr, false);
    ASSERT_FALSE(read.is_discarded()) << listed.out;
    EXPECT_EQ(read["workspaces"][0]["folder"], (sites / ".zw\u200Bsite-workspaces" / "feat").string()) << listed.out;
}

bool database_packages() {
    for (const char* program : {"/usr/sbin/mariadbd", "/usr/bin/mariadb-install-db", "/usr/bin/mariadb-dump", "/usr/bin/mariadb",
                                "/usr/lib/postgresql/15/bin/initdb", "/usr/lib/postgresql/15/bin/pg_dump", "/usr/bin/psql"}) {
        if (!fs::exists(program)) return false;
    }
    return true;
}

// A workspace of a site whose database is on one of Quenlo's services gets its own copy (or an
// empty one), which its removal backs up and drops. The daemon runs as the unprivileged user the
// servers need, so everything it reads lives in its home.
class WorkspaceDatabases : public ::testing::Test {
protected:
    void SetUp() override {
        if (!database_packages()) GTEST_SKIP() << "the MariaDB and PostgreSQL packages are not installed";
        shop = home.path() / "Sites" / "shop";
        write(home.path() / "gitconfig",
              "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n[safe]\n\tdirectory = *\n");
        write(shop / "index.php", "<?php echo 'shop';\n");
        write(shop / ".gitignore", ".env\n");
        git({"init", "-q", shop.string()});
        git({"-C", shop.string(), "add", "."});
        git({"-C", shop.string(), "commit", "-q", "-m", "first"});
    }

    std::map<std::string, std::optional<std::string>> git_env() const {
        return {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", (home.path() / "gitconfig").string()}};
    }

    int git(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/git");
        Child child({.argv = std::move(args), .env = git_env()});
        return child.wait(60s).value_or(-1);
    }

    // `more` adds to the daemon's environment.
    void start(const std::map<std::string, std::optional<std::string>>& more = {}) {
        Child own({{"/bin/chown", "-R", "65534:65534", home.path().string()}, {}});
        ASSERT_EQ(own.wait(60s), 0);
        auto env = git_env();
        env["PATH"] = "/usr/bin:/bin";
        for (const auto& [name, value] : more) env[name] = value;
        daemon.emplace(DaemonOptions{.home = home.path(), .env = env, .unprivileged = true});
        ASSERT_TRUE(daemon->healthy());
        auto parked = daemon->call("POST", "/v1/park", json{{"path", (home.path() / "Sites").string()}}.dump());
        ASSERT_EQ(parked.status, 200) << parked.body;
    }

    int add_service(const std::string& kind) {
        auto answer = daemon->call("POST", "/v1/services", json{{"kind", kind}, {"port", free_loopback_port()}}.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        return running_port(kind);
    }

    // The service's port once it runs, 0 when it doesn't in time.
    int running_port(const std::string& kind) {
        int port = 0;
        eventually(
            [&] {
                auto state = json::parse(daemon->call("GET", "/v1/state").body, nullptr, false);
                for (const auto& s : state.value("services", json::array())) {
                    if (s["id"] == kind && s["state"] == "running") port = s["port"].get<int>();
                }
                return port != 0;
            },
            300s);
        return port;
    }

    // shop's .env names the database shop on MariaDB at that port, readable by the daemon's user.
    void name_shop_database(int port) {
        write(shop / ".env", "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=" + std::to_string(port) + "\nDB_DATABASE=shop\n");
        Child own({{"/bin/chown", "65534:65534", (shop / ".env").string()}, {}});
        own.wait(10s);
    }

    // A MariaDB service that shop's .env names, stopped, so a request can't ask it anything.
    struct StoppedService {
        int port = 0;
        std::string label;
    };
    void stopped_mariadb_for_shop(StoppedService& service) {
        service.port = add_service("mariadb");
        ASSERT_NE(service.port, 0);
        service.label =
            json::parse(daemon->call("GET", "/v1/databases?service=mariadb").body)[0].value("label", "");
        name_shop_database(service.port);
        ASSERT_NO_FATAL_FAILURE(stop_service("mariadb"));
    }

    void stop_service(const std::string& kind) {
        ASSERT_EQ(daemon->call("POST", "/v1/services/" + kind + "/stop", "{}").status, 200);
        ASSERT_TRUE(eventually(
            [&] {
                auto state = json::parse(daemon->call("GET", "/v1/state").body, nullptr, false);
                for (const auto& s : state.value("services", json::array()))
                    if (s["id"] == kind) return s["state"] == "stopped";
                return false;
            },
            120s));
    }

    std::string sql(const std::string& kind, int port, const std::string& database, const std::string& statement) {
        std::vector<std::string> argv;
        if (kind == "mariadb") {
            argv = {"/usr/bin/mariadb", "-h", "127.0.0.1", "-P", std::to_string(port), "-u", "root", "-N", "-B", database, "-e", statement};
        } else {
            argv = {"/usr/bin/psql", "-h", "127.0.0.1", "-p", std::to_string(port), "-U", "root", "-d", database,
                    "-v", "ON_ERROR_STOP=1", "-tA", "-c", statement};
        }
        Child c({argv, {}});
        c.wait(60s);
        return c.out() + c.err();
    }

    json ended_job(const std::string& name) {
        json found;
        eventually(
            [&] {
                auto state = json::parse(daemon->call("GET", "/v1/state").body, nullptr, false);
                for (const auto& job : state.value("workspaceJobs", json::array())) {
                    if (job["name"] == name && job["state"] != "running") found = job;
                }
                return found.is_object();
            },
            180s);
        return found;
    }

    testing::TempFolder home;
    fs::path shop;
    std::optional<TestDaemon> daemon;
};

TEST_F(WorkspaceDatabases, ACopyOnMariaDbIsItsOwnAndItsRemovalBacksItUpAndDropsIt) {
    const auto blog = home.path() / "Sites" / "blog";
    write(blog / "index.php", "<?php\n");
    ASSERT_NO_FATAL_FAILURE(start());
    const int port = add_service("mariadb");
    ASSERT_NE(port, 0);
    ASSERT_EQ(daemon->call("POST", "/v1/databases", json{{"service", "mariadb"}, {"name", "shop"}}.dump()).status, 200);
    sql("mariadb", port, "shop", "CREATE TABLE orders (id INT); INSERT INTO orders VALUES (7);");
    write(shop / ".env", "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=" + std::to_string(port) +
                             "\nDB_DATABASE=shop\nREDIS_PREFIX=shop:\nCACHE_TABLE=shop_cache\n");
    Child own({{"/bin/chown", "65534:65534", (shop / ".env").string()}, {}});
    own.wait(10s);

    auto modes = json::parse(daemon->call("GET", "/v1/sites/shop/workspaces").body);
    EXPECT_EQ(modes["modes"], json::array({"shared", "copy", "empty"}));
    auto added = daemon->call("POST", "/v1/sites/shop/workspaces", R"({"branch":"fix/login","database":"copy"})");
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(json::parse(added.body)["databaseName"], "fix_login_shop");
    auto job = ended_job("fix-login-shop");
    ASSERT_EQ(job["state"], "done") << job.dump(2);
    EXPECT_EQ(job["steps"][2]["label"], "Copy the database");
    EXPECT_EQ(job["steps"][2]["meta"], "fix_login_shop");
    EXPECT_EQ(job["steps"][3]["meta"], "Its .env names its own database and address.");
    EXPECT_EQ(sql("mariadb", port, "fix_login_shop", "SELECT id FROM orders"), "7\n");
    // The copy ran as the service's job, beside its backups.
    auto jobs = json::parse(daemon->call("GET", "/v1/backups").body)["jobs"];
    ASSERT_EQ(jobs.size(), 1u) << jobs.dump();
    EXPECT_EQ(jobs[0]["kind"], "copy");
    EXPECT_EQ(jobs[0]["state"], "done");
    EXPECT_EQ(jobs[0]["steps"][0]["label"], "Copying shop into fix_login_shop");
    const auto made = home.path() / "Sites" / ".shop-workspaces" / "fix-login";
    EXPECT_NE(testing::read_file(made / ".env").find("DB_DATABASE=fix_login_shop\n"), std::string::npos) << testing::read_file(made / ".env");
    // The database's name in other values follows it; a longer word that only starts with it doesn't.
    EXPECT_NE(testing::read_file(made / ".env").find("REDIS_PREFIX=fix_login_shop:\nCACHE_TABLE=shop_cache\n"), std::string::npos)
        << testing::read_file(made / ".env");
    EXPECT_NE(testing::read_file(shop / ".env").find("DB_DATABASE=shop\n"), std::string::npos);

    auto preview = json::parse(daemon->call("GET", "/v1/workspaces/fix-login-shop/removal").body);
    EXPECT_EQ(preview["database"], "fix_login_shop");
    // Another site that names the database in a URL keeps it from being dropped.
    for (const std::string key : {"DB_URL", "DATABASE_URL"}) {
        write(blog / ".env", key + "=mysql://root@127.0.0.1:" + std::to_string(port) + "/FIX_login_shop?charset=utf8mb4\n");
        Child readable({{"/bin/chown", "65534:65534", (blog / ".env").string()}, {}});
        readable.wait(10s);
        auto refused = daemon->call("POST", "/v1/workspaces/fix-login-shop/remove", "{}");
        EXPECT_EQ(json::parse(refused.body).value("error", ""),
                  "Quenlo didn't remove fix-login-shop: blog's .env names fix_login_shop. Nothing was changed. Fix that, then "
                  "remove fix-login-shop again.")
            << key << ": " << refused.body;
    }
    EXPECT_EQ(sql("mariadb", port, "fix_login_shop", "SELECT id FROM orders"), "7\n");
    write(blog / ".env", "DB_URL=mysql://root@127.0.0.1:" + std::to_string(port) + "/shop\n");
    Child readable({{"/bin/chown", "65534:65534", (blog / ".env").string()}, {}});
    readable.wait(10s);
    // A stopped service is named as the user knows it, not by its id.
    const auto label = json::parse(daemon->call("GET", "/v1/databases?service=mariadb").body)[0].value("label", "");
    ASSERT_NO_FATAL_FAILURE(stop_service("mariadb"));
    EXPECT_EQ(json::parse(daemon->call("POST", "/v1/workspaces/fix-login-shop/remove", "{}").body).value("error", ""),
              "Quenlo didn't remove fix-login-shop: " + label +
                  " is off, so fix_login_shop can't be backed up and dropped. Nothing was changed. Turn it on in Services, "
                  "then remove fix-login-shop again.");
    ASSERT_EQ(daemon->call("POST", "/v1/services/mariadb/start", "{}").status, 200);
    ASSERT_NE(running_port("mariadb"), 0);
    ASSERT_EQ(daemon->call("POST", "/v1/workspaces/fix-login-shop/remove", "{}").status, 200);
    auto removed = ended_job("fix-login-shop");
    ASSERT_EQ(removed["state"], "done") << removed.dump(2);
    EXPECT_EQ(removed["steps"][2]["label"], "Back up and drop fix_login_shop");
    EXPECT_TRUE(removed["steps"][2]["meta"].get<std::string>().starts_with("Backed up as ")) << removed.dump(2);
    auto listed = json::parse(daemon->call("GET", "/v1/databases?service=mariadb").body);
    EXPECT_EQ(listed[0]["databases"], json::array({"shop"}));
}

// The add fails once it has made the database (the branch tracks its own .env, which the user name
// must go into); the undo keeps a database that another site's .env names.
TEST_F(WorkspaceDatabases, TheUndoKeepsADatabaseAnotherSiteNames) {
    write(shop / ".env", "x\n");
    git({"-C", shop.string(), "checkout", "-q", "-b", "next"});
    git({"-C", shop.string(), "add", "-f", ".env"});
    git({"-C", shop.string(), "commit", "-q", "-m", "own env"});
    git({"-C", shop.string(), "checkout", "-q", "main"});
    const auto blog = home.path() / "Sites" / "blog";
    write(blog / "index.php", "<?php\n");
    write(blog / ".env", "DB_DATABASE=next_shop\n");
    ASSERT_NO_FATAL_FAILURE(start());
    const int port = add_service("postgres");
    ASSERT_NE(port, 0);
    ASSERT_EQ(daemon->call("POST", "/v1/databases", json{{"service", "postgres"}, {"name", "shop"}}.dump()).status, 200);
    write(shop / ".env", "DATABASE_URL=postgresql://root@127.0.0.1:" + std::to_string(port) + "/shop\n");
    Child own({{"/bin/chown", "65534:65534", (shop / ".env").string(), (blog / ".env").string()}, {}});
    own.wait(10s);
    auto added = daemon->call("POST", "/v1/sites/shop/workspaces", R"({"branch":"next","database":"empty"})");
    ASSERT_EQ(added.status, 200) << added.body;
    auto job = ended_job("next-shop");
    ASSERT_EQ(job["state"], "failed") << job.dump(2);
    const auto log = job["log"].dump();
    EXPECT_NE(log.find("Kept the new database: blog's .env names next_shop."), std::string::npos) << log;
    EXPECT_NE(log.find("to the Trash."), std::string::npos) << log;
    EXPECT_EQ(sql("postgres", port, "next_shop", "SELECT 1"), "1\n");
}

// The service is stopped when the add starts, and a test build throws before the database is
// made: the job starts the service under its own name, and the undo asks the service, finds no
// such database, and says nothing about it.
TEST_F(WorkspaceDatabases, TheUndoLeavesUnsaidADatabaseTheServiceDoesntHave) {
    ASSERT_NO_FATAL_FAILURE(start({{"WYVEL_TEST_WORKSPACE_THROW_IN", "Making the database"}}));
    const int port = add_service("mariadb");
    ASSERT_NE(port, 0);
    ASSERT_EQ(daemon->call("POST", "/v1/databases", json{{"service", "mariadb"}, {"name", "shop"}}.dump()).status, 200);
    const auto label = json::parse(daemon->call("GET", "/v1/databases?service=mariadb").body)[0].value("label", "");
    ASSERT_NE(label, "mariadb");
    name_shop_database(port);
    ASSERT_NO_FATAL_FAILURE(stop_service("mariadb"));
    auto added = daemon->call("POST", "/v1/sites/shop/workspaces", R"({"branch":"next","database":"empty"})");
    ASSERT_EQ(added.status, 200) << added.body;
    auto job = ended_job("next-shop");
    const std::string why = "Git failed: Making the database stopped: a test build was told to stop here";
    EXPECT_EQ(job["error"], why);
    const auto folder = home.path() / "Sites" / ".shop-workspaces" / "next";
    EXPECT_EQ(job["log"], json::array({"Starting " + label, why, "Moved " + folder.string() + " to the Trash.",
                                       "Deleted the branch next."}))
        << job.dump(2);
    auto listed = json::parse(daemon->call("GET", "/v1/databases?service=mariadb").body);
    EXPECT_EQ(listed[0]["databases"], json::array({"shop"}));
}

// A copy whose dump waits on another client's table lock is stopped by the user's stop at once,
// not when the lock goes hours later, and leaves no database, dump or scratch folder behind.
TEST_F(WorkspaceDatabases, StoppingACopyHeldUpByALockEndsItAndLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int port = add_service("mariadb");
    ASSERT_NE(port, 0);
    ASSERT_EQ(daemon->call("POST", "/v1/databases", json{{"service", "mariadb"}, {"name", "shop"}}.dump()).status, 200);
    sql("mariadb", port, "shop", "CREATE TABLE orders (id INT); INSERT INTO orders VALUES (7);");
    write(shop / ".env", "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=" + std::to_string(port) + "\nDB_DATABASE=shop\n");
    Child own({{"/bin/chown", "65534:65534", (shop / ".env").string()}, {}});
    own.wait(10s);
    const auto running = [&](const std::string& like) {
        return sql("mariadb", port, "shop",
                   "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '" + like + "'") == "1\n";
    };
    Child lock({{"/usr/bin/mariadb", "-h", "127.0.0.1", "-P", std::to_string(port), "-u", "root", "shop", "-e",
                 "LOCK TABLES orders WRITE; SELECT SLEEP(900);"},
                {}});
    ASSERT_TRUE(eventually([&] { return running("SELECT SLEEP%"); }, 60s));

    auto added = daemon->call("POST", "/v1/sites/shop/workspaces", R"({"branch":"fix/login","database":"copy"})");
    ASSERT_EQ(added.status, 200) << added.body;
    ASSERT_TRUE(eventually([&] { return running("%FROM `orders`%"); }, 120s)) << "the dump never waited on the lock";
    ASSERT_EQ(daemon->call("POST", "/v1/workspaces/fix-login-shop/cancel", "").status, 200);

    auto job = ended_job("fix-login-shop");
    EXPECT_EQ(job["error"], "Stopped. Quenlo undid what the add had made.") << job.dump(2);
    // The server may hold the dead client's query until the lock goes; the client itself is gone.
    const auto dump_client_runs = [&] {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            const std::string line{std::istreambuf_iterator<char>(in), {}};
            if (line.find("mariadb-dump") != std::string::npos && line.find(home.path().string()) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually([&] { return !dump_client_runs(); }, 30s)) << "the dump still runs";
    auto listed = json::parse(daemon->call("GET", "/v1/databases?service=mariadb").body);
    EXPECT_EQ(listed[0]["databases"], json::array({"shop"}));
    EXPECT_FALSE(fs::exists(home.path() / "scratch" / "workspace-fix-login-shop"));
}

// The service is stopped and another program holds its port: the add ends with why the start
// failed, as the supervisor tells it, not with the wait's own sentence a minute later.
TEST_F(WorkspaceDatabases, AStartThatFailsEndsTheAddWithItsReason) {
    ASSERT_NO_FATAL_FAILURE(start());
    StoppedService service;
    ASSERT_NO_FATAL_FAILURE(stopped_mariadb_for_shop(service));
    const auto& [port, label] = service;
    HeldPort holder(static_cast<std::uint16_t>(port), 60s);
    ASSERT_EQ(holder.port(), port);
    auto added = daemon->call("POST", "/v1/sites/shop/workspaces", R"({"branch":"next","database":"empty"})");
    ASSERT_EQ(added.status, 200) << added.body;
    auto job = ended_job("next-shop");
    ASSERT_EQ(job["state"], "failed") << job.dump(2);
    const auto error = job.value("error", "");
    EXPECT_TRUE(error.starts_with(label + " didn't start. Port " + std::to_string(port) + " is in use")) << error;
    EXPECT_TRUE(error.ends_with(". Its log is in Logs (service:mariadb).")) << error;
    EXPECT_EQ(error.find(".. "), std::string::npos) << error;
}

// While the service is stopped the request can't see that the copy's name is taken; the service
// then says so, and the add ends without its undo dropping the database it didn't make.
TEST_F(WorkspaceDatabases, ACopyIntoANameTakenMeanwhileLeavesThatDatabase) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int port = add_service("mariadb");
    ASSERT_NE(port, 0);
    for (const std::string name : {"shop", "next_shop"})
        ASSERT_EQ(daemon->call("POST", "/v1/databases", json{{"service", "mariadb"}, {"name", name}}.dump()).status, 200);
    sql("mariadb", port, "next_shop", "CREATE TABLE kept (id INT); INSERT INTO kept VALUES (5);");
    const auto label = json::parse(daemon->call("GET", "/v1/databases?service=mariadb").body)[0].value("label", "");
    name_shop_database(port);
    ASSERT_NO_FATAL_FAILURE(stop_service("mariadb"));
    auto added = daemon->call("POST", "/v1/sites/shop/workspaces", R"({"branch":"next","database":"copy"})");
    ASSERT_EQ(added.status, 200) << added.body;
    auto job = ended_job("next-shop");
    const std::string taken = label + " already has a database called next_shop. Quenlo won't take it over, since removing "
                                      "the branch workspace would drop it. Drop or rename it, then try again.";
    EXPECT_EQ(job["error"], taken) << job.dump(2);
    EXPECT_EQ(sql("mariadb", port, "next_shop", "SELECT id FROM kept"), "5\n");
    auto jobs = json::parse(daemon->call("GET", "/v1/backups").body)["jobs"];
    ASSERT_EQ(jobs.size(), 1u) << jobs.dump();
    EXPECT_EQ(jobs[0]["state"], "failed");
}

// The service can't be asked first while it is stopped; the copy then fails on the source that
// isn't there, and the service's own sentence joins the add's without a doubled full stop.
TEST_F(WorkspaceDatabases, ACopyOfADatabaseTheServiceLacksSaysWhyInOneSentence) {
    ASSERT_NO_FATAL_FAILURE(start());
    StoppedService service;
    ASSERT_NO_FATAL_FAILURE(stopped_mariadb_for_shop(service));
    const auto& [port, label] = service;
    auto added = daemon->call("POST", "/v1/sites/shop/workspaces", R"({"branch":"next","database":"copy"})");
    ASSERT_EQ(added.status, 200) << added.body;
    auto job = ended_job("next-shop");
    ASSERT_EQ(job["state"], "failed") << job.dump(2);
    const auto error = job.value("error", "");
    EXPECT_TRUE(error.starts_with("Couldn't copy shop into next_shop: ")) << error;
    EXPECT_TRUE(error.ends_with(" Check that " + label + " is running, then try again.")) << error;
    EXPECT_EQ(error.find(".."), std::string::npos) << error;
}

// The site's database name is held to the rule every database name is: a name the services refuse
// leaves only sharing, and one they take is offered a copy of its own.
TEST_F(WorkspaceDatabases, TheSitesDatabaseNameIsCheckedByTheServicesOwnRule) {
    ASSERT_NO_FATAL_FAILURE(start());
    StoppedService service;
    ASSERT_NO_FATAL_FAILURE(stopped_mariadb_for_shop(service));
    const std::pair<std::string, bool> names[] = {
        {"-shop", false}, {".shop", false}, {"shop:v2", false}, {"a*b", false}, {"a|b", false},
        {"shop's", true}, {"`shop`", true}, {"my shop", true}, {"shop", true},
    };
    const json all = json::array({"shared", "copy", "empty"});
    for (const auto& [name, usable] : names) {
        write(shop / ".env", "DB_CONNECTION=mysql\nDB_HOST=127.0.0.1\nDB_PORT=" + std::to_string(service.port) +
                                 "\nDB_DATABASE=\"" + name + "\"\n");
        Child own({{"/bin/chown", "65534:65534", (shop / ".env").string()}, {}});
        own.wait(10s);
        auto view = json::parse(daemon->call("GET", "/v1/sites/shop/workspaces").body);
        if (usable) {
            EXPECT_EQ(view["modes"], all) << name << ": " << view.dump();
        } else {
            EXPECT_EQ(view["modes"], json::array({"shared"})) << name << ": " << view.dump();
            EXPECT_EQ(view.value("databaseNote", ""),
                      "Quenlo can't use the site's database name, so the branch workspace can only share it.")
                << name;
        }
    }
}

TEST_F(WorkspaceDatabases, AnEmptyOneOnPostgres) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int port = add_service("postgres");
    ASSERT_NE(port, 0);
    ASSERT_EQ(daemon->call("POST", "/v1/databases", json{{"service", "postgres"}, {"name", "shop"}}.dump()).status, 200);
    sql("postgres", port, "shop", "CREATE TABLE orders (id INT)");
    // Named by a URL with a user name in it, which only the workspace's .env gets.
    write(shop / ".env", "DATABASE_URL=postgresql://root@127.0.0.1:" + std::to_string(port) + "/shop\n");
    Child own({{"/bin/chown", "65534:65534", (shop / ".env").string()}, {}});
    own.wait(10s);
    auto added = daemon->call("POST", "/v1/sites/shop/workspaces", R"({"branch":"next","database":"empty"})");
    ASSERT_EQ(added.status, 200) << added.body;
    auto job = ended_job("next-shop");
    ASSERT_EQ(job["state"], "done") << job.dump(2);
    EXPECT_EQ(job["steps"][2]["label"], "Create an empty database");
    EXPECT_EQ(sql("postgres", port, "next_shop", "SELECT count(*) FROM information_schema.tables WHERE table_name = 'orders'"),
              "0\n");
    EXPECT_EQ(testing::read_file(home.path() / "Sites" / ".shop-workspaces" / "next" / ".env"),
              "DATABASE_URL=postgresql://root@127.0.0.1:" + std::to_string(port) + "/next_shop\nDB_DATABASE=next_shop\n");
    EXPECT_EQ(testing::read_file(daemon->home() / "config.toml").find("root@"), std::string::npos) << "the user name stays out of the settings";
    // A second workspace whose database name is taken is refused before anything is made.
    git({"-C", shop.string(), "branch", "other"});
    ASSERT_EQ(daemon->call("POST", "/v1/databases", json{{"service", "postgres"}, {"name", "other_shop"}}.dump()).status, 200);
    auto taken = daemon->call("POST", "/v1/sites/shop/workspaces", R"({"branch":"other","database":"empty"})");
    EXPECT_EQ(taken.status, 400);
    // The service is named as everywhere else, by its label, not by its id.
    const auto label = json::parse(daemon->call("GET", "/v1/databases?service=postgres").body)[0].value("label", "");
    ASSERT_NE(label, "postgres");
    EXPECT_EQ(json::parse(taken.body)["error"],
              label + " already has a database called other_shop. Quenlo won't take it over, since removing the branch "
                      "workspace would drop it. Drop or rename it, then try again.");
}

} // namespace
} // namespace wyvel::e2e
