// Branch workspace names and folders, the seeding of ignored files into a real worktree, the
// .env rewrite, the database choice and the jobs table's one-job-at-a-time rule.
#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/workspaces/env_file_write.hpp"
#include "core/workspaces/jobs.hpp"
#include "core/workspaces/naming.hpp"
#include "core/workspaces/seed.hpp"
#include "core/workspaces/workspace_database.hpp"
#include "core/workspaces/workspace_git.hpp"
#include "core/workspaces/workspace_ops.hpp"
#include "core/workspaces/workspaces_of.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace wyvel::workspaces {
namespace {

namespace fs = std::filesystem;

TEST(WorkspaceNames, SiteNamesAndFolders) {
    EXPECT_EQ(workspace_site_name("northwind", "fix/login"), "fix-login-northwind");
    const std::string site61(61, 's');
    auto tight = workspace_site_name(site61, "feature");
    ASSERT_TRUE(tight);
    EXPECT_EQ(*tight, "f-" + site61);
    EXPECT_EQ(workspace_site_name(std::string(62, 's'), "x").error(),
              std::string(62, 's') + "'s name is too long to add a branch to it. Rename the site first.");
    EXPECT_EQ(workspace_site_name("shop", "///").error(), "/// has no letters or numbers Quenlo can use in an address.");
    // A label at the limit stays; one longer gets the hash and still fits.
    const std::string at_limit(58, 'a');
    EXPECT_EQ(*workspace_site_name("shop", at_limit), at_limit + "-shop");
    auto longer = *workspace_site_name("shop", at_limit + "b");
    EXPECT_LE(longer.size(), 63u);
    EXPECT_EQ(longer.substr(longer.size() - 14, 14).front(), '-');
    EXPECT_NE(*workspace_site_name("shop", at_limit + "b"), *workspace_site_name("shop", at_limit + "c"));
    EXPECT_EQ(fit_label("abcdefghijk", "src", 10), "a-" + short_hash("src"));
    EXPECT_EQ(fit_label("abc-defgh", "src", 4), "abc");

    EXPECT_EQ(*workspace_folder_for_branch("/tmp/x/shop", "fix/login"), fs::path("/tmp/x/.shop-workspaces/fix-login"));
    EXPECT_EQ(workspace_folder_label("Con"), "con-" + short_hash("Con"));
    EXPECT_EQ(workspace_folder_label("console"), "console");
    EXPECT_TRUE(is_reserved_device_name("LPT1.txt"));
    EXPECT_FALSE(is_reserved_device_name("lpt10"));
    EXPECT_FALSE(workspaces_folder("/").has_value());
    EXPECT_EQ(database_name_from_site("fix-login.shop"), "fix_login_shop");
}

TEST(WorkspaceSeed, CountsNeverCopiedAndLimits) {
    EXPECT_EQ(file_count_text(0), "0 files");
    EXPECT_EQ(file_count_text(1), "1 file");
    EXPECT_EQ(file_count_text(1234), "1,234 files");
    EXPECT_EQ(file_count_text(1234567), "1,234,567 files");
    for (auto [path, never] : std::vector<std::pair<std::string, bool>>{{"storage/logs/laravel.log", true},
                                                                        {"storage/logs", true},
                                                                        {"storage/logs2/a", false},
                                                                        {"x/.DS_Store", true},
                                                                        {"db.sqlite-shm", true},
                                                                        {"vendor/a.php", false},
                                                                        {".env", false}})
        EXPECT_EQ(is_never_copied(path), never) << path;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(check_seed_limits({stop.get_token()}, 1, "vendor"),
              "Copying the files Git ignores was stopped after 1 file, at vendor: that and what came after it weren't copied.");
    SeedLimits late{{}, std::chrono::hours(1), std::chrono::steady_clock::now() - std::chrono::hours(2)};
    EXPECT_NE(check_seed_limits(late, 3, "a").find("didn't finish within an hour, so it was stopped after 3 files"),
              std::string::npos);
}

class SeedRepo : public ::testing::Test {
protected:
    void SetUp() override {
        site = dir.path() / "shop";
        branch = dir.path() / "branch";
        fs::create_directories(site);
        fs::create_directories(branch);
        write(site / ".gitignore", ".env\nvendor/\nstorage/logs/\nnode_modules/\nlinked\nabs\n");
        write(site / ".env", "APP_KEY=x\n");
        write(site / "vendor" / "a.php", "<?php\n");
        write(site / "vendor" / "b" / "c.php", "<?php\n");
        write(site / "storage" / "logs" / "laravel.log", "log\n");
        write(site / "node_modules" / ".cache" / "x", "cache\n");
        write(site / "node_modules" / "kept.js", "js\n");
        fs::create_symlink("vendor/a.php", site / "linked");
        fs::create_symlink(site / "vendor", site / "abs");
        // The branch already has its own vendor/a.php and a link where the site has a folder.
        write(branch / "vendor" / "a.php", "branch\n");
        ASSERT_EQ(git({"init", "-q", site.string()}), 0);
    }

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    int git(const std::vector<std::string>& args) {
        std::string line = "git";
        for (const auto& a : args) line += " '" + a + "'";
        return std::system((line + " >/dev/null 2>&1").c_str());
    }

    testing::TempFolder dir;
    fs::path site, branch;
};

TEST_F(SeedRepo, CopiesIgnoredFilesButNeverCachesLogsOrOverTheBranch) {
    std::vector<std::uint64_t> reported;
    auto outcome = seed_ignored_files(changes::git_tool("/usr/bin/git"), site, branch, "", {},
                                      [&](std::uint64_t n) { reported.push_back(n); });
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(read(branch / ".env"), "APP_KEY=x\n");
    EXPECT_EQ(read(branch / "vendor" / "a.php"), "branch\n") << "the branch's own file stays";
    EXPECT_EQ(read(branch / "vendor" / "b" / "c.php"), "<?php\n");
    EXPECT_FALSE(fs::exists(branch / "storage" / "logs"));
    EXPECT_FALSE(fs::exists(branch / "node_modules" / ".cache"));
    EXPECT_TRUE(fs::exists(branch / "node_modules" / "kept.js"));
    EXPECT_EQ(fs::read_symlink(branch / "linked"), fs::path("vendor/a.php"));
    EXPECT_EQ(fs::read_symlink(branch / "abs"), branch / "vendor") << "a link into the site points into the copy";
    EXPECT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), outcome->copied);
}

TEST_F(SeedRepo, LeavesOutWhatTheBranchHasInTheWay) {
    write(branch / "node_modules", "a file\n");
    fs::create_symlink("/tmp", branch / "abs");
    auto outcome = seed_ignored_files(changes::git_tool("/usr/bin/git"), site, branch, "", {}, {});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->left_out,
              (std::vector<std::string>{"Left out abs: the branch has a link there, and Quenlo never copies through a link.",
                                        "Left out node_modules: the branch has a file there, where the site has a folder."}));
    auto relative = copy_ignored_paths("shop", branch, "", {}, {}, {});
    EXPECT_FALSE(relative);
}

TEST(WorkspaceEnv, RewriteKeepsCommentsAndQuotes) {
    const std::map<std::string, std::string> changes{{"DB_DATABASE", "/w/db file.sqlite"}, {"NEW", "a"}};
    EXPECT_EQ(rewrite_env_text("# top\nAPP=1\nDB_DATABASE=old\n", changes),
              "# top\nAPP=1\nDB_DATABASE='/w/db file.sqlite'\nNEW=a\n");
    EXPECT_EQ(rewrite_env_text("DB_DATABASE = old  # was\nNEW=\"b\\\"c\" # q\n", changes),
              "DB_DATABASE='/w/db file.sqlite'  # was\nNEW=a # q\n");
    EXPECT_EQ(rewrite_env_text("A=1\r\nexport DB_DATABASE=x", changes),
              "A=1\r\nexport DB_DATABASE='/w/db file.sqlite'\r\nNEW=a\r\n");
    EXPECT_EQ(quote_env_value(""), "''");
    EXPECT_EQ(quote_env_value("a.b:c@d"), "a.b:c@d");
    EXPECT_EQ(quote_env_value("it's $x"), "\"it's \\$x\"");
}

TEST(WorkspaceEnv, AQuotedValueOverSeveralLinesIsOneEntry) {
    struct Case {
        std::string name, text, want;
    };
    const std::map<std::string, std::string> changes{{"DB_DATABASE", "fix"}};
    const std::vector<Case> cases = {
        {"a line inside another value is no assignment",
         "KEY=\"-----BEGIN\nDB_DATABASE=inner\n-----END\"\nDB_DATABASE=old\n",
         "KEY=\"-----BEGIN\nDB_DATABASE=inner\n-----END\"\nDB_DATABASE=fix\n"},
        {"the changed value's lines all go", "DB_DATABASE='a\nb' # c\r\nAPP=1\r\n", "DB_DATABASE=fix\r\nAPP=1\r\n"},
        {"an escaped quote doesn't end it", "DB_DATABASE=\"a\\\"\nb\"\nAPP=1\n", "DB_DATABASE=fix\nAPP=1\n"},
        {"a quote that never closes ends with its line", "DB_DATABASE=\"a\nAPP=1\n", "DB_DATABASE=fix\nAPP=1\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_env_text(c.text, changes), c.want) << c.name;
    // A renamed value's name may also be a part of "export".
    EXPECT_EQ(rewrite_env_text("export xport=shop\n", {{"xport", "fix"}}), "export xport=fix\n");
}

TEST(WorkspaceEnv, ValuesAWorkspaceCanTake) {
    struct Case {
        std::string name, value;
        bool path;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"DB_DATABASE", "fix_shop", false, std::nullopt},
        {"DB_DATABASE", "/w/me@home/db.sqlite", true, std::nullopt},
        {"DB_DATABASE", "a@b", false, "has an @ in it"},
        {"PATH", "/bin", false, "is for a variable a site can't set"},
        {"DB_DATABASE", std::string(4097, 'a'), false, "is longer than 4,096 characters"},
        {"DB_DATABASE", std::string(4096, 'a'), false, std::nullopt},
        {"DB_DATABASE", "a\nb", false, "has a control character in it"},
        {"DB_DATABASE", "a\xC2\x85" "b", false, "has a control character in it"},
        {"DB_URL", "mysql://127.0.0.1/shop?token=x", false, "looks like a secret"},
    };
    for (const auto& c : cases) EXPECT_EQ(check_env_value(c.name, c.value, c.path), c.reason) << c.name << "=" << c.value;

    SiteDatabase file;
    file.kind = SiteDatabaseKind::sqlite_file;
    file.file = "/srv/a\x01/db.sqlite";
    EXPECT_EQ(workspace_env_values(file, config::DatabaseMode::shared, "/w", "fix_shop").error(),
              "Quenlo can't point the branch workspace at the site's SQLite file, because its path has a control character "
              "in it. Rename the folders on that path, then try again.");
    EXPECT_EQ(workspace_env_values(file, config::DatabaseMode::empty, "/w/b\x01", "fix_shop").error(),
              "Quenlo can't give the branch workspace its own DB_DATABASE, because the value has a control character in it. "
              "Move the repository to another folder, or choose Shared.");
}

TEST(WorkspaceEnv, TheDatabaseNameFollowsInOtherValues) {
    const sites::EnvMap env{{"REDIS_PREFIX", "shop:"},   {"CACHE", "shop_cache"},  {"LIST", "a,SHOP,b"},
                            {"URL", "redis://h/shop"},   {"DOT", "x.shop"},        {"AFTER", "shop.x"},
                            {"MAIL", "shop@example.org"}, {"PATH", "shop"}};
    EXPECT_EQ(renamed_database_values(env, "shop", "fix_shop"),
              (sites::EnvMap{{"DOT", "x.fix_shop"}, {"LIST", "a,fix_shop,b"}, {"REDIS_PREFIX", "fix_shop:"},
                             {"URL", "redis://h/fix_shop"}}));
    EXPECT_TRUE(renamed_database_values(env, "", "fix_shop").empty());

    testing::TempFolder dir;
    const auto w = dir.path() / "w";
    fs::create_directories(w);
    ASSERT_EQ(std::system(("git init -q '" + w.string() + "'").c_str()), 0);
    std::ofstream(w / ".env") << "DB_DATABASE=shop\nREDIS_PREFIX=shop: # keys\n";
    auto wrote = write_workspace_env(changes::git_tool("/usr/bin/git"), w, w, config::DatabaseMode::copy,
                                     {{"DB_DATABASE", "fix_shop"}}, "shop", "fix_shop");
    EXPECT_TRUE(wrote.written) << wrote.reason.value_or("");
    std::ifstream in(w / ".env");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "DB_DATABASE=fix_shop\nREDIS_PREFIX=fix_shop: # keys\n");
}

// The workspace's .env is read only as a plain file of at most 1 MiB; anything else stays as it
// is, and the reason says why.
TEST(WorkspaceEnv, AnEnvThatIsNoPlainFileIsLeftAsItIs) {
    testing::TempFolder dir;
    const auto w = dir.path() / "w";
    fs::create_directories(w);
    ASSERT_EQ(std::system(("git init -q '" + w.string() + "'").c_str()), 0);
    std::ofstream(dir.path() / "elsewhere.env") << "DB_DATABASE=shop\n";
    auto write = [&] {
        return write_workspace_env(changes::git_tool("/usr/bin/git"), w, w, config::DatabaseMode::copy,
                                   {{"DB_DATABASE", "fix_shop"}}, "shop", "fix_shop");
    };
    fs::create_symlink(dir.path() / "elsewhere.env", w / ".env");
    EXPECT_EQ(write().reason, "a folder on its path is a link");
    fs::remove(w / ".env");
    fs::create_directories(w / ".env");
    EXPECT_EQ(write().reason, "it isn't a regular file");
    fs::remove(w / ".env");
    std::ofstream(w / ".env") << std::string((1u << 20) + 1, '#');
    EXPECT_EQ(write().reason, "it's larger than 1024 KB");
    EXPECT_EQ(fs::file_size(w / ".env"), (1u << 20) + 1);
    EXPECT_EQ(testing::read_file(dir.path() / "elsewhere.env"), "DB_DATABASE=shop\n");
}

// A worktree folder the undo or the removal would trash: only the one Git made, directly in the
// workspaces folder, holding no other site.
TEST(WorkspaceFolderCheck, OnlyTheWorktreeInTheWorkspacesFolder) {
    testing::TempFolder dir;
    const auto repo = dir.path() / "shop";
    auto run = [](const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()); };
    const std::string git = "git -c user.name=T -c user.email=t@example.org -C '" + repo.string() + "' ";
    fs::create_directories(repo);
    ASSERT_EQ(run("git init -q -b main '" + repo.string() + "'"), 0);
    ASSERT_EQ(run(git + "commit -q --allow-empty -m first"), 0);
    const auto made = dir.path() / ".shop-workspaces" / "fix";
    const auto deeper = dir.path() / ".shop-workspaces" / "a" / "deep";
    ASSERT_EQ(run(git + "worktree add -q -b fix '" + made.string() + "'"), 0);
    ASSERT_EQ(run(git + "worktree add -q -b deep '" + deeper.string() + "'"), 0);
    auto entry = [&](const fs::path& folder, const std::string& admin) {
        config::Workspace w;
        w.name = "fix-shop";
        w.repo = repo.string();
        w.folder = folder.string();
        w.common_dir = (repo / ".git").string();
        w.admin_name = admin;
        return w;
    };
    const auto workspaces = fs::canonical(dir.path() / ".shop-workspaces");
    struct Case {
        config::Workspace workspace;
        std::vector<OtherSite> others;
        std::string refusal;  // empty: it passes
    };
    const std::vector<Case> cases = {
        {entry(made, "fix"), {{"shop", repo}}, ""},
        {entry(made, "fix"), {{"blog", made / "public"}},
         fs::canonical(made).string() + " holds blog's folder."},
        {entry(made, "fix"), {{"all", dir.path()}}, ""},
        {entry(deeper, "deep"), {}, fs::canonical(deeper).string() + " isn't in " + workspaces.string() + "."},
        {entry(made, "deep"), {}, fs::canonical(made).string() + " is another worktree than the one Quenlo made."},
    };
    fs::create_directories(made / "public");
    const auto tool = changes::git_tool("/usr/bin/git");
    for (const auto& c : cases) {
        auto checked = check_workspace_folder(tool, c.workspace, c.others);
        EXPECT_EQ(checked ? std::string() : checked.error(), c.refusal) << c.workspace.folder;
    }
}

// A count Git can't give is an error, never zero commits: the merge check would call the branch empty.
TEST(WorkspaceGit, CommitsAheadAreCountedOrTheFailureNamed) {
    testing::TempFolder dir;
    const auto repo = dir.path() / "shop";
    auto run = [](const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()); };
    const std::string git = "git -c user.name=T -c user.email=t@example.org -c commit.gpgsign=false -C '" + repo.string() + "' ";
    ASSERT_EQ(run("git init -q -b main '" + repo.string() + "'"), 0);
    ASSERT_EQ(run(git + "commit -q --allow-empty -m one") + run(git + "checkout -q -b side"), 0);
    ASSERT_EQ(run(git + "commit -q --allow-empty -m two") + run(git + "commit -q --allow-empty -m three"), 0);
    const auto real = changes::git_tool("/usr/bin/git");
    EXPECT_EQ(count_branch_commits(real, repo, "main", "side"), 2u);
    EXPECT_EQ(count_branch_commits(real, repo, "side", "main"), 0u);
    auto missing = count_branch_commits(real, repo, "main", "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Git couldn't read the changes: bad revision 'refs/heads/main..refs/heads/gone'");

    // What a git that answers oddly prints, and what the count makes of it.
    const std::pair<std::string, std::optional<std::uint32_t>> answers[] = {
        {"+7\n", 7u}, {" 12 \n", 12u}, {"7x\n", std::nullopt}, {"+\n", std::nullopt},
        {"-5\n", std::nullopt}, {"\n", std::nullopt}, {"4294967296\n", std::nullopt},
    };
    const auto fake = dir.path() / "git";
    for (const auto& [printed, want] : answers) {
        std::ofstream(fake, std::ios::trunc) << "#!/bin/sh\nprintf -- '" << printed << "'\n";
        fs::permissions(fake, fs::perms::owner_all);
        auto counted = count_branch_commits(changes::git_tool(fake), repo, "main", "side");
        EXPECT_EQ(counted ? std::optional(*counted) : std::nullopt, want) << printed;
        if (!counted) {
            EXPECT_EQ(counted.error(), "Git failed: Git couldn't count the commits on side") << printed;
        }
    }
}

// A folder that can't be looked at says why in the words of the removal's own refusal.
TEST(WorkspaceGit, AFolderThatCantBeReadIsNamedWithWhatToCheck) {
    testing::TempFolder dir;
    fs::create_directory_symlink("loop", dir.path() / "loop");
    config::Workspace w;
    w.folder = (dir.path() / "loop" / "fix").string();
    EXPECT_EQ(read_worktree_changes(fs::path("/usr/bin/git"), w).note,
              "Couldn't use " + w.folder +
                  ": Too many levels of symbolic links. Check that you can read and change it, then try again");
}

TEST(WorkspaceGit, TheOperationLeftHalfDoneIsNamed) {
    testing::TempFolder dir;
    const auto repo = dir.path() / "shop";
    auto run = [](const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()); };
    const std::string git = "git -c user.name=T -c user.email=t@example.org -c commit.gpgsign=false -C '" + repo.string() + "' ";
    auto put = [&](const std::string& text) { std::ofstream(repo / "a.txt", std::ios::binary) << text; };
    fs::create_directories(repo);
    ASSERT_EQ(run("git init -q -b main '" + repo.string() + "'"), 0);
    put("one\n");
    ASSERT_EQ(run(git + "add a.txt") + run(git + "commit -q -m one"), 0);
    ASSERT_EQ(run(git + "checkout -q -b side"), 0);
    put("side\n");
    ASSERT_EQ(run(git + "commit -q -am side"), 0);
    std::ofstream(repo / "b.txt") << "b\n";
    ASSERT_EQ(run(git + "add b.txt") + run(git + "commit -q -m b"), 0);
    ASSERT_EQ(run(git + "format-patch -q -1 HEAD~1 -o '" + dir.path().string() + "'"), 0);
    ASSERT_EQ(run(git + "checkout -q main"), 0);
    put("main\n");
    ASSERT_EQ(run(git + "commit -q -am main"), 0);
    const auto tool = changes::git_tool("/usr/bin/git");
    EXPECT_EQ(operation_in_progress(tool, repo), std::nullopt);

    // git am stopped on a conflict: its own folder, which a rebase shares.
    EXPECT_NE(run(git + "am -q " + (dir.path() / "0001-side.patch").string()), 0);
    EXPECT_EQ(operation_in_progress(tool, repo), "a git am session");
    ASSERT_EQ(run(git + "am --abort"), 0);

    // A cherry-pick of two commits, its conflict resolved and committed by hand: only the sequencer is left.
    EXPECT_NE(run(git + "cherry-pick side~1 side"), 0);
    EXPECT_EQ(operation_in_progress(tool, repo), "a cherry-pick");
    put("both\n");
    ASSERT_EQ(run(git + "commit -q -am both"), 0);
    EXPECT_EQ(operation_in_progress(tool, repo), "a cherry-pick");
    std::ofstream(repo / ".git" / "sequencer" / "todo", std::ios::trunc) << "# left\n\nrevert 1234 b\n";
    EXPECT_EQ(operation_in_progress(tool, repo), "a revert");
    std::ofstream(repo / ".git" / "sequencer" / "todo", std::ios::trunc);
    EXPECT_EQ(operation_in_progress(tool, repo), "a cherry-pick or revert");
    ASSERT_EQ(run(git + "cherry-pick --quit"), 0);
    EXPECT_EQ(operation_in_progress(tool, repo), std::nullopt);

    // A merge stopped in a linked worktree is that worktree's, not the main checkout's.
    const auto made = dir.path() / "made";
    ASSERT_EQ(run(git + "worktree add -q -b fix '" + made.string() + "' side"), 0);
    EXPECT_NE(run("git -c user.name=T -c user.email=t@example.org -C '" + made.string() + "' merge -q main"), 0);
    EXPECT_EQ(operation_in_progress(tool, made), "a merge");
    EXPECT_EQ(operation_in_progress(tool, repo), std::nullopt);

    // Git that can't answer isn't taken to mean that nothing is under way.
    const auto outside = dir.path() / "outside";
    fs::create_directories(outside);
    auto unknown = operation_in_progress(tool, outside);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_FALSE(unknown.error().empty());
}

// A workspace's view names its site's folder inside the worktree, and a database of its own by
// the site's DB_DATABASE when the entry records no name (a SQLite file, say).
TEST(WorkspaceView, NamesTheSiteFolderAndTheSitesOwnDatabase) {
    config::Config config;
    config.tld = "test";
    config::Workspace entry;
    entry.name = "b1-lite";
    entry.branch = "b1";
    entry.base = "main";
    entry.folder = "/w/.lite-workspaces/b1";
    entry.prefix = "app/";
    entry.database = config::DatabaseMode::empty;
    config.sites["b1-lite"].env["DB_DATABASE"] = "/w/.lite-workspaces/b1/app/db.sqlite";
    auto view = workspace_view(entry, config, std::nullopt);
    EXPECT_EQ(view.domain, "b1-lite.test");
    EXPECT_EQ(view.folder, "/w/.lite-workspaces/b1");
    EXPECT_EQ(view.display_folder, "/w/.lite-workspaces/b1/app");
    EXPECT_EQ(view.database_name, "/w/.lite-workspaces/b1/app/db.sqlite");
    entry.database_name = "b1_lite";
    EXPECT_EQ(workspace_view(entry, config, std::nullopt).database_name, "b1_lite");
    // A shared database is the parent's: the workspace names none of its own.
    entry.database_name.reset();
    entry.database = config::DatabaseMode::shared;
    EXPECT_EQ(workspace_view(entry, config, std::nullopt).database_name, std::nullopt);
}

// A ".." after a link leads where the link points, not back into the site: such a file is the
// site's own path as written, and is never taken for one inside the site.
TEST(WorkspaceDatabase, SqlitePathsAreReadAsWritten) {
    testing::TempFolder dir;
    auto engine = engine::testing::test_engine(dir.path() / "data");
    const auto site = dir.path() / "shop";
    fs::create_directories(site);
    fs::create_directories(dir.path() / "elsewhere" / "deep");
    fs::create_symlink(dir.path() / "elsewhere" / "deep", site / "sub");
    using M = config::DatabaseMode;
    auto through = read_site_database(*engine, site, {{"DB_CONNECTION", "sqlite"}, {"DB_DATABASE", "sub/../db.sqlite"}});
    EXPECT_EQ(allowed_database_modes(through), (std::vector<M>{M::shared, M::empty}));
    EXPECT_EQ(workspace_env_values(through, M::shared, "/w/shop", "fix_shop")->at("DB_DATABASE"),
              (site / "sub/../db.sqlite").string());
    // Unicode white space around a value goes too, as around any other.
    auto spaced = read_site_database(*engine, site,
                                     {{"DB_CONNECTION", "\u3000sqlite\u00a0"}, {"DB_DATABASE", "\u2003:memory:\u3000"}});
    EXPECT_EQ(spaced.reason, "The site's SQLite database is in memory, so there's nothing to copy.");
    // "." parts and doubled slashes still read as the plain path inside.
    auto plain = read_site_database(*engine, site, {{"DB_CONNECTION", "sqlite"}, {"DB_DATABASE", "./database//app.sqlite"}});
    EXPECT_EQ(allowed_database_modes(plain), (std::vector<M>{M::shared, M::copy, M::empty}));
    EXPECT_EQ(workspace_env_values(plain, M::copy, "/w/shop", "fix_shop")->at("DB_DATABASE"), "/w/shop/database/app.sqlite");
}

TEST(WorkspaceDatabase, WhatTheSiteOffers) {
    testing::TempFolder dir;
    auto engine = engine::testing::test_engine(dir.path() / "data");
    const auto site = dir.path() / "shop";
    using M = config::DatabaseMode;
    struct Case {
        sites::EnvMap env;
        std::vector<M> modes;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{}, {M::shared}, "Quenlo can't tell which database the site uses, so the branch workspace can only share it."},
        {{{"DB_CONNECTION", "sqlite"}, {"DB_DATABASE", ":memory:"}}, {M::shared},
         "The site's SQLite database is in memory, so there's nothing to copy."},
        {{{"DB_CONNECTION", "sqlite"}}, {M::shared, M::copy, M::empty}, ""},
        {{{"DB_CONNECTION", "sqlite"}, {"DB_DATABASE", "/elsewhere/app.sqlite"}}, {M::shared, M::empty}, ""},
    };
    for (const auto& c : cases) {
        auto database = read_site_database(*engine, site, c.env);
        EXPECT_EQ(allowed_database_modes(database), c.modes);
        EXPECT_EQ(database.reason, c.reason);
    }
    auto inside = read_site_database(*engine, site, {{"DB_CONNECTION", "sqlite"}});
    auto values = workspace_env_values(inside, M::copy, "/w/shop", "fix_shop");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->at("DB_DATABASE"), "/w/shop/database/database.sqlite");
    // A URL with a password is never kept; one on no service of Quenlo's is only shared.
    auto secret = read_site_database(*engine, site, {{"DB_URL", "mysql://root:pw@127.0.0.1:3306/shop"}});
    EXPECT_EQ(secret.reason, "DB_URL has a password in it, which Quenlo doesn't keep in its settings, so the branch "
                             "workspace can only share it.");
    for (const auto* url : {"mysql://app@127.0.0.1:3306/shop?sslpass=x", "mysql://app@127.0.0.1:3306/shop?auth=ghp_abc123",
                            "postgres://app@127.0.0.1/shop?x=1&options=AKIAZZZZZZZZZZZZZZZZ"}) {
        EXPECT_EQ(read_site_database(*engine, site, {{"DB_URL", url}}).reason,
                  "DB_URL has a password in it, which Quenlo doesn't keep in its settings, so the branch workspace can "
                  "only share it.")
            << url;
    }
    auto redis = read_site_database(*engine, site, {{"DATABASE_URL", "redis://127.0.0.1/0"}});
    EXPECT_EQ(redis.reason, "DATABASE_URL names a database Quenlo doesn't run, so the branch workspace can only share it.");
    SiteDatabase server;
    server.kind = SiteDatabaseKind::server;
    server.url_key = "DB_URL";
    server.url = "mysql://app@127.0.0.1:3306/shop?charset=utf8";
    server.url_user = true;
    EXPECT_EQ(*rewrite_database_url(server, "fix_shop"), "mysql://app@127.0.0.1:3306/fix_shop?charset=utf8");
    EXPECT_EQ(workspace_private_env_values(server, M::copy, "fix_shop")->at("DB_URL"),
              "mysql://app@127.0.0.1:3306/fix_shop?charset=utf8");
    EXPECT_FALSE(workspace_env_values(server, M::copy, "/w", "fix_shop")->contains("DB_URL")) << "a user name stays out of the settings";
    auto outside = read_site_database(*engine, site, {{"DB_CONNECTION", "sqlite"}, {"DB_DATABASE", "/elsewhere/app.sqlite"}});
    EXPECT_EQ(workspace_env_values(outside, M::empty, "/w/shop", "fix_shop")->at("DB_DATABASE"), "/w/shop/app.sqlite");
    // A mode the site's database doesn't offer is refused here too, not only by the add request.
    EXPECT_EQ(workspace_env_values(outside, M::copy, "/w/shop", "fix_shop").error(),
              "The site's database can't be copied for a branch workspace. Choose Shared.");
    EXPECT_EQ(workspace_env_values(redis, M::empty, "/w/shop", "fix_shop").error(),
              "The site's database can't be made empty for a branch workspace. Choose Shared.");
    EXPECT_FALSE(make_empty_sqlite(dir.path() / "w", dir.path() / "elsewhere.sqlite"));
    EXPECT_FALSE(make_empty_sqlite(dir.path() / "w", dir.path() / "w" / ".." / "up.sqlite"));
    // A folder whose name only starts with two dots is inside.
    EXPECT_TRUE(make_empty_sqlite(dir.path() / "w", dir.path() / "w" / "..data" / "db.sqlite"));
    // What the file system refuses is named with what to check.
    std::ofstream(dir.path() / "w" / "in-the-way") << "a file\n";
    const auto way = dir.path() / "w" / "in-the-way";
    const std::pair<fs::path, fs::path> refused[] = {{way / "db.sqlite", way}, {dir.path() / "w" / "x.sqlite", dir.path() / "w" / "x.sqlite-wal"}};
    fs::create_directories(dir.path() / "w" / "x.sqlite-wal" / "kept");
    for (const auto& [file, named] : refused) {
        auto made = make_empty_sqlite(dir.path() / "w", file);
        ASSERT_FALSE(made) << file;
        EXPECT_TRUE(made.error().starts_with("Couldn't use " + named.string() + ": ")) << made.error();
        EXPECT_TRUE(made.error().ends_with(". Check that you can read and change it, then try again.")) << made.error();
    }
    // A copy leaves a target that is there already alone, and brings the write-ahead log along.
    const auto w = dir.path() / "w";
    fs::create_directories(w);
    std::ofstream(dir.path() / "app.sqlite") << "db";
    std::ofstream(dir.path() / "app.sqlite-wal") << "wal";
    EXPECT_EQ(copy_workspace_sqlite(dir.path() / "app.sqlite", w, w / "db" / "app.sqlite"), true);
    EXPECT_TRUE(fs::exists(w / "db" / "app.sqlite-wal"));
    EXPECT_EQ(copy_workspace_sqlite(dir.path() / "app.sqlite", w, w / "db" / "app.sqlite"), false);
    EXPECT_EQ(copy_workspace_sqlite(dir.path() / "missing.sqlite", w, w / "new.sqlite"), true);
    EXPECT_EQ(fs::file_size(w / "new.sqlite"), 0u);
}

TEST(WorkspaceJobsTable, OneJobAtATimeAndTakeOver) {
    testing::TempFolder dir;
    auto engine = engine::testing::test_engine(dir.path() / "data");
    workspaces_of(*engine) = std::make_shared<WorkspaceJobs>();
    ASSERT_TRUE(start_workspace_job(*engine, new_job("fix-shop", "shop", "merge", {"a", "b"})));
    append_job_log(*engine, "fix-shop", "Merged into main");
    append_job_log(*engine, "fix-shop", "  \t");
    auto busy = start_workspace_job(*engine, new_job("fix-shop", "shop", "add", {"a"}));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "fix-shop is busy with another job. Wait for it to finish, then try again.");
    auto taken = start_workspace_job(*engine, new_job("fix-shop", "shop", "remove", {"x"}), "merge");
    ASSERT_TRUE(taken);
    EXPECT_EQ(job_copy(*engine, "fix-shop")->log, std::vector<std::string>{"Merged into main"});
    set_job_step(*engine, "fix-shop", 0, "running", "3 files");
    set_job_step(*engine, "fix-shop", 0, "done");
    EXPECT_EQ(job_copy(*engine, "fix-shop")->steps[0].meta, "3 files") << "a step moved on keeps its meta";
    set_job_step(*engine, "fix-shop", 9, "done", "past the last step");
    EXPECT_EQ(job_copy(*engine, "fix-shop")->steps.size(), 1u);
    begin_job_step(*engine, "fix-shop", 0);
    mark_job_failed(*engine, "fix-shop", "Removal stopped. Remove fix-shop again to finish.");
    auto failed = *job_copy(*engine, "fix-shop");
    EXPECT_EQ(failed.state, "failed");
    EXPECT_EQ(failed.steps[0].state, "failed");
    EXPECT_EQ(failed.log.back(), *failed.error);
    EXPECT_FALSE(cancel_workspace_job(*engine, "fix-shop")) << "nothing runs any more";
    EXPECT_EQ(cancel_workspace_job(*engine, "Fix-Shop").error().text(), "Fix-Shop isn't a branch workspace's name.");
    dismiss_workspace_job(*engine, "fix-shop");
    EXPECT_FALSE(job_copy(*engine, "fix-shop"));
}

TEST(WorkspaceJobsTable, TheLogTakesCleanLinesAndKeepsTheNewest300) {
    testing::TempFolder dir;
    auto engine = engine::testing::test_engine(dir.path() / "data");
    workspaces_of(*engine) = std::make_shared<WorkspaceJobs>();
    ASSERT_TRUE(start_workspace_job(*engine, new_job("fix-shop", "shop", "merge", {"a"})));
    // A no-break or ideographic space is white space too, however a hook prints it.
    append_job_log(*engine, "fix-shop", "\r\n  \n\u00a0\u3000\nfirst\r\nsecond");
    append_job_log(*engine, "fix-shop", "\x1b[31mlint\x1b[0m failed \x1b]0;title\x07here\n");
    EXPECT_EQ(job_copy(*engine, "fix-shop")->log, (std::vector<std::string>{"first", "second", "lint failed here"}));
    for (int i = 0; i < 296; ++i) append_job_log(*engine, "fix-shop", fmt::format("line {}", i));
    append_job_log(*engine, "fix-shop", "one\ntwo\nthree");
    const auto log = job_copy(*engine, "fix-shop")->log;
    ASSERT_EQ(log.size(), 300u);
    EXPECT_EQ(log.front(), "lint failed here") << "the two oldest went";
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()), (std::vector<std::string>{"one", "two", "three"}));
}

} // namespace
} // namespace wyvel::workspaces
