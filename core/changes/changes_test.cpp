#include "core/changes/changes_error.hpp"
#include "core/changes/file_diff.hpp"
#include "core/changes/git_run.hpp"
#include "core/changes/pull_request.hpp"
#include "core/changes/pull_request_view.hpp"
#include "core/codec/json_codec.hpp"
#include "core/changes/status.hpp"
#include "core/changes/trust.hpp"

#include "core/base/hash.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::changes {
namespace {

using namespace std::string_literals;
using K = ChangesErrorKind;

TEST(GitArgs, GlobalArgumentsAndVersions) {
    auto args = git_global_args();
    ASSERT_EQ(args.size(), 38u);
    EXPECT_EQ(args[2], "-c");
    EXPECT_EQ(args[3], "core.fsmonitor=false");
    EXPECT_EQ(args[37], "submodule.recurse=false");
    EXPECT_NE(std::find(args.begin(), args.end(), "diff.external="), args.end());

    using V = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    const std::pair<std::string, V> cases[] = {
        {"git version 2.44.0.windows.1", V({2, 44})}, {"  git version 2.39.5\n", V({2, 39})},
        {"git version 10.1", V({10, 1})},             {"git version 2-45", V({2, 45})},
        {"git version 2.44rc1", V({2, 44})},          {"git version 2", std::nullopt},
        {"git version 2.", std::nullopt},             {"git version .44", std::nullopt},
        {"git version v2.44", std::nullopt},          {"Git version 2.44", std::nullopt},
        {"git version  2.44", std::nullopt},          {"git version 4294967296.1", std::nullopt},
        {"git version ", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_git_version(text), want) << text;
    EXPECT_EQ(absolute_path_entries("/usr/bin:.:bin:/opt/git/bin"), "/usr/bin:/opt/git/bin");
}

TEST(GitErrors, ReadAndWriteFailuresAreRecognised) {
    EXPECT_EQ(classify_git_error("warning: x\nfatal: detected dubious ownership in repository").kind, K::untrusted);
    EXPECT_EQ(classify_git_error("fatal: not a git repository (or any parent)").kind, K::no_repo);
    auto git = classify_git_error("\n  fatal: fatal: bad revision 'x'\r\nmore");
    EXPECT_EQ(git.kind, K::git);
    EXPECT_EQ(git.detail, "bad revision 'x'");
    EXPECT_EQ(classify_git_error("").detail, "it stopped without saying why");

    const std::tuple<std::string, bool, K> writes[] = {
        {"fatal: could not read Username for 'https://x': terminal prompts disabled", false, K::needs_sign_in},
        {"*** Please tell me who you are.", false, K::no_identity},
        {"fatal: Unable to create '/r/.git/index.lock': File exists.", false, K::locked},
        {" ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs", false, K::behind},
        {"error: gpg failed to sign the data", false, K::sign_failed},
        {"fatal: transport 'file' not allowed", false, K::local_remote},
        {"fatal: transport 'ext' not allowed", false, K::needs_helper},
        {"lint failed: 3 problems", true, K::hook_failed},
        {"lint failed: 3 problems", false, K::failed},
        {"error: pathspec 'x' did not match", true, K::failed},
    };
    for (const auto& [text, hooks, want] : writes) EXPECT_EQ(classify_write_error(text, hooks).kind, want) << text;
}

TEST(ChangesErrors, SentencesAndStatuses) {
    EXPECT_EQ(changes_error_text(ChangesError::of(K::not_changed, "a.php")), "a.php isn't one of this site's changed files");
    EXPECT_EQ(changes_error_status(ChangesError::of(K::not_changed)), 404);
    EXPECT_EQ(changes_error_status(ChangesError::of(K::failed)), 500);
    EXPECT_EQ(changes_error_status(ChangesError::of(K::cancelled)), 409);

    auto partly = ChangesError::of(K::partly_done);
    partly.part = 3;
    partly.parts = 4;
    partly.done = 20;
    partly.total = 30;
    partly.action = "staged";
    partly.source = std::make_shared<ChangesError>(ChangesError::of(K::no_repo));
    EXPECT_EQ(changes_error_text(partly), "This site isn't in a Git repository. Git stopped at part 3 of 4: 20 of 30 "
                                          "files were staged before that and stay staged.");

    auto discarded = ChangesError::of(K::partly_discarded);
    auto trash = ChangesError::of(K::trash, "a.txt");
    trash.reason = "it can't be reached";
    discarded.source = std::make_shared<ChangesError>(trash);
    for (int i = 0; i < 11; ++i) discarded.discarded.push_back("f" + std::to_string(i));
    discarded.left = {"a.txt"};
    EXPECT_EQ(changes_error_text(discarded),
              "Discarded f0, f1, f2, f3, f4, f5, f6, f7, f8, f9 and 1 more, then stopped. Couldn't move a.txt to the "
              "Trash: it can't be reached. Not discarded: a.txt.");

    // What went wrong with the copy, said for the user, never the system's own words.
    const std::pair<std::errc, std::string> copies[] = {
        {std::errc::no_such_file_or_directory, "it's gone"},
        {std::errc::permission_denied, "Quenlo isn't allowed to read it"},
        {std::errc::is_a_directory, "it's a folder now"},
        {std::errc::no_space_on_device, "the disk is full"},
        {std::errc::io_error, "it couldn't be read"},
    };
    for (const auto& [code, reason] : copies)
        EXPECT_EQ(copy_failure_text(std::make_error_code(code)), "Quenlo couldn't make a copy first: " + reason);

    EXPECT_EQ(partial_clone_command("main"s, "a1b2c3"s), "git diff main...HEAD");
    EXPECT_EQ(partial_clone_command("-x"s, "a1b2c3"s), "git diff a1b2c3 HEAD");
    EXPECT_EQ(partial_clone_command("main"s, "zz"s), "git diff");
}

TEST(StatusReader, PorcelainRecords) {
    const std::string out = "# branch.oid (initial)\0# branch.head main\0# branch.upstream origin/main\0"
                            "# branch.ab +3 -1\0"
                            "1 .M N... 100644 100644 100644 abc abc web/a b.php\0"
                            "1 A. N... 000000 100644 100644 000 abc web/new.php\0"
                            "2 R. N... 100644 100644 100644 abc abc R100 web/to.php\0web/from.php\0"
                            "u UU N... 100644 100644 100644 100644 a b c web/c.php\0"
                            "? api/x.php\0! ignored.log\0"s;
    auto status = parse_git_status(out, "web/", 10);
    EXPECT_FALSE(status.has_commit);
    EXPECT_EQ(status.branch, "main");
    EXPECT_EQ(status.upstream, "origin/main");
    EXPECT_EQ(status.ahead, 3u);
    ASSERT_EQ(status.entries.size(), 5u);
    EXPECT_EQ(status.entries[0].path, "web/a b.php");
    EXPECT_EQ(status.entries[0].status, FileStatus::modified);
    EXPECT_EQ(status.entries[1].status, FileStatus::added);
    EXPECT_EQ(status.entries[2].status, FileStatus::renamed);
    EXPECT_EQ(status.entries[2].from, "web/from.php");
    EXPECT_EQ(status.entries[3].status, FileStatus::conflict);
    EXPECT_EQ(status.entries[4].status, FileStatus::untracked);
    EXPECT_EQ(status.total, 5u);
    EXPECT_TRUE(status.folders.empty());

    auto limited = parse_git_status("? b/1\0? b/2\0? a\0# branch.ab -3 +1\0# branch.head (detached)\0"s, "", 1);
    EXPECT_EQ(limited.entries.size(), 1u);
    EXPECT_EQ(limited.total, 3u);
    ASSERT_EQ(limited.folders.size(), 2u);
    EXPECT_EQ(limited.folders[0], (std::pair<std::string, std::uint64_t>{"b/", 2}));
    EXPECT_FALSE(limited.ahead);
    EXPECT_FALSE(limited.branch);

    auto counts = read_numstat("3\t1\ta.php\0-\t-\tlogo.png\0" "0\t0\t\0old.php\0new.php\0bad\0"s);
    EXPECT_EQ(counts["a.php"].counts, (std::pair<std::uint32_t, std::uint32_t>{3, 1}));
    EXPECT_FALSE(counts["logo.png"].counts);
    EXPECT_TRUE(counts.contains("new.php"));

    EXPECT_EQ(split_repo_path("web/", "../api/x.php"), "api/x.php");
    EXPECT_EQ(split_repo_path("", "../x"), "x");
    EXPECT_EQ(strip_path_prefix("api/x.php", "web/"), "../api/x.php");
    EXPECT_EQ(strip_path_prefix("api/x.php", "a/b/"), "../../api/x.php");
    for (auto bad : {"", "../a", "a/../b", "a\\b", "/a", "a//b", "./a"}) EXPECT_FALSE(is_safe_relative_path(bad)) << bad;
    EXPECT_TRUE(is_safe_relative_path("a/b.php"));
}

// What a commit reads back of itself; an answer that isn't one is named, not taken for a commit.
TEST(StatusReader, CommitReadBack) {
    auto read = read_commit_with_message("3e727a2\0Fix it\0-5\0\n\nFix it\n\nBecause.\n\n"s);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->first.hash, "3e727a2");
    EXPECT_EQ(read->first.subject, "Fix it");
    EXPECT_EQ(read->first.at, -5);
    EXPECT_EQ(read->second, "Fix it\n\nBecause.");
    EXPECT_EQ(read_commit_with_message("a\0s\0" "1\0"s)->second, "");
    // Unlike a listed commit line, the commit read back keeps its subject whole.
    const std::string long_subject(250, 's');
    EXPECT_EQ(read_commit_with_message("a\0"s + long_subject + "\0" "1\0body"s)->first.subject, long_subject);
    EXPECT_EQ(read_commit_line("a\0"s + long_subject + "\0" "1"s)->subject, std::string(200, 's') + "\u2026");
    const std::pair<std::string, std::string> refused[] = {
        {"a\0s\0" "1"s, "Git's answer wasn't a commit"},
        {""s, "Git's answer wasn't a commit"},
        {"a\0s\0" "12a\0body"s, "Git's answer had no commit time"},
        {"a\0s\0+\0body"s, "Git's answer had no commit time"},
    };
    for (const auto& [answer, why] : refused) EXPECT_EQ(read_commit_with_message(answer).error(), why) << answer;
}

// A log line's subject is cut at 200 characters, counted as characters, not bytes; its time is a
// signed whole number or the line is skipped.
TEST(StatusReader, CommitLines) {
    const std::string wide = std::string(199, 's') + "\u00e9";
    struct Case {
        std::string line;
        std::optional<std::string> subject;
        std::int64_t at = 0;
    };
    const Case cases[] = {
        {"h\0"s + wide + "\0" "7"s, wide, 7},
        {"h\0"s + wide + "x\0" "7"s, wide + "\u2026", 7},
        {"h\0s\0-5"s, "s", -5},
        {"h\0s\0+9\0ignored"s, "s", 9},
        {"h\0s\0+"s, std::nullopt},
        {"h\0s\0" "12a"s, std::nullopt},
        {"h\0s\0"s, std::nullopt},
        {"h\0s"s, std::nullopt},
        {"h\0s\0" "99999999999999999999"s, std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = read_commit_line(c.line);
        ASSERT_EQ(read.has_value(), c.subject.has_value()) << c.line;
        if (!read) continue;
        EXPECT_EQ(read->subject, *c.subject) << c.line;
        EXPECT_EQ(read->at, c.at) << c.line;
    }
}

// The staged reads behind commit drafting, exactly as git is asked; a HEAD git can't read counts as
// no commit, so the staged file is shown as new against the empty tree.
TEST(Patches, StagedReadsAgainstHeadOrTheEmptyTree) {
    testing::TempFolder dir;
    const auto repo = dir.path() / "shop";
    const auto log = dir.path() / "argv";
    const auto fake = dir.path() / "git";
    auto run = [](const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()); };
    const std::string git = "git -c user.name=T -c user.email=t@example.org -c commit.gpgsign=false -C '" + repo.string() + "' ";
    ASSERT_EQ(run("git init -q -b main '" + repo.string() + "'"), 0);
    std::ofstream(repo / "a.txt") << "one\n";
    ASSERT_EQ(run(git + "add a.txt") + run(git + "commit -q -m one"), 0);
    std::ofstream(repo / "a.txt") << "two\n";
    ASSERT_EQ(run(git + "add a.txt"), 0);
    // Logs each diff it runs; fails the HEAD probe when told to.
    std::ofstream(fake) << "#!/bin/sh\n"
                           "for a in \"$@\"; do [ \"$a\" = diff ] && { printf '%s ' \"$@\" >> '" << log.string() << "'; echo >> '" << log.string() << "'; break; }; done\n"
                           "[ -e '" << (dir.path() / "bad-head").string() << "' ] && [ \"$*\" != \"${*%rev-parse --verify -q HEAD}\" ] && { echo 'fatal: HEAD is broken' >&2; exit 128; }\n"
                           "exec /usr/bin/git \"$@\"\n";
    fs::permissions(fake, fs::perms::owner_all);

    auto staged = staged_patch(fake, repo);
    ASSERT_TRUE(staged) << staged.error().detail;
    EXPECT_NE(staged->patch.find("-one\n+two\n"), std::string::npos) << staged->patch;
    std::ofstream(dir.path() / "bad-head");
    staged = staged_patch(fake, repo);
    ASSERT_TRUE(staged) << staged.error().detail;
    EXPECT_NE(staged->patch.find("new file mode 100644"), std::string::npos) << staged->patch;

    std::vector<std::string> runs;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) runs.push_back(line.substr(line.find("diff ")));
    const std::string empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
    EXPECT_EQ(runs, (std::vector<std::string>{
                        "diff --cached --no-ext-diff --no-textconv --no-color --ignore-submodules=all --stat=200 HEAD -- . ",
                        "diff --cached --no-ext-diff --no-textconv --no-color --ignore-submodules=all -M --src-prefix=a/ "
                        "--dst-prefix=b/ HEAD -- . ",
                        "diff --cached --no-ext-diff --no-textconv --no-color --ignore-submodules=all --stat=200 " +
                            empty_tree + " -- . ",
                        "diff --cached --no-ext-diff --no-textconv --no-color --ignore-submodules=all -M --src-prefix=a/ "
                        "--dst-prefix=b/ " + empty_tree + " -- . ",
                    }));
}

TEST(Patches, CapAndNewFiles) {
    std::string big(patch_cap + 100, 'x');
    big[100] = '\n';
    auto [kept, cut] = cap_patch(big);
    EXPECT_TRUE(cut);
    EXPECT_EQ(kept.size(), 101u);
    auto [whole, not_cut] = cap_patch("a\nb\n");
    EXPECT_FALSE(not_cut);
    EXPECT_EQ(whole, "a\nb\n");
    std::string nul(8192, 'a');
    EXPECT_FALSE(looks_binary(nul + '\0'));
    nul[8191] = '\0';
    EXPECT_TRUE(looks_binary(nul));
    EXPECT_EQ(new_file_hunk("a.txt", "one\ntwo\n"),
              "diff --git a/a.txt b/a.txt\nnew file mode 100644\n--- /dev/null\n+++ b/a.txt\n@@ -0,0 +1,2 @@\n+one\n+two\n");
    EXPECT_EQ(new_file_hunk("a.txt", ""), "");
}

TEST(RepositoryTrust, RiskySettingsDigestsAndDecisions) {
    const std::vector<std::string> remotes = {"origin"};
    const std::tuple<std::string, std::string, bool> settings[] = {
        {"core.sshCommand", "touch /tmp/x", true},      {"Core.SSHCommand", "x", true},
        {"core.alternateRefsCommand", "x", true},        {"url.https://x/.insteadOf", "gh:", true},
        {"remote.origin.url", "https://github.com/a/b", false},
        {"remote.origin.url", "git@github.com:a/b", false}, {"remote.origin.url", "/srv/repo", true},
        {"remote.origin.url", "file:///srv/repo", true}, {"remote.origin.url", "ext::sh -c x", true},
        {"branch.main.remote", "origin", false},         {"branch.main.remote", "../other", true},
        {"diff.MyDriver.textconv", "cat", true},         {"diff.external", "x", false},
        {"user.name", "me", false},
    };
    for (const auto& [key, value, want] : settings) EXPECT_EQ(is_risky_setting(key, value, remotes), want) << key;

    auto entries = git_config_entries("global\0core.sshcommand\nx\0local\0Core.SSHCommand\ny\0worktree\0"
                                      "diff.MyDriver.textconv\ncat\0local\0user.name\0"s);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].value, "");
    EXPECT_EQ(repo_trust_settings(entries, "/nonexistent"),
              (std::vector<std::string>{"core.sshcommand", "diff.MyDriver.textconv"}));

    EXPECT_EQ(trust_digest_of({}, {}), to_hex(sha256("wyvel-changes-trust/1\n")));
    EXPECT_EQ(trust_digest_of({"pre-commit", "pre-commit"}, {"b", "a"}), trust_digest_of({"pre-commit"}, {"a", "b"}));
    EXPECT_NE(trust_digest_of({"a"}, {}), trust_digest_of({}, {"a"}));

    using D = HookDecision;
    using C = HookChoiceKind;
    const std::tuple<RepoTrust, bool, bool, C, D> decisions[] = {
        {RepoTrust::trusted, true, false, C::skip, D::run_without_hooks},
        {RepoTrust::trusted, true, true, C::ask, D::run_with_hooks},
        {RepoTrust::no_record, false, false, C::ask, D::nothing_to_guard},
        {RepoTrust::no_record, true, false, C::trust_and_run, D::trust_now},
        {RepoTrust::changed, true, false, C::skip, D::run_without_hooks},
        {RepoTrust::no_record, true, true, C::skip, D::ask_trust},
        {RepoTrust::changed, true, false, C::ask, D::ask_trust},
    };
    for (const auto& [state, hooks, risky, choice, want] : decisions)
        EXPECT_EQ(decide_hooks(state, hooks, risky, choice), want);
}

TEST(WriteOutput, BoundedLinesAndProgress) {
    std::vector<std::string> sent;
    WriteOutputSink sink([&](const std::string& line) { sent.push_back(line); });
    sink.line(true, "Counting 10%\rCounting 100%\r");
    EXPECT_EQ(sink.shown(), "Counting 100%\n");
    EXPECT_EQ(sink.kept_stderr(), "Counting 10%\rCounting 100%\r\n");
    sink.line(false, std::string(2'000'000, 'x'));
    sink.line(false, "after");
    EXPECT_EQ(sent.back(), "Output past 1 MB isn't shown.");
    EXPECT_EQ(sink.kept_stdout(), "after\n");
}

TEST(PullRequests, GitHubRemotes) {
    using R = std::optional<std::pair<std::string, std::string>>;
    const std::pair<std::string, R> urls[] = {
        {"git@github.com:acme/shop.git", R({"acme", "shop"})},
        {"https://me@github.com/bigco/shop/", R({"bigco", "shop"})},
        {"ssh://git@github.com/acme/shop", R({"acme", "shop"})},
        {"http://github.com/acme/shop", std::nullopt},
        {"https://github.com/acme", std::nullopt},
        {"https://github.com/acme/shop/more", std::nullopt},
        {"https://gitlab.com/acme/shop", std::nullopt},
    };
    for (const auto& [url, want] : urls) EXPECT_EQ(github_repository(url), want) << url;
}

TEST(PullRequests, ChecksCountRunsAndStatusesByType) {
    const std::pair<const char*, const char*> cases[] = {
        {"[]", R"({"state":"none","passed":0,"failed":0,"pending":0,"skipped":0})"},
        {R"([{"__typename":"CheckRun","status":"COMPLETED","conclusion":"SKIPPED"},{"__typename":"Other","state":"FAILURE"},7,{}])",
         R"({"state":"passing","passed":0,"failed":0,"pending":0,"skipped":1})"},
        {R"([{"__typename":"CheckRun","status":"COMPLETED","conclusion":"NEUTRAL"},{"__typename":"StatusContext","state":"EXPECTED"}])",
         R"({"state":"pending","passed":1,"failed":0,"pending":1,"skipped":0})"},
        {R"([{"__typename":"CheckRun","status":"COMPLETED"},{"__typename":"StatusContext"},{"__typename":"CheckRun","status":"QUEUED"}])",
         R"({"state":"failing","passed":0,"failed":2,"pending":1,"skipped":0})"},
    };
    for (const auto& [rollup, want] : cases) {
        auto entries = nlohmann::json::parse(rollup).get<std::vector<nlohmann::json>>();
        EXPECT_EQ(codec::write_json(checks_from_rollup(entries)), want) << rollup;
    }
}

TEST(PullRequests, TheViewIsBoundedAndReadsWhatGhPrints) {
    RawView raw;
    raw.number = 12;
    raw.url = "https://github.com/acme/shop/pull/12";
    raw.state = "MERGED";
    raw.title = std::string(400, 'x');
    for (int i = 0; i < 40; ++i) raw.reviews.push_back({RawAuthor{"r" + std::to_string(i)}, "", std::nullopt, std::nullopt, "c"});
    raw.files.resize(350);
    raw.files[0].path = std::string(1999, 'p') + "\u200b";
    auto view = pull_request_view(raw, "acme", "shop");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->state, PrState::merged);
    EXPECT_EQ(view->title.size(), 300u);
    ASSERT_EQ(view->reviews.size(), 30u);
    EXPECT_EQ(view->reviews.front().author, "r10");
    EXPECT_EQ(view->reviews.front().at, "c");
    EXPECT_EQ(view->files.size(), 300u);
    EXPECT_EQ(view->files_total, 350u);
    EXPECT_EQ(view->files[0].path, std::string(1999, 'p')) << "a marker that doesn't fit goes whole";
    EXPECT_EQ(view->url, "https://github.com/acme/shop/pull/12");
    raw.url = "https://github.com";
    EXPECT_FALSE(pull_request_view(raw, "acme", "shop"));

    const std::pair<const char*, const char*> refused[] = {
        {R"({"title":"t"})", "missing field `number`"},
        {R"({"number":1,"files":[{"additions":-1}]})", "invalid value"},
        {R"({"number":1,"reviews":[{"body":null}]})", "invalid type: null"},
    };
    for (const auto& [text, says] : refused) {
        auto read = codec::read_json<RawView>(text);
        ASSERT_FALSE(read) << text;
        EXPECT_NE(read.error().message().find(says), std::string::npos) << read.error().message();
    }
    auto read = codec::read_json<RawView>(R"({"number":3,"isDraft":true,"reviews":[{"author":null,"state":null}],"other":[1]})");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_TRUE(read->is_draft);
    EXPECT_FALSE(read->reviews[0].author);
}

} // namespace
} // namespace wyvel::changes
