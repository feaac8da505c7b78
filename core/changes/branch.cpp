#include "core/changes/branch.hpp"

#include "core/base/text/branch_names.hpp"
#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

namespace wyvel::changes {
namespace {

using K = ChangesErrorKind;

std::string trimmed(const std::string& bytes) { return std::string(trim_unicode_space(utf8_lossy(bytes))); }

struct NameStatus {
    char letter = 'M';
    std::string path;
    std::optional<std::string> from;
};

// The files the branch changed since the merge base; renames found unless a partial clone lacks
// the contents to find them.
ChangesResult<std::vector<NameStatus>> diff_name_status(const GitTool& tool, const fs::path& folder,
                                                        const std::string& merge_base, bool* without_renames = nullptr) {
    auto run = [&](const char* renames) {
        return run_git(tool, folder, {"diff", "--name-status", "-z", renames, "--no-ext-diff", "--no-textconv",
                                      "--ignore-submodules=all", merge_base, "HEAD", "--", "."});
    };
    auto out = run("-M");
    if (!out && out.error().kind == K::partial_clone) {
        out = run("--no-renames");
        if (without_renames) *without_renames = true;
    }
    if (!out) return std::unexpected(std::move(out.error()));
    const auto text = utf8_lossy(*out);
    const auto parts = nul_fields(text);
    std::vector<NameStatus> entries;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        const char letter = parts[i][0];
        if ((letter == 'R' || letter == 'C') && i + 2 < parts.size()) {
            entries.push_back({letter, std::string(parts[i + 2]), std::string(parts[i + 1])});
            i += 2;
        } else if (i + 1 < parts.size()) {
            entries.push_back({letter, std::string(parts[i + 1]), std::nullopt});
            i += 1;
        }
    }
    return entries;
}

ChangesError with_bases(ChangesError error, const MergeBase& base) {
    if (error.kind == K::partial_clone) {
        error.base = base.base;
        error.merge_base = base.merge_base;
    }
    return error;
}

std::optional<std::uint64_t> blob_size(const GitTool& tool, const fs::path& folder, const std::string& object) {
    auto out = run_git(tool, folder, {"cat-file", "-s", object});
    if (!out) return std::nullopt;
    auto text = trimmed(*out);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> verify_commit_ref(const GitTool& tool, const fs::path& folder, const std::string& name) {
    auto out = run_git(tool, folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", name + "^{commit}"});
    if (!out) return std::nullopt;
    auto id = trimmed(*out);
    if (id.empty()) return std::nullopt;
    return id;
}

std::optional<std::string> default_base_branch(const GitTool& tool, const fs::path& folder) {
    if (auto head = run_git(tool, folder, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"})) {
        auto name = trimmed(*head);
        if (is_valid_branch_name(name) && verify_commit_ref(tool, folder, name)) return name;
    }
    for (const char* name : {"main", "origin/main", "master", "origin/master"}) {
        if (verify_commit_ref(tool, folder, name)) return std::string(name);
    }
    return std::nullopt;
}

ChangesResult<std::vector<std::string>> list_branches(const GitTool& tool, const fs::path& folder) {
    auto out = run_git(tool, folder, {"for-each-ref", "--format=%(refname)%00%(refname:short)", "--count=200",
                                      "refs/heads", "refs/remotes"});
    if (!out) return std::unexpected(std::move(out.error()));
    auto names = branch_names_from_refs(utf8_lossy(*out));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (auto first = default_base_branch(tool, folder)) {
        std::erase(names, *first);
        names.insert(names.begin(), *first);
    }
    return names;
}

std::optional<MergeBase> merge_base_with(const GitTool& tool, const fs::path& folder,
                                         const std::optional<std::string>& asked) {
    MergeBase out;
    std::optional<std::string> commit;
    if (asked && is_valid_branch_name(*asked) && (commit = verify_commit_ref(tool, folder, *asked))) {
        out.base = *asked;
        out.chosen = true;
    } else {
        auto fallback = default_base_branch(tool, folder);
        if (!fallback) return std::nullopt;
        commit = verify_commit_ref(tool, folder, *fallback);
        if (!commit) return std::nullopt;
        out.base = *fallback;
        if (asked && is_valid_branch_name(*asked)) out.wanted = asked;
    }
    auto found = run_git(tool, folder, {"merge-base", *commit, "HEAD"});
    if (!found) return std::nullopt;
    out.merge_base = trimmed(*found);
    if (out.merge_base.empty()) return std::nullopt;
    return out;
}

ChangesResult<ChangesStatus> branch_changes(const fs::path& git, const fs::path& folder, const std::string& site,
                                            const std::optional<std::string>& asked) {
    auto repo = run_git_in_folder(git, folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    ChangesStatus status;
    status.site = site;
    status.compare = "branch";
    status.ahead = 0;  // the branch view compares with its base, not with an upstream
    status.prefix = repo->prefix;
    if (!repo->prefix.empty()) status.repo = repo->top_level.string();
    if (auto branch = run_git(repo->tool, folder, {"branch", "--show-current"}); branch && !trimmed(*branch).empty())
        status.branch = trimmed(*branch);
    auto head = run_git(repo->tool, folder, {"rev-parse", "--verify", "--quiet", "HEAD"});
    if (!head) return status;
    auto base = merge_base_with(repo->tool, folder, asked);
    if (!base) {
        status.state = "noBase";
        status.note = "Quenlo found no branch to compare this one with. Choose a base branch.";
        return status;
    }
    const auto range = base->merge_base + "..HEAD";
    std::uint32_t ahead = 0;
    if (auto counted = run_git(repo->tool, folder, {"rev-list", "--count", range, "--"})) {
        auto text = trimmed(*counted);
        std::string_view digits(text);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ahead);
        if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) ahead = 0;
    }
    std::string short_base;
    if (auto named = run_git(repo->tool, folder, {"rev-parse", "--short", base->merge_base})) short_base = trimmed(*named);
    if (short_base.empty()) short_base = base->merge_base.substr(0, 7);
    nlohmann::json commits = nlohmann::json::array();
    if (auto log = run_git(repo->tool, folder,
                           {"log", "--no-show-signature", "-n", "100", "--format=%h%x00%s%x00%ct", range, "--"})) {
        std::string_view rest(*log);
        while (!rest.empty()) {
            auto end = rest.find('\n');
            if (auto commit = read_commit_line(rest.substr(0, end))) commits.push_back(commit_info_json(*commit));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    nlohmann::json branch_base = {{"name", base->base}, {"chosen", base->chosen}, {"mergeBase", short_base},
                                  {"ahead", ahead}, {"commits", std::move(commits)}};
    if (base->wanted) branch_base["replaced"] = *base->wanted;
    status.base = std::move(branch_base);
    status.last_commit = last_commit(repo->tool, folder);
    bool without_renames = false;
    auto entries = diff_name_status(repo->tool, folder, base->merge_base, &without_renames);
    if (!entries) return std::unexpected(with_bases(std::move(entries.error()), *base));
    if (entries->size() > status_limit) {
        status.state = "tooMany";
        status.total = entries->size();
        std::map<std::string, std::uint64_t> counts;
        for (const auto& entry : *entries) ++counts[folder_key(entry.path, repo->prefix)];
        status.folders = top_folders(counts);
        return status;
    }
    if (entries->empty()) return status;
    std::map<std::string, LineCounts> numstat;
    bool without_counts = false;
    auto counted = run_git(repo->tool, folder, {"diff", "--numstat", "-z", "-M", "--no-ext-diff", "--no-textconv",
                                                "--ignore-submodules=all", base->merge_base, "HEAD", "--", "."});
    if (counted) numstat = read_numstat(*counted);
    else without_counts = counted.error().kind == K::partial_clone;
    if (without_renames || without_counts) {
        const char* what = without_renames && without_counts ? "renames and line counts aren't"
                           : without_renames                 ? "renames aren't"
                                                             : "line counts aren't";
        status.note = fmt::format("This repository is a partial clone, so {} shown. Run `{}` in a terminal once to "
                                  "download what's missing, then look again.",
                                  what, partial_clone_command(base->base, base->merge_base));
    }
    // Every file of the range changes with HEAD, so HEAD's id stamps them all.
    std::uint64_t stamp = 0;
    if (auto id = trimmed(*head); id.size() >= 15) {
        auto [end, ec] = std::from_chars(id.data(), id.data() + 15, stamp, 16);
        if (ec != std::errc{} || end != id.data() + 15) stamp = 0;
    }
    for (const auto& entry : *entries) {
        ChangedFile file;
        file.status = entry.letter == 'A'   ? FileStatus::added
                      : entry.letter == 'D' ? FileStatus::deleted
                      : entry.letter == 'R' || entry.letter == 'C' ? FileStatus::renamed
                                                                   : FileStatus::modified;
        file.staged = Staged::yes;
        file.stamp = stamp;
        if (auto found = numstat.find(entry.path); found != numstat.end()) {
            if (found->second.counts) {
                file.added = found->second.counts->first;
                file.removed = found->second.counts->second;
                status.added += *file.added;
                status.removed += *file.removed;
            } else {
                file.binary = true;
            }
        }
        file.path = strip_path_prefix(entry.path, repo->prefix);
        if (entry.from) file.from = strip_path_prefix(*entry.from, repo->prefix);
        status.files.push_back(std::move(file));
    }
    sort_changed_files(status.files);
    status.state = "changes";
    return status;
}

ChangesResult<FileDiff> branch_file_diff(const fs::path& git, const fs::path& folder, const std::string& path,
                                         const DiffOptions& options, const std::optional<std::string>& asked) {
    auto repo = run_git_in_folder(git, folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    if (!is_safe_relative_path(path)) return changes_fail(K::not_changed, path);
    const auto repo_path = split_repo_path(repo->prefix, path);
    auto base = merge_base_with(repo->tool, folder, asked);
    if (!base) return changes_fail(K::not_changed, path);
    auto entries = diff_name_status(repo->tool, folder, base->merge_base);
    if (!entries) return std::unexpected(with_bases(std::move(entries.error()), *base));
    auto entry = std::find_if(entries->begin(), entries->end(), [&](const NameStatus& e) { return e.path == repo_path; });
    if (entry == entries->end()) return changes_fail(K::not_changed, path);
    FileDiff diff;
    diff.path = path;
    diff.new_size = blob_size(repo->tool, folder, "HEAD:" + repo_path);
    diff.old_size = blob_size(repo->tool, folder, base->merge_base + ":" + entry->from.value_or(repo_path));
    const auto tested = diff.new_size ? diff.new_size : diff.old_size;
    if (tested && *tested > diff_size_limit && !options.full) {
        diff.kind = "tooLarge";
        return diff;
    }
    std::vector<std::string> pathspecs = {":(top,literal)" + repo_path};
    if (entry->from) pathspecs.push_back(":(top,literal)" + *entry->from);
    auto out = file_diff_body(repo->tool, folder, base->merge_base, std::string("HEAD"), pathspecs, options, std::move(diff));
    if (!out) return std::unexpected(with_bases(std::move(out.error()), *base));
    return out;
}

ChangesResult<std::string> branch_patch(const fs::path& git, const fs::path& folder,
                                        const std::optional<std::string>& asked) {
    auto repo = run_git_in_folder(git, folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    if (!run_git(repo->tool, folder, {"rev-parse", "--verify", "--quiet", "HEAD"})) return std::string();
    auto base = merge_base_with(repo->tool, folder, asked);
    if (!base) return std::string();
    auto entries = diff_name_status(repo->tool, folder, base->merge_base);
    if (!entries) return std::unexpected(with_bases(std::move(entries.error()), *base));
    if (entries->empty() || entries->size() > status_limit) return std::string();
    auto out = run_git_head(repo->tool, folder,
                            {"diff", base->merge_base, "HEAD", "-M", "--no-color", "--no-ext-diff", "--no-textconv",
                             "--src-prefix=a/", "--dst-prefix=b/", "--ignore-submodules=all", "--", "."},
                            patch_cap + 1);
    if (!out) return std::unexpected(with_bases(std::move(out.error()), *base));
    return cap_patch(utf8_lossy(*out)).first;
}

} // namespace wyvel::changes
