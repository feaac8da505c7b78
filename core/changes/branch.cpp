#include "core/changes/branch.hpp"

#include "core/base/text/branch_names.hpp"
#include "core/base/utf8.hpp"

#include <algorithm>
#include <charconv>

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
                                                        const std::string& merge_base) {
    auto run = [&](const char* renames) {
        return run_git(tool, folder, {"diff", "--name-status", "-z", renames, "--no-ext-diff", "--no-textconv",
                                      "--ignore-submodules=all", merge_base, "HEAD", "--", "."});
    };
    auto out = run("-M");
    if (!out && out.error().kind == K::partial_clone) out = run("--no-renames");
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
    status.prefix = repo->prefix;
    if (!repo->prefix.empty()) status.repo = repo->top_level.string();
    if (auto branch = run_git(repo->tool, folder, {"branch", "--show-current"}); branch && !trimmed(*branch).empty())
        status.branch = trimmed(*branch);
    auto base = merge_base_with(repo->tool, folder, asked);
    if (!base) {
        status.state = "noBase";
        status.note = "Quenlo found no branch to compare this one with. Choose a base branch.";
        return status;
    }
    auto entries = diff_name_status(repo->tool, folder, base->merge_base);
    if (!entries) return std::unexpected(with_bases(std::move(entries.error()), *base));
    std::map<std::string, LineCounts> numstat;
    if (auto counted = run_git(repo->tool, folder, {"diff", "--numstat", "-z", "-M", "--no-ext-diff", "--no-textconv",
                                                    "--ignore-submodules=all", base->merge_base, "HEAD", "--", "."}))
        numstat = read_numstat(*counted);
    nlohmann::json commits = nlohmann::json::array();
    std::uint32_t ahead = 0;
    if (auto log = run_git(repo->tool, folder, {"log", "--no-show-signature", "--format=%h%x00%s%x00%ct%x00",
                                                base->merge_base + "..HEAD", "--"})) {
        std::string_view rest(*log);
        while (true) {
            std::string fields[3];
            bool whole = true;
            for (auto& field : fields) {
                while (field.empty() && rest.starts_with('\n')) rest.remove_prefix(1);
                auto end = rest.find('\0');
                if (end == std::string_view::npos) {
                    whole = false;
                    break;
                }
                field = utf8_lossy(rest.substr(0, end));
                rest.remove_prefix(end + 1);
            }
            if (!whole) break;
            ++ahead;
            if (commits.size() < 50) {
                std::int64_t at = 0;
                std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), at);
                commits.push_back(commit_info_json({fields[0], fields[1], at}));
            }
        }
    }
    nlohmann::json branch_base = {{"name", base->base}, {"chosen", base->chosen}, {"mergeBase", base->merge_base},
                                  {"ahead", ahead}, {"commits", std::move(commits)}};
    if (base->wanted) branch_base["replaced"] = *base->wanted;
    status.base = std::move(branch_base);
    if (entries->size() > status_limit) {
        status.state = "tooMany";
        status.total = entries->size();
        return status;
    }
    for (const auto& entry : *entries) {
        ChangedFile file;
        file.status = entry.letter == 'A' || entry.letter == 'C' ? FileStatus::added
                      : entry.letter == 'D'                      ? FileStatus::deleted
                      : entry.letter == 'R'                      ? FileStatus::renamed
                                                                 : FileStatus::modified;
        file.staged = Staged::yes;
        file.stamp = file_stamp(repo->top_level / entry.path);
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
    status.state = status.files.empty() ? "clean" : "changes";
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
    auto out = run_git(repo->tool, folder, {"diff", base->merge_base, "HEAD", "-M", "--no-color", "--no-ext-diff",
                                            "--no-textconv", "--src-prefix=a/", "--dst-prefix=b/",
                                            "--ignore-submodules=all", "--", "."});
    if (!out) return std::unexpected(with_bases(std::move(out.error()), *base));
    return cap_patch(utf8_lossy(*out)).first;
}

} // namespace wyvel::changes
