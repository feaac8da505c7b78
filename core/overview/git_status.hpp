#pragma once
// A site folder's git branch and number of changed files, from what `git status` printed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::overview {

struct GitStatusSummary {
    std::string branch;
    std::uint32_t changed = 0;

    bool operator==(const GitStatusSummary&) const = default;
};

// The parse of `git status --porcelain=v1 -b`: the "## " header's branch and the count of the
// lines after it. None when the first line is no header.
std::optional<GitStatusSummary> parse_git_status_v1(std::string_view output);

} // namespace wyvel::overview
