#pragma once
// A site folder's git branch and number of changed files, read with the real git under a time
// limit and with the repository's own filter programs switched off.

#include "core/base/result.hpp"
#include "core/platform/child_process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::overview {

struct GitStatusSummary {
    std::string branch;
    std::uint32_t changed = 0;

    bool operator==(const GitStatusSummary&) const = default;
};

// The parse of `git status --porcelain=v1 -b`: the "## " header's branch and the count of the
// lines after it. None when the first line is no header.
std::optional<GitStatusSummary> parse_git_status_v1(std::string_view output);

// The filter driver names of a NUL-separated "config --get-regexp ^filter\." listing, sorted,
// without repeats.
std::vector<std::string> git_filter_names(std::string_view output);

// The git program on `path_value` (a ":"-separated search path); none when there is none.
std::optional<std::filesystem::path> git_program(std::string_view path_value);

struct GitRepository {
    std::filesystem::path git;
    std::filesystem::path folder;
    std::vector<std::string> filters;  // switched off in every command
    std::chrono::milliseconds limit{};
};

// Fails when the folder is not inside a work tree or git fails. Blocks.
Result<GitRepository> open_git_repository(const std::filesystem::path& git, const std::filesystem::path& folder,
                                          std::chrono::milliseconds limit);

// A git command in the repository's folder that runs no hook, pager, prompt or filter program;
// the caller appends its arguments.
platform::SpawnRequest git_command(const GitRepository& repo);

} // namespace wyvel::overview
