#pragma once
// A branch's own changes: what it committed since it left its comparison base (the kept branch,
// else the repository's default), as a status, a file's diff and a patch. Blocks.

#include "core/changes/file_diff.hpp"

#include <optional>
#include <string>
#include <vector>

namespace wyvel::changes {

std::optional<std::string> verify_commit_ref(const GitTool& tool, const fs::path& folder, const std::string& name);
// origin's HEAD, else the first of main, origin/main, master and origin/master that exists.
std::optional<std::string> default_base_branch(const GitTool& tool, const fs::path& folder);
// At most 200 branches, local and remote, in byte order with the default base first.
ChangesResult<std::vector<std::string>> list_branches(const GitTool& tool, const fs::path& folder);

struct MergeBase {
    std::string base;
    bool chosen = false;                 // the asked base was used
    std::optional<std::string> wanted;   // the asked base when the default stood in for it
    std::string merge_base;
};
std::optional<MergeBase> merge_base_with(const GitTool& tool, const fs::path& folder,
                                         const std::optional<std::string>& asked);

ChangesResult<ChangesStatus> branch_changes(const fs::path& git, const fs::path& folder, const std::string& site,
                                            const std::optional<std::string>& asked);
ChangesResult<FileDiff> branch_file_diff(const fs::path& git, const fs::path& folder, const std::string& path,
                                         const DiffOptions& options, const std::optional<std::string>& asked);
ChangesResult<std::string> branch_patch(const fs::path& git, const fs::path& folder,
                                        const std::optional<std::string>& asked);

} // namespace wyvel::changes
