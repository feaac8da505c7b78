/*
 * Answers questions about branches and worktrees by running Git and by reading the small files Git
 * keeps for a linked worktree. check_branch_name decides where a new workspace's branch would
 * start. check_workspace_folder establishes that a folder is the recorded worktree, through
 * find_worktree_of_workspace and worktree_admin_name. The other functions report what a checkout
 * holds: its branch, changes, commits and unfinished operations. Nothing is cached, so an answer
 * holds for the moment it was read. Failures come back as text for the user, or as none where the
 * caller just needs to know there's no answer.
 */
#include "core/workspaces/workspace_git.hpp"

#include "core/base/text/branch_names.hpp"
#include "core/base/text/hidden_chars.hpp"
#include "core/base/text/text_helpers.hpp"
#include "core/base/utf8.hpp"
#include "core/changes/changes_error.hpp"
#include "core/workspaces/naming.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

namespace wyvel::workspaces {
namespace {

// The casts matter: isspace is undefined for negative values, which bytes from 0x80 up can be in a
// plain char.
std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// The fields are views into `text`, which has to outlive them. Two names that each end in NUL give
// two fields with no empty one after them, and a last field without its NUL is kept.
std::vector<std::string_view> nul_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const auto end = text.find('\0');
        fields.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return fields;
}

// next_scalar moves `at` on, which is why the loop has no step of its own. Whole characters are
// tested, not bytes.
bool has_control_char(std::string_view text) {
    for (std::size_t at = 0; at < text.size();)
        if (is_control_char(next_scalar(text, at))) return true;
    return false;
}

// Git may print a path relative to the folder it ran in, so such a path is joined to that folder.
// Normalizing works on the text and follows no links.
fs::path absolute_in(const fs::path& folder, const std::string& text) {
    fs::path path(text);
    if (path.is_relative()) path = folder / path;
    return path.lexically_normal();
}

} // namespace

// Lets a finished sentence serve as a note whose ending the reader of the note adds.
std::string without_full_stops(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Empty text stays empty and doesn't turn into a lone full stop.
std::string as_sentence(std::string text) {
    if (text.empty() || text.ends_with('.') || text.ends_with('!') || text.ends_with('?')) return text;
    return text + ".";
}

// Tests on the text come first, then Git's own rules, then the lookup. A local branch gives
// `existing`, a match on exactly one remote gives `remote` with its full ref, and no match gives
// `fresh`. The same name on several remotes is refused.
std::expected<BranchSource, std::string> check_branch_name(const changes::GitTool& git, const fs::path& repo,
                                                           const std::string& branch) {
    // The name goes into every refusal escaped: a tab or a zero-width space would reach the user unseen.
    const auto shown = escape_for_message(branch);
    auto refused = [&] {
        return std::unexpected(fmt::format("Git doesn't accept {} as a branch name. Choose another name.", shown));
    };
    if (branch.empty() || branch == "HEAD" || has_control_char(branch)) return refused();
    if (has_hidden_char(branch)) {
        return std::unexpected(fmt::format(
            "{} holds characters that hide text, which Quenlo doesn't use in a branch name. Choose another name.",
            shown));
    }
    // Has to come before the name is handed to Git as an argument, where a leading dash could be
    // read as an option.
    if (branch.starts_with('-')) {
        return std::unexpected(fmt::format(
            "{} starts with a dash, which Quenlo doesn't use as a branch name. Choose another name.", shown));
    }
    if (!is_valid_branch_name(branch)) return refused();
    auto checked = changes::run_git(git, repo, {"check-ref-format", "--branch", branch});
    if (!checked) return refused();
    auto said = std::string_view(*checked);
    while (said.ends_with('\n')) said.remove_suffix(1);
    // With --branch, Git expands shorthand such as "@{-1}" to the branch it stands for. Output
    // that differs from the input means the text wasn't a plain name.
    if (said != branch) return refused();
    // A local branch wins, so the remotes aren't asked about a name that exists here.
    if (branch_commit(git, repo, branch)) return BranchSource{BranchSourceKind::existing, {}};
    auto listed = changes::run_git(git, repo, {"for-each-ref", "--format=%(refname)", "refs/remotes/"});
    if (!listed) return std::unexpected(changes::changes_error_text(listed.error()));
    std::vector<std::string> matches;
    std::istringstream lines(*listed);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("refs/remotes/")) continue;
        // 13 is the length of "refs/remotes/". From refs/remotes/origin/feature/login this leaves
        // "origin/feature/login", and the first slash splits it into the remote "origin" and the
        // branch "feature/login".
        const auto rest = std::string_view(line).substr(13);
        const auto slash = rest.find('/');
        if (slash != 0 && slash != std::string_view::npos && rest.substr(slash + 1) == branch) matches.push_back(line);
    }
    if (matches.size() == 1) return BranchSource{BranchSourceKind::remote, matches.front()};
    if (matches.size() > 1) {
        // Which remote's branch to start from is the user's choice, not ours.
        std::string remotes;
        for (const auto& match : remote_branch_names(matches)) remotes += (remotes.empty() ? "" : ", ") + match;
        return std::unexpected(fmt::format(
            "{} is on more than one remote ({}). Check out the one you want in a terminal, or choose another name.",
            shown, remotes));
    }
    return BranchSource{BranchSourceKind::fresh, {}};
}

// Each record starts with its "worktree" field and names its branch after it, so `current` is the
// right folder once the branch matches. None also stands for a list Git couldn't give.
std::optional<fs::path> branch_checked_out_in(const changes::GitTool& git, const fs::path& repo,
                                              const std::string& branch) {
    // With -z the fields end in NUL, so a path with a line break in it stays whole.
    auto listed = changes::run_git(git, repo, {"worktree", "list", "--porcelain", "-z"});
    if (!listed) return std::nullopt;
    std::optional<fs::path> current;
    // Compared as a whole field, so "fix" doesn't match a worktree on "fix-2".
    const auto wanted = "branch refs/heads/" + branch;
    for (auto field : nul_fields(*listed)) {
        if (field.starts_with("worktree ")) current = fs::path(std::string(field.substr(9)));
        else if (field == wanted) return current;
    }
    return std::nullopt;
}

// On a detached HEAD symbolic-ref fails, which gives none. A branch without commits still gives
// its name.
std::optional<std::string> current_branch_of(const changes::GitTool& git, const fs::path& folder) {
    auto out = changes::run_git(git, folder, {"symbolic-ref", "--quiet", "--short", "HEAD"});
    if (!out) return std::nullopt;
    auto name = trimmed(*out);
    if (name.empty()) return std::nullopt;
    return name;
}

// The full ref keeps a tag or remote branch of the same name from answering. A branch that doesn't
// exist makes Git fail quietly, and that gives none.
std::optional<std::string> branch_commit(const changes::GitTool& git, const fs::path& folder, const std::string& branch) {
    auto out = changes::run_git(git, folder, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch});
    if (!out) return std::nullopt;
    auto commit = trimmed(*out);
    if (commit.empty()) return std::nullopt;
    return commit;
}

std::expected<fs::path, std::string> git_common_dir(const changes::GitTool& git, const fs::path& folder) {
    auto out = changes::run_git(git, folder, {"rev-parse", "--git-common-dir"});
    if (!out) return std::unexpected(changes::changes_error_text(out.error()));
    const auto text = trimmed(*out);
    if (text.empty()) return std::unexpected(std::string("Git didn't name the repository's folder"));
    std::error_code ec;
    auto path = absolute_in(folder, text);
    auto canonical = fs::canonical(path, ec);
    // If links can't be resolved, the absolute path is still returned and the error is dropped.
    return ec ? path : canonical;
}

namespace {

// The reason goes in the middle of a sentence, so it's passed without a full stop. The bare
// unexpected converts to whichever expected type the caller returns.
std::unexpected<std::string> not_a_workspace(const fs::path& folder, std::string_view reason) {
    return std::unexpected(fmt::format("{} isn't a branch workspace of this repository: {}.", folder.string(), reason));
}

// The Git folder the worktree's .git file names.
std::expected<fs::path, std::string> read_worktree_gitdir(const fs::path& folder) {
    std::error_code ec;
    const auto status = fs::symlink_status(folder / ".git", ec);
    if (ec || status.type() == fs::file_type::not_found) return not_a_workspace(folder, "it has no .git file");
    // A repository's main checkout has a .git folder, so it's refused here. So is a link, because
    // the status above doesn't follow it.
    if (status.type() != fs::file_type::regular) return not_a_workspace(folder, "its .git isn't a file");
    std::ifstream in(folder / ".git", std::ios::binary);
    std::string line;
    std::getline(in, line);
    if (line.ends_with('\r')) line.pop_back();
    // The line "gitdir: /repo/.git/worktrees/fix" gives "/repo/.git/worktrees/fix". A line with
    // nothing after the colon gives an empty string, refused below.
    const auto named = line.size() > 6 && line.starts_with("gitdir:") ? trimmed(std::string_view(line).substr(7)) : std::string();
    if (named.empty()) return not_a_workspace(folder, "its .git file doesn't name a Git folder");
    return absolute_in(folder, named);
}

} // namespace

// Git keeps the data of a linked worktree in worktrees/<name> below the common folder, and that
// last part is what this returns. It shows that the folder points at the repository, but not that
// the repository points back.
std::expected<std::string, std::string> worktree_admin_name(const fs::path& folder, const fs::path& common_dir) {
    if (common_dir.empty()) return not_a_workspace(folder, "Quenlo doesn't know its repository's Git folder");
    auto named = read_worktree_gitdir(folder);
    if (!named) return std::unexpected(named.error());
    std::error_code ec;
    const auto admin = fs::canonical(*named, ec);
    if (ec) return not_a_workspace(folder, "the Git folder its .git file names isn't there");
    // Both sides are resolved, so a link on the way to either one doesn't make equal folders look
    // different.
    const auto common = fs::canonical(common_dir, ec);
    if (ec) return not_a_workspace(folder, "its repository's Git folder isn't there");
    // The parent has to be exactly the worktrees folder. A submodule's .git file, for example,
    // names a folder below modules and is refused.
    if (admin.filename().empty() || admin.parent_path() != common / "worktrees")
        return not_a_workspace(folder, "its .git file names another repository");
    return admin.filename().string();
}

// Checks the tie in both directions: the folder's .git file has to lead to the repository, and the
// repository's record has to lead back to that folder. It works from files alone, so the Git tool
// goes unused.
std::expected<void, std::string> find_worktree_of_workspace(const changes::GitTool&, const config::Workspace& workspace) {
    const fs::path folder(workspace.folder);
    if (workspace.common_dir.empty()) return not_a_workspace(folder, "Quenlo doesn't know its repository's Git folder");
    auto admin = worktree_admin_name(folder, workspace.common_dir);
    if (!admin) return std::unexpected(admin.error());
    // Applies just when the entry recorded a name. It catches a different worktree that now stands
    // in the same folder.
    if (workspace.admin_name && *admin != *workspace.admin_name)
        return std::unexpected(fmt::format("{} is another worktree than the one Quenlo made.", folder.string()));
    std::error_code ec;
    const auto record = fs::canonical(workspace.common_dir, ec) / "worktrees" / *admin / "gitdir";
    std::ifstream in(record, std::ios::binary);
    if (!in) return not_a_workspace(folder, "Git has no record of it");
    std::string line;
    std::getline(in, line);
    // A relative path in the record is read against the record's own folder. An empty line leads
    // to that folder itself and fails the comparison below.
    const auto points = absolute_in(record.parent_path(), trimmed(line));
    if (points.empty() || fs::weakly_canonical(points, ec) != fs::weakly_canonical(folder / ".git", ec))
        return std::unexpected(fmt::format("Git's record of {} points at another folder.", folder.string()));
    return {};
}

// Three things have to hold: the folder sits directly in the repository's workspaces folder, it is
// the recorded worktree, and no other site's folder is the same or below it. `others` shouldn't
// include the workspace's own site, which would fail the last test.
std::expected<void, std::string> check_workspace_folder(const changes::GitTool& git, const config::Workspace& workspace,
                                                        const std::vector<OtherSite>& others) {
    std::error_code ec;
    const auto folder = fs::canonical(workspace.folder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", workspace.folder, ec.message()));
    auto holder = workspaces_folder(workspace.repo);
    if (!holder) return std::unexpected(holder.error());
    const auto workspaces = fs::canonical(*holder, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", holder->string(), ec.message()));
    if (folder.parent_path() != workspaces)
        return std::unexpected(fmt::format("{} isn't in {}.", folder.string(), workspaces.string()));
    // The later checks get the resolved folder, so they look at the same place that was just
    // tested.
    auto checked_workspace = workspace;
    checked_workspace.folder = folder.string();
    if (auto mine = find_worktree_of_workspace(git, checked_workspace); !mine) return mine;
    for (const auto& site : others) {
        const auto theirs = fs::canonical(site.folder, ec);
        // A site folder that can't be resolved is passed over, so one missing site doesn't block
        // the check.
        if (ec) continue;
        // Compares whole path parts, so /w/fix isn't taken to hold /w/fix-2. Reaching the end of
        // `folder` means the other path is equal to it or below it.
        auto [end, at] = std::mismatch(folder.begin(), folder.end(), theirs.begin(), theirs.end());
        if (end == folder.end()) return std::unexpected(fmt::format("{} holds {}'s folder.", folder.string(), site.name));
    }
    return {};
}

std::expected<std::vector<std::string>, std::string> changed_tracked_files(const changes::GitTool& git,
                                                                           const fs::path& folder) {
    // The output mustn't be trimmed: an entry can start with a space, as in " M src/a.php", where
    // the path begins at the fourth character.
    auto out = changes::run_git(git, folder, {"status", "--porcelain", "-z", "--untracked-files=no"});
    if (!out) return std::unexpected(changes::changes_error_text(out.error()));
    std::vector<std::string> paths;
    auto fields = nul_fields(*out);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto field = fields[i];
        if (field.size() < 4) continue;
        paths.emplace_back(field.substr(3));
        // A rename or copy carries its old path in the next field.
        if (field[0] == 'R' || field[0] == 'C') ++i;
    }
    return paths;
}

std::string file_error_text(const fs::path& path, const std::string& why) {
    return fmt::format("Couldn't use {}: {}. Check that you can read and change it, then try again.", utf8_lossy(path.string()),
                       why);
}

// A checkout that can't be read gives a note and no changes, so look at the note before taking an
// empty list to mean nothing changed. A trashed or missing folder gives neither, since it has no
// files to report.
WorktreeChanges read_worktree_changes(const std::optional<fs::path>& git, const config::Workspace& workspace) {
    WorktreeChanges out;
    if (workspace.removal.trashed) return out;
    const fs::path folder(workspace.folder);
    std::error_code ec;
    const auto status = fs::symlink_status(folder, ec);
    if (status.type() == fs::file_type::not_found) return out;
    if (ec) {
        out.note = without_full_stops(file_error_text(folder, ec.message()));
        return out;
    }
    if (status.type() == fs::file_type::symlink) {
        out.note = without_full_stops(fmt::format("{} is a link, not the folder Quenlo made.", folder.string()));
        return out;
    }
    if (!git) {
        out.note = "Git isn't installed";
        return out;
    }
    auto repo = changes::run_git_in_folder(*git, folder, std::chrono::seconds(15));
    if (!repo) {
        out.note = without_full_stops(changes::changes_error_text(repo.error()));
        return out;
    }
    // Git searches upwards, so in a folder that isn't a repository itself it could answer for one
    // further up. Its changes would then be reported as the workspace's.
    if (fs::weakly_canonical(repo->top_level, ec) != fs::weakly_canonical(folder, ec)) {
        out.note = fmt::format("Git reads the repository at {} there", repo->top_level.string());
        return out;
    }
    auto tracked = changed_tracked_files(repo->tool, folder);
    // With "all", the files in a new folder are listed one by one; by default Git would name just
    // the folder and the count would be too low.
    auto all = changes::run_git(repo->tool, folder, {"status", "--porcelain", "-z", "--untracked-files=all"});
    if (!tracked) {
        out.note = without_full_stops(tracked.error());
        return out;
    }
    if (!all) {
        out.note = without_full_stops(changes::changes_error_text(all.error()));
        return out;
    }
    // Filled in after both runs have succeeded, so a note never comes with half a result.
    out.uncommitted = std::move(*tracked);
    for (auto field : nul_fields(*all)) {
        if (field.starts_with("?? ")) ++out.untracked;
    }
    return out;
}

std::expected<std::optional<std::string>, std::string> operation_in_progress(const changes::GitTool& git,
                                                                               const fs::path& folder) {
    // Each name where git keeps it for this checkout: a linked worktree has its own.
    static constexpr std::array names = {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-merge", "sequencer",
                                         "rebase-apply"};
    std::vector<std::string> args{"rev-parse"};
    // One Git call asks for all the names and prints a line for each in the same order, so
    // paths[i] belongs to names[i].
    for (const auto* name : names) args.insert(args.end(), {"--git-path", name});
    // Git that can't say where it keeps them can't say that nothing is under way either.
    auto out = changes::run_git(git, folder, args);
    if (!out) return std::unexpected(changes::changes_error_text(out.error()));
    std::vector<fs::path> paths;
    std::string_view rest = *out;
    while (!rest.empty() && paths.size() < names.size()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        while (line.ends_with('\r')) line.remove_suffix(1);
        fs::path path(std::string{line});
        paths.push_back(path.is_absolute() ? path : folder / path);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (paths.size() != names.size()) return std::nullopt;
    std::error_code ec;
    // Looks at the path itself without following links, so a link with a missing target still
    // counts as there.
    auto there = [&](std::size_t i) { return fs::exists(fs::symlink_status(paths[i], ec)); };
    if (there(0)) return "a merge";
    if (there(1)) return "a cherry-pick";
    if (there(2)) return "a revert";
    if (there(3)) return "a rebase";
    if (there(4)) {
        // A cherry-pick or revert of several commits between two of them: the next step tells which.
        std::ifstream todo(paths[4] / "todo");
        std::string line;
        while (std::getline(todo, line)) {
            auto text = trimmed(line);
            if (text.empty() || text.starts_with('#')) continue;
            // For "pick 1a2b3c Fix login" this is "pick". Blank lines and comments were skipped,
            // and the first real step decides, whatever follows it.
            auto word = text.substr(0, text.find_first_of(" \t"));
            if (word == "p" || word == "pick") return "a cherry-pick";
            if (word == "r" || word == "revert") return "a revert";
            break;
        }
        return "a cherry-pick or revert";
    }
    // Git uses rebase-apply for both; the file named "applying" is there during a git am.
    if (there(5)) return fs::exists(paths[5] / "applying", ec) ? "a git am session" : "a rebase";
    return std::nullopt;
}

// Counts commits the branch has and the base lacks: if the base ends at C and the branch adds D
// and E, the answer is 2. The full refs rule out tags of the same name, and the closing "--" marks
// the range as a revision and not a path.
std::expected<std::uint32_t, std::string> count_branch_commits(const changes::GitTool& git, const fs::path& folder,
                                                               const std::string& base, const std::string& branch) {
    auto out = changes::run_git(git, folder,
                                {"rev-list", "--count", "refs/heads/" + base + "..refs/heads/" + branch, "--"});
    if (!out) return std::unexpected(changes::changes_error_text(out.error()));
    const std::string answer = trimmed(*out);
    std::string_view text = answer;
    // from_chars doesn't accept a leading plus sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t count = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    // The whole answer has to be a number that fits. "3x" would otherwise pass as 3, and a count
    // too large for 32 bits is reported as a failure.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::unexpected(changes::changes_error_text(changes::ChangesError::of(
            changes::ChangesErrorKind::failed, "Git couldn't count the commits on " + branch)));
    return count;
}

} // namespace wyvel::workspaces
