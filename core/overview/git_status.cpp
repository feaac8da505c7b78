#include "core/overview/git_status.hpp"

#include "core/project/text_helpers.hpp"

#include <algorithm>
#include <limits>

namespace wyvel::overview {

std::optional<GitStatusSummary> parse_git_status_v1(std::string_view output) {
    auto end = output.find('\n');
    auto header = output.substr(0, end);
    if (header.ends_with('\r')) header.remove_suffix(1);
    if (!header.starts_with("## ")) return std::nullopt;
    header.remove_prefix(3);
    GitStatusSummary summary;
    if (header.starts_with("No commits yet on ")) {
        summary.branch = std::string(header.substr(18));
    } else if (header.starts_with("HEAD (no branch)")) {
        summary.branch = "detached";
    } else {
        header = header.substr(0, header.find("..."));
        summary.branch = std::string(header.substr(0, header.find(' ')));
    }
    std::uint64_t changed = 0;
    auto rest = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    while (!rest.empty()) {
        auto line_end = rest.find('\n');
        if (!project::trim_white(rest.substr(0, line_end)).empty()) ++changed;
        if (line_end == std::string_view::npos) break;
        rest.remove_prefix(line_end + 1);
    }
    summary.changed = static_cast<std::uint32_t>(std::min<std::uint64_t>(changed, std::numeric_limits<std::uint32_t>::max()));
    return summary;
}

} // namespace wyvel::overview
