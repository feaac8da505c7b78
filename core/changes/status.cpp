#include "core/changes/status.hpp"

#include "core/base/utf8.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace wyvel::changes {
namespace {

using K = ChangesErrorKind;

std::vector<std::string_view> split_fields(std::string_view record, std::size_t max) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < max) {
        auto blank = record.find(' ');
        if (blank == std::string_view::npos) break;
        fields.push_back(record.substr(0, blank));
        record.remove_prefix(blank + 1);
    }
    fields.push_back(record);
    return fields;
}

std::optional<std::uint32_t> read_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}


// Line counts of files git doesn't track, kept while their stamp holds.
struct UntrackedCount {
    enum class Kind { lines, binary, unreadable } kind = Kind::unreadable;
    std::uint32_t lines = 0;
};

std::mutex count_lock;
std::unordered_map<std::string, std::pair<std::uint64_t, UntrackedCount>> count_cache;


UntrackedCount untracked_line_count(const fs::path& path, std::uint64_t stamp) {
    const auto key = path.string();
    {
        std::lock_guard guard(count_lock);
        if (auto found = count_cache.find(key); found != count_cache.end() && found->second.first == stamp)
            return found->second.second;
    }
    UntrackedCount result;
    if (auto bytes = read_working_file(path)) {
        auto head = std::string_view(*bytes).substr(0, 8192);
        if (head.find('\0') != std::string_view::npos) {
            result.kind = UntrackedCount::Kind::binary;
        } else {
            std::uint64_t lines = std::count(bytes->begin(), bytes->end(), '\n');
            if (!bytes->empty() && bytes->back() != '\n') ++lines;
            result.kind = UntrackedCount::Kind::lines;
            result.lines = static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, std::numeric_limits<std::uint32_t>::max()));
        }
    }
    std::lock_guard guard(count_lock);
    if (count_cache.size() >= 50000) count_cache.clear();
    count_cache[key] = {stamp, result};
    return result;
}

} // namespace

std::string folder_key(std::string_view path, std::string_view prefix) {
    if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
    auto slash = path.find('/');
    if (slash != std::string_view::npos) return std::string(path.substr(0, slash + 1));
    return std::string(path);
}

std::optional<std::string> read_working_file(const fs::path& path, std::size_t most) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec) return std::nullopt;
    if (fs::is_symlink(status)) {
        auto target = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        return target.string();
    }
    if (fs::is_directory(status)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(most, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::vector<std::string_view> nul_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        auto end = text.find('\0');
        fields.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return fields;
}

std::string_view file_status_text(FileStatus status) {
    switch (status) {
    case FileStatus::modified: return "modified";
    case FileStatus::added: return "added";
    case FileStatus::deleted: return "deleted";
    case FileStatus::renamed: return "renamed";
    case FileStatus::untracked: return "untracked";
    case FileStatus::conflict: return "conflict";
    }
    return "modified";
}

nlohmann::json commit_info_json(const CommitInfo& commit) {
    return {{"hash", commit.hash}, {"subject", commit.subject}, {"at", commit.at}};
}

nlohmann::json changes_status_json(const ChangesStatus& s) {
    nlohmann::json out = {{"site", s.site},   {"state", s.state},     {"prefix", s.prefix},   {"added", s.added},
                          {"removed", s.removed}, {"total", s.total}, {"compare", s.compare}};
    if (s.branch) out["branch"] = *s.branch;
    if (s.upstream) out["upstream"] = *s.upstream;
    if (s.ahead) out["ahead"] = *s.ahead;
    if (s.repo) out["repo"] = *s.repo;
    auto files = nlohmann::json::array();
    for (const auto& f : s.files) {
        static constexpr std::string_view staged[] = {"no", "partly", "yes"};
        nlohmann::json file = {{"path", f.path},
                               {"status", file_status_text(f.status)},
                               {"staged", staged[static_cast<int>(f.staged)]},
                               {"binary", f.binary},
                               {"stamp", f.stamp}};
        if (f.from) file["from"] = *f.from;
        if (f.added) file["added"] = *f.added;
        if (f.removed) file["removed"] = *f.removed;
        files.push_back(std::move(file));
    }
    out["files"] = std::move(files);
    if (!s.folders.empty()) {
        auto folders = nlohmann::json::array();
        for (const auto& [folder, count] : s.folders) folders.push_back({{"folder", folder}, {"files", count}});
        out["folders"] = std::move(folders);
    }
    if (s.last_commit) out["lastCommit"] = commit_info_json(*s.last_commit);
    if (s.base) out["base"] = *s.base;
    if (s.note) out["note"] = *s.note;
    return out;
}

GitStatus parse_git_status(std::string_view output, std::string_view prefix, std::size_t limit) {
    const auto text = utf8_lossy(output);
    std::vector<std::string_view> records;
    std::string_view rest(text);
    while (!rest.empty()) {
        auto end = rest.find('\0');
        auto record = rest.substr(0, end);
        if (!record.empty()) records.push_back(record);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    GitStatus status;
    std::map<std::string, std::uint64_t> keys;
    auto add = [&](StatusEntry entry) {
        ++status.total;
        ++keys[folder_key(entry.path, prefix)];
        if (status.entries.size() < limit) status.entries.push_back(std::move(entry));
    };
    auto status_of = [](char x, char y) {
        if (x == 'A' || x == 'C') return FileStatus::added;
        if (x == 'D') return FileStatus::deleted;
        if (x == 'R') return FileStatus::renamed;
        return y == 'D' ? FileStatus::deleted : FileStatus::modified;
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto r = records[i];
        if (r.starts_with("# branch.oid ")) {
            status.has_commit = r != "# branch.oid (initial)";
        } else if (r.starts_with("# branch.head ")) {
            auto name = r.substr(14);
            if (name != "(detached)") status.branch = std::string(name);
        } else if (r.starts_with("# branch.upstream ")) {
            status.upstream = std::string(r.substr(18));
        } else if (r.starts_with("# branch.ab ")) {
            auto words = r.substr(12);
            auto first = words.substr(0, words.find(' '));
            status.ahead = first.starts_with('+') ? read_u32(first.substr(1)) : std::nullopt;
        } else if (r.starts_with("1 ")) {
            auto f = split_fields(r, 9);
            if (f.size() < 9 || f[1].size() < 2) continue;
            add({std::string(f[8]), std::nullopt, f[1][0], f[1][1], status_of(f[1][0], f[1][1])});
        } else if (r.starts_with("2 ")) {
            auto f = split_fields(r, 10);
            std::optional<std::string> from;
            if (i + 1 < records.size()) from = std::string(records[++i]);
            if (f.size() < 10 || f[1].size() < 2) continue;
            add({std::string(f[9]), from, f[1][0], f[1][1], status_of(f[1][0], f[1][1])});
        } else if (r.starts_with("u ")) {
            auto f = split_fields(r, 11);
            if (f.size() < 11 || f[1].size() < 2) continue;
            add({std::string(f[10]), std::nullopt, f[1][0], f[1][1], FileStatus::conflict});
        } else if (r.starts_with("? ")) {
            add({std::string(r.substr(2)), std::nullopt, '?', '?', FileStatus::untracked});
        }
    }
    if (status.total > limit) status.folders = top_folders(keys);
    return status;
}

std::vector<std::pair<std::string, std::uint64_t>> top_folders(const std::map<std::string, std::uint64_t>& counts) {
    std::vector<std::pair<std::string, std::uint64_t>> folders(counts.begin(), counts.end());
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (folders.size() > 5) folders.resize(5);
    return folders;
}

namespace {

// Hash, subject as Git wrote it and commit time.
std::optional<CommitInfo> read_commit_fields(std::string_view line) {
    auto text = utf8_lossy(line);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    auto fields = nul_fields(text);
    if (fields.size() < 3) return std::nullopt;
    auto digits = fields[2];
    const bool plus = digits.starts_with('+');
    if (plus) digits.remove_prefix(1);
    if (digits.empty() || digits.starts_with('+') || (plus && digits.starts_with('-'))) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return CommitInfo{std::string(fields[0]), std::string(fields[1]), value};
}

} // namespace

std::optional<CommitInfo> read_commit_line(std::string_view line) {
    auto commit = read_commit_fields(line);
    // A subject is a line to show, not the whole message: a long one is cut where the screen can hold it.
    if (commit && scalar_count(commit->subject) > 200) commit->subject = first_scalars(commit->subject, 200) + "\u2026";
    return commit;
}

std::expected<std::pair<CommitInfo, std::string>, std::string> read_commit_with_message(std::string_view answer) {
    const auto text = utf8_lossy(answer);
    std::size_t at = 0;
    for (int i = 0; i < 3 && at != std::string::npos; ++i) {
        at = text.find('\0', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return std::unexpected(std::string("Git's answer wasn't a commit"));
    // The commit just made is read back as Git wrote it, its subject whole.
    auto line = read_commit_fields(std::string_view(text).substr(0, at - 1));
    if (!line) return std::unexpected(std::string("Git's answer had no commit time"));
    return std::pair{std::move(*line), std::string(trim_unicode_space(std::string_view(text).substr(at)))};
}

std::optional<CommitInfo> last_commit(const GitTool& tool, const fs::path& folder) {
    auto out = run_git(tool, folder, {"log", "-1", "--no-show-signature", "--format=%h%x00%s%x00%ct"});
    if (!out) return std::nullopt;
    return read_commit_line(*out);
}

void sort_changed_files(std::vector<ChangedFile>& files) {
    auto split = [](const std::string& path) {
        auto slash = path.rfind('/');
        if (slash == std::string::npos) return std::pair<std::string_view, std::string_view>{"", path};
        return std::pair<std::string_view, std::string_view>{std::string_view(path).substr(0, slash),
                                                             std::string_view(path).substr(slash + 1)};
    };
    std::stable_sort(files.begin(), files.end(),
                     [&](const ChangedFile& a, const ChangedFile& b) { return split(a.path) < split(b.path); });
}

std::map<std::string, LineCounts> read_numstat(std::string_view output) {
    const auto text = utf8_lossy(output);
    const auto records = nul_fields(text);
    std::map<std::string, LineCounts> map;
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto r = records[i];
        auto t1 = r.find('\t');
        if (t1 == std::string_view::npos) continue;
        auto t2 = r.find('\t', t1 + 1);
        if (t2 == std::string_view::npos) continue;
        auto a = read_u32(r.substr(0, t1));
        auto b = read_u32(r.substr(t1 + 1, t2 - t1 - 1));
        std::string path(r.substr(t2 + 1));
        if (path.empty()) {
            if (i + 2 >= records.size()) break;
            path = std::string(records[i + 2]);
            i += 2;
        }
        LineCounts counts;
        if (a && b) counts.counts = std::pair{*a, *b};
        map[path] = counts;
    }
    return map;
}

std::string split_repo_path(std::string_view prefix, std::string_view path) {
    std::vector<std::string_view> parts;
    auto push_parts = [&](std::string_view text, bool steps) {
        while (true) {
            auto slash = text.find('/');
            auto part = text.substr(0, slash);
            if (!part.empty() && part != ".") {
                if (steps && part == "..") {
                    if (!parts.empty()) parts.pop_back();
                } else {
                    parts.push_back(part);
                }
            }
            if (slash == std::string_view::npos) break;
            text.remove_prefix(slash + 1);
        }
    };
    push_parts(prefix, false);
    push_parts(path, true);
    std::string out;
    for (auto part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::string strip_path_prefix(std::string_view path, std::string_view prefix) {
    if (path.starts_with(prefix)) return std::string(path.substr(prefix.size()));
    std::string out;
    for (char c : prefix) {
        if (c == '/') out += "../";
    }
    return out + std::string(path);
}

bool is_safe_relative_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos)
        return false;
    while (true) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

std::uint64_t file_stamp(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec < 0) return size;
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const auto seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    const std::uint64_t mtime_ms = seconds > (most - 999) / 1000
                                       ? most
                                       : seconds * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 1000000);
    return size + 1000003u * mtime_ms;
}

ChangesResult<std::string> base_revision(const GitTool& tool, const fs::path& folder, bool has_commit) {
    if (has_commit) return std::string("HEAD");
    auto out = run_git(tool, folder, {"hash-object", "-t", "tree", "--stdin"});
    if (!out) return std::unexpected(std::move(out.error()));
    return std::string(trim_unicode_space(*out));
}

std::map<std::string, std::string> git_path_statuses(const GitTool& tool, const fs::path& folder) {
    std::map<std::string, std::string> renames;
    auto out = run_git(tool, folder,
                       {"diff", "--cached", "-M", "--name-status", "-z", "--no-ext-diff", "--no-textconv", "HEAD", "--", "."});
    if (!out) return renames;
    const auto text = utf8_lossy(*out);
    const auto parts = nul_fields(text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto field = parts[i];
        if (field.starts_with('R') && i + 2 < parts.size() + 0) {
            if (i + 2 < parts.size()) renames[std::string(parts[i + 2])] = std::string(parts[i + 1]);
            i += 2;
        } else if (field.starts_with('C')) {
            i += 2;
        } else {
            i += 1;
        }
    }
    return renames;
}

ChangesResult<ChangesStatus> uncommitted_changes(const fs::path& git, const fs::path& folder, const std::string& site) {
    auto repo = run_git_in_folder(git, folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto out = run_git(repo->tool, folder,
                       {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all", "--find-renames",
                        "--ignore-submodules=all", "--", "."});
    if (!out) return std::unexpected(std::move(out.error()));
    auto parsed = parse_git_status(*out, repo->prefix, status_limit);
    ChangesStatus status;
    status.site = site;
    status.prefix = repo->prefix;
    if (!repo->prefix.empty()) status.repo = repo->top_level.string();
    status.branch = parsed.branch;
    status.upstream = parsed.upstream;
    status.ahead = parsed.ahead;
    if (parsed.total > status_limit) {
        status.state = "tooMany";
        status.total = parsed.total;
        status.folders = std::move(parsed.folders);
        return status;
    }
    if (parsed.entries.empty()) {
        status.state = "clean";
        if (parsed.has_commit) status.last_commit = last_commit(repo->tool, folder);
        return status;
    }
    auto base = base_revision(repo->tool, folder, parsed.has_commit);
    if (!base) return std::unexpected(std::move(base.error()));
    std::map<std::string, LineCounts> numstat;
    if (auto counted = run_git(repo->tool, folder,
                               {"diff", *base, "--numstat", "-z", "-M", "--no-ext-diff", "--no-textconv",
                                "--ignore-submodules=all", "--", "."}))
        numstat = read_numstat(*counted);
    for (auto& entry : parsed.entries) {
        ChangedFile file;
        file.status = entry.status;
        if (entry.status == FileStatus::conflict || entry.x == '.' || entry.x == '?') file.staged = Staged::no;
        else file.staged = entry.y == '.' ? Staged::yes : Staged::partly;
        const auto full = repo->top_level / entry.path;
        file.stamp = file_stamp(full);
        if (entry.status == FileStatus::untracked) {
            auto count = untracked_line_count(full, file.stamp);
            if (count.kind == UntrackedCount::Kind::lines) {
                file.added = count.lines;
                file.removed = 0;
            } else if (count.kind == UntrackedCount::Kind::binary) {
                file.binary = true;
            }
        } else if (auto found = numstat.find(entry.path); found != numstat.end()) {
            if (found->second.counts) {
                file.added = found->second.counts->first;
                file.removed = found->second.counts->second;
            } else {
                file.binary = true;
            }
        }
        if (file.added) status.added += *file.added;
        if (file.removed) status.removed += *file.removed;
        file.path = strip_path_prefix(entry.path, repo->prefix);
        if (entry.from) file.from = strip_path_prefix(*entry.from, repo->prefix);
        status.files.push_back(std::move(file));
    }
    sort_changed_files(status.files);
    status.state = "changes";
    return status;
}

} // namespace wyvel::changes
