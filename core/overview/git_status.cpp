#include "core/overview/git_status.hpp"

#include "core/platform/program_path.hpp"

#include "core/project/text_helpers.hpp"
#include "core/running/command.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>

namespace wyvel::overview {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t git_output_limit = 4 * 1024 * 1024;

Result<std::string> run_git(const GitRepository& repo, std::vector<std::string> args) {
    auto command = git_command(repo);
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto ran = running::run_command_with_timeout(std::move(command), repo.limit, git_output_limit);
    if (!ran) return fail(std::move(ran.error()).context("git didn't run"));
    if (ran->status != 0) return fail("git failed: " + ran->stderr_bytes.substr(0, 200));
    return std::move(ran->stdout_bytes);
}

} // namespace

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

std::vector<std::string> git_filter_names(std::string_view output) {
    std::vector<std::string> names;
    while (!output.empty()) {
        auto end = output.find('\0');
        auto record = output.substr(0, end);
        auto key = record.substr(0, record.find('\n'));
        if (key.starts_with("filter.")) {
            auto last = key.rfind('.');
            if (last > 7) names.emplace_back(key.substr(7, last - 7));
        }
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::optional<fs::path> git_program(std::string_view path_value) { return platform::program_on_path("git", path_value); }

platform::SpawnRequest git_command(const GitRepository& repo) {
    platform::SpawnRequest command;
    command.program = repo.git.string();
    command.args = {"-C", repo.folder.string(), "--no-pager", "-c", "core.fsmonitor=false", "-c",
                    "core.hooksPath=/dev/null"};
    for (const auto& name : repo.filters) {
        for (const char* part : {"clean", "smudge", "process"}) {
            command.args.push_back("-c");
            command.args.push_back("filter." + name + "." + part + "=");
        }
        command.args.push_back("-c");
        command.args.push_back("filter." + name + ".required=false");
    }
    command.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"LC_ALL", "C"}};
    command.cwd = repo.folder.string();
    return command;
}

Result<GitRepository> open_git_repository(const fs::path& git, const fs::path& folder, std::chrono::milliseconds limit) {
    GitRepository repo{git, folder, {}, limit};
    auto top = run_git(repo, {"rev-parse", "--show-toplevel", "--show-prefix"});
    if (!top) return fail(std::move(top.error()).context("couldn't open the repository"));
    // No filter entries makes git exit with 1; that leaves the list empty.
    if (auto filters = run_git(repo, {"config", "--local", "--includes", "--null", "--get-regexp", "^filter\\."})) {
        repo.filters = git_filter_names(*filters);
    }
    return repo;
}

} // namespace wyvel::overview
