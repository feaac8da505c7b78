#pragma once
// Where a branch's pull request can live: the GitHub repository of the branch's push remote, and
// its "upstream" when that is another repository (a fork's branch). Blocks.

#include "core/changes/git_run.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::changes {

struct PullRequestTarget {
    std::string owner, repo, head;
};

// Owner and repository of a GitHub remote URL; none for any other.
std::optional<std::pair<std::string, std::string>> github_repository(std::string_view url);

// The branch and its targets (never empty); else git's error, or the state "noBranch" or "notGitHub".
std::expected<std::pair<std::string, std::vector<PullRequestTarget>>, std::variant<ChangesError, std::string>>
find_pull_request_targets(const GitTool& tool, const fs::path& folder);

} // namespace wyvel::changes
