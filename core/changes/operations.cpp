/*
 * Answers requests about a site's git changes: it finds the site and git, runs git or gh in the
 * site's folder and gives back JSON or a Failure. Status and diff reads hold a JobPermit. Writes
 * go through in_write_frame, which lets one run at a time and gives it a single stop token, and
 * then read the status again through written(). A discard takes two calls: discard_plan_for shows
 * items with fingerprints, and discard_confirmed rebuilds the plan and goes on only if the
 * confirmed items still match. ChangesState holds what the requests share: the write flag, stop
 * sources, program paths and the pull request cache.
 */
#include "core/changes/operations.hpp"

#include "core/agent_tools/diff_text.hpp"
#include "core/api/event.hpp"
#include "core/base/quoting.hpp"
#include "core/base/text/branch_names.hpp"
#include "core/base/text/text_helpers.hpp"
#include "core/base/hash.hpp"
#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/changes/branch.hpp"
#include "core/changes/changes_of.hpp"
#include "core/changes/changes_state.hpp"
#include "core/changes/pull_request.hpp"
#include "core/changes/pull_request_view.hpp"
#include "core/changes/status.hpp"
#include "core/config/ai_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/platform/program_path.hpp"
#include "core/platform/trash.hpp"
#include "core/codec/json_codec.hpp"
#include "core/running/command.hpp"
#include "core/running/command_output.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>

namespace wyvel::changes {
namespace {

using K = ChangesErrorKind;
using json = nlohmann::json;
constexpr const char* log_target = "wyvel_core::changes";
// Counted in bytes of pathspec text. Starting a process fails once its arguments pass the system's
// limit, so a long selection is spread over several git commands.
constexpr std::size_t part_limit = 8000;

// Gives the error half of any std::expected whose error is a Failure, so the same return statement
// fits functions with different value types.
std::unexpected<Failure> refuse(ChangesError error) { return std::unexpected(Failure(std::move(error))); }
std::unexpected<Failure> refuse(K kind, std::string detail = {}) { return refuse(ChangesError::of(kind, std::move(detail))); }

// The pointer is used unchecked, so the engine must hold its changes state before any operation
// here is called.
ChangesState& state_of(engine::Engine& engine) { return *changes_of(engine); }

// In double quotes, so a blank or a hidden character at either end still shows.
std::string quoted_branch(std::string_view branch) { return escape_for_message(debug_quote(branch)); }

// Takes off one line feed and nothing else, so other white space at the end of a name survives:
// "main\n" becomes "main", and "main \n" keeps its blank.
std::string without_line_end(std::string text) {
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

// The remote names of `git config --null --get-regexp` over remote.*.url: "key\nvalue\0" each.
std::vector<std::string> remote_names(std::string_view listing) {
    std::vector<std::string> names;
    while (!listing.empty()) {
        const auto end = listing.find('\0');
        // The key ends at the line feed, or at the record's end when it has no value. std::min
        // also covers a line feed that belongs to a later record, and npos when either mark is
        // missing.
        auto key = listing.substr(0, std::min(end, listing.find('\n')));
        // "remote." and ".url" take 7 + 4 = 11 characters, so "remote.origin.url" with 17 leaves
        // the 6 of "origin". The size test drops an empty name and keeps the subtraction from
        // wrapping for "remote.url", whose two ends overlap.
        if (key.starts_with("remote.") && key.ends_with(".url") && key.size() > 11)
            names.emplace_back(key.substr(7, key.size() - 11));
        // A last record without its NUL has to end the loop here: npos + 1 wraps to 0, which would
        // remove nothing and read the same record for ever.
        if (end == std::string_view::npos) break;
        listing.remove_prefix(end + 1);
    }
    return names;
}

// The site is held by value and not looked up again, so a write that waited for its turn goes on
// with the folder and name it started with.
struct SiteGit {
    sites::Site site;
    fs::path git;
};

// The site is looked up first, so an unknown name gives the registry's own error even on a machine
// without git.
std::expected<SiteGit, Failure> site_and_git(engine::Engine& engine, const std::string& name) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(Failure(std::move(site.error())));
    auto git = git_program(engine);
    if (!git) return refuse(K::no_git);
    return SiteGit{std::move(*site), std::move(*git)};
}

// The route's watch of the write running on this thread, when it keeps one.
thread_local const std::function<void()>* kept_watch = nullptr;

// Tells the route that the write has reached a point whose effect stays. One request can call it
// many times, once for each finished part or file and again at the end of the frame, so the
// callback has to bear repeats.
void mark_kept() {
    if (kept_watch && *kept_watch) (*kept_watch)();
}

// The site's write frame: joins the site's stop signal and the asking client's going away,
// waits for the daemon's git write lock (a stop meanwhile ends the write), runs `work` with the
// write's own stop token, releases.
template <class F>
auto in_write_frame(engine::Engine& engine, const std::string& site, std::stop_token client_gone, F work)
    -> decltype(work(std::stop_token{})) {
    // The work must return a std::expected with Failure as its error, because a stop during the
    // wait is answered in that same type. Work must not enter the frame again: it would wait for
    // the flag that it holds itself.
    auto& state = state_of(engine);
    std::stop_source own;
    // The callback holds a copy of the source, which shares its stop state. When the client has
    // gone already, the callback runs during this construction, so the wait below sees the stop at
    // once.
    std::stop_callback<std::function<void()>> gone(std::move(client_gone), [own]() mutable { own.request_stop(); });
    std::optional<std::stop_callback<std::function<void()>>> link;
    // The token is fetched for this write, after a used source has been replaced, so a cancel
    // meant for an earlier write doesn't end this one.
    link.emplace(site_write_token(engine, site), std::function<void()>([own]() mutable { own.request_stop(); }));
    {
        std::unique_lock lock(state.write_lock);
        // The wait gives back the predicate's value, so it fails only when stopped while another
        // write is running. A stop that finds the flag free still lets the work start, which is
        // why work looks at its own token before it changes something.
        if (!state.write_free.wait(lock, own.get_token(), [&] { return !state.writing; })) return refuse(K::cancelled);
        state.writing = true;
    }
    // Clears the flag on an early return or an exception too; a flag left set would hold up later
    // writes until they are stopped. It takes write_lock itself, so it is built only after the
    // block above has let go of that lock.
    struct Release {
        ChangesState& state;
        ~Release() {
            {
                std::lock_guard lock(state.write_lock);
                state.writing = false;
            }
            // Wakes all the waiters, each of which tests the flag again under the lock, so one
            // goes on and the others wait further.
            state.write_free.notify_all();
        }
    } release{state};
    auto done = work(own.get_token());
    // Runs for failed work as well, and before the flag is released, since `release` is destroyed
    // after this.
    mark_kept();
    return done;
}

// Leaves stdin empty, lazy fetch off and the time limit at its default; a caller that needs input,
// such as a commit, sets it on the result.
WriteContext write_context(engine::Engine& engine, const SiteGit& target, bool hooks_off, std::stop_token stop,
                           const std::optional<std::string>& socket = std::nullopt) {
    WriteContext context;
    context.git = target.git;
    context.path_value = runtimes::site_path_value(engine, target.site);
    context.ssh_auth_sock = ssh_agent_socket(socket);
    context.stop = std::move(stop);
    context.skip_hooks = hooks_off;
    auto* events = events_of(engine).get();
    // The callback keeps a bare pointer to the engine's events and a copy of the site's name, so
    // the context must not outlive those events.
    context.on_line = [events, site = target.site.name](const std::string& line) {
        events->send(api::ChangesOutputEvent{site, line});
    };
    return context;
}

// The changes read again after a write, or the note that says they couldn't be.
json written(const SiteGit& target, std::string_view word) {
    // Called once the write has succeeded, so a failed read here becomes a note in a normal
    // answer. An error would tell the user that the write failed and invite a second one. In that
    // case the answer has no status members, only the note.
    auto status = uncommitted_changes(target.git, target.site.folder, target.site.name);
    if (status) return changes_status_json(*status);
    const auto error = changes_error_text(status.error());
    log::warn(log_target, "couldn't read a site's changes after a write: " + error);
    return {{"note", fmt::format("{}. Quenlo couldn't read the site's changes again: {}. Refresh Changes to see them.",
                                 word, error)}};
}

// "top" counts the path from the repository's top although git runs in the site folder, and
// "literal" switches wildcards off. For a site under "web/", ":(top,literal)web/a[1].txt" names
// that one file and not "web/a1.txt".
std::string pathspec(std::string_view repo_path) { return ":(top,literal)" + std::string(repo_path); }

// Holds what git reports for a request's paths. Both lists are filled in the same step, so an
// index into one fits the other, and errors can name a path the way the client wrote it.
struct Resolved {
    std::vector<StatusEntry> entries;  // in request order, each once
    std::vector<std::string> asked;    // the paths as sent, parallel to entries
    // While this is false there is no HEAD to compare with or restore from, so callers leave out
    // the commands that name it.
    bool has_commit = true;
};

// The groups cut into ranges of at most 8000 pathspec bytes; a group (a move's two names) is never
// split, and one larger than the limit runs alone.
std::vector<std::pair<std::size_t, std::size_t>> pathspec_parts(const std::vector<std::vector<std::string>>& groups) {
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    for (std::size_t i = 0; i < groups.size();) {
        // With groups of 3000, 4000 and 2000 bytes the first range takes two (7000), because the
        // third would make 9000; the result is [0, 2) and [2, 3).
        std::size_t start = i, bytes = 0;
        while (i < groups.size()) {
            std::size_t size = 0;
            // One more byte stands for the end of each argument. A 20-byte path counts 14 for the
            // pathspec's lead, 20 and 1, so 35, and 228 such files fit in one part.
            for (const auto& pathspec : groups[i]) size += pathspec.size() + 1;
            // The first group of a range is let in whatever its size. Without `i > start`, a group
            // above the limit would give an empty range and the outer loop would never move on.
            if (i > start && bytes + size > part_limit) break;
            bytes += size;
            ++i;
        }
        parts.emplace_back(start, i);
    }
    return parts;
}

// Runs git with `base` and then each part's pathspecs, handing each output to `take`.
template <class Take>
ChangesResult<void> read_in_parts(const GitTool& tool, const fs::path& folder, const std::vector<std::string>& base,
                                  const std::vector<std::vector<std::string>>& groups, Take take) {
    // With no groups there are no parts and git isn't run at all. That matters, because a command
    // without pathspecs would read the whole repository.
    for (const auto& [first, last] : pathspec_parts(groups)) {
        auto args = base;
        for (auto g = first; g < last; ++g) args.insert(args.end(), groups[g].begin(), groups[g].end());
        auto out = run_git(tool, folder, args);
        // Parts before this one have already been handed to `take`, so on failure the caller must
        // drop what it gathered.
        if (!out) return std::unexpected(std::move(out.error()));
        take(*out);
    }
    return {};
}

// Turns the client's paths into git's own entries, and refuses the whole request when one of them
// isn't a changed file. Staging, unstaging and discarding work from the entries and not from the
// text that was sent.
ChangesResult<Resolved> resolve_changed_paths(const GitRepo& repo, const fs::path& folder,
                                              const std::vector<std::string>& paths) {
    std::vector<std::string> repo_paths, asked;
    for (const auto& path : paths) {
        // Tested before git is run at all, and answered with the same kind as a path without
        // changes.
        if (!is_safe_relative_path(path)) return changes_fail(K::not_changed, path);
        auto repo_path = split_repo_path(repo.prefix, path);
        // Two spellings that lead to one repository path count once, under the first spelling. A
        // repeated path would otherwise be acted on twice.
        if (std::find(repo_paths.begin(), repo_paths.end(), repo_path) != repo_paths.end()) continue;
        repo_paths.push_back(std::move(repo_path));
        asked.push_back(path);
    }
    Resolved out;
    std::map<std::string, StatusEntry> found;
    std::vector<std::vector<std::string>> groups;
    for (const auto& repo_path : repo_paths) groups.push_back({pathspec(repo_path)});
    // Untracked files are listed singly, not as their folder, so that a new file inside a new
    // folder can be found by its own path.
    auto listed = read_in_parts(repo.tool, folder,
                                {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all", "--find-renames",
                                 "--ignore-submodules=all", "--"},
                                groups, [&](const std::string& text) {
                                    // The listing is taken without a limit on entries: a cut one
                                    // would make a changed file look unchanged and refuse the
                                    // request.
                                    auto status = parse_git_status(text, repo.prefix, std::numeric_limits<std::size_t>::max());
                                    out.has_commit = status.has_commit;
                                    // The callback runs once per part, so entries are merged by
                                    // path, and one that two parts report is kept once.
                                    for (auto& e : status.entries) found.insert_or_assign(e.path, e);
                                });
    if (!listed) return std::unexpected(std::move(listed.error()));
    for (std::size_t i = 0; i < repo_paths.size(); ++i) {
        auto e = found.find(repo_paths[i]);
        // One unknown path ends the request before anything is written; skipping it would answer
        // success for a file that wasn't touched.
        if (e == found.end()) return changes_fail(K::not_changed, asked[i]);
        out.entries.push_back(e->second);
        out.asked.push_back(asked[i]);
    }
    return out;
}

// Runs `base` with the groups cut into parts of at most 8000 pathspec bytes.
ChangesResult<void> run_in_parts(const WriteContext& context, const fs::path& folder,
                                 const std::vector<std::string>& base, const std::vector<std::vector<std::string>>& groups,
                                 std::string_view action) {
    const auto parts = pathspec_parts(groups);
    std::size_t done = 0;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        auto args = base;
        for (auto g = parts[p].first; g < parts[p].second; ++g) args.insert(args.end(), groups[g].begin(), groups[g].end());
        auto ran = run_git_write(context, folder, args);
        if (!ran) {
            // No earlier part has gone through, so git's own error says enough and there is no
            // progress to report.
            if (p == 0) return std::unexpected(std::move(ran.error()));
            // With 500 single-path groups in parts of 228, 228 and 44, a failure in the second
            // gives part 2 of 3, with 228 of 500 done. The counts are groups, so a move with two
            // names counts as one file.
            auto error = ChangesError::of(K::partly_done);
            error.part = p + 1;
            error.parts = parts.size();
            error.done = done;
            error.total = groups.size();
            error.action = std::string(action);
            // Git's own error travels inside, so the message can give the cause next to the
            // progress.
            error.source = std::make_shared<ChangesError>(std::move(ran.error()));
            return std::unexpected(std::move(error));
        }
        // Reported after each part, because parts that have finished stay done even if a later one
        // fails.
        mark_kept();
        done += parts[p].second - parts[p].first;
    }
    return {};
}

using Built = std::optional<std::pair<std::vector<std::string>, std::vector<std::vector<std::string>>>>;

// An empty Built means there is nothing to do, and a Built without groups is a whole command to
// run once as it stands. With groups, the base command is repeated for each part.
ChangesResult<Built> stage_arguments(const GitRepo& repo, const fs::path& folder, const Target& target) {
    // "." is read against the site folder git runs in, so changes elsewhere in the repository stay
    // unstaged. -A takes in deleted and untracked files as well.
    if (target.all) return Built({{"add", "-A", "--", "."}, {}});
    if (target.paths.empty()) return Built();
    auto resolved = resolve_changed_paths(repo, folder, target.paths);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::vector<std::vector<std::string>> groups;
    for (const auto& e : resolved->entries) groups.push_back({pathspec(e.path)});
    return Built({{"add", "--"}, std::move(groups)});
}

ChangesResult<Built> unstage_arguments(const GitRepo& repo, const fs::path& folder, const Target& target) {
    // Restoring the index needs a HEAD to take it from. Before the first commit, unstaging means
    // taking the entries out of the index: --cached leaves the files on disk, and -f lets git drop
    // an entry whose file has been edited since.
    auto base_for = [](bool has_commit) {
        return has_commit ? std::vector<std::string>{"restore", "--staged", "--"}
                          : std::vector<std::string>{"rm", "--cached", "-q", "-r", "-f", "--ignore-unmatch", "--"};
    };
    if (target.all) {
        // Untracked files are left out of this read, as they have nothing in the index to take
        // back.
        auto listed = run_git(repo.tool, folder,
                              {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=no",
                               "--ignore-submodules=all", "--", "."});
        if (!listed) return std::unexpected(std::move(listed.error()));
        auto status = parse_git_status(*listed, repo.prefix, std::numeric_limits<std::size_t>::max());
        // x is the index column, where '.' means no staged change. If no entry has one, the answer
        // is an empty Built and no write is started.
        bool staged = std::any_of(status.entries.begin(), status.entries.end(),
                                  [](const StatusEntry& e) { return e.x != '.' && e.x != '?'; });
        if (!staged) return Built();
        auto base = base_for(status.has_commit);
        base.emplace_back(".");
        return Built({std::move(base), {}});
    }
    if (target.paths.empty()) return Built();
    auto resolved = resolve_changed_paths(repo, folder, target.paths);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::map<std::string, std::string> renames;
    // Limited to the new name of a move, git status can't pair it with the old one and reports A.
    // The wider lookup gives the old name for such a file; it needs a HEAD and is left out when
    // nothing is marked A.
    if (resolved->has_commit && std::any_of(resolved->entries.begin(), resolved->entries.end(),
                                            [](const StatusEntry& e) { return e.x == 'A'; }))
        renames = git_path_statuses(repo.tool, folder);
    std::vector<std::vector<std::string>> groups;
    for (const auto& e : resolved->entries) {
        std::vector<std::string> group = {pathspec(e.path)};
        // Both names go into one group, so they share one command. Unstaging the new name alone
        // would leave the deletion of the old one staged.
        if (e.status == FileStatus::renamed && e.from) group.push_back(pathspec(*e.from));
        else if (auto r = renames.find(e.path); r != renames.end()) group.push_back(pathspec(r->second));
        groups.push_back(std::move(group));
    }
    return Built({base_for(resolved->has_commit), std::move(groups)});
}

// Shared by staging and unstaging, which differ in the builder and in two words: `action` goes
// into the report of a half-done run, and `word` opens the note when the status can't be read
// again.
template <class Builder>
Answer stage_like(engine::Engine& engine, const std::string& name, const Target& target, Builder build,
                  std::string_view action, std::string_view word, std::stop_token client_gone) {
    auto found = site_and_git(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    auto done = in_write_frame(engine, name, std::move(client_gone), [&](std::stop_token stop) -> std::expected<void, Failure> {
        // The repository is opened and the arguments are built inside the frame, so no other write
        // in it can change the index between the status read and the command based on it.
        auto repo = run_git_in_folder(found->git, found->site.folder);
        if (!repo) return refuse(std::move(repo.error()));
        // The trust guard comes before the arguments are built and applies although hooks are off
        // for this write.
        if (auto guarded = guard_write_trust(engine, found->git, found->site.folder); !guarded)
            return refuse(std::move(guarded.error()));
        auto context = write_context(engine, *found, true, stop);
        // The reads before this take no stop token, so a stop that came during them is first
        // noticed here.
        if (stop.stop_requested()) return refuse(K::cancelled);
        auto built = build(*repo, found->site.folder, target);
        if (!built) return refuse(std::move(built.error()));
        // Having nothing to stage counts as success, and the answer shows the status as it is.
        if (!*built) return {};
        auto& [base, groups] = **built;
        if (groups.empty()) {
            auto ran = run_git_write(context, found->site.folder, base);
            if (!ran) return refuse(std::move(ran.error()));
            return {};
        }
        auto ran = run_in_parts(context, found->site.folder, base, groups, action);
        if (!ran) return refuse(std::move(ran.error()));
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    // Runs after the frame has been left, so reading the status again doesn't hold up the next
    // write.
    return written(*found, word);
}

// Sums up one path as text for the discard fingerprint. Size, time and content all count, so a
// file saved again with the same bytes also reads as changed. lstat looks at a link itself, and a
// path that can't be looked up reads "absent" whatever the reason.
std::string disk_state(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "absent";
    // Seconds and nanoseconds become one number, so 1.5 seconds gives 1500000000. Times before
    // 1970 count as 0, because a negative value would wrap in the unsigned type.
    const std::uint64_t ns = st.st_mtim.tv_sec < 0 ? 0
                                                   : static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                                                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    // A folder is described by its time alone; its contents aren't read.
    if (S_ISDIR(st.st_mode)) return fmt::format("other {}", ns);
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        auto target = fs::read_symlink(path, ec);
        if (ec) return "unreadable link";
        // Hashes the text the link points to and not the file behind it, so a change in that file
        // leaves this state as it was.
        return fmt::format("link {} {} {}", st.st_size, ns, to_hex(sha256(target.string())));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return fmt::format("unreadable {} {}", st.st_size, ns);
    Sha256Stream hasher;
    char buffer[65536];
    // The last read comes up short and fails the stream, but its bytes are still counted by gcount
    // and hashed before the loop ends.
    while (in) {
        in.read(buffer, sizeof buffer);
        hasher.update(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
    }
    // Reaching the end sets only the end and fail marks. bad() means a real read error, where the
    // hash would cover just part of the file.
    if (in.bad()) return fmt::format("unreadable {} {}", st.st_size, ns);
    return fmt::format("file {} {} {}", st.st_size, ns, to_hex(hasher.finish()));
}

// Uses lstat, so a link whose target is missing still counts as present and gets kept or moved
// like a file.
bool on_disk(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The ways a discard can undo a change, chosen from git's two status columns. The two restores
// keep a copy of the disk file first, while the other three move the file itself to the trash.
enum class Action { restore_from_index, restore_from_head, move_to_trash, unstage_and_trash, rename_back };
// Indexed by the enum's value, so the two lists must keep the same order. The names go to the
// client and come back in its confirmation, where a different name counts as a mismatch.
constexpr std::string_view action_names[] = {"restoreFromIndex", "restoreFromHead", "moveToTrash", "unstageAndTrash",
                                             "renameBack"};

// `item` is what the user is shown and what the confirmation is compared with. The other fields
// stay on this side and name the files and objects the discard works on.
struct PlanEntry {
    json item;
    Action action = Action::restore_from_index;
    std::string repo_path;
    // Set for a rename_back entry, whose step reads it without a check.
    std::optional<std::string> from_repo;
    std::optional<std::string> object;  // the staged version, for a staged copy
};

struct Plan {
    std::vector<PlanEntry> entries;
    // While this file exists another git is changing the index. The path stays empty in a plan
    // made for no files, where no step looks at it.
    fs::path index_lock;
    GitRepo repo;
};

// Gives no number for a missing, unreadable or binary file and for one that isn't a regular file,
// which the plan shows as unknown and not as 0.
std::optional<std::uint32_t> lines_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    // Git keeps a link as the text of its target; a link to a folder is no file to read.
    if (S_ISLNK(st.st_mode)) return read_working_file(path).transform([](const std::string& target) {
        return static_cast<std::uint32_t>(target.empty() ? 0 : 1);
    });
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (looks_binary(bytes)) return std::nullopt;
    // Counts line feeds and then a last line without one: "a\nb" has one feed and gives 2,
    // "a\nb\n" also gives 2, and an empty file gives 0.
    std::uint64_t lines = std::count(bytes.begin(), bytes.end(), '\n');
    if (!bytes.empty() && bytes.back() != '\n') ++lines;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, 0xffffffffu));
}

// Reads only, and runs twice for a discard: once to show the plan and once to compare it with the
// confirmation. Its items must therefore come out the same as long as the index and the files
// haven't changed.
ChangesResult<Plan> discard_plan(const fs::path& git, const fs::path& folder, const std::vector<std::string>& paths) {
    auto repo = run_git_in_folder(git, folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    Plan plan;
    plan.repo = *repo;
    if (paths.empty()) return plan;
    auto resolved = resolve_changed_paths(*repo, folder, paths);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    for (std::size_t i = 0; i < resolved->entries.size(); ++i) {
        // One conflict refuses the whole selection, and the error names the path as it was sent.
        if (resolved->entries[i].status == FileStatus::conflict) return changes_fail(K::conflict, resolved->asked[i]);
    }
    std::map<std::string, std::string> renames;
    // As in unstaging, a move can show up as a plain A when its old name wasn't selected. Treating
    // it as a new file would trash it without bringing the old one back.
    if (resolved->has_commit && std::any_of(resolved->entries.begin(), resolved->entries.end(),
                                            [](const StatusEntry& e) { return e.x == 'A'; }))
        renames = git_path_statuses(repo->tool, folder);
    std::vector<PlanEntry> entries;
    std::vector<std::pair<char, char>> columns;
    for (const auto& e : resolved->entries) {
        PlanEntry entry;
        entry.repo_path = e.path;
        // The index column decides first: '?' has nothing in git to restore, and A and C are new
        // to the index. For the rest, y tells whether the disk differs from the index: "MM" goes
        // back to the staged version and keeps it, while "M." has only a staged change and goes
        // back to HEAD.
        if (e.x == '?') entry.action = Action::move_to_trash;
        else if (e.x == 'A') {
            if (auto r = renames.find(e.path); r != renames.end()) {
                entry.action = Action::rename_back;
                entry.from_repo = r->second;
            } else {
                entry.action = Action::unstage_and_trash;
            }
        } else if (e.x == 'C') entry.action = Action::unstage_and_trash;
        else if (e.x == 'R') {
            entry.action = Action::rename_back;
            entry.from_repo = e.from;
        } else entry.action = e.y != '.' ? Action::restore_from_index : Action::restore_from_head;
        entries.push_back(std::move(entry));
        // Kept apart from the entries but at the same index, so whatever removes an entry must
        // remove its columns too.
        columns.emplace_back(e.x, e.y);
    }
    // Bringing a rename's old name back is part of that rename's discard.
    for (std::size_t i = 0; i < entries.size();) {
        // With old.css and new.css of one move both selected, the entry for old.css is dropped.
        // Left in, it would be restored a second time as a discard of its own.
        bool old_name = std::any_of(entries.begin(), entries.end(), [&](const PlanEntry& other) {
            return other.action == Action::rename_back && other.from_repo == entries[i].repo_path;
        });
        if (old_name) {
            // The next entry slides into this place, so i stays as it is after a removal.
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    std::vector<std::vector<std::string>> groups;
    for (const auto& e : entries) {
        groups.push_back({pathspec(e.repo_path)});
        // The old name goes along so that the diff with -M can pair the two, and so that the index
        // state of both names is known for the fingerprint.
        if (e.from_repo) groups.back().push_back(pathspec(*e.from_repo));
    }
    // A plan read from part of its files would pass the rest off as unchanged, so any failed read ends it.
    auto numstat = [&](std::vector<std::string> lead) -> ChangesResult<std::map<std::string, LineCounts>> {
        // `lead` picks the two sides of the comparison: nothing for disk against index, --cached
        // for index against HEAD, and HEAD for disk against HEAD.
        std::vector<std::string> args = {"diff"};
        args.insert(args.end(), lead.begin(), lead.end());
        args.insert(args.end(), {"--numstat", "-z", "--no-ext-diff", "--no-textconv", "--ignore-submodules=all", "--"});
        std::map<std::string, LineCounts> counts;
        auto read = read_in_parts(repo->tool, folder, args, groups, [&](const std::string& out) {
            for (auto& [path, c] : read_numstat(out)) counts.insert_or_assign(path, c);
        });
        if (!read) return std::unexpected(std::move(read.error()));
        return counts;
    };
    auto worktree = numstat({});
    if (!worktree) return std::unexpected(std::move(worktree.error()));
    std::map<std::string, LineCounts> none;
    // Without a commit, both comparisons with HEAD are replaced by an empty map, since git would
    // fail on the missing HEAD.
    auto cached = resolved->has_commit ? numstat({"--cached"}) : none;
    if (!cached) return std::unexpected(std::move(cached.error()));
    auto head = resolved->has_commit ? numstat({"HEAD", "-M"}) : none;
    if (!head) return std::unexpected(std::move(head.error()));
    std::map<std::string, std::string> index;
    auto listed = read_in_parts(repo->tool, folder, {"ls-files", "--stage", "--full-name", "-z", "--"}, groups,
                                [&](const std::string& out) {
                                    std::string_view rest(out);
                                    while (!rest.empty()) {
                                        auto end = rest.find('\0');
                                        auto line = rest.substr(0, end);
                                        // A conflict's stages are one path's several entries.
                                        if (auto tab = line.find('\t'); tab != std::string_view::npos) {
                                            // Each record is "mode object stage", a tab and the
                                            // path. The part before the tab is kept as the state,
                                            // and several stages of one path are joined with
                                            // commas.
                                            auto& entries = index[std::string(line.substr(tab + 1))];
                                            if (!entries.empty()) entries += ',';
                                            entries.append(line.substr(0, tab));
                                        }
                                        if (end == std::string_view::npos) break;
                                        rest.remove_prefix(end + 1);
                                    }
                                });
    if (!listed) return std::unexpected(std::move(listed.error()));
    // An entry without an old name gives "", while a name missing from the index gives "none", so
    // the fingerprint tells the two apart.
    auto index_state = [&](const std::optional<std::string>& path) -> std::string {
        if (!path) return "";
        auto found = index.find(*path);
        return found == index.end() ? "none" : found->second;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        const auto [x, y] = columns[i];
        const auto full = repo->top_level / e.repo_path;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> counts;
        // Leaves `counts` alone when the path isn't listed, which lets a rename try its old name
        // after the new one.
        auto look = [&](const std::map<std::string, LineCounts>& map, const std::string& key) {
            if (auto f = map.find(key); f != map.end()) counts = f->second.counts;
        };
        switch (e.action) {
        case Action::restore_from_index: look(*worktree, e.repo_path); break;
        case Action::restore_from_head: look(*cached, e.repo_path); break;
        case Action::rename_back:
            look(*head, e.repo_path);
            if (!counts && e.from_repo) look(*head, *e.from_repo);
            break;
        case Action::move_to_trash:
        case Action::unstage_and_trash:
            // A file bound for the trash is shown as added in full, so 12 lines on disk give 12
            // added and 0 removed.
            if (auto lines = lines_of(full)) counts = std::pair{*lines, 0u};
            break;
        }
        // y other than '.' means that the disk file differs from the staged one or is gone.
        // Trashing the disk file alone would then lose the staged version, so it gets a copy of
        // its own.
        const bool staged_copy = (e.action == Action::unstage_and_trash || e.action == Action::rename_back) && y != '.';
        if (staged_copy) {
            auto state = index_state(e.repo_path);
            auto first = state.find(' ');
            // Takes the middle field: in "100644 3f2a 0" the blanks are at 6 and 11, so 4
            // characters from 7 give "3f2a". A state of "none" has no blank and leaves the object
            // unset, which discard_confirmed refuses before it touches a file.
            if (first != std::string::npos) e.object = state.substr(first + 1, state.find(' ', first + 1) - first - 1);
        }
        // Covers the index entry and the disk state of both names. An edit, a new staging or a
        // file put back at the old name after the plan was shown therefore gives another
        // fingerprint.
        const std::string state_text = fmt::format(
            "index {}\nfrom index {}\ndisk {}\nfrom disk {}", index_state(e.repo_path), index_state(e.from_repo),
            disk_state(full), e.from_repo ? disk_state(repo->top_level / *e.from_repo) : std::string());
        // Paths are given from the site folder, as the client sends them back. Unknown line counts
        // are null, which isn't the same as 0, and keepsStaged says that a staged change will
        // outlive the discard.
        e.item = {{"path", strip_path_prefix(e.repo_path, repo->prefix)},
                  {"from", e.from_repo ? json(strip_path_prefix(*e.from_repo, repo->prefix)) : json(nullptr)},
                  {"action", action_names[static_cast<int>(e.action)]},
                  {"added", counts ? json(counts->first) : json(nullptr)},
                  {"removed", counts ? json(counts->second) : json(nullptr)},
                  {"keepsStaged", e.action == Action::restore_from_index && x != '.'},
                  {"overwritesFrom", e.from_repo && on_disk(repo->top_level / *e.from_repo)},
                  {"stagedCopy", staged_copy},
                  {"onDisk", on_disk(full)},
                  {"fingerprint", to_hex(sha256(state_text))}};
    }
    plan.entries = std::move(entries);
    // Without the lock's path a discard couldn't tell that another git holds the index.
    auto lock = run_git(repo->tool, folder, {"rev-parse", "--git-path", "index.lock"});
    if (!lock) return std::unexpected(std::move(lock.error()));
    std::string lock_text = utf8_lossy(*lock);
    while (lock_text.ends_with('\n') || lock_text.ends_with('\r')) lock_text.pop_back();
    const fs::path lock_path = lock_text;
    // Git answers with a path relative to the folder it ran in, so a relative one is joined to
    // that folder and not to the daemon's own.
    plan.index_lock = lock_path.is_absolute() ? lock_path : folder / lock_path;
    return plan;
}

// Six characters out of 36 give about 2.2 billion names. A clash is still possible, and the caller
// finds it when it creates the folder.
std::string random_suffix() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string out;
    for (int i = 0; i < 6; ++i) out += letters[device() % 36];
    return out;
}

ChangesResult<void> trash_failure(const fs::path& path, std::string reason) {
    auto error = ChangesError::of(K::trash, path.string());
    error.reason = std::move(reason);
    return std::unexpected(std::move(error));
}

// A copy named "{name} (discarded)" goes to the trash; the file stays for git to restore.
ChangesResult<void> keep_copy_in_bin(const fs::path& copies, const fs::path& path, std::optional<std::string> bytes,
                                     std::string_view label) {
    // `bytes` holds a staged version to save in place of the disk file. Without it, a file that is
    // already gone leaves nothing to keep, and that counts as success so that git can still bring
    // it back.
    if (!bytes && !on_disk(path)) return {};
    if (path.filename().empty()) return trash_failure(path, "the path doesn't end in a file name");
    std::error_code ec;
    // Errors from this and the next call aren't looked at: if the folder can't be made, creating
    // the temporary one inside it fails and is reported.
    fs::create_directories(copies, ec);
    fs::permissions(copies, fs::perms::owner_all, ec);
    const auto temporary = copies / ("copy-" + random_suffix());
    // create_directory gives false without an error when the name is taken, so that case gets an
    // error made by hand. Using the folder that is there would mix two copies.
    if (!fs::create_directory(temporary, ec) || ec)
        return trash_failure(path, copy_failure_text(ec ? ec : std::make_error_code(std::errc::file_exists)));
    // The random name belongs to the folder, so the copy itself keeps a readable one: "a.css"
    // becomes "a.css (discarded)".
    const auto copy = temporary / (path.filename().string() + std::string(label));
    if (bytes) {
        std::ofstream out(copy, std::ios::binary);
        out << *bytes;
        if (!out) ec = std::make_error_code(std::errc::io_error);
    } else if (fs::is_directory(fs::symlink_status(path, ec))) {
        // A folder in the file's place would be copied empty, which keeps nothing.
        ec = std::make_error_code(std::errc::is_a_directory);
    } else {
        // A link is copied as a link; following it would save the target's content under the
        // link's name.
        fs::copy(path, copy, fs::copy_options::copy_symlinks, ec);
    }
    if (ec) {
        // The text is taken before the cleanup, because remove_all writes its own result into the
        // same `ec`.
        const auto failure = copy_failure_text(ec);
        fs::remove_all(temporary, ec);
        return trash_failure(path, failure);
    }
    // Restored from the trash, the copy goes beside the file it was made of.
    auto refused = platform::move_to_recycle_bin(copy, platform::home_trash_folder(), path.parent_path() / copy.filename());
    // Clears the folder whether or not the trash took the copy. The original hasn't been changed
    // at this point, so a refusal leaves the user's file where it was.
    fs::remove_all(temporary, ec);
    if (refused) return trash_failure(path, *refused);
    return {};
}

ChangesResult<void> move_file_to_bin(const fs::path& path) {
    // A file that was added and then deleted is already gone, and its discard has to go on to the
    // index entry.
    if (!on_disk(path)) return {};
    if (auto refused = platform::move_to_recycle_bin(path)) return trash_failure(path, *refused);
    return {};
}

// Rebuilds what the client sent with exactly the ten members of a plan item, so unknown members or
// left out nulls don't upset the comparison. A missing fingerprint becomes "", which can't equal a
// hash, so such an item is refused.
json normalized_item(const json& sent) {
    auto member = [&](const char* name, json fallback) { return sent.contains(name) ? sent[name] : fallback; };
    return {{"path", member("path", "")},
            {"from", member("from", nullptr)},
            {"action", member("action", "")},
            {"added", member("added", nullptr)},
            {"removed", member("removed", nullptr)},
            {"keepsStaged", member("keepsStaged", false)},
            {"overwritesFrom", member("overwritesFrom", false)},
            {"stagedCopy", member("stagedCopy", false)},
            {"onDisk", member("onDisk", false)},
            {"fingerprint", member("fingerprint", "")}};
}

// Gives none both for a site without settings and for one whose settings name no base.
std::optional<std::string> kept_compare_base(const engine::Engine& engine, const std::string& name) {
    auto config = engine::config_snapshot(engine);
    auto site = config.sites.find(name);
    if (site == config.sites.end()) return std::nullopt;
    return site->second.compare_base;
}

// How a commit or push treats hooks: the trust question to answer instead, or whether hooks are
// off, after trusting the repository when the user chose that.
struct HooksFor {
    // When this is set, the caller must answer with it and start no write; hooks_off then still
    // has its starting value and decides nothing.
    std::optional<json> question;
    bool hooks_off = true;
    bool hooks_present = false;
};

std::expected<HooksFor, Failure> hooks_for_write(engine::Engine& engine, const SiteGit& target,
                                                 const std::vector<std::string>& names, const HookChoice& choice,
                                                 std::string_view write) {
    auto decided = write_hook_decision(engine, target.git, target.site.folder, names, choice.kind);
    if (!decided) return refuse(std::move(decided.error()));
    HooksFor out;
    // Filled before the early returns and kept apart from hooks_off, so a commit can report hooks
    // as run only when there were some and they were allowed.
    out.hooks_present = decided->hooks_would_run;
    // A decision to ask has to come with the question to show. Without it the write is refused, as
    // going on would settle the matter without the user.
    if (decided->decision == HookDecision::ask_trust && !decided->ask) {
        log::error("wyveld", fmt::format("a {} was decided Ask after the trust question", write));
        return refuse(K::failed, "Quenlo couldn't tell whether this repository's hooks may run. Try again.");
    }
    if (decided->decision == HookDecision::ask_trust) {
        auto body = trust_ask_json(*decided->ask);
        body["outcome"] = "needsTrust";
        out.question = std::move(body);
        return out;
    }
    if (decided->decision == HookDecision::trust_now) {
        // Passes on the fingerprint and digest that came with the user's choice. If trusting
        // fails, the write ends here, before git has run with hooks on.
        auto trusted = trust_repository(engine, target.git, target.site.folder, choice.fingerprint, choice.digest);
        if (!trusted) return refuse(std::move(trusted.error()));
    }
    // These two decisions switch hooks off. A trust_now that got past the step above isn't among
    // them, so its hooks run.
    out.hooks_off = decided->decision == HookDecision::nothing_to_guard ||
                    decided->decision == HookDecision::run_without_hooks;
    return out;
}

} // namespace

std::shared_ptr<ChangesState> make_state() { return std::make_shared<ChangesState>(); }

// Keeps the program found last, but tests on each call that it is still a file. A failed search is
// stored as none, so the next call searches again and a git installed meanwhile is found without a
// restart.
std::optional<fs::path> git_program(engine::Engine& engine) {
    auto& state = state_of(engine);
    {
        std::lock_guard lock(state.git_lock);
        std::error_code ec;
        if (state.git && fs::is_regular_file(*state.git, ec)) return state.git;
    }
    // The search runs without the lock, so a slow one doesn't block others. Two callers may search
    // at once, and the later result is the one kept.
    auto found = platform::find_program_on_path("git", tool_env_of(engine).path);
    std::lock_guard lock(state.git_lock);
    state.git = found;
    return found;
}

// The kept base, when it is a branch name Git accepts; a refused one is noted.
struct KeptBase {
    // None both when no base is kept and when the kept one was refused; `ignored` tells the two
    // apart.
    std::optional<std::string> base;
    bool ignored = false;
};

KeptBase usable_base(const engine::Engine& engine, const std::string& name) {
    auto kept = kept_compare_base(engine, name);
    // The refused name stays in the settings; it is only left out of this read.
    if (kept && !is_valid_branch_name(*kept)) return {std::nullopt, true};
    return {kept, false};
}

Answer site_changes_status(engine::Engine& engine, const std::string& name, bool branch) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(Failure(std::move(site.error())));
    // A missing git, no repository and an untrusted one are states the page can show, so they are
    // answered as a status and not as errors.
    auto state_only = [&](const char* state) {
        ChangesStatus status;
        status.site = name;
        status.state = state;
        if (branch) status.compare = "branch";
        return changes_status_json(status);
    };
    auto git = git_program(engine);
    if (!git) return state_only("noGit");
    JobPermit permit(state_of(engine));
    ChangesResult<ChangesStatus> status;
    if (branch) {
        const auto kept = usable_base(engine, name);
        status = branch_changes(*git, site->folder, name, kept.base);
        if (status && kept.ignored) {
            // Put in front of a note that the branch read may have set itself, so neither is lost.
            std::string note = "The base kept for this site isn't a branch name Git accepts, so it's ignored. Choose another base.";
            if (status->note) note += " " + *status->note;
            status->note = std::move(note);
        }
    } else {
        status = uncommitted_changes(*git, site->folder, name);
    }
    if (status) return changes_status_json(*status);
    // These two kinds become states; whatever else went wrong is passed on as a failure.
    if (status.error().kind == K::no_repo) return state_only("noRepo");
    if (status.error().kind == K::untrusted) return state_only("untrusted");
    return refuse(std::move(status.error()));
}

Answer site_file_diff(engine::Engine& engine, const std::string& name, const std::string& path, DiffOptions options,
                      bool branch) {
    auto found = site_and_git(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    JobPermit permit(state_of(engine));
    // A kept base that git wouldn't accept is dropped without a word here; the note about it comes
    // with the status answer.
    auto diff = branch ? branch_file_diff(found->git, found->site.folder, path, options, usable_base(engine, name).base)
                       : file_diff(found->git, found->site.folder, path, options);
    if (!diff) return refuse(std::move(diff.error()));
    return file_diff_json(*diff);
}

Answer site_patch_text(engine::Engine& engine, const std::string& name, bool branch) {
    auto found = site_and_git(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    JobPermit permit(state_of(engine));
    auto patch = branch ? branch_patch(found->git, found->site.folder, usable_base(engine, name).base)
                        : site_patch(found->git, found->site.folder);
    if (!patch) return refuse(std::move(patch.error()));
    return json{{"patch", *patch}};
}

Answer stage_changes(engine::Engine& engine, const std::string& name, const Target& target, std::stop_token client_gone) {
    return stage_like(engine, name, target, stage_arguments, "staged", "Staged", std::move(client_gone));
}

Answer unstage_changes(engine::Engine& engine, const std::string& name, const Target& target, std::stop_token client_gone) {
    return stage_like(engine, name, target, unstage_arguments, "unstaged", "Unstaged", std::move(client_gone));
}

Answer commit_changes(engine::Engine& engine, const std::string& name, const CommitRequest& request,
                      std::stop_token client_gone) {
    auto found = site_and_git(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto& folder = found->site.folder;
    // What the frame hands out about the finished commit. It is returned empty when the trust
    // question has to be answered instead.
    struct Made {
        CommitInfo commit;
        std::string message, output;
        bool hooks_ran = false;
    };
    // Nothing to wait for when there's nothing to commit with.
    if (trim_unicode_space(request.message).empty()) return refuse(K::empty_message);
    // Carries the trust question out of the frame, whose result type has no room for it. It must
    // be looked at before `made` is used, because `made` is then an empty value and not a commit.
    std::optional<json> needs_trust;
    auto made = in_write_frame(engine, name, std::move(client_gone), [&](std::stop_token stop) -> std::expected<Made, Failure> {
        // Runs twice: first so that nobody is asked about hooks for a commit that can't be made,
        // and again right before the commit, since a git outside this daemon may have changed the
        // index meanwhile.
        auto staged_check = [&]() -> ChangesResult<GitRepo> {
            auto repo = run_git_in_folder(found->git, folder);
            if (!repo) return repo;
            // With --no-renames a move is listed under both names, so a file moved into the site
            // from elsewhere in the repository also shows its old, outside name.
            auto staged = run_git(repo->tool, folder,
                                  {"diff", "--cached", "--name-only", "-z", "--no-renames", "--no-ext-diff", "--no-textconv"});
            if (!staged) return std::unexpected(std::move(staged.error()));
            std::uint64_t count = 0, outside = 0;
            std::string_view rest(*staged);
            while (!rest.empty()) {
                auto end = rest.find('\0');
                auto piece = rest.substr(0, end);
                if (!piece.empty()) {
                    ++count;
                    // With the prefix "web/", "web/a.css" is inside and "api/b.php" counts as
                    // outside. An empty prefix starts every path, so a site at the repository's
                    // top finds none outside.
                    if (!piece.starts_with(repo->prefix)) ++outside;
                }
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
            if (count == 0) return changes_fail(K::nothing_staged);
            // Git commits the whole index and not just the site's folder, so a file staged outside
            // it would slip into the commit.
            if (outside > 0) {
                auto error = ChangesError::of(K::outside_site);
                error.total = outside;
                return std::unexpected(std::move(error));
            }
            return repo;
        };
        auto repo = staged_check();
        if (!repo) return refuse(std::move(repo.error()));
        auto hooks = hooks_for_write(engine, *found, commit_hook_names, request.hooks, "commit");
        if (!hooks) return std::unexpected(std::move(hooks.error()));
        if (hooks->question) {
            needs_trust = std::move(hooks->question);
            return Made{};
        }
        const bool hooks_off = hooks->hooks_off;
        auto context = write_context(engine, *found, hooks_off, stop, request.ssh_auth_sock);
        // The message goes in through stdin, where "-F -" reads it, so its length and a leading
        // dash can't disturb the command line. It is passed as sent; the trimming above served the
        // test for emptiness.
        context.stdin_text = request.message;
        if (stop.stop_requested()) return refuse(K::cancelled);
        if (auto again = staged_check(); !again) return refuse(std::move(again.error()));
        auto ran = run_git_write(context, folder, {"commit", "-q", "-F", "-"});
        if (!ran) return refuse(std::move(ran.error()));
        mark_kept();
        // Asks for the short id, subject, time and full message with NULs between them. The
        // message comes last and may hold line feeds, so a line feed couldn't part the fields.
        auto back = run_git(repo->tool, folder, {"log", "-1", "--no-show-signature", "--format=%h%x00%s%x00%ct%x00%B"});
        // The commit exists by now, so the error says so; a plain failure would lead the user to
        // commit again.
        if (!back)
            return refuse(K::failed, fmt::format("the commit was made, but Quenlo couldn't read it back ({}). Refresh "
                                                 "Changes to see it.",
                                                 changes_error_text(back.error())));
        auto read = read_commit_with_message(*back);
        if (!read)
            return refuse(K::failed, fmt::format("the commit was made, but Quenlo couldn't read it back ({}). Refresh "
                                                 "Changes to see it.",
                                                 read.error()));
        Made out;
        out.commit = std::move(read->first);
        out.message = std::move(read->second);
        out.output = ran->output;
        // True only when hooks were allowed and there were some to run.
        out.hooks_ran = !hooks_off && hooks->hooks_present;
        return out;
    });
    if (!made) return std::unexpected(std::move(made.error()));
    // Answered without reading the status again, since no commit was made.
    if (needs_trust) return *needs_trust;
    auto body = written(*found, "Committed");
    body["outcome"] = "committed";
    body["commit"] = commit_info_json(made->commit);
    body["message"] = made->message;
    body["output"] = made->output;
    body["hooksRan"] = made->hooks_ran;
    return body;
}

Answer push_changes(engine::Engine& engine, const std::string& name, const PushRequest& request,
                    std::stop_token client_gone) {
    auto found = site_and_git(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto& folder = found->site.folder;
    // Holds an answer that ends the push before git is run for it: a missing upstream or the trust
    // question. As with a commit, it is looked at before `pushed`.
    std::optional<json> early;
    struct Pushed {
        std::string remote, branch, output;
    };
    auto pushed = in_write_frame(engine, name, std::move(client_gone), [&](std::stop_token stop) -> std::expected<Pushed, Failure> {
        auto tool = git_tool(found->git);
        // The full reference and raw bytes: a short name can be "heads/x" beside a tag x, and a
        // name may end in white space other than git's line end.
        auto head = run_git(tool, folder, {"symbolic-ref", "-q", "HEAD"});
        // With -q git exits quietly with an error when HEAD isn't on a branch. An error of kind
        // git is therefore read as detached, while others, such as a missing repository, are
        // reported as themselves.
        if (!head && head.error().kind != K::git) return refuse(std::move(head.error()));
        std::string branch = head ? without_line_end(*head) : std::string();
        // "refs/heads/" has 11 characters, so "refs/heads/main" becomes "main", and a reference
        // with nothing after them is refused.
        if (!branch.starts_with("refs/heads/") || branch.size() == 11) return refuse(K::detached);
        branch.erase(0, 11);
        // Git fails for a key that isn't set, so a failure reads as an empty value and means "not
        // configured" below.
        auto config = [&](const std::string& key) -> std::string {
            auto value = run_git(tool, folder, {"config", "--get", key});
            return value ? without_line_end(*value) : std::string();
        };
        // This command also fails when no remote has an address, which then gives an empty list.
        const auto remotes = run_git(tool, folder, {"config", "--null", "--get-regexp", "^remote\\..+\\.url$"});
        const auto names = remotes ? remote_names(*remotes) : std::vector<std::string>{};
        const bool has_origin = std::ranges::find(names, "origin") != names.end();
        const auto remote = config("branch." + branch + ".remote");
        const auto merge = config("branch." + branch + ".merge");
        // "." is this repository itself, not a remote to push to.
        const bool has_upstream = !remote.empty() && remote != "." && !merge.empty();
        // The branch's configuration may name a remote that has been removed, or hold an address
        // instead of a name. Neither is in the list, and both are refused here.
        if (has_upstream && std::ranges::find(names, remote) == names.end())
            return refuse(K::no_remote, utf8_lossy(remote));
        if (has_upstream && (!merge.starts_with("refs/heads/") || merge.size() == 11))
            return refuse(K::failed, fmt::format("this branch's upstream, {}, isn't a branch. Set one in a terminal with git "
                                                 "branch --set-upstream-to, then push again.",
                                                 utf8_lossy(merge)));
        // The client can ask again with set_upstream after this answer; hasOrigin tells it whether
        // that could work. This comes before the hook question, so the user isn't asked about
        // hooks for a push that won't run yet.
        if (!has_upstream && !request.set_upstream) {
            early = json{{"outcome", "noUpstream"}, {"branch", utf8_lossy(branch)}, {"hasOrigin", has_origin}};
            return Pushed{};
        }
        // set_upstream has no effect on a branch that has an upstream: the configured one is used.
        const bool new_upstream = !has_upstream;
        // The local name becomes the name on the remote only for a new upstream, so only then is
        // it tested. Otherwise the configured reference is the destination.
        if (new_upstream && !is_valid_branch_name(branch))
            return refuse(K::failed, fmt::format("the branch name {} can't be pushed from Quenlo. Push it from a terminal.",
                                                 quoted_branch(branch)));
        if (new_upstream && !has_origin) return refuse(K::no_remote, "origin");
        auto hooks = hooks_for_write(engine, *found, push_hook_names, request.hooks, "push");
        if (!hooks) return std::unexpected(std::move(hooks.error()));
        if (hooks->question) {
            early = std::move(hooks->question);
            return Pushed{};
        }
        const bool hooks_off = hooks->hooks_off;
        auto context = write_context(engine, *found, hooks_off, stop, request.ssh_auth_sock);
        if (stop.stop_requested()) return refuse(K::cancelled);
        const std::string target_remote = new_upstream ? "origin" : remote;
        // For a branch "fix" without an upstream this gives "refs/heads/fix" on origin. If it
        // follows "refs/heads/dev" on "fork", the push goes to that reference on fork, whatever
        // the local name is.
        const std::string destination = new_upstream ? "refs/heads/" + branch : merge;
        std::vector<std::string> args;
        // An empty value clears the push options that git's configuration would otherwise send
        // along.
        if (hooks_off) args = {"-c", "push.pushOption="};
        // Both switches override the configuration, so the push sends this one branch and no
        // submodules or tags.
        args.insert(args.end(), {"push", "--no-recurse-submodules", "--no-follow-tags"});
        if (new_upstream) args.emplace_back("--set-upstream");
        // "--" ends the options, so a remote whose name starts with a dash is still read as a
        // name.
        args.insert(args.end(), {"--", target_remote, "HEAD:" + destination});
        auto ran = run_git_write(context, folder, args);
        if (!ran) return refuse(std::move(ran.error()));
        auto shown = destination.starts_with("refs/heads/") ? destination.substr(11) : destination;
        return Pushed{utf8_lossy(target_remote), utf8_lossy(shown), ran->output};
    });
    if (!pushed) return std::unexpected(std::move(pushed.error()));
    if (early) return *early;
    auto body = written(*found, "Pushed");
    body["outcome"] = "pushed";
    body["pushed"] = {{"remote", pushed->remote}, {"branch", pushed->branch}, {"output", pushed->output}};
    return body;
}

Answer init_repository(engine::Engine& engine, const std::string& name, bool first_commit, std::stop_token client_gone) {
    auto found = site_and_git(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto& folder = found->site.folder;
    // The optional text in the result is a note for the user: none means that all that was asked
    // was done, and a text says why there is no first commit.
    auto noted = in_write_frame(engine, name, std::move(client_gone), [&](std::stop_token stop) -> std::expected<std::optional<std::string>, Failure> {
        auto context = write_context(engine, *found, true, stop);
        // Opening a repository has to fail here. Success means that the folder, or one above it,
        // already belongs to one.
        auto existing = run_git_in_folder(found->git, folder);
        if (existing) return refuse(K::already_repo);
        // Only "no repository" lets the set-up go on. Another error may come from a repository
        // that is there but can't be opened.
        if (existing.error().kind != K::no_repo) return refuse(std::move(existing.error()));
        if (auto made = run_git_write(context, folder, {"init", "-q"}); !made) return refuse(std::move(made.error()));
        // From here on the new repository stays, even if the first commit below is refused or
        // fails.
        mark_kept();
        if (!first_commit) return std::nullopt;
        auto status = uncommitted_changes(found->git, folder, name);
        if (!status) return refuse(std::move(status.error()));
        if (status->state == "tooMany") return refuse(K::too_many_for_first_commit);
        if (status->state == "clean") return std::optional<std::string>("There are no files to commit yet, so there's no first commit.");
        // A new repository can already have hooks, because git init copies them from its template
        // folder. They go through the same decision as those of another commit.
        auto decided = write_hook_decision(engine, found->git, folder, commit_hook_names, HookChoiceKind::ask);
        if (!decided) return refuse(std::move(decided.error()));
        // This request has no way to put the question, so the commit is left out and the hooks are
        // named in the note. Nothing has been staged at this point.
        if (decided->decision == HookDecision::ask_trust) {
            std::string hooks;
            for (const auto& hook : decided->ask->hooks) hooks += (hooks.empty() ? "" : ", ") + hook;
            return std::optional<std::string>(fmt::format(
                "The first commit wasn't made: this repository came with {} from Git's templates. Stage your files "
                "and commit from Changes to choose whether they run.",
                hooks));
        }
        if (auto staged = run_git_write(context, folder, {"add", "-A", "--", "."}); !staged) return refuse(std::move(staged.error()));
        // A copy, so that staging above runs with hooks off while the commit may run with them on.
        auto commit = context;
        // Only a clear decision to run hooks switches them on; whatever else was decided leaves
        // them off.
        commit.skip_hooks = decided->decision != HookDecision::run_with_hooks;
        commit.stdin_text = "First commit";
        if (auto made = run_git_write(commit, folder, {"commit", "-q", "-F", "-"}); !made) return refuse(std::move(made.error()));
        return std::nullopt;
    });
    if (!noted) return std::unexpected(std::move(noted.error()));
    auto body = written(*found, "Git is set up");
    if (*noted) {
        std::string note = "Git is set up. " + **noted;
        // The body already has a note when the status couldn't be read again, so the two are
        // joined and not overwritten.
        if (body.contains("note")) note += " " + body["note"].get<std::string>();
        body["note"] = note;
    }
    return body;
}

Answer compare_bases(engine::Engine& engine, const std::string& name) {
    auto found = site_and_git(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    JobPermit permit(state_of(engine));
    auto names = list_branches(git_tool(found->git), found->site.folder);
    if (!names) return refuse(std::move(names.error()));
    auto kept = kept_compare_base(engine, name);
    // A kept base that git wouldn't accept is shown as no choice, in line with the reads, which
    // ignore it.
    return json{{"bases", *names}, {"chosen", kept && is_valid_branch_name(*kept) ? json(*kept) : json(nullptr)}};
}

Answer set_compare_base(engine::Engine& engine, const std::string& name, const std::optional<std::string>& base) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(Failure(std::move(site.error())));
    JobPermit permit(state_of(engine));
    // No base means clearing the choice. That needs neither git nor the list of branches, so it
    // works even where git is missing.
    if (base) {
        if (!is_valid_branch_name(*base))
            return std::unexpected(Failure(engine::EngineError::invalid("That isn't a branch name Git accepts.")));
        auto git = git_program(engine);
        if (!git) return refuse(K::no_git);
        auto names = list_branches(git_tool(*git), site->folder);
        if (!names) return refuse(std::move(names.error()));
        if (std::find(names->begin(), names->end(), *base) == names->end())
            return std::unexpected(Failure(engine::EngineError::invalid(
                fmt::format("{} isn't a branch in this repository. Choose one from the list.", *base))));
    }
    // Choosing the same base again ends here, without saving the settings or refreshing the sites.
    if (kept_compare_base(engine, name) == base) return json{{"ok", true}};
    // The settings are changed in a copy and swapped in only once saved.
    auto saved = engine::change_settings(engine, [&](config::Config& config) { config.sites[name].compare_base = base; });
    if (!saved) return std::unexpected(Failure(std::move(saved.error())));
    sites::refresh_sites(engine);
    return json{{"ok", true}};
}

Answer trust_view(engine::Engine& engine, const std::string& name) {
    auto found = site_and_git(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    auto facts = read_repo_facts(engine, found->git, found->site.folder);
    if (!facts) return refuse(std::move(facts.error()));
    auto body = trust_ask_json(build_trust_ask(*facts, found->site.folder));
    body["trusted"] = facts->state == RepoTrust::trusted;
    return body;
}

Answer trust_shown(engine::Engine& engine, const std::string& name, const std::string& fingerprint,
                   const std::string& digest, std::stop_token client_gone) {
    auto found = site_and_git(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    // No git write is started in this body, but it waits for its turn like one, so trust isn't
    // changed here between another write's hook decision and its run.
    auto done = in_write_frame(engine, name, std::move(client_gone), [&](std::stop_token) -> std::expected<void, Failure> {
        auto trusted = trust_repository(engine, found->git, found->site.folder, fingerprint, digest);
        if (!trusted) return refuse(std::move(trusted.error()));
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return written(*found, "Trusted");
}

Answer discard_plan_for(engine::Engine& engine, const std::string& name, const std::vector<std::string>& paths) {
    auto found = site_and_git(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    JobPermit permit(state_of(engine));
    auto plan = discard_plan(found->git, found->site.folder, paths);
    if (!plan) return refuse(std::move(plan.error()));
    auto files = json::array();
    // Entries come in plan order. The old name of a selected move is missing from them, so the
    // list can be shorter than the request.
    for (const auto& e : plan->entries) files.push_back(e.item);
    return json{{"files", std::move(files)}};
}

Answer discard_confirmed(engine::Engine& engine, const std::string& name, const json& confirmed,
                         std::stop_token client_gone) {
    auto found = site_and_git(engine, name);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto& folder = found->site.folder;
    const auto copies = data_dir_of(engine) / "discarded";
    // Filled inside the frame as files are finished, and kept outside it so that the answer can
    // list them.
    auto done_items = json::array();
    auto done = in_write_frame(engine, name, std::move(client_gone), [&](std::stop_token stop) -> std::expected<void, Failure> {
        auto repo = run_git_in_folder(found->git, folder);
        if (!repo) return refuse(std::move(repo.error()));
        if (auto guarded = guard_write_trust(engine, found->git, folder); !guarded) return refuse(std::move(guarded.error()));
        auto context = write_context(engine, *found, true, stop);
        if (stop.stop_requested()) return refuse(K::cancelled);
        std::vector<std::string> paths;
        // Only the paths are taken from the client. The actions and objects come from the plan
        // built next, out of the repository as it is now.
        for (const auto& item : confirmed) paths.push_back(item.value("path", ""));
        auto plan = discard_plan(found->git, folder, paths);
        if (!plan) {
            auto error = std::move(plan.error());
            // The path had a change when the user confirmed it, so having none now means that
            // things moved on since. A path that isn't a proper relative one keeps its own error.
            if (error.kind == K::not_changed && is_safe_relative_path(error.detail)) error.kind = K::changed_since_confirmed;
            return refuse(std::move(error));
        }
        for (const auto& item : confirmed) {
            const auto sent = normalized_item(item);
            // The whole item has to match, with action, counts and fingerprint, and this is done
            // for all items before the first file is touched. One stale item therefore refuses the
            // discard while nothing is lost.
            bool matched = std::any_of(plan->entries.begin(), plan->entries.end(),
                                       [&](const PlanEntry& e) { return e.item == sent; });
            if (!matched) return refuse(K::changed_since_confirmed, sent["path"].get<std::string>());
        }
        // Also done before the first file is touched: a staged version that can't be found would
        // otherwise be noticed halfway through.
        for (const auto& e : plan->entries) {
            if (e.item["stagedCopy"].get<bool>() && !e.object)
                return std::unexpected(Failure(trash_failure(e.item["path"].get<std::string>(),
                                                             "Quenlo couldn't find its staged version to keep a copy of")
                                                   .error()));
        }
        // A move to the trash that breaks stops the discard there, as one that the trash refused.
        auto to_bin = [&](const fs::path& place, auto&& move) -> ChangesResult<void> {
            // A stopped discard touches no further file, though its answer has gone already.
            if (stop.stop_requested()) return changes_fail(K::cancelled);
            // Exceptions are turned into the same failure as a refusal by the trash, so the loop
            // below can still report which files are done and which are left.
            try {
                if (!state_of(engine).throw_in_bin.empty() && place.filename() == state_of(engine).throw_in_bin)
                    throw std::runtime_error("a test build was told to stop here");
                return move();
            } catch (const std::exception& e) {
                log::warn(log_target, fmt::format("moving {} to the bin didn't finish: {}", place.string(), e.what()));
                return trash_failure(place, "the move didn't finish");
            }
        };
        // A rename is named with where it came from, so the user can tell which file the list means.
        auto item_text = [](const json& item) {
            auto text = item["path"].get<std::string>();
            if (item["from"].is_string()) text += fmt::format(" (renamed from {})", item["from"].get<std::string>());
            return text;
        };
        std::vector<std::string> discarded;
        for (std::size_t i = 0; i < plan->entries.size(); ++i) {
            const auto& e = plan->entries[i];
            const auto full = plan->repo.top_level / e.repo_path;
            auto step = [&]() -> ChangesResult<void> {
                if (stop.stop_requested()) return changes_fail(K::cancelled);
                // Looked at before the file is copied or moved. If another git holds the index,
                // the command after the move would fail and leave the file in the trash and its
                // entry in place. Trashing an untracked file needs no index.
                if (e.action != Action::move_to_trash && on_disk(plan->index_lock)) return changes_fail(K::locked);
                auto git = [&](std::vector<std::string> args) -> ChangesResult<void> {
                    auto ran = run_git_write(context, folder, args);
                    if (!ran) return std::unexpected(std::move(ran.error()));
                    return {};
                };
                auto staged_copy = [&]() -> ChangesResult<void> {
                    if (!e.item["stagedCopy"].get<bool>()) return {};
                    if (stop.stop_requested()) return changes_fail(K::cancelled);
                    // Reads the staged bytes from git's store, since the disk file may differ from
                    // them or be gone.
                    auto blob = run_git(plan->repo.tool, folder, {"cat-file", "blob", *e.object});
                    if (!blob) return trash_failure(full, "Quenlo couldn't read the staged version");
                    // The label differs from that of a disk copy, so both versions of one file can
                    // be told apart in the trash.
                    return to_bin(full, [&] { return keep_copy_in_bin(copies, full, *blob, " (discarded, staged)"); });
                };
                switch (e.action) {
                case Action::restore_from_index:
                    // The copy has to be in the trash before git writes over the file; if that
                    // fails, the step ends with the file as it was.
                    if (auto kept = to_bin(full, [&] { return keep_copy_in_bin(copies, full, std::nullopt, " (discarded)"); }); !kept)
                        return kept;
                    // Writes the disk file from the index and leaves the index alone, so a staged
                    // change stays staged.
                    return git({"restore", "--worktree", "--", pathspec(e.repo_path)});
                case Action::restore_from_head:
                    if (auto kept = to_bin(full, [&] { return keep_copy_in_bin(copies, full, std::nullopt, " (discarded)"); }); !kept)
                        return kept;
                    // Sets the index and the disk file back to HEAD together, as the change to
                    // undo is the staged one.
                    return git({"restore", "--source=HEAD", "--staged", "--worktree", "--", pathspec(e.repo_path)});
                case Action::move_to_trash: return to_bin(full, [&] { return move_file_to_bin(full); });
                case Action::unstage_and_trash:
                    // The staged version is saved first, because it loses its index entry at the
                    // end of this step.
                    if (auto kept = staged_copy(); !kept) return kept;
                    if (auto moved = to_bin(full, [&] { return move_file_to_bin(full); }); !moved) return moved;
                    // Comes after the move: without -f, git refuses to drop an entry that differs
                    // from both HEAD and the file on disk, but lets it go once the file is gone.
                    return git({"rm", "--cached", "-q", "--", pathspec(e.repo_path)});
                case Action::rename_back: {
                    const auto old = plan->repo.top_level / *e.from_repo;
                    // Something new may stand at the old name by now, and the restore at the end
                    // would write over it, so it is kept first. If nothing is there, this does
                    // nothing.
                    if (auto kept = to_bin(old, [&] { return keep_copy_in_bin(copies, old, std::nullopt, " (discarded)"); }); !kept)
                        return kept;
                    if (auto kept = staged_copy(); !kept) return kept;
                    if (auto moved = to_bin(full, [&] { return move_file_to_bin(full); }); !moved) return moved;
                    if (auto removed = git({"rm", "--cached", "-q", "--", pathspec(e.repo_path)}); !removed) return removed;
                    // The last step of five: for old.css renamed to new.css, what stands at
                    // old.css and a differing staged version are kept, new.css goes to the trash,
                    // its entry is dropped, and old.css comes back from HEAD.
                    return git({"restore", "--source=HEAD", "--staged", "--worktree", "--", pathspec(*e.from_repo)});
                }
                }
                return {};
            };
            if (auto ok = step(); !ok) {
                // No file was finished before this one, so the cause is reported as it is, without
                // lists of done and left files.
                if (discarded.empty()) return refuse(std::move(ok.error()));
                auto error = ChangesError::of(K::partly_discarded);
                error.source = std::make_shared<ChangesError>(std::move(ok.error()));
                error.discarded = discarded;
                // Starts at the failed entry itself: with five files and a failure at the third,
                // two are listed as discarded and three as left.
                for (auto j = i; j < plan->entries.size(); ++j) error.left.push_back(item_text(plan->entries[j].item));
                return refuse(std::move(error));
            }
            // Reported per file, since what has been discarded stays so even if a later step
            // fails.
            mark_kept();
            discarded.push_back(item_text(e.item));
            done_items.push_back(e.item);
        }
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    auto body = written(*found, "Discarded");
    if (!done_items.empty()) body["discarded"] = std::move(done_items);
    return body;
}

namespace {

using running::GhErrorKind;

// Why a site's pull request couldn't be read: the status route's state and the sentence the
// diff route answers with.
struct PullRequestFailure {
    std::string state;  // off, noGh, signedOut, notGitHub, noBranch, none, failed
    std::string text;
    std::uint16_t status = 500;
    // The status answer is built on top of this, so a member put here reaches the client next to
    // the state.
    json extra = json::object();
    bool repository_unknown = false;  // gh can't see the repository: the next candidate may do
};

PullRequestFailure pr_failure(std::string state, std::string text, std::uint16_t status) {
    return {std::move(state), std::move(text), status, json::object()};
}

PullRequestFailure no_gh_failure() {
    return pr_failure("noGh",
                      "Reading pull requests needs GitHub's gh command. Install it (sudo apt install gh), run gh auth "
                      "login in a terminal, then ask again.",
                      409);
}

PullRequestFailure signed_out_failure() {
    return pr_failure("signedOut", "gh isn't signed in to GitHub. Run gh auth login in a terminal, then ask again.", 409);
}

PullRequestFailure not_github_failure() {
    return pr_failure("notGitHub",
                      "This repository has no remote on github.com, and Quenlo reads pull requests from GitHub only.", 409);
}

PullRequestFailure no_branch_failure() {
    return pr_failure("noBranch", "This repository isn't on a branch, so it has no pull request.", 409);
}

// Carries the repository and branch as members as well as in the text, so the page can show where
// was looked.
PullRequestFailure none_failure(const std::string& repo, const std::string& branch) {
    auto none = pr_failure("none", fmt::format("There's no pull request for {} on {}.", branch, repo), 404);
    none.extra = {{"repo", repo}, {"branch", branch}};
    return none;
}

// gh's error output sorted into the failures it stands for.
PullRequestFailure gh_failure(std::string_view error_output, const std::string& repo) {
    auto summary = running::command_exit_summary(error_output);
    switch (summary.kind) {
    case GhErrorKind::signed_out: return signed_out_failure();
    case GhErrorKind::not_found: {
        // Marked so that read_pull_request may try its next candidate; the other failures made
        // here end the search.
        auto failure = pr_failure("failed",
                                  fmt::format("GitHub has no repository {} this gh account can see. Check the account "
                                              "with gh auth status in a terminal.",
                                              repo),
                                  500);
        failure.repository_unknown = true;
        return failure;
    }
    case GhErrorKind::offline:
        return pr_failure("failed", "gh couldn't reach GitHub. Check the connection, then ask again.", 500);
    case GhErrorKind::failed: break;
    }
    return pr_failure("failed", "gh couldn't read the pull request: " + summary.message, 500);
}

// What a gh call needs besides its arguments. It is kept with the pull request that was read, so a
// diff runs the same gh in the same folder.
struct GhRun {
    fs::path gh;
    std::string path;  // the search path gh was found on
    fs::path folder;
};

// A diff reads one byte past the cap, so that the cut can tell it was longer; any other answer
// past the cap is refused.
enum class GhAnswer { whole, head };

// Gives an error when gh couldn't be started or didn't finish in bounds. A gh that ran and failed
// comes back as a normal result, so callers must look at its status.
std::expected<running::CommandOutput, PullRequestFailure> run_gh(const GhRun& run, std::vector<std::string> args,
                                                                 GhAnswer answer = GhAnswer::whole) {
    auto command = running::gh_command(run.gh.string(), run.folder.string(), run.path);
    command.args = std::move(args);
    command.new_session = true;
    auto ran = answer == GhAnswer::head ? running::run_command_keeping_head(std::move(command), 20s, patch_cap + 1)
                                        : running::run_command_with_timeout(std::move(command), 20s, patch_cap);
    if (ran) return std::move(*ran);
    if (ran.error().code() == running::timed_out_code)
        return std::unexpected(pr_failure("failed", "gh didn't answer within 20 seconds. Check the connection, then ask again.", 500));
    if (ran.error().code() == running::too_large_code)
        return std::unexpected(pr_failure(
            "failed", "The pull request is too large to read here: gh's answer passed 8 MB. Open it on github.com instead.", 500));
    std::error_code ignored;
    // A missing working folder and a missing program both show up as "no such file", so the folder
    // is tested first. Otherwise the user would be told to install a gh that is already there.
    if (!fs::is_directory(run.folder, ignored))
        return std::unexpected(pr_failure(
            "failed",
            fmt::format("gh couldn't start because its folder {} is missing. Quit and reopen Quenlo, then ask again.",
                        run.folder.string()),
            500));
    if (ran.error().code() == std::errc::no_such_file_or_directory) return std::unexpected(no_gh_failure());
    return std::unexpected(pr_failure("failed", "gh couldn't read the pull request: " + ran.error().message(), 500));
}

// gh, found again only once the file found last is gone.
std::optional<fs::path> gh_program(ChangesState& state, const std::string& path) {
    {
        std::lock_guard hold(state.pull_lock);
        std::error_code ignored;
        // A kept program is used whatever search path this call brings; `path` matters only for a
        // new search.
        if (state.gh && fs::exists(*state.gh, ignored)) return state.gh;
    }
    auto found = platform::find_program_on_path("gh", path);
    std::lock_guard hold(state.pull_lock);
    state.gh = found;
    return found;
}

// A head is a branch, or "owner:branch" for one in a fork. Git allows no colon in a branch name,
// so the first one parts the two: "someone:fix/menu" is tested as "someone" and "fix/menu".
bool usable_head(const std::string& head) {
    const auto colon = head.find(':');
    if (colon == std::string::npos) return is_valid_branch_name(head);
    return running::is_safe_name(head.substr(0, colon)) && is_valid_branch_name(head.substr(colon + 1));
}

// One candidate's pull request: the view, none (the branch has none there) or a failure.
std::expected<std::optional<PullRequestView>, PullRequestFailure> gh_pr_view(const GhRun& run,
                                                                             const PullRequestTarget& target) {
    if (!usable_head(target.head)) return std::unexpected(no_branch_failure());
    const auto repo = target.owner + "/" + target.repo;
    auto ran = run_gh(run, {"pr", "view", "--repo", repo, "--json", std::string(pull_request_fields), "--", target.head});
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (ran->status != 0) {
        // Lower case makes the search below independent of how gh writes its message.
        auto lower = utf8_lossy(ran->stderr_bytes);
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // gh exits with an error for a branch without a pull request. Here that is an ordinary
        // answer, so it is taken out before the errors are sorted.
        if (lower.find("no pull requests found") != std::string::npos) return std::optional<PullRequestView>();
        return std::unexpected(gh_failure(ran->stderr_bytes, repo));
    }
    auto raw = codec::read_json<RawView>(utf8_lossy(ran->stdout_bytes));
    if (!raw)
        return std::unexpected(pr_failure(
            "failed", "gh couldn't read the pull request: its answer couldn't be read (" + raw.error().message() + ")", 500));
    const auto colon = target.head.find(':');
    const auto branch = colon == std::string::npos ? target.head : target.head.substr(colon + 1);
    // gh also takes a number where a branch is expected, so a branch named "42" could bring back
    // pull request 42. An answer for another branch therefore counts as none.
    if (raw->head_ref_name != branch) return std::optional<PullRequestView>();
    auto view = pull_request_view(*raw, target.owner, target.repo);
    if (!view) return std::unexpected(not_github_failure());
    return view;
}

struct PullRequestRead {
    PullRequestView view;
    GhRun run;
};

// The cache's key: the candidates asked, so a changed branch or remote asks gh again.
std::string candidates_key(const std::vector<PullRequestTarget>& targets) {
    std::string key;
    for (const auto& target : targets) {
        if (!key.empty()) key += '\n';
        auto repo = target.owner + "/" + target.repo;
        // GitHub ignores case in owner and repository names, so only these are lowered. Branch
        // names differ by case, and the head is added as it is.
        std::ranges::transform(repo, repo.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        key += repo + " " + target.head;
    }
    return key;
}

// Measured on a steady clock, so a change of the system time neither ages an entry nor keeps it
// alive.
constexpr auto pull_request_cache_age = std::chrono::seconds(60);

std::expected<PullRequestRead, PullRequestFailure> read_pull_request(engine::Engine& engine, const sites::Site& site,
                                                                     bool fresh) {
    // Tested first, so with the setting off neither git nor gh is run, and a cached pull request
    // isn't given out either.
    if (!engine::ai_snapshot(engine).chat_pull_requests)
        return std::unexpected(pr_failure(
            "off",
            "Reading pull requests from GitHub is off. Turn on Let chat read pull requests from GitHub in Quenlo's "
            "Settings \xe2\x80\xba Chat.",
            409));
    auto git = git_program(engine);
    if (!git) return std::unexpected(pr_failure("failed", changes_error_text(ChangesError::of(K::no_git)), 409));
    auto targets = find_pull_request_targets(git_tool(*git), site.folder);
    if (!targets) {
        // The error is either a git failure with its own status or a short word, of which
        // "noBranch" is told apart and the rest read as having no GitHub remote.
        if (auto* failure = std::get_if<ChangesError>(&targets.error()))
            return std::unexpected(pr_failure("failed", changes_error_text(*failure), changes_error_status(*failure)));
        return std::unexpected(std::get<std::string>(targets.error()) == "noBranch" ? no_branch_failure()
                                                                                    : not_github_failure());
    }
    auto& state = state_of(engine);
    GhRun run{{}, runtimes::site_path_value(engine, site), site.folder};
    auto gh = gh_program(state, run.path);
    if (!gh) return std::unexpected(no_gh_failure());
    run.gh = *gh;
    const auto key = candidates_key(targets->second);
    // Taken before gh is asked and stored with the result, so an entry's age counts from the
    // question and not from the answer.
    const auto now = std::chrono::steady_clock::now();
    // `fresh` skips only this look-up; the new result is still stored for later calls.
    if (!fresh) {
        std::lock_guard hold(state.pull_lock);
        if (auto cached = state.pull_requests.find(site.name);
            cached != state.pull_requests.end() && cached->second.key == key && now - cached->second.stored < pull_request_cache_age) {
            if (cached->second.view) return PullRequestRead{*cached->second.view, run};
            // That there is no pull request is cached too, so a branch without one doesn't start
            // gh at each status request.
            return std::unexpected(none_failure(cached->second.repo, cached->second.branch));
        }
    }
    std::optional<PullRequestFailure> not_found;
    std::optional<std::string> none_repo;
    std::optional<PullRequestView> found;
    // Candidates are asked in order until one has a pull request. If the first can't be seen by
    // this account and the second has none, the answer is "none" for the second; the first one's
    // failure is reported only when no candidate could be seen.
    for (const auto& target : targets->second) {
        auto asked = gh_pr_view(run, target);
        if (!asked) {
            if (asked.error().repository_unknown) {
                if (!not_found) not_found = std::move(asked.error());
                continue;
            }
            std::lock_guard hold(state.pull_lock);
            // A real failure also drops the site's cached entry, so the next call asks again and
            // doesn't show an older answer.
            state.pull_requests.erase(site.name);
            return std::unexpected(std::move(asked.error()));
        }
        if (*asked) {
            found = std::move(**asked);
            break;
        }
        if (!none_repo) none_repo = target.owner + "/" + target.repo;
    }
    if (!found && !none_repo) {
        std::lock_guard hold(state.pull_lock);
        state.pull_requests.erase(site.name);
        // Here each candidate ended as unknown, so not_found is set, provided there was at least
        // one candidate.
        return std::unexpected(std::move(*not_found));
    }
    // The setting is read again because gh may have taken a while. If it was turned off meanwhile,
    // nothing is stored, though this call still gets its answer.
    if (engine::ai_snapshot(engine).chat_pull_requests) {
        std::lock_guard hold(state.pull_lock);
        // Sweeps out the old entries of all sites, so those of removed sites don't pile up.
        std::erase_if(state.pull_requests, [&](const auto& entry) { return now - entry.second.stored >= pull_request_cache_age; });
        state.pull_requests[site.name] = {key, now, found, none_repo.value_or(""), targets->first};
    }
    if (found) return PullRequestRead{std::move(*found), std::move(run)};
    return std::unexpected(none_failure(*none_repo, targets->first));
}

} // namespace

Answer pull_request_status(engine::Engine& engine, const std::string& name, bool fresh) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(Failure(std::move(site.error())));
    JobPermit permit(state_of(engine));
    auto read = read_pull_request(engine, *site, fresh);
    if (read) return json{{"state", "found"}, {"pull", codec::encode_json(read->view)}};
    // Failures are answered as a state the page can show. The text goes along only for "failed",
    // as the other states name their own cause.
    auto out = read.error().extra;
    out["state"] = read.error().state;
    if (read.error().state == "failed") out["message"] = read.error().text;
    return out;
}

Answer pull_request_diff(engine::Engine& engine, const std::string& name, const std::optional<std::string>& file) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(Failure(std::move(site.error())));
    JobPermit permit(state_of(engine));
    // May use a pull request cached less than 60 seconds ago; the diff itself is asked of gh each
    // time.
    auto read = read_pull_request(engine, *site, false);
    auto refusal = [](const PullRequestFailure& failure) {
        return std::unexpected(Failure(engine::EngineError::wrap(engine::EngineErrorKind::pull_request,
                                                                 {failure.text, std::nullopt, failure.status})));
    };
    if (!read) return refusal(read.error());
    const auto slash = read->view.repo.find('/');
    if (slash == std::string::npos) return refusal(not_github_failure());
    auto diff = run_gh(read->run, {"pr", "diff", "--repo", read->view.repo, "--color=never", "--",
                                   std::to_string(read->view.number)},
                       GhAnswer::head);
    if (!diff) return refusal(diff.error());
    // When the output was cut, gh was ended early and its exit status says nothing about the diff,
    // so it counts only for a complete answer.
    if (!diff->stdout_cut && diff->status != 0) return refusal(gh_failure(diff->stderr_bytes, read->view.repo));
    auto [text, cut] = cap_patch(utf8_lossy(diff->stdout_bytes));
    if (!file) return json{{"cut", cut}, {"diff", text}};
    // Told whether the text was cut, as the wanted file's section may be the one that breaks off.
    if (auto section = agent_tools::file_section(text, cut, *file))
        return json{{"cut", section->second}, {"diff", std::move(section->first)}};
    return refuse(K::not_changed, *file);
}

// Writes of one site that run or wait at the same time share this token, so one cancel ends them
// together.
std::stop_token site_write_token(engine::Engine& engine, const std::string& name) {
    auto& state = state_of(engine);
    std::lock_guard lock(state.cancel_lock);
    auto& source = state.cancels[name];
    // A stopped source can't be reset, so a used one is replaced; otherwise one cancel would end
    // all later writes of this site. Tokens already handed out keep the old source's state.
    if (source.stop_requested() || !source.stop_possible()) source = std::stop_source();
    return source.get_token();
}

// Remembers the watch set before it, so watches can nest on one thread. The thread keeps a pointer
// to the member kept_, so the object must stay in place and be destroyed on the same thread, the
// inner one first.
WriteKeptWatch::WriteKeptWatch(std::function<void()> kept) : kept_(std::move(kept)), outer_(kept_watch) {
    kept_watch = &kept_;
}

WriteKeptWatch::~WriteKeptWatch() { kept_watch = outer_; }

// With no write running this has no lasting effect, since the next write gets a new source. The
// stop callbacks run on this thread while cancel_lock is held, so none of them may take that lock.
void cancel_site_write(engine::Engine& engine, const std::string& name) {
    auto& state = state_of(engine);
    std::lock_guard lock(state.cancel_lock);
    if (auto found = state.cancels.find(name); found != state.cancels.end()) found->second.request_stop();
}

} // namespace wyvel::changes
