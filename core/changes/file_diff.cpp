#include "core/changes/file_diff.hpp"

#include "core/base/utf8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <fstream>

namespace wyvel::changes {
namespace {

using K = ChangesErrorKind;

struct DiffHeader {
    std::string body;
    std::optional<std::string> old_mode, new_mode;
    bool binary = false;
    bool renamed = false;
};

DiffHeader parse_diff_header(const std::string& text) {
    DiffHeader out;
    std::string header;
    if (auto split = text.find("\n@@ "); split != std::string::npos) {
        header = text.substr(0, split + 1);
        out.body = text.substr(split + 1);
    } else if (text.starts_with("@@ ")) {
        out.body = text;
    } else {
        header = text;
    }
    std::string_view rest(header);
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() >= 9) {
            if (line.starts_with("old mode ")) out.old_mode = std::string(line.substr(9));
            else if (line.starts_with("new mode ")) out.new_mode = std::string(line.substr(9));
            else if (line.starts_with("Binary files ") || line == "GIT binary patch") out.binary = true;
            else if (line.starts_with("similarity index ") || line.starts_with("rename from ")) out.renamed = true;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}


} // namespace

ChangesResult<FileDiff> file_diff_body(const GitTool& tool, const fs::path& folder, const std::string& base,
                                       const std::optional<std::string>& second, const std::vector<std::string>& pathspecs,
                                       const DiffOptions& options, FileDiff diff) {
    const auto context = fmt::format("-U{}", options.context ? std::min<std::uint32_t>(*options.context, 1000000) : 3);
    auto args_with = [&](std::optional<std::string> space) {
        std::vector<std::string> args = {"diff", base};
        if (second) args.push_back(*second);
        args.insert(args.end(), {"-M", context, "--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/",
                                 "--dst-prefix=b/"});
        if (space) args.push_back(*space);
        args.emplace_back("--");
        args.insert(args.end(), pathspecs.begin(), pathspecs.end());
        return args;
    };
    std::string raw;
    auto run = [&](std::optional<std::string> space) -> ChangesResult<DiffHeader> {
        auto out = run_git_head(tool, folder, args_with(std::move(space)), patch_cap + 1);
        if (!out) return std::unexpected(std::move(out.error()));
        raw = utf8_lossy(*out);
        return parse_diff_header(raw);
    };
    auto first = run(options.ignore_whitespace ? std::optional<std::string>("-w") : std::nullopt);
    if (!first) return std::unexpected(std::move(first.error()));
    diff.old_mode = first->old_mode;
    diff.new_mode = first->new_mode;
    if (first->binary) {
        diff.kind = "binary";
        auto path = pathspecs.back().substr(std::string_view(":(top,literal)").size());
        if (auto size = run_git(tool, folder, {"cat-file", "-s", base + ":" + path})) {
            auto text = std::string(trim_unicode_space(*size));
            std::uint64_t value = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc{} && end == text.data() + text.size() && !text.empty()) diff.old_size = value;
        }
        return diff;
    }
    if (!first->body.empty()) {
        // The patch is the whole section, header lines included.
        auto [kept, cut] = cap_patch(std::move(raw));
        diff.patch = std::move(kept);
        diff.truncated = cut;
        diff.kind = "text";
        if (diff.patch.find('\r') != std::string::npos) {
            auto again = run("--ignore-cr-at-eol");
            if (!again) return std::unexpected(std::move(again.error()));
            if (again->body.empty()) diff.kind = "lineEndings";
        }
        return diff;
    }
    if (options.ignore_whitespace) {
        auto again = run(std::nullopt);
        if (!again) return std::unexpected(std::move(again.error()));
        if (!again->body.empty()) {
            diff.kind = "whitespace";
            return diff;
        }
    }
    diff.kind = first->old_mode ? "mode" : first->renamed ? "rename" : "empty";
    return diff;
}


nlohmann::json file_diff_json(const FileDiff& d) {
    nlohmann::json out = {{"path", d.path}, {"kind", d.kind}, {"patch", d.patch}, {"truncated", d.truncated}};
    if (d.old_size) out["oldSize"] = *d.old_size;
    if (d.new_size) out["newSize"] = *d.new_size;
    if (d.old_mode && d.new_mode) {
        out["oldMode"] = *d.old_mode;
        out["newMode"] = *d.new_mode;
    }
    return out;
}

std::pair<std::string, bool> cap_patch(std::string text) {
    if (text.size() <= patch_cap) return {std::move(text), false};
    std::size_t at = patch_cap;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    auto line_end = text.rfind('\n', at - 1);
    text.resize(line_end == std::string::npos ? at : line_end + 1);
    return {std::move(text), true};
}

bool looks_binary(std::string_view bytes) { return bytes.substr(0, 8192).find('\0') != std::string_view::npos; }

std::string new_file_diff(std::string_view path, std::string_view text) {
    if (text.empty()) return fmt::format("diff --git a/{0} b/{0}\nnew file mode 100644\n--- /dev/null\n+++ b/{0}\n", path);
    return new_file_hunk(path, text);
}

std::string new_file_hunk(std::string_view path, std::string_view text) {
    if (text.empty()) return {};
    std::size_t lines = 0;
    std::string body;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        body += '+';
        body += rest.substr(0, end);
        body += '\n';
        ++lines;
        if (end == std::string_view::npos) {
            body += "\\ No newline at end of file\n";
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return fmt::format("diff --git a/{0} b/{0}\nnew file mode 100644\n--- /dev/null\n+++ b/{0}\n@@ -0,0 +1{1} @@\n{2}",
                       path, lines == 1 ? std::string() : fmt::format(",{}", lines), body);
}

ChangesResult<FileDiff> file_diff(const fs::path& git, const fs::path& folder, const std::string& path,
                                  const DiffOptions& options) {
    auto repo = run_git_in_folder(git, folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    if (!is_safe_relative_path(path)) return changes_fail(K::not_changed, path);
    const auto repo_path = split_repo_path(repo->prefix, path);
    auto out = run_git(repo->tool, folder,
                       {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all", "--find-renames",
                        "--ignore-submodules=all", "--", ":(top,literal)" + repo_path});
    if (!out) return std::unexpected(std::move(out.error()));
    auto status = parse_git_status(*out, repo->prefix, 1);
    const StatusEntry* entry = nullptr;
    for (const auto& e : status.entries) {
        if (e.path == repo_path) entry = &e;
    }
    if (!entry) return changes_fail(K::not_changed, path);
    auto from = entry->from;
    if (!from && entry->x == 'A') {
        auto renames = git_path_statuses(repo->tool, folder);
        if (auto found = renames.find(repo_path); found != renames.end()) from = found->second;
    }
    FileDiff diff;
    diff.path = path;
    const auto full = repo->top_level / repo_path;
    std::error_code ec;
    auto st = fs::symlink_status(full, ec);
    // A link is sized as git stores it, by its target's text, unless it leads to a folder.
    const bool link = !ec && fs::is_symlink(st);
    std::error_code unfollowed;
    bool plain = !ec && (fs::is_regular_file(st) || (link && !fs::is_directory(full, unfollowed)));
    if (plain && link) diff.new_size = fs::read_symlink(full, ec).native().size();
    else if (plain) diff.new_size = fs::file_size(full, ec);
    if (ec) diff.new_size.reset();
    if (plain && diff.new_size && *diff.new_size > diff_size_limit && !options.full) {
        diff.kind = "tooLarge";
        return diff;
    }
    if (!from && entry->status == FileStatus::untracked) {
        // Asked for whole, a new file is read as far as its patch may reach, and cut like any patch.
        auto bytes = options.full ? read_working_file(full, patch_cap + 1) : read_working_file(full);
        if (!bytes) {
            diff.kind = "empty";
        } else if (looks_binary(*bytes)) {
            diff.kind = "binary";
        } else {
            auto [kept, cut] = cap_patch(new_file_hunk(path, utf8_lossy(*bytes)));
            diff.patch = std::move(kept);
            diff.truncated = cut;
            diff.kind = diff.patch.empty() ? "empty" : "text";
        }
        return diff;
    }
    auto base = base_revision(repo->tool, folder, status.has_commit);
    if (!base) return std::unexpected(std::move(base.error()));
    std::vector<std::string> pathspecs = {":(top,literal)" + repo_path};
    if (from) pathspecs.push_back(":(top,literal)" + *from);
    return file_diff_body(repo->tool, folder, *base, std::nullopt, pathspecs, options, std::move(diff));
}

ChangesResult<std::string> site_patch(const fs::path& git, const fs::path& folder) {
    auto repo = run_git_in_folder(git, folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto out = run_git(repo->tool, folder,
                       {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all",
                        "--ignore-submodules=all", "--", "."});
    if (!out) return std::unexpected(std::move(out.error()));
    auto status = parse_git_status(*out, repo->prefix, status_limit);
    if (status.entries.empty() || status.total > status_limit) return std::string();
    auto base = base_revision(repo->tool, folder, status.has_commit);
    if (!base) return std::unexpected(std::move(base.error()));
    auto tracked = run_git_head(repo->tool, folder,
                                {"diff", *base, "-M", "--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/",
                                 "--dst-prefix=b/", "--ignore-submodules=all", "--", "."},
                                patch_cap + 1);
    if (!tracked) return std::unexpected(std::move(tracked.error()));
    std::string text = utf8_lossy(*tracked);
    for (const auto& entry : status.entries) {
        if (entry.status != FileStatus::untracked) continue;
        // Whole files up to the patch's own cap: a file cut at the read limit would show as shorter.
        auto bytes = read_working_file(repo->top_level / entry.path, patch_cap + 1);
        if (!bytes) continue;
        // git's own sections name paths from the repository's top, so these do too; every file
        // gets its header, or readers would count an added file as part of the one before it.
        if (looks_binary(*bytes)) {
            text += fmt::format("diff --git a/{0} b/{0}\nnew file mode 100644\nBinary files /dev/null and b/{0} differ\n",
                                entry.path);
            continue;
        }
        text += new_file_diff(entry.path, utf8_lossy(*bytes));
        if (text.size() > patch_cap) break;
    }
    return cap_patch(std::move(text)).first;
}

ChangesResult<StagedPatch> staged_patch(const fs::path& git, const fs::path& folder) {
    auto repo = run_git_in_folder(git, folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    // HEAD that git can't read counts as no commit: the empty tree is the base then.
    auto head = repo_head_state(git, folder);
    auto base = base_revision(repo->tool, folder, head && head->has_value());
    if (!base) return std::unexpected(std::move(base.error()));
    auto args = [&](std::initializer_list<std::string> own) {
        std::vector<std::string> all = {"diff", "--cached", "--no-ext-diff", "--no-textconv", "--no-color",
                                        "--ignore-submodules=all"};
        all.insert(all.end(), own);
        all.insert(all.end(), {*base, "--", "."});
        return all;
    };
    auto summary = run_git(repo->tool, folder, args({"--stat=200"}));
    if (!summary) return std::unexpected(std::move(summary.error()));
    auto patch = run_git_head(repo->tool, folder, args({"-M", "--src-prefix=a/", "--dst-prefix=b/"}), patch_cap + 1);
    if (!patch) return std::unexpected(std::move(patch.error()));
    return StagedPatch{utf8_lossy(*summary), cap_patch(utf8_lossy(*patch)).first};
}

} // namespace wyvel::changes
