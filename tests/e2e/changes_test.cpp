// A site's git changes against the real daemon and the real git: the status, a file's diff,
// staging without hooks, commits with and without trust, stopping a commit, pushing to a
// `git daemon` on 127.0.0.1, discarding into the trash and the pull-request status without gh.
// A logging git wrapper first on the daemon's PATH records every command the daemon runs.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/terminal_child.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

constexpr std::string_view changes_pr_fields =
    "number,title,body,state,isDraft,baseRefName,headRefName,url,reviews,comments,statusCheckRollup,files";

using json = nlohmann::json;

void write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr auto executable = fs::perms::owner_all;

class ChangesE2e : public ::testing::Test {
protected:
    void SetUp() override {
        sites = work.path() / "Sites";
        fs::create_directories(sites / "blog");
        fs::create_directories(work.path() / "home");
        write(sites / "blog" / "index.html", "<p>blog</p>");
        write(work.path() / "gitconfig", "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n");
        // Records the arguments of every git the daemon runs, then runs the real one.
        write(work.path() / "wrap" / "git",
              "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log().string() + "'\nexec /usr/bin/git \"$@\"\n", executable);
        shop = sites / "shop";
        write(shop / "index.php", "<?php echo 'shop';\n");
        write(shop / "a.sh", "echo a\n");
        git({"init", "-q", shop.string()});
        git({"-C", shop.string(), "add", "."});
        git({"-C", shop.string(), "commit", "-q", "-m", "first"});
    }

    fs::path log() const { return work.path() / "git.log"; }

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

    std::string head() {
        std::string out;
        git({"-C", shop.string(), "rev-parse", "HEAD"}, &out);
        return out;
    }

    DaemonOptions options() const {
        auto env = git_env();
        env["PATH"] = (work.path() / "wrap").string() + ":/usr/bin:/bin";
        // The daemon's own home and trash, never the user's.
        env["HOME"] = (work.path() / "home").string();
        env["XDG_DATA_HOME"] = (work.path() / "xdg").string();
        return {.env = env};
    }

    // A bare origin.git that `git daemon` serves on 127.0.0.1 and takes pushes to; its URL, or
    // empty when it didn't answer.
    std::string serve_origin(std::unique_ptr<Child>& server) {
        const auto served = work.path() / "served";
        if (git({"init", "-q", "--bare", (served / "origin.git").string()}) != 0) return {};
        const auto port = free_loopback_port();
        if (port == 0) return {};
        server = std::make_unique<Child>(ChildOptions{
            .argv = {"/usr/lib/git-core/git-daemon", "--listen=127.0.0.1", "--port=" + std::to_string(port),
                     "--base-path=" + served.string(), "--export-all", "--enable=receive-pack", "--reuseaddr",
                     served.string()},
            .env = git_env()});
        const auto url = "git://127.0.0.1:" + std::to_string(port) + "/origin.git";
        return eventually([&] { return git({"ls-remote", url}) == 0; }, 30s) ? url : std::string();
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

    void trust_shop(const TestDaemon& daemon) {
        auto view = call_json(daemon, "GET", "/v1/sites/shop/changes/trust", 200);
        json shown = {{"fingerprint", view["fingerprint"]}, {"digest", view["digest"]}};
        call_json(daemon, "POST", "/v1/sites/shop/changes/trust", 200, shown.dump());
        EXPECT_TRUE(call_json(daemon, "GET", "/v1/sites/shop/changes/trust", 200)["trusted"]);
    }

    // A commit sent on a connection of its own, which stays open until the caller closes it; -1
    // when it couldn't be sent.
    static int send_commit(const TestDaemon& daemon, const std::string& body) {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const auto path = daemon.socket().string();
        const std::string request = "POST /v1/sites/shop/changes/commit HTTP/1.1\r\nHost: wyveld\r\nContent-Type: "
                                    "application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (path.size() >= sizeof address.sun_path) {
            ::close(client);
            return -1;
        }
        std::copy(path.begin(), path.end(), address.sun_path);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::send(client, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ::close(client);
            return -1;
        }
        return client;
    }

    // 300 new files of 46-byte paths, enough pathspecs for three parts.
    json three_hundred_new_files() {
        json paths = json::array();
        for (int i = 0; i < 300; ++i) {
            const auto name = fmt::format("d/{:03}-{}.txt", i, std::string(36, 'x'));
            write(shop / name, "new\n");
            paths.push_back(name);
        }
        return paths;
    }

    testing::TempFolder work;
    fs::path sites, shop;
};

TEST_F(ChangesE2e, StatusOutsideGitModeDiffAndTooManyFiles) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto blog = daemon.call("GET", "/v1/sites/blog/changes");
    EXPECT_EQ(blog.status, 200);
    EXPECT_EQ(blog.body, R"({"added":0,"compare":"uncommitted","files":[],"prefix":"","removed":0,"site":"blog","state":"noRepo","total":0})");
    auto diff_outside = call_json(daemon, "GET", "/v1/sites/blog/changes/diff?path=index.html", 409);
    EXPECT_EQ(diff_outside["error"], "This site isn't in a Git repository");
    // A body that isn't JSON and one of the wrong shape are refused alike, before anything runs, with
    // the JSON reader's own words; only ASCII blanks count as no body.
    const std::pair<const char*, const char*> unreadable[] = {
        {R"({"firstCommit":)", "EOF while parsing a value at line 1 column 15"},
        {R"({"firstCommit":1})", "invalid type: integer `1`, expected a boolean at line 1 column 16"},
        {R"({"FirstCommit":true})", "unknown field `FirstCommit`, expected `firstCommit` at line 1 column 14"},
        {"\u00a0", "expected value at line 1 column 1"},
        {" \u3000 ", "expected value at line 1 column 2"},
    };
    for (const auto& [body, text] : unreadable) {
        auto refused = daemon.call("POST", "/v1/sites/blog/changes/init", body);
        EXPECT_EQ(refused.status, 400) << body;
        EXPECT_EQ(refused.body, json({{"error", text}}).dump()) << body;
    }
    auto set_up = call_json(daemon, "POST", "/v1/sites/blog/changes/init", 200, R"({"firstCommit":true})");
    EXPECT_EQ(set_up["state"], "clean");
    EXPECT_EQ(set_up["lastCommit"]["subject"], "First commit");
    EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/blog/changes/init", 409)["error"], "This site is already in a Git repository.");

    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/changes", 200)["state"], "clean");
    git({"-C", shop.string(), "branch", "feature"});
    EXPECT_EQ(daemon.call("GET", "/v1/sites/shop/changes/bases").body, R"({"bases":["main","feature"],"chosen":null})");
    EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/shop/changes/base", 400, R"({"base":"nope"})")["error"],
              "nope isn't a branch in this repository. Choose one from the list.");
    EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/shop/changes/base", 400, R"({"base":"a..b"})")["error"],
              "That isn't a branch name Git accepts.");
    call_json(daemon, "POST", "/v1/sites/shop/changes/base", 200, R"({"base":"feature"})");
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/changes/bases", 200)["chosen"], "feature");
    EXPECT_NE(read(daemon.home() / "config.toml").find("compare_base = \"feature\""), std::string::npos);

    // The branch view: what main committed since it left feature, not the uncommitted changes.
    write(shop / "lib" / "tax.php", "<?php\nreturn 0.2;\n");
    git({"-C", shop.string(), "add", "lib"});
    git({"-C", shop.string(), "commit", "-q", "-m", "Tax rate"});
    write(shop / "scratch.txt", "not committed");
    auto branch = call_json(daemon, "GET", "/v1/sites/shop/changes?compare=branch", 200);
    EXPECT_EQ(branch["state"], "changes");
    EXPECT_EQ(branch["compare"], "branch");
    ASSERT_EQ(branch["files"].size(), 1u);
    EXPECT_EQ(branch["files"][0]["path"], "lib/tax.php");
    EXPECT_EQ(branch["files"][0]["status"], "added");
    EXPECT_EQ(branch["base"]["name"], "feature");
    EXPECT_EQ(branch["base"]["chosen"], true);
    EXPECT_EQ(branch["base"]["ahead"], 1);
    EXPECT_EQ(branch["base"]["commits"][0]["subject"], "Tax rate");
    auto branch_diff = call_json(daemon, "GET", "/v1/sites/shop/changes/diff?compare=branch&path=lib/tax.php", 200);
    EXPECT_NE(branch_diff["patch"].get<std::string>().find("+return 0.2;"), std::string::npos);
    call_json(daemon, "GET", "/v1/sites/shop/changes/diff?compare=branch&path=scratch.txt", 404);
    auto branch_patch = call_json(daemon, "GET", "/v1/sites/shop/changes/patch?compare=branch", 200);
    EXPECT_NE(branch_patch["patch"].get<std::string>().find("b/lib/tax.php"), std::string::npos);
    EXPECT_EQ(branch_patch["patch"].get<std::string>().find("scratch"), std::string::npos);
    fs::remove(shop / "scratch.txt");
    fs::permissions(shop / "a.sh", executable);
    write(shop / "notes.txt", "one\ntwo");
    auto status = call_json(daemon, "GET", "/v1/sites/shop/changes", 200);
    EXPECT_EQ(status["state"], "changes");
    ASSERT_EQ(status["files"].size(), 2u);
    EXPECT_EQ(status["files"][0]["path"], "a.sh");
    EXPECT_EQ(status["files"][1]["added"], 2);
    EXPECT_EQ(status["branch"], "main");

    auto mode = call_json(daemon, "GET", "/v1/sites/shop/changes/diff?path=a.sh", 200);
    EXPECT_EQ(mode["kind"], "mode");
    EXPECT_EQ(mode["oldMode"], "100644");
    EXPECT_EQ(mode["newMode"], "100755");
    EXPECT_EQ(mode["patch"], "");
    auto added = call_json(daemon, "GET", "/v1/sites/shop/changes/diff?path=notes.txt", 200);
    EXPECT_EQ(added["kind"], "text");
    EXPECT_NE(added["patch"].get<std::string>().find("+two"), std::string::npos);
    // A link's size is its target's text, as git stores it; one to a folder has none.
    fs::create_symlink("notes.txt", shop / "to-notes");
    fs::create_directory_symlink(work.path(), shop / "to-folder");
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/changes/diff?path=to-notes", 200)["newSize"], 9);
    EXPECT_FALSE(call_json(daemon, "GET", "/v1/sites/shop/changes/diff?path=to-folder", 200).contains("newSize"));
    fs::remove(shop / "to-notes");
    fs::remove(shop / "to-folder");
    for (auto bad : {"index.php", "../shop/a.sh", "a%5Cb", ""}) {
        auto refused = call_json(daemon, "GET", std::string("/v1/sites/shop/changes/diff?path=") + bad, 404);
        EXPECT_NE(refused["error"].get<std::string>().find("isn't one of this site's changed files"), std::string::npos);
    }
    EXPECT_EQ(daemon.call("GET", "/v1/sites/shop/changes?compare=Uncommitted").status, 400);
    auto patch = call_json(daemon, "GET", "/v1/sites/shop/changes/patch", 200);
    EXPECT_NE(patch["patch"].get<std::string>().find("b/notes.txt"), std::string::npos);

    for (int i = 0; i < 10001; ++i) std::ofstream(shop / ("f" + std::to_string(i) + ".txt")) << i;
    fs::remove(shop / "notes.txt");
    fs::permissions(shop / "a.sh", fs::perms::owner_read | fs::perms::owner_write);
    auto many = call_json(daemon, "GET", "/v1/sites/shop/changes", 200);
    EXPECT_EQ(many["state"], "tooMany");
    EXPECT_EQ(many["total"], 10001);
    EXPECT_EQ(many["files"].size(), 0u);
}

// A count of 0 is a count: only a file git counts no lines for goes without them.
TEST_F(ChangesE2e, LineCountsOfNoLinesAreStillGiven) {
    write(shop / "gone.txt", "one\ntwo\n");
    git({"-C", shop.string(), "add", "gone.txt"});
    git({"-C", shop.string(), "commit", "-q", "-m", "gone"});
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    fs::permissions(shop / "a.sh", executable);
    write(shop / "gone.txt", "");
    write(shop / "new.txt", "x\ny\n");
    write(shop / "empty.txt", "");
    write(shop / "blob.bin", std::string("a\0b", 3));
    struct Case {
        const char* path;
        json added, removed;
        bool binary;
    };
    const Case cases[] = {
        {"a.sh", 0, 0, false},     // only its mode changed
        {"blob.bin", nullptr, nullptr, true},
        {"empty.txt", 0, 0, false},
        {"gone.txt", 0, 2, false},
        {"new.txt", 2, 0, false},
    };
    auto status = call_json(daemon, "GET", "/v1/sites/shop/changes", 200);
    ASSERT_EQ(status["files"].size(), std::size(cases)) << status.dump();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& file = status["files"][i];
        EXPECT_EQ(file["path"], cases[i].path);
        EXPECT_EQ(file.value("added", json()), cases[i].added) << file.dump();
        EXPECT_EQ(file.value("removed", json()), cases[i].removed) << file.dump();
        EXPECT_EQ(file["binary"], cases[i].binary) << file.dump();
    }
    EXPECT_EQ(status["added"], 2);
    EXPECT_EQ(status["removed"], 2);

    // The branch view counts the same way: a file the branch added removed nothing.
    git({"-C", shop.string(), "checkout", "-q", "-b", "feature"});
    git({"-C", shop.string(), "add", "new.txt"});
    git({"-C", shop.string(), "commit", "-q", "-m", "new"});
    auto branch = call_json(daemon, "GET", "/v1/sites/shop/changes?compare=branch", 200);
    EXPECT_EQ(branch.value("ahead", json()), 0);
    EXPECT_FALSE(branch.contains("upstream"));
    ASSERT_EQ(branch["files"].size(), 1u) << branch.dump();
    EXPECT_EQ(branch["files"][0].value("added", json()), 2);
    EXPECT_EQ(branch["files"][0].value("removed", json()), 0);
}

// The whole patch of a site inside a larger repository: every file added since, empty and binary
// ones too, is a section of its own, named from the repository's top as git names the others.
TEST_F(ChangesE2e, TheWholePatchGivesEveryAddedFileItsOwnSection) {
    const auto repo = work.path() / "repo";
    const auto app = repo / "sites" / "app";
    write(app / "index.php", "<?php echo 1;\n");
    git({"init", "-q", repo.string()});
    git({"-C", repo.string(), "add", "."});
    git({"-C", repo.string(), "commit", "-q", "-m", "first"});
    write(app / "index.php", "<?php echo 2;\n");
    write(app / "empty.txt", "");
    write(app / "logo.bin", std::string("PNG\0\1\2", 6));
    write(app / "new.txt", "x\ny");

    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    auto parked = daemon.call("POST", "/v1/park", json{{"path", (repo / "sites").string()}}.dump());
    ASSERT_EQ(parked.status, 200) << parked.body;
    const auto patch = call_json(daemon, "GET", "/v1/sites/app/changes/patch", 200)["patch"].get<std::string>();
    EXPECT_TRUE(patch.starts_with("diff --git a/sites/app/index.php b/sites/app/index.php\n")) << patch;
    EXPECT_NE(patch.find("+<?php echo 2;\n"), std::string::npos) << patch;
    const std::string added =
        "diff --git a/sites/app/empty.txt b/sites/app/empty.txt\nnew file mode 100644\n--- /dev/null\n"
        "+++ b/sites/app/empty.txt\n"
        "diff --git a/sites/app/logo.bin b/sites/app/logo.bin\nnew file mode 100644\n"
        "Binary files /dev/null and b/sites/app/logo.bin differ\n"
        "diff --git a/sites/app/new.txt b/sites/app/new.txt\nnew file mode 100644\n--- /dev/null\n"
        "+++ b/sites/app/new.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n\\ No newline at end of file\n";
    EXPECT_TRUE(patch.ends_with(added)) << patch;

    // New files past a mebibyte go in whole while the patch is under its 8 MiB, so it applies as it is.
    std::string lines;
    for (int i = 0; i < 3 * 1024 * 1024 / 64; ++i) lines += fmt::format("{:063}\n", i);
    write(app / "big-a.txt", lines);
    write(app / "big-b.txt", lines);
    const auto whole = call_json(daemon, "GET", "/v1/sites/app/changes/patch", 200)["patch"].get<std::string>();
    for (const std::string name : {"big-a.txt", "big-b.txt"}) {
        const auto header = "+++ b/sites/app/" + name + "\n@@ -0,0 +1,49152 @@\n";
        const auto at = whole.find(header);
        ASSERT_NE(at, std::string::npos) << name;
        const auto last = fmt::format("+{:063}\n", 49151);
        EXPECT_EQ(whole.compare(at + header.size() + lines.size() * 65 / 64 - last.size(), last.size(), last), 0) << name;
    }
    EXPECT_EQ(whole.find("No newline at end of file\ndiff --git a/sites/app/big"), std::string::npos);
}

// The branch view against its base: git's own short merge base, the newest 100 of the commits,
// all of them counted, the last commit, and folder counts once the files are too many to list.
TEST_F(ChangesE2e, TheBranchViewCountsEveryCommitAndSumsUpTooManyFiles) {
    git({"-C", shop.string(), "checkout", "-q", "-b", "feature"});
    write(shop / "lib" / "b.php", "<?php\n");
    write(shop / "a.php", "<?php\n");
    git({"-C", shop.string(), "add", "."});
    git({"-C", shop.string(), "commit", "-q", "-m", "files"});
    for (int i = 0; i < 120; ++i) git({"-C", shop.string(), "commit", "-q", "--allow-empty", "-m", fmt::format("step {}", i)});
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    std::string merge_base, short_base, head_id;
    git({"-C", shop.string(), "merge-base", "main", "HEAD"}, &merge_base);
    git({"-C", shop.string(), "rev-parse", "--short", merge_base.substr(0, 40)}, &short_base);
    git({"-C", shop.string(), "rev-parse", "HEAD"}, &head_id);
    auto view = call_json(daemon, "GET", "/v1/sites/shop/changes?compare=branch", 200);
    EXPECT_EQ(view["state"], "changes");
    EXPECT_EQ(view["base"]["name"], "main");
    EXPECT_EQ(view["base"]["mergeBase"], short_base.substr(0, short_base.find('\n')));
    EXPECT_EQ(view["base"]["ahead"], 121);
    ASSERT_EQ(view["base"]["commits"].size(), 100u);
    EXPECT_EQ(view["base"]["commits"][0]["subject"], "step 119");
    EXPECT_EQ(view["lastCommit"]["subject"], "step 119");
    ASSERT_EQ(view["files"].size(), 2u);
    EXPECT_EQ(view["files"][0]["path"], "a.php") << "a file at the top sorts before a folder's";
    EXPECT_EQ(view["files"][1]["path"], "lib/b.php");
    const auto stamp = std::stoull(head_id.substr(0, 15), nullptr, 16);
    EXPECT_EQ(view["files"][0]["stamp"], stamp);
    EXPECT_EQ(view["files"][1]["stamp"], stamp);

    fs::create_directories(shop / "many");
    for (int i = 0; i < 10000; ++i) std::ofstream(shop / "many" / fmt::format("f{}.txt", i)) << i;
    write(shop / "docs" / "readme.txt", "x\n");
    git({"-C", shop.string(), "add", "."});
    git({"-C", shop.string(), "commit", "-q", "-m", "many"});
    auto many = call_json(daemon, "GET", "/v1/sites/shop/changes?compare=branch", 200);
    EXPECT_EQ(many["state"], "tooMany");
    EXPECT_EQ(many["total"], 10003);
    EXPECT_EQ(many["files"].size(), 0u);
    EXPECT_EQ(many["folders"], json::parse(R"([{"files":10000,"folder":"many/"},{"files":1,"folder":"a.php"},)"
                                           R"({"files":1,"folder":"docs/"},{"files":1,"folder":"lib/"}])"));
}

TEST_F(ChangesE2e, StagingRunsNoHookAndRiskySettingsNeedTrust) {
    write(shop / ".git" / "hooks" / "pre-commit", "#!/bin/sh\ntouch '" + (work.path() / "marker").string() + "'\n", executable);
    // A server's hook and a note beside the hooks are no hooks of Quenlo's Git actions.
    write(shop / ".git" / "hooks" / "update", "#!/bin/sh\n", executable);
    write(shop / ".git" / "hooks" / "README", "local hooks\n");
    write(shop / "index.php", "<?php echo 'changed';\n");
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto staged = call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"all":true})");
    EXPECT_EQ(staged["files"][0]["staged"], "yes");
    EXPECT_FALSE(fs::exists(work.path() / "marker"));
    EXPECT_NE(read(log()).find("-c core.hooksPath=/dev/null add -A -- ."), std::string::npos) << read(log());

    EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/shop/changes/unstage", 200, R"({"paths":["index.php"]})")["files"][0]["staged"],
              "no");
    // Neither form: both members, a member twice, a value of the wrong type.
    for (const auto* body : {R"({"all":true,"paths":[]})", R"({"all":false,"all":true})", R"({"paths":["a.sh"],"paths":[]})",
                             R"({"all":null})", R"({"paths":["a.sh",1]})"}) {
        auto refused = daemon.call("POST", "/v1/sites/shop/changes/stage", body);
        EXPECT_EQ(refused.status, 422) << body;
        EXPECT_NE(refused.body.find("data did not match any variant of untagged enum Target"), std::string::npos) << body;
    }

    // An IPv6 address in a remote's URL is a network remote, not a remote helper.
    git({"-C", shop.string(), "remote", "add", "origin", "ssh://git@[::1]:2222/team/app.git"});
    call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"all":true})");

    const auto pwned = work.path() / "pwned";
    git({"-C", shop.string(), "config", "core.sshCommand", "touch " + pwned.string()});
    auto refused = call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 409, R"({"all":true})");
    EXPECT_EQ(refused["error"], "This repository's Git settings (core.sshcommand) run programs or change where Git "
                                "connects. Trust the repository to use Git actions here.");
    EXPECT_EQ(refused["settings"], json::array({"core.sshcommand"}));
    EXPECT_EQ(refused["hooks"], json::array({"pre-commit"}));
    EXPECT_FALSE(fs::exists(pwned));
}

// Hooks the user's own settings point git at outside the repository are the user's: an untrusted
// repository asks nothing for them and commits without them; once trusted, they run.
TEST_F(ChangesE2e, TheUsersOwnHooksNeedNoTrustOfTheRepository) {
    const auto marker = work.path() / "user-hook-ran";
    write(work.path() / "user-hooks" / "pre-commit", "#!/bin/sh\ntouch '" + marker.string() + "'\n", executable);
    write(work.path() / "gitconfig", read(work.path() / "gitconfig") + "[core]\n\thooksPath = " +
                                         (work.path() / "user-hooks").string() + "\n");
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto view = call_json(daemon, "GET", "/v1/sites/shop/changes/trust", 200);
    EXPECT_EQ(view["hooks"], json::array());
    EXPECT_EQ(view["settings"], json::array());

    // A commit of a new index.php; whether its hooks ran, and the marker says the same.
    const auto commit_ran_hooks = [&](const std::string& text) {
        write(shop / "index.php", "<?php echo '" + text + "';\n");
        call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"paths":["index.php"]})");
        auto made = call_json(daemon, "POST", "/v1/sites/shop/changes/commit", 200, json{{"message", text}}.dump());
        EXPECT_EQ(made["outcome"], "committed") << made.dump();
        EXPECT_EQ(made["hooksRan"] == true, fs::exists(marker)) << made.dump();
        return made["hooksRan"] == true;
    };
    EXPECT_FALSE(commit_ran_hooks("two"));
    call_json(daemon, "POST", "/v1/sites/shop/changes/trust", 200,
              json{{"fingerprint", view["fingerprint"]}, {"digest", view["digest"]}}.dump());
    EXPECT_TRUE(commit_ran_hooks("three"));
}

TEST_F(ChangesE2e, CommitsAskForTrustSkipHooksAndStop) {
    write(shop / ".git" / "hooks" / "pre-commit", "#!/bin/sh\necho checking >&2\n", executable);
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/shop/changes/commit", 409, R"({"message":" \n"})")["error"],
              "Write a commit message first.");
    EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/shop/changes/commit", 409, R"({"message":"x"})")["error"],
              "Nothing is staged. Stage the files to commit, then commit again.");
    EXPECT_EQ(daemon.call("POST", "/v1/sites/shop/changes/commit", R"({"message":"x","hooks":"skip","digest":"d"})").status, 422);
    // The commit body refuses a member it doesn't have; the trust answer passes one over and goes on to its own check.
    EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/shop/changes/commit", 422, R"({"message":"x","amend":{"all":[true]}})")["error"],
              "Failed to deserialize the JSON body into the target type: unknown field `amend`, expected one of `message`, "
              "`hooks`, `fingerprint`, `digest`, `sshAuthSock` at line 1 column 22");
    const auto stale = call_json(daemon, "POST", "/v1/sites/shop/changes/trust", 409, R"({"fingerprint":"f","digest":"d","x":1})");
    EXPECT_TRUE(stale.value("error", "").ends_with(" changed since you looked. Look at it again, then trust it.")) << stale.dump();

    write(shop / "index.php", "<?php echo 'two';\n");
    call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"paths":["index.php"]})");
    auto ask = call_json(daemon, "POST", "/v1/sites/shop/changes/commit", 200, R"({"message":"Second"})");
    EXPECT_EQ(ask["outcome"], "needsTrust");
    EXPECT_EQ(ask["hooks"], json::array({"pre-commit"}));
    EXPECT_EQ(ask["holdsSite"], true);
    const auto first = head();
    auto skipped = call_json(daemon, "POST", "/v1/sites/shop/changes/commit", 200, R"({"message":"Second","hooks":"skip"})");
    EXPECT_EQ(skipped["outcome"], "committed");
    EXPECT_EQ(skipped["hooksRan"], false);
    EXPECT_EQ(skipped["commit"]["subject"], "Second");
    EXPECT_EQ(skipped["state"], "clean");
    EXPECT_NE(head(), first);

    // A trusted repository runs its hook; a stop ends the hook's whole tree and makes no commit.
    const auto pidfile = work.path() / "sleep.pid";
    write(shop / ".git" / "hooks" / "pre-commit",
          "#!/bin/sh\nsleep 60 &\necho $! > '" + pidfile.string() + "'\nwait\n", executable);
    trust_shop(daemon);
    write(shop / "index.php", "<?php echo 'three';\n");
    call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"all":true})");
    const auto before = head();
    Answer stopped;
    std::thread commit([&] { stopped = daemon.call("POST", "/v1/sites/shop/changes/commit", R"({"message":"Third"})"); });
    const bool started = eventually([&] { return fs::exists(pidfile) && !read(pidfile).empty(); }, 30s);
    const int sleeper = started ? std::atoi(read(pidfile).c_str()) : 0;
    call_json(daemon, "POST", "/v1/sites/shop/changes/cancel", 200);
    commit.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(stopped.status, 409);
    EXPECT_EQ(stopped.body, R"({"error":"Stopped before Git finished."})");
    EXPECT_TRUE(eventually([&] { return ::kill(sleeper, 0) != 0 && errno == ESRCH; }, 10s));
    EXPECT_EQ(head(), before);

    // A client that goes away stops its commit as a cancel does: nobody would hear of it.
    fs::remove(pidfile);
    {
        const int client = send_commit(daemon, R"({"message":"Gone"})");
        ASSERT_GE(client, 0);
        const bool hooked = eventually([&] { return fs::exists(pidfile) && !read(pidfile).empty(); }, 30s);
        ::close(client);
        ASSERT_TRUE(hooked);
    }
    const int left = std::atoi(read(pidfile).c_str());
    EXPECT_TRUE(eventually([&] { return ::kill(left, 0) != 0 && errno == ESRCH; }, 10s)) << "the hook ran on";
    EXPECT_EQ(head(), before);

    // The hook runs now that the repository is trusted, its lines streamed as they come; a new
    // hook asks again.
    write(shop / ".git" / "hooks" / "pre-commit", "#!/bin/sh\necho checked by the hook\n", executable);
    auto events = daemon.follow_events(60s);
    auto ran = call_json(daemon, "POST", "/v1/sites/shop/changes/commit", 200, R"({"message":"Third"})");
    EXPECT_EQ(ran["outcome"], "committed");
    EXPECT_EQ(ran["hooksRan"], true);
    EXPECT_NE(ran["output"].get<std::string>().find("checked by the hook"), std::string::npos);
    EXPECT_TRUE(events->wait_for_output("checked by the hook", 20s));
    EXPECT_NE(events->out().find("changesOutput"), std::string::npos);
    write(shop / ".git" / "hooks" / "commit-msg", "#!/bin/sh\necho message checked\n", executable);
    write(shop / "index.php", "<?php echo 'four';\n");
    call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"all":true})");
    auto asked = call_json(daemon, "POST", "/v1/sites/shop/changes/commit", 200, R"({"message":"Fourth"})");
    ASSERT_EQ(asked["outcome"], "needsTrust");
    EXPECT_EQ(asked["hooks"], json::array({"commit-msg", "pre-commit"}));
    auto trusted = call_json(daemon, "POST", "/v1/sites/shop/changes/commit", 200,
                             json{{"message", "Fourth"}, {"hooks", "trustAndRun"}, {"fingerprint", asked["fingerprint"]},
                                  {"digest", asked["digest"]}}
                                 .dump());
    EXPECT_EQ(trusted["outcome"], "committed");
    EXPECT_EQ(trusted["hooksRan"], true);
    EXPECT_NE(trusted["output"].get<std::string>().find("message checked"), std::string::npos);
}

// A hook that prints one line past the 1 MB shown: the line is neither shown nor sent, the notice
// stands in its place once, and nothing after it is shown.
TEST_F(ChangesE2e, AWriteLinePastOneMegabyteIsNotShown) {
    write(shop / ".git" / "hooks" / "pre-commit",
          "#!/bin/sh\necho before\nhead -c 2000000 /dev/zero | tr '\\0' x\necho\necho after\n", executable);
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    trust_shop(daemon);
    auto events = daemon.follow_events(120s);
    write(shop / "index.php", "<?php echo 'two';\n");
    call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"paths":["index.php"]})");
    auto ask = call_json(daemon, "POST", "/v1/sites/shop/changes/commit", 200, R"({"message":"Second"})");
    ASSERT_EQ(ask["outcome"], "committed") << ask.dump().substr(0, 300);
    EXPECT_EQ(ask["output"], "before\nOutput past 1 MB isn't shown.\n");
    std::vector<std::string> sent;
    ASSERT_TRUE(eventually(
        [&] {
            sent.clear();
            std::istringstream stream(events->out());
            for (std::string line; std::getline(stream, line);)
                if (line.starts_with("data: ") && line.find(R"("type":"changesOutput")") != std::string::npos)
                    sent.push_back(json::parse(line.substr(6))["text"]);
            return sent.size() >= 2;
        },
        30s));
    EXPECT_EQ(sent, (std::vector<std::string>{"before", "Output past 1 MB isn't shown."}));
}

TEST_F(ChangesE2e, PushesToAGitDaemonAndDiscardsToTheTrash) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto none = daemon.call("POST", "/v1/sites/shop/changes/push", "{}");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, R"({"branch":"main","hasOrigin":false,"outcome":"noUpstream"})");
    EXPECT_EQ(daemon.call("GET", "/v1/sites/shop/pull-request").body, R"({"state":"off"})");
    auto off = call_json(daemon, "GET", "/v1/sites/shop/pull-request/diff", 409);
    EXPECT_EQ(off["error"], "Reading pull requests from GitHub is off. Turn on Let chat read pull requests from GitHub in "
                            "Quenlo's Settings \u203a Chat.");

    std::unique_ptr<Child> remote;
    const auto url = serve_origin(remote);
    ASSERT_FALSE(url.empty());
    git({"-C", shop.string(), "remote", "add", "origin", url});
    auto pushed = call_json(daemon, "POST", "/v1/sites/shop/changes/push", 200, R"({"setUpstream":true})");
    EXPECT_EQ(pushed["outcome"], "pushed");
    EXPECT_EQ(pushed["pushed"]["branch"], "main");
    EXPECT_EQ(pushed["upstream"], "origin/main");
    // A branch name Quenlo won't push is quoted with its hidden character shown.
    git({"-C", shop.string(), "checkout", "-q", "-b", "fix\u200b"});
    EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/shop/changes/push", 500, R"({"setUpstream":true})")["error"],
              "Git failed: the branch name \"fix\\u{200B}\" can't be pushed from Quenlo. Push it from a terminal.");
    git({"-C", shop.string(), "checkout", "-q", "main"});

    // Someone else pushes first: this branch is behind.
    const auto other = work.path() / "other";
    git({"clone", "-q", url, other.string()});
    write(other / "other.txt", "x");
    git({"-C", other.string(), "add", "."});
    git({"-C", other.string(), "commit", "-q", "-m", "other"});
    git({"-C", other.string(), "push", "-q", "origin", "main"});
    write(shop / "mine.txt", "y");
    call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"all":true})");
    call_json(daemon, "POST", "/v1/sites/shop/changes/commit", 200, R"({"message":"mine"})");
    EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/shop/changes/push", 409, "{}")["error"],
              "The remote has commits this branch doesn't. Pull them in a terminal, then push again.");

    write(shop / "index.php", "<?php echo 'lost';\n");
    auto plan = call_json(daemon, "POST", "/v1/sites/shop/changes/discard/plan", 200, R"({"paths":["index.php"]})");
    ASSERT_EQ(plan["files"].size(), 1u);
    EXPECT_EQ(plan["files"][0]["action"], "restoreFromIndex");
    EXPECT_EQ(plan["files"][0]["added"], 1);
    // Each entry lists its members in one fixed order, absent ones as null.
    const auto raw = daemon.call("POST", "/v1/sites/shop/changes/discard/plan", R"({"paths":["index.php"]})").body;
    std::size_t seen = 0;
    for (const char* member : {"path", "from", "action", "added", "removed", "keepsStaged", "overwritesFrom", "stagedCopy",
                               "onDisk", "fingerprint"}) {
        const auto next = raw.find("\"" + std::string(member) + "\":", seen);
        ASSERT_NE(next, std::string::npos) << member << " is missing or out of order in " << raw;
        seen = next;
    }
    EXPECT_NE(raw.find(R"("from":null)"), std::string::npos) << raw;
    write(shop / "index.php", "<?php echo 'changed again';\n");
    EXPECT_EQ(call_json(daemon, "POST", "/v1/sites/shop/changes/discard", 409, plan.dump())["error"],
              "index.php changed since you confirmed. Look at it again, then discard.");
    // The plan and the confirmation refuse a member they don't have.
    EXPECT_EQ(daemon.call("POST", "/v1/sites/shop/changes/discard/plan", R"({"paths":["index.php"],"force":true})").status, 422);
    plan = call_json(daemon, "POST", "/v1/sites/shop/changes/discard/plan", 200, R"({"paths":["index.php"]})");
    auto forced = plan;
    forced["force"] = true;
    EXPECT_EQ(daemon.call("POST", "/v1/sites/shop/changes/discard", forced.dump()).status, 422);
    auto discarded = call_json(daemon, "POST", "/v1/sites/shop/changes/discard", 200, plan.dump());
    EXPECT_EQ(discarded["state"], "clean");
    EXPECT_EQ(discarded["discarded"][0]["path"], "index.php");
    EXPECT_EQ(read(shop / "index.php"), "<?php echo 'shop';\n");
    const auto trash = work.path() / "xdg" / "Trash";
    EXPECT_EQ(read(trash / "files" / "index.php (discarded)"), "<?php echo 'changed again';\n");
    // A file manager's Restore puts the copy beside the file it was made of.
    const auto info = read(trash / "info" / "index.php (discarded).trashinfo");
    const auto at = info.find("\nPath=");
    ASSERT_NE(at, std::string::npos) << info;
    const auto encoded = info.substr(at + 6, info.find('\n', at + 6) - at - 6);
    std::string restored_to;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            restored_to += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            restored_to += encoded[i];
        }
    }
    EXPECT_EQ(restored_to, (shop / "index.php (discarded)").string()) << info;

    // An untracked link to a folder is the link alone: it goes to the Trash, the folder stays.
    fs::create_directories(work.path() / "elsewhere");
    write(work.path() / "elsewhere" / "kept.txt", "kept");
    fs::create_directory_symlink(work.path() / "elsewhere", shop / "linked");
    auto linked = call_json(daemon, "POST", "/v1/sites/shop/changes/discard/plan", 200, R"({"paths":["linked"]})");
    ASSERT_EQ(linked["files"].size(), 1u) << linked.dump();
    EXPECT_EQ(linked["files"][0]["action"], "moveToTrash");
    EXPECT_EQ(linked["files"][0]["added"], 1);
    call_json(daemon, "POST", "/v1/sites/shop/changes/discard", 200, linked.dump());
    EXPECT_FALSE(fs::exists(fs::symlink_status(shop / "linked")));
    EXPECT_EQ(read(work.path() / "elsewhere" / "kept.txt"), "kept");
}

// The push names the branch by its full reference and its exact bytes, and checks the upstream's
// remote before it asks about trust.
TEST_F(ChangesE2e, APushGoesToTheBranchItIsOnAndNeedsTheUpstreamsRemote) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    std::unique_ptr<Child> remote;
    const auto url = serve_origin(remote);
    ASSERT_FALSE(url.empty());
    const auto bare = work.path() / "served" / "origin.git";
    git({"-C", shop.string(), "remote", "add", "origin", url});
    auto remote_branches = [&] {
        std::string out;
        git({"-C", bare.string(), "for-each-ref", "--format=%(refname)", "refs/heads"}, &out);
        return out;
    };

    // A tag of the same name makes git's short name "heads/dup".
    git({"-C", shop.string(), "checkout", "-q", "-b", "dup"});
    git({"-C", shop.string(), "tag", "dup"});
    auto pushed = call_json(daemon, "POST", "/v1/sites/shop/changes/push", 200, R"({"setUpstream":true})");
    EXPECT_EQ(pushed["pushed"]["branch"], "dup") << pushed.dump();
    EXPECT_EQ(remote_branches(), "refs/heads/dup\n");

    // A trailing no-break space is part of the name, not white space to cut.
    git({"-C", shop.string(), "checkout", "-q", "-b", "feat\u00a0"});
    auto none = call_json(daemon, "POST", "/v1/sites/shop/changes/push", 200, "{}");
    EXPECT_EQ(none["branch"], "feat\u00a0");
    EXPECT_EQ(daemon.call("POST", "/v1/sites/shop/changes/push", R"({"setUpstream":true})").status, 500);
    EXPECT_EQ(remote_branches(), "refs/heads/dup\n");

    struct Case {
        std::string remote, body, answer;
        int status;
    };
    const Case cases[] = {
        {"ghost", "{}",
         R"({"error":"This repository has no remote called ghost. Add one in a terminal with git remote add ghost <url>, then push again."})",
         409},
        {"ghost", R"({"hooks":"skip"})",
         R"({"error":"This repository has no remote called ghost. Add one in a terminal with git remote add ghost <url>, then push again."})",
         409},
        // "." is the repository itself: no upstream to push to.
        {".", "{}", R"({"branch":"main","hasOrigin":true,"outcome":"noUpstream"})", 200},
    };
    git({"-C", shop.string(), "checkout", "-q", "main"});
    git({"-C", shop.string(), "config", "branch.main.merge", "refs/heads/main"});
    for (const auto& c : cases) {
        git({"-C", shop.string(), "config", "branch.main.remote", c.remote});
        auto answer = daemon.call("POST", "/v1/sites/shop/changes/push", c.body);
        EXPECT_EQ(answer.status, c.status) << c.remote << " " << c.body;
        EXPECT_EQ(answer.body, c.answer) << c.remote << " " << c.body;
    }
    EXPECT_EQ(remote_branches(), "refs/heads/dup\n");
}

// A plan of hundreds of long paths reads git in parts and still counts every file's lines.
// Staging many files runs git in parts of at most 8000 pathspec bytes; when a later part fails,
// the parts before it stay staged and the error says how far it got.
TEST_F(ChangesE2e, StagingManyFilesGoesInPartsAndAFailedPartSaysHowFarItGot) {
    const auto count_file = work.path() / "adds";
    write(work.path() / "wrap" / "git",
          "#!/bin/sh\ncase \" $* \" in *\" add -- \"*) n=$(cat '" + count_file.string() +
              "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + count_file.string() +
              "'; [ $n -eq 2 ] && { echo 'fatal: the index is locked' >&2; exit 128; };; esac\nexec /usr/bin/git \"$@\"\n",
          executable);
    // Each path is 46 bytes, so each pathspec with its ":(top,literal)" is 60: 131 fit in a part.
    const json paths = three_hundred_new_files();
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto failed = daemon.call("POST", "/v1/sites/shop/changes/stage", json{{"paths", paths}}.dump());
    EXPECT_NE(failed.status, 200);
    EXPECT_NE(json::parse(failed.body)["error"].get<std::string>().find(
                  "Git stopped at part 2 of 3: 131 of 300 files were staged before that and stay staged."),
              std::string::npos)
        << failed.body;
    std::string staged;
    git({"-C", shop.string(), "diff", "--cached", "--name-only"}, &staged);
    EXPECT_EQ(std::count(staged.begin(), staged.end(), '\n'), 131) << staged.substr(0, 200);
    EXPECT_EQ(read(count_file), "2\n") << "no part runs after the failed one";
}

// The chosen files are looked up in git status runs of at most 8000 pathspec bytes, like the write
// that follows: 300 pathspecs of 61 bytes with their separator make three runs.
TEST_F(ChangesE2e, ChosenFilesAreLookedUpInPartsOfAtMost8000Bytes) {
    const json paths = three_hundred_new_files();
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    fs::remove(log());
    call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, json{{"paths", paths}}.dump());
    std::size_t lookups = 0;
    std::istringstream runs(read(log()));
    for (std::string line; std::getline(runs, line);) {
        if (line.find("status --porcelain=v2") == std::string::npos || line.find(" -- :(top,literal)") == std::string::npos)
            continue;
        ++lookups;
        EXPECT_LE(line.substr(line.find(" -- ") + 4).size() + 1, 8000u);
    }
    EXPECT_EQ(lookups, 3u);
}

TEST_F(ChangesE2e, ADiscardPlanOfManyFilesCountsEachOne) {
    const std::string folder = "a_folder_whose_name_is_long_enough_to_fill_the_command_line_" + std::string(30, 'x');
    constexpr int count = 300;
    auto name = [&](int i) { return folder + "/file_" + std::to_string(i) + ".txt"; };
    for (int i = 0; i < count; ++i) write(shop / name(i), "one\n");
    git({"-C", shop.string(), "add", "."});
    git({"-C", shop.string(), "commit", "-q", "-m", "many"});
    json paths = json::array();
    for (int i = 0; i < count; ++i) {
        std::string body = "one\n";
        for (int l = 0; l <= i % 5; ++l) body += "more\n";
        write(shop / name(i), body);
        paths.push_back(name(i));
    }
    // A move whose old name sits in the last part of the plan.
    git({"-C", shop.string(), "mv", name(count - 1), folder + "/moved.txt"});
    paths.back() = folder + "/moved.txt";

    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    fs::remove(log());
    auto plan = call_json(daemon, "POST", "/v1/sites/shop/changes/discard/plan", 200, json{{"paths", paths}}.dump());
    ASSERT_EQ(plan["files"].size(), static_cast<std::size_t>(count)) << plan.dump().substr(0, 300);
    for (int i = 0; i + 1 < count; ++i) {
        EXPECT_EQ(plan["files"][i]["action"], "restoreFromIndex") << name(i);
        EXPECT_EQ(plan["files"][i]["added"], i % 5 + 1) << name(i);
    }
    EXPECT_EQ(plan["files"][count - 1]["action"], "renameBack");
    const auto runs = read(log());
    std::size_t listings = 0;
    for (std::size_t at = runs.find("ls-files --stage"); at != std::string::npos; at = runs.find("ls-files --stage", at + 1))
        ++listings;
    EXPECT_GT(listings, 1u);
}

// Without the index lock's path a discard couldn't see another git at work, so a plan whose lookup
// of it fails is refused with git's reason, and the discard that reads the plan again touches nothing.
TEST_F(ChangesE2e, ADiscardPlanWhoseIndexLockLookupFailsIsRefused) {
    write(shop / "index.php", "<?php echo 'changed';\n");
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto plan = call_json(daemon, "POST", "/v1/sites/shop/changes/discard/plan", 200, R"({"paths":["index.php"]})");
    ASSERT_EQ(plan["files"].size(), 1u) << plan.dump();
    write(work.path() / "wrap" / "git",
          "#!/bin/sh\ncase \" $* \" in *\" rev-parse --git-path index.lock \"*) echo 'fatal: no lock path here' >&2; "
          "exit 128;; esac\nexec /usr/bin/git \"$@\"\n",
          executable);
    auto refused = daemon.call("POST", "/v1/sites/shop/changes/discard/plan", R"({"paths":["index.php"]})");
    EXPECT_GE(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find("no lock path here"), std::string::npos) << refused.body;
    auto discard = daemon.call("POST", "/v1/sites/shop/changes/discard", plan.dump());
    EXPECT_GE(discard.status, 400) << discard.body;
    EXPECT_EQ(read(shop / "index.php"), "<?php echo 'changed';\n");
}

// The review stop, explain and hand-over bodies are JSON objects: the same members as an array are
// refused before any git runs. The review and check-fix bodies keep their array form.
TEST_F(ChangesE2e, ReviewAndHandOverBodiesMustBeObjects) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    fs::remove(log());
    struct Case {
        std::string path, body, record;
    };
    for (const auto& c : std::vector<Case>{{"/v1/sites/shop/changes/review/cancel", R"(["index.php"])", "ReviewCancelBody"},
                                           {"/v1/sites/shop/changes/explain", R"(["index.php"])", "AssistAsk"},
                                           {"/v1/sites/shop/changes/assist/check", "[]", "AssistAsk"},
                                           {"/v1/workspaces/shop/delegate", R"(["t",[],["a"]])", "DelegateAsk"}}) {
        auto answer = daemon.call("POST", c.path, c.body);
        EXPECT_EQ(answer.status, 422) << c.path << " " << answer.body;
        EXPECT_EQ(json::parse(answer.body, nullptr, false)["error"],
                  "Failed to deserialize the JSON body into the target type: invalid type: sequence, expected struct " +
                      c.record + " at line 1 column 0")
            << c.path;
    }
    EXPECT_FALSE(fs::exists(log())) << read(log());
}

// A move to the trash that breaks part way (a test build throws for a.sh) stops the discard there:
// what was done stays done, the rest isn't touched, and the answer says which is which, a rename
// by both of its names.
TEST_F(ChangesE2e, ADiscardWhoseMoveToTheTrashBreaksStopsThere) {
    write(shop / "old.php", "<?php // old\n");
    write(shop / "before.php", "<?php // before\n");
    git({"-C", shop.string(), "add", "."});
    git({"-C", shop.string(), "commit", "-q", "-m", "two more"});
    git({"-C", shop.string(), "mv", "old.php", "moved.php"});
    git({"-C", shop.string(), "mv", "before.php", "later.php"});
    write(shop / "index.php", "<?php echo 'changed';\n");
    write(shop / "a.sh", "echo changed\n");
    write(shop / "new.txt", "new\n");
    auto broken = options();
    broken.env["WYVEL_TEST_DISCARD_THROW_FOR"] = "a.sh";
    TestDaemon daemon(broken);
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto plan = call_json(daemon, "POST", "/v1/sites/shop/changes/discard/plan", 200,
                          R"({"paths":["index.php","moved.php","a.sh","new.txt","later.php"]})");
    ASSERT_EQ(plan["files"].size(), 5u) << plan.dump();
    auto refused = call_json(daemon, "POST", "/v1/sites/shop/changes/discard", 409, plan.dump());
    EXPECT_EQ(refused["error"], "Discarded index.php, moved.php (renamed from old.php), then stopped. Couldn't move " +
                                    (shop / "a.sh").string() +
                                    " to the Trash: the move didn't finish. Not discarded: a.sh, new.txt, later.php (renamed "
                                    "from before.php).");
    EXPECT_EQ(read(shop / "index.php"), "<?php echo 'shop';\n");
    EXPECT_EQ(read(shop / "old.php"), "<?php // old\n");
    EXPECT_FALSE(fs::exists(shop / "moved.php"));
    EXPECT_EQ(read(shop / "later.php"), "<?php // before\n");
    EXPECT_EQ(read(shop / "a.sh"), "echo changed\n");
    EXPECT_TRUE(fs::exists(shop / "new.txt"));
    const auto warned = "moving " + (shop / "a.sh").string() + " to the bin didn't finish";
    EXPECT_TRUE(eventually([&] { return daemon.process().out().find(warned) != std::string::npos; }, 30s));
}

// A cancel while a discard keeps a staged copy (git's read of it holds while the file `hold` is
// there) is answered at once; once the read ends, the discard touches no file.
TEST_F(ChangesE2e, ACancelDuringADiscardsCopyAnswersAtOnceAndTouchesNothingAfter) {
    const auto hold = work.path() / "hold";
    write(work.path() / "wrap" / "git",
          "#!/bin/sh\ncase \" $* \" in *\" cat-file blob \"*) touch '" + (work.path() / "reading").string() +
              "'; n=0; while [ -f '" + hold.string() + "' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done;; esac\n"
              "exec /usr/bin/git \"$@\"\n",
          executable);
    write(shop / "n.txt", "staged\n");
    git({"-C", shop.string(), "add", "n.txt"});
    write(shop / "n.txt", "changed\n");
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto plan = call_json(daemon, "POST", "/v1/sites/shop/changes/discard/plan", 200, R"({"paths":["n.txt"]})");
    ASSERT_EQ(plan["files"][0]["action"], "unstageAndTrash") << plan.dump();
    write(hold, "");
    std::atomic<bool> answered = false;
    Answer stopped;
    std::thread discard([&] {
        stopped = daemon.call("POST", "/v1/sites/shop/changes/discard", plan.dump());
        answered = true;
    });
    const bool reading = eventually([&] { return fs::exists(work.path() / "reading"); }, 30s);
    call_json(daemon, "POST", "/v1/sites/shop/changes/cancel", 200);
    const bool at_once = eventually([&] { return answered.load(); }, 30s);
    fs::remove(hold);
    discard.join();
    ASSERT_TRUE(reading);
    EXPECT_TRUE(at_once) << "the answer waited for git's read";
    EXPECT_EQ(stopped.status, 409);
    EXPECT_EQ(stopped.body, R"({"error":"Stopped before Git finished."})");
    // The next write waits for the stopped one's work to end; n.txt is as it was, on disk and staged.
    write(shop / "a.sh", "echo next\n");
    call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"paths":["a.sh"]})");
    EXPECT_EQ(read(shop / "n.txt"), "changed\n");
    std::string staged;
    git({"-C", shop.string(), "diff", "--cached", "--name-only"}, &staged);
    EXPECT_EQ(staged, "a.sh\nn.txt\n");
}

// A stop that lands once the write has done something that stays is answered with what it did:
// the parts staged before the stopped one, the commit made before its read-back, the files
// discarded before the one whose staged copy git was reading.
TEST_F(ChangesE2e, AStopAfterTheWriteDidSomethingSaysWhatStays) {
    const auto hold = work.path() / "hold";
    const auto held = work.path() / "held";
    const auto adds = work.path() / "adds";
    const std::string wait_for_hold = "touch '" + held.string() + "'; n=0; while [ -f '" + hold.string() +
                                      "' ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done";
    write(work.path() / "wrap" / "git",
          "#!/bin/sh\ncase \" $* \" in\n*\" add -- \"*) n=$(cat '" + adds.string() + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" +
              adds.string() + "'; [ $n -eq 2 ] && { " + wait_for_hold + "; };;\n*\" log -1 --no-show-signature \"*|*\" cat-file blob \"*) " +
              wait_for_hold + ";;\nesac\nexec /usr/bin/git \"$@\"\n",
          executable);
    const json paths = three_hundred_new_files();
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);

    // Stops the write that `send` starts as soon as git holds, then lets git go on.
    auto stopped = [&](const std::function<Answer()>& send) {
        write(hold, "");
        fs::remove(held);
        Answer answer;
        std::thread write_thread([&] { answer = send(); });
        const bool holding = eventually([&] { return fs::exists(held); }, 60s);
        call_json(daemon, "POST", "/v1/sites/shop/changes/cancel", 200);
        fs::remove(hold);
        write_thread.join();
        EXPECT_TRUE(holding) << "git never reached the step the stop was meant for";
        return answer;
    };

    auto staging = stopped([&] { return daemon.call("POST", "/v1/sites/shop/changes/stage", json{{"paths", paths}}.dump()); });
    EXPECT_EQ(staging.status, 409);
    EXPECT_EQ(staging.body, R"({"error":"Stopped before Git finished. Git stopped at part 2 of 3: 131 of 300 files were )"
                            R"(staged before that and stay staged."})");
    std::string staged;
    git({"-C", shop.string(), "diff", "--cached", "--name-only"}, &staged);
    EXPECT_EQ(std::count(staged.begin(), staged.end(), '\n'), 131);

    const auto before = head();
    auto commit = stopped([&] { return daemon.call("POST", "/v1/sites/shop/changes/commit", R"({"message":"part"})"); });
    ASSERT_EQ(commit.status, 200) << commit.body;
    EXPECT_EQ(json::parse(commit.body)["outcome"], "committed") << commit.body;
    EXPECT_NE(head(), before);

    write(shop / "new.txt", "new\n");
    write(shop / "n.txt", "staged\n");
    git({"-C", shop.string(), "add", "n.txt"});
    write(shop / "n.txt", "changed\n");
    auto plan = call_json(daemon, "POST", "/v1/sites/shop/changes/discard/plan", 200, R"({"paths":["new.txt","n.txt"]})");
    auto discard = stopped([&] { return daemon.call("POST", "/v1/sites/shop/changes/discard", plan.dump()); });
    EXPECT_EQ(discard.status, 409);
    EXPECT_EQ(discard.body, R"({"error":"Discarded new.txt, then stopped. Stopped before Git finished. Not discarded: n.txt."})");
    EXPECT_FALSE(fs::exists(shop / "new.txt"));
    EXPECT_EQ(read(shop / "n.txt"), "changed\n");
}

TEST_F(ChangesE2e, PullRequestStatusComesFromGh) {
    // gh as GitHub's tool answers it, from files the test writes; it counts its pull-request views.
    const auto state = work.path() / "gh-state";
    fs::create_directories(state);
    write(work.path() / "gh-bin" / "gh",
          "#!/bin/sh\ncase \"$1 $2\" in\n"
          "\"auth status\") exit 0;;\n"
          "\"pr view\") printf '%s ' \"$@\" > '" + (state / "asked").string() + "'; echo x >> '" +
              (state / "views").string() + "';\n"
          "  [ -f '" + (state / "pr.json").string() + "' ] && exec cat '" + (state / "pr.json").string() + "';\n"
          "  cat '" + (state / "error").string() + "' >&2; exit 1;;\n"
          "\"pr diff\") cat '" + (state / "pr.diff").string() + "';;\n"
          "esac\n",
          executable);
    write(state / "error", "no pull requests found for branch \"main\"");
    auto with_gh = options();
    with_gh.env["PATH"] = (work.path() / "gh-bin").string() + ":" + *with_gh.env["PATH"];
    TestDaemon daemon(with_gh);
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto status = [&](bool fresh = true) {
        return daemon.call("GET", std::string("/v1/sites/shop/pull-request") + (fresh ? "?fresh=true" : "")).body;
    };
    const auto views = [&] { return std::ranges::count(read(state / "views"), '\n'); };
    EXPECT_EQ(status(), R"({"state":"off"})");
    ASSERT_EQ(daemon.call("POST", "/v1/ai/settings", R"({"chatPullRequests":true})").status, 200);
    EXPECT_EQ(status(), R"({"state":"notGitHub"})");
    // Other remotes listed before origin don't hide it, however many there are.
    for (int i = 1; i <= 12; ++i)
        git({"-C", shop.string(), "remote", "add", fmt::format("a{:02}", i), fmt::format("https://example.com/r{}.git", i)});
    git({"-C", shop.string(), "remote", "add", "origin", "git@github.com:acme/shop.git"});
    EXPECT_EQ(status(), R"({"branch":"main","repo":"acme/shop","state":"none"})");
    EXPECT_EQ(read(state / "asked"), "pr view --repo acme/shop --json " + std::string(changes_pr_fields) + " -- main ");
    write(state / "error", "error: not logged in to any hosts; run gh auth login");
    EXPECT_EQ(status(), R"({"state":"signedOut"})");
    write(state / "error", "GraphQL: Could not resolve to a Repository with the name 'acme/shop'.");
    EXPECT_EQ(status(), R"({"message":"GitHub has no repository acme/shop this gh account can see. Check the account with gh auth status in a terminal.","state":"failed"})");

    // What gh prints for a pull request, with a hidden character in a title and a file path.
    write(state / "pr.json", R"({"number":7,"title":"Invoi\u200bces","body":"Adds invoices.","state":"OPEN","isDraft":true,
        "baseRefName":"trunk","headRefName":"main","url":"https://github.com/acme/shop/pull/7",
        "reviews":[{"author":{"login":"ann"},"body":"Looks good","state":"APPROVED","submittedAt":"2026-12-01T10:00:00Z"}],
        "comments":[{"author":null,"body":"ping","createdAt":"2026-12-02T10:00:00Z"}],
        "statusCheckRollup":[{"__typename":"CheckRun","status":"COMPLETED","conclusion":"SUCCESS"},
                             {"__typename":"CheckRun","status":"IN_PROGRESS"},{"__typename":"StatusContext","state":"PENDING"}],
        "files":[{"path":"a\u200b.php","additions":3,"deletions":1}],"extra":1})");
    EXPECT_EQ(json::parse(status()),
              json::parse(R"({"pull":{"number":7,"repo":"acme/shop","title":"Invoices","body":"Adds invoices.","state":"open","draft":true,)"
              R"("base":"trunk","head":"main","url":"https://github.com/acme/shop/pull/7",)"
              R"("checks":{"state":"pending","passed":1,"failed":0,"pending":2,"skipped":0},)"
              R"("reviews":[{"author":"ann","body":"Looks good","state":"APPROVED","at":"2026-12-01T10:00:00Z"}],)"
              R"("comments":[{"author":"","body":"ping","state":null,"at":"2026-12-02T10:00:00Z"}],)"
              R"("files":[{"path":"a⟦U+200B⟧.php","added":3,"removed":1}],"filesTotal":1},"state":"found"})"));

    // Within a minute the same branch and remotes are answered from the daemon's copy.
    const auto asked_before = views();
    EXPECT_EQ(json::parse(status(false))["pull"]["number"], 7);
    EXPECT_EQ(views(), asked_before);
    // Turning the chat's reading off forgets that copy: on again, gh is asked afresh.
    ASSERT_EQ(daemon.call("POST", "/v1/ai/settings", R"({"chatPullRequests":false})").status, 200);
    EXPECT_EQ(status(false), R"({"state":"off"})");
    ASSERT_EQ(daemon.call("POST", "/v1/ai/settings", R"({"chatPullRequests":true})").status, 200);
    EXPECT_EQ(json::parse(status(false))["pull"]["number"], 7);
    EXPECT_EQ(views(), asked_before + 1);
    const auto asked_again = views();
    write(state / "pr.diff", "diff --git a/a.php b/a.php\n+a\ndiff --git a/b.php b/b.php\n+b\n");
    EXPECT_EQ(daemon.call("GET", "/v1/sites/shop/pull-request/diff?file=b.php").body,
              R"({"cut":false,"diff":"diff --git a/b.php b/b.php\n+b\n"})");
    EXPECT_EQ(json::parse(daemon.call("GET", "/v1/sites/shop/pull-request/diff").body)["diff"].get<std::string>().size(), 60u);
    EXPECT_EQ(daemon.call("GET", "/v1/sites/shop/pull-request/diff?file=c.php").status, 404);
    // A path with a zero-width space is found as written and as shown, the character marked.
    const std::string hidden = "diff --git a/a\u200Bb.php b/a\u200Bb.php\n+z\n";
    write(state / "pr.diff", "diff --git a/a.php b/a.php\n+a\n" + hidden);
    for (const std::string asked : {"a%E2%80%8Bb.php", "a%E2%9F%A6U%2B200B%E2%9F%A7b.php"}) {
        auto section = json::parse(daemon.call("GET", "/v1/sites/shop/pull-request/diff?file=" + asked).body, nullptr, false);
        ASSERT_TRUE(section.is_object()) << asked;
        EXPECT_EQ(section.value("diff", ""), hidden) << asked << ": " << section.dump();
    }
    // A renamed file is found by its new name, and a name with a blank without git's tab after it.
    const std::string renamed = "diff --git a/old.php b/new.php\nsimilarity index 90%\nrename from old.php\n"
                                "rename to new.php\n--- a/old.php\n+++ b/new.php\n@@ -1 +1 @@\n-a\n+b\n";
    const std::string blank = "diff --git a/a b.php b/a b.php\n--- a/a b.php\t\n+++ b/a b.php\t\n@@ -1 +1 @@\n-a\n+b\n";
    write(state / "pr.diff", renamed + blank);
    for (const auto& [asked, section] : {std::pair{"new.php", renamed}, std::pair{"a%20b.php", blank}}) {
        auto found = json::parse(daemon.call("GET", std::string("/v1/sites/shop/pull-request/diff?file=") + asked).body, nullptr, false);
        EXPECT_EQ(found.value("diff", ""), section) << asked << ": " << found.dump();
    }
    // A diff past 8 MiB is cut at a line end; only its last file's section is marked cut.
    std::string line = "+" + std::string(99, 'x') + "\n";
    std::string huge = "diff --git a/a.php b/a.php\n+a\ndiff --git a/b.php b/b.php\n";
    while (huge.size() < (9u << 20)) huge += line;
    write(state / "pr.diff", huge);
    auto cut = json::parse(daemon.call("GET", "/v1/sites/shop/pull-request/diff").body, nullptr, false);
    ASSERT_TRUE(cut.is_object()) << "no JSON answer";
    EXPECT_EQ(cut["cut"], true) << cut.value("error", "");
    const auto kept = cut.value("diff", "");
    EXPECT_LE(kept.size(), 8u << 20);
    EXPECT_GT(kept.size(), (8u << 20) - line.size());
    EXPECT_TRUE(kept.ends_with(line)) << kept.substr(kept.size() > 200 ? kept.size() - 200 : 0);
    auto last = json::parse(daemon.call("GET", "/v1/sites/shop/pull-request/diff?file=b.php").body, nullptr, false);
    EXPECT_EQ(last.value("cut", false), true);
    EXPECT_EQ(daemon.call("GET", "/v1/sites/shop/pull-request/diff?file=a.php").body,
              R"({"cut":false,"diff":"diff --git a/a.php b/a.php\n+a\n"})");
    EXPECT_EQ(views(), asked_again);

    // A pull request of another head is none of this branch's; a page off GitHub isn't GitHub's.
    write(state / "pr.json", R"({"number":8,"headRefName":"other","url":"https://github.com/acme/shop/pull/8"})");
    EXPECT_EQ(status(), R"({"branch":"main","repo":"acme/shop","state":"none"})");
    write(state / "pr.json", R"({"number":8,"headRefName":"main","url":"https://example.com/acme/shop/pull/8"})");
    EXPECT_EQ(status(), R"({"state":"notGitHub"})");
    // A pull request gh describes past 8 MB isn't read, and the user is told where to read it.
    write(state / "pr.json", R"({"number":9,"headRefName":"main","body":")" + std::string(9u << 20, 'x') + R"("})");
    EXPECT_EQ(json::parse(status())["message"],
              "The pull request is too large to read here: gh's answer passed 8 MB. Open it on github.com instead.");
    write(state / "pr.json", R"({"title":"no number"})");
    EXPECT_EQ(json::parse(status())["message"], "gh couldn't read the pull request: its answer couldn't be read (missing field `number` at line 1 column 21)");
    git({"-C", shop.string(), "checkout", "-q", "--detach"});
    EXPECT_EQ(status(), R"({"state":"noBranch"})");
    git({"-C", shop.string(), "checkout", "-q", "main"});
    fs::rename(work.path() / "gh-bin" / "gh", work.path() / "gh-gone");
    EXPECT_EQ(status(), R"({"state":"noGh"})");
    auto no_gh = call_json(daemon, "GET", "/v1/sites/shop/pull-request/diff", 409);
    EXPECT_NE(no_gh["error"].get<std::string>().find("needs GitHub's gh command"), std::string::npos);
}

// The trust offer at the terminal names each process with the command that trusting lets run.
TEST_F(ChangesE2e, TheTrustOfferShowsWhatWouldRun) {
    write(shop / "wyvel.toml", "[processes.queue]\ncommand = \"php artisan queue:work\"\n\n[env]\nAPP_ENV = \"local\"\n");
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    Child child({.argv = {WYVEL_PATH, "changes", "trust"}, .env = {{"WYVEL_HOME", daemon.home().string()}}, .cwd = shop});
    EXPECT_EQ(child.wait(60s), 1);
    EXPECT_NE(child.err().find("\n  Processes: queue (php artisan queue:work)\n  Env: APP_ENV=local\n"), std::string::npos)
        << child.err();
    EXPECT_NE(child.err().find("Trusting a repository needs you at a terminal."), std::string::npos) << child.err();
}

// At a terminal a trust question waits for the user; Ctrl-C ends only the question (nothing is
// stopped at the daemon, since nothing runs there), and what follows starts on a line of its own.
TEST_F(ChangesE2e, CtrlCAtATrustQuestionTrustsAndStopsNothing) {
    write(shop / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nexit 0\n", executable);
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    write(shop / "index.php", "<?php echo 'asked';\n");
    call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"paths":["index.php"]})");
    const std::string before = head();
    struct Case {
        std::vector<std::string> args;
        std::string question_end;
        std::string declined;
    };
    const Case cases[] = {
        {{"changes", "trust"}, "? [y/N] ", "Nothing was trusted."},
        {{"changes", "commit", "-m", "Asked"}, "[c] Cancel ", "Nothing was committed."},
    };
    for (const auto& c : cases) {
        auto argv = c.args;
        argv.insert(argv.begin(), WYVEL_PATH);
        TerminalChild child({.argv = argv, .env = {"WYVEL_HOME=" + daemon.home().string(), "PATH=/usr/bin:/bin"}, .cwd = shop});
        ASSERT_TRUE(child.started()) << std::strerror(errno);
        EXPECT_TRUE(child.read_until(c.question_end)) << child.shown();
        ASSERT_TRUE(child.type("\x03"));
        EXPECT_EQ(child.wait(), 0) << child.shown();
        EXPECT_NE(child.shown().find(c.question_end + "^C\r\n" + c.declined + "\r\n"), std::string::npos) << child.shown();
        EXPECT_EQ(child.shown().find("Stopping"), std::string::npos) << child.shown();
    }
    EXPECT_EQ(call_json(daemon, "GET", "/v1/sites/shop/changes/trust", 200)["trusted"], false);
    EXPECT_EQ(head(), before);
}

// Past the 32 MiB git's output may take, a patch is cut at 8 MiB like any other, never refused.
TEST_F(ChangesE2e, APatchOfEveryLineOfABigFileIsCutNotRefused) {
    auto big = [&](char first) {
        std::string text;
        for (int i = 0; i < 20 * 1024 * 1024 / 64; ++i) text += first + fmt::format("{:062}\n", i);
        write(shop / "bundle.js", text);
    };
    big('a');
    git({"-C", shop.string(), "add", "bundle.js"});
    git({"-C", shop.string(), "commit", "-q", "-m", "bundle"});
    big('b');
    git({"-C", shop.string(), "add", "bundle.js"});
    big('c');
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    constexpr std::size_t cap = 8u << 20;
    auto patch = call_json(daemon, "GET", "/v1/sites/shop/changes/patch", 200)["patch"];
    ASSERT_TRUE(patch.is_string());
    EXPECT_LE(patch.get<std::string>().size(), cap);
    EXPECT_GT(patch.get<std::string>().size(), cap - 200);
    EXPECT_TRUE(patch.get<std::string>().ends_with("\n"));
    auto diff = call_json(daemon, "GET", "/v1/sites/shop/changes/diff?path=bundle.js&full=true", 200);
    EXPECT_EQ(diff["kind"], "text");
    EXPECT_EQ(diff["truncated"], true);
    EXPECT_LE(diff["patch"].get<std::string>().size(), cap);
    EXPECT_TRUE(diff["patch"].get<std::string>().starts_with("diff --git a/bundle.js b/bundle.js\n"));

    // A new file asked for whole is shown as far as a patch reaches, not only its first MiB.
    std::string fresh;
    for (int i = 0; i < 9 * 1024 * 1024 / 64; ++i) fresh += fmt::format("{:063}\n", i);
    write(shop / "fresh.js", fresh);
    auto untracked = call_json(daemon, "GET", "/v1/sites/shop/changes/diff?path=fresh.js&full=true", 200);
    EXPECT_EQ(untracked["kind"], "text");
    EXPECT_EQ(untracked["truncated"], true);
    const auto shown = untracked["patch"].get<std::string>();
    EXPECT_LE(shown.size(), cap);
    EXPECT_GT(shown.size(), cap - 200);
    EXPECT_TRUE(shown.ends_with("\n"));
}

// Without a terminal a commit that needs trust stops and says how to go on: the menu's way without
// hooks is offered, except when the trust question was asked for up front (`--trust`), which only a
// person at a terminal can answer.
// A commit without a message is refused at once, not after the write in front of it.
TEST_F(ChangesE2e, ACommitWithoutAMessageIsRefusedWithoutWaitingForAnotherWrite) {
    const auto pidfile = work.path() / "sleep.pid";
    write(shop / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nsleep 60 &\necho $! > '" + pidfile.string() + "'\nwait\n",
          executable);
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    trust_shop(daemon);
    write(shop / "index.php", "<?php echo 'two';\n");
    call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"all":true})");
    const int slow = send_commit(daemon, R"({"message":"Slow"})");
    ASSERT_GE(slow, 0);
    const bool hooked = eventually([&] { return fs::exists(pidfile) && !read(pidfile).empty(); }, 30s);
    // The slow commit holds the write until it is stopped, longer than this call may take.
    const auto blank = daemon.call("POST", "/v1/sites/shop/changes/commit", R"({"message":" \n\u3000"})");
    call_json(daemon, "POST", "/v1/sites/shop/changes/cancel", 200);
    ::close(slow);
    ASSERT_TRUE(hooked);
    EXPECT_EQ(blank.status, 409);
    EXPECT_EQ(blank.body, R"({"error":"Write a commit message first."})");
    const int sleeper = std::atoi(read(pidfile).c_str());
    EXPECT_TRUE(eventually([&] { return ::kill(sleeper, 0) != 0 && errno == ESRCH; }, 10s));
}

TEST_F(ChangesE2e, ACommitThatNeedsTrustWithoutATerminalSaysHowToGoOn) {
    write(shop / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nexit 0\n", executable);
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    write(shop / "index.php", "<?php echo 'two';\n");
    call_json(daemon, "POST", "/v1/sites/shop/changes/stage", 200, R"({"paths":["index.php"]})");
    const std::string why = "This repository's hooks run when you commit: pre-commit. Hooks are programs from the "
                            "repository, and Quenlo doesn't trust this folder as it is now.\n";
    const std::string terminal = "Trusting a repository needs you at a terminal. Run this in one to be asked, or trust "
                                 "it in Quenlo's dialog on the site's Changes page.";
    struct Case {
        std::vector<std::string> args;
        std::string last_line;
    };
    const Case cases[] = {
        {{"changes", "commit", "-m", "Second"}, terminal + " Or pass --no-verify to commit without its hooks.\n"},
        {{"changes", "commit", "-m", "Second", "--trust"}, terminal + "\n"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), WYVEL_PATH);
        Child child({.argv = std::move(args), .env = {{"WYVEL_HOME", daemon.home().string()}}, .cwd = shop});
        EXPECT_EQ(child.wait(60s), 1) << c.args.back();
        EXPECT_TRUE(child.err().starts_with(why)) << child.err();
        EXPECT_TRUE(child.err().ends_with(c.last_line)) << child.err();
        EXPECT_EQ(child.out(), "");
    }
    EXPECT_FALSE(call_json(daemon, "GET", "/v1/sites/shop/changes/trust", 200)["trusted"]) << "nothing was trusted";
}

TEST_F(ChangesE2e, TheCommandLineStagesCommitsAndAsksBeforeDiscarding) {
    TestDaemon daemon(options());
    ASSERT_TRUE(daemon.healthy());
    park(daemon);
    auto wyvel = [&](std::vector<std::string> args) {
        args.insert(args.begin(), WYVEL_PATH);
        Child child({.argv = std::move(args), .env = {{"WYVEL_HOME", daemon.home().string()}}, .cwd = shop});
        auto status = child.wait(60s);
        return std::tuple{status.value_or(-1), child.out(), child.err()};
    };
    write(shop / "index.php", "<?php echo 'cli';\n");
    write(shop / "new\x1b[31m.txt", "red\n");
    auto [staged, staged_out, staged_err] = wyvel({"changes", "stage", "--all"});
    EXPECT_EQ(staged, 0) << staged_err;
    EXPECT_EQ(staged_out, "Staged everything\n");
    // A progress line ends in a carriage return; columns are tabs.
    write(shop / ".git" / "hooks" / "pre-commit",
          "#!/bin/sh\nprintf 'the hook says hi\\r\\n\\tcolumn \\033[31mred\\n'\n", executable);
    trust_shop(daemon);
    auto [committed, committed_out, committed_err] = wyvel({"changes", "commit", "-m", "From the terminal"});
    EXPECT_EQ(committed, 0) << committed_err;
    EXPECT_NE(committed_err.find("the hook says hi\n\tcolumn \\u{001B}[31mred\n"), std::string::npos) << committed_err;
    EXPECT_TRUE(committed_out.starts_with("Committed ")) << committed_out;
    EXPECT_TRUE(committed_out.ends_with(" From the terminal\n")) << committed_out;

    write(shop / "index.php", "<?php echo 'gone';\n");
    write(shop / "another\x1b[31m.txt", "x\n");
    auto [asked, asked_out, asked_err] = wyvel({"changes", "discard", "index.php", "another\x1b[31m.txt"});
    EXPECT_EQ(asked, 1);
    EXPECT_NE(asked_err.find("index.php: 1 added line is lost and 1 removed line comes back"), std::string::npos) << asked_err;
    EXPECT_NE(asked_err.find("another\\u{001B}[31m.txt moves to the Trash"), std::string::npos) << asked_err;
    EXPECT_EQ(asked_err.find('\x1b'), std::string::npos);
    EXPECT_NE(asked_err.find("Pass --yes to discard without asking."), std::string::npos);
    // The daemon's refusal quotes the name it was sent; the terminal gets it written out.
    auto [unknown, unknown_out, unknown_err] = wyvel({"changes", "stage", "gone\x1b]0;title\a.txt"});
    EXPECT_EQ(unknown, 1);
    EXPECT_EQ(unknown_err, "gone\\u{001B}]0;title\\u{0007}.txt isn't one of this site's changed files\n");
    auto [discarded, discarded_out, discarded_err] = wyvel({"changes", "discard", "--yes", "index.php"});
    EXPECT_EQ(discarded, 0) << discarded_err;
    EXPECT_EQ(discarded_out, "Changes discarded\n");
    EXPECT_EQ(read(shop / "index.php"), "<?php echo 'cli';\n");
    // No files named is a plan of nothing to discard, not a usage error; the new file stays.
    auto [none, none_out, none_err] = wyvel({"changes", "discard"});
    EXPECT_EQ(none, 1) << none_err;
    EXPECT_EQ(none_err, "None of those files has changes to discard.\n");
    EXPECT_EQ(none_out, "");
    EXPECT_TRUE(fs::exists(shop / "another\x1b[31m.txt"));

    // Ctrl-C while a hook runs stops the commit, and the daemon says so.
    const auto pidfile = work.path() / "cli-sleep.pid";
    write(shop / ".git" / "hooks" / "pre-commit",
          "#!/bin/sh\nsleep 60 &\necho $! > '" + pidfile.string() + "'\nwait\n", executable);
    write(shop / "index.php", "<?php echo 'slow';\n");
    wyvel({"changes", "stage", "index.php"});
    Child slow({.argv = {WYVEL_PATH, "changes", "commit", "-m", "Slow"}, .env = {{"WYVEL_HOME", daemon.home().string()}},
                .cwd = shop});
    ASSERT_TRUE(eventually([&] { return fs::exists(pidfile) && !read(pidfile).empty(); }, 30s));
    slow.signal(SIGINT);
    EXPECT_EQ(slow.wait(30s), 1);
    EXPECT_NE(slow.err().find("Stopping\u2026\n"), std::string::npos) << slow.err();
    EXPECT_NE(slow.err().find("Stopped before Git finished."), std::string::npos) << slow.err();
}

} // namespace
} // namespace wyvel::e2e
