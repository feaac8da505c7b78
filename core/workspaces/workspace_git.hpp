#pragma once
// The git reads the branch workspaces rest on: which worktree has a branch, where a branch
// comes from, the worktree's own git folder, and what is uncommitted in it. Block.

#include "core/changes/git_run.hpp"
#include "core/config/site_links.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::workspaces {

namespace fs = std::filesystem;

enum class BranchSourceKind { existing, remote, fresh };
struct BranchSource {
    BranchSourceKind kind = BranchSourceKind::fresh;
    std::string remote_ref;  // remote: the full refs/remotes/... ref
};

// The branch name's refusal sentence, or where the branch comes from.
std::expected<BranchSource, std::string> check_branch_name(const changes::GitTool& git, const fs::path& repo,
                                                           const std::string& branch);

// The worktree that has the branch checked out.
std::optional<fs::path> branch_checked_out_in(const changes::GitTool& git, const fs::path& repo,
                                              const std::string& branch);
// The branch the folder is on; none on a detached HEAD or a failure.
std::optional<std::string> current_branch_of(const changes::GitTool& git, const fs::path& folder);
// The local branch's commit; none when it has none (or git fails).
std::optional<std::string> branch_commit(const changes::GitTool& git, const fs::path& folder, const std::string& branch);

std::expected<fs::path, std::string> git_common_dir(const changes::GitTool& git, const fs::path& folder);
// The worktree's entry under the common folder's worktrees, read from its .git file.
std::expected<std::string, std::string> worktree_admin_name(const fs::path& folder, const fs::path& common_dir);

// Checks that the folder is the worktree Git made for this workspace; the reason when not.
std::expected<void, std::string> find_worktree_of_workspace(const changes::GitTool& git,
                                                            const config::Workspace& workspace);

// A site other than the workspace's own, for the folder check.
struct OtherSite {
    std::string name;
    fs::path folder;
};
// Checks that the folder sits directly in the repository's workspaces folder, is the worktree Git
// made for this workspace and holds no other site's folder; the reason when not.
std::expected<void, std::string> check_workspace_folder(const changes::GitTool& git, const config::Workspace& workspace,
                                                        const std::vector<OtherSite>& others);

struct WorktreeChanges {
    std::vector<std::string> uncommitted;  // tracked files with changes
    std::uint32_t untracked = 0;
    std::optional<std::string> note;  // why they couldn't be read, without a full stop
};
WorktreeChanges read_worktree_changes(const std::optional<fs::path>& git, const config::Workspace& workspace);

std::expected<std::vector<std::string>, std::string> changed_tracked_files(const changes::GitTool& git,
                                                                           const fs::path& folder);
// "a merge", "a rebase", ... in the folder's checkout; none when nothing is in progress; Git's failure's text.
std::expected<std::optional<std::string>, std::string> operation_in_progress(const changes::GitTool& git,
                                                                               const fs::path& folder);
// Commits on `branch` that `base` doesn't have; the failure's text when Git fails or answers no number.
std::expected<std::uint32_t, std::string> count_branch_commits(const changes::GitTool& git, const fs::path& folder,
                                                               const std::string& base, const std::string& branch);

// A path the file system refused, with what to check.
std::string file_error_text(const fs::path& path, const std::string& why);

// The text with its trailing full stops removed.
std::string without_full_stops(std::string text);
// The text with a full stop added unless it ends a sentence already.
std::string as_sentence(std::string text);

} // namespace wyvel::workspaces
