/*
 * Builds git command lines with a controlled environment, runs them and turns their output or
 * failure into results and typed errors. Reads and writes take separate paths: a read collects the
 * whole output or a bounded head through the shared command runner, while a write goes through a
 * poll loop here that passes lines on as they arrive and can be cancelled. Both builders start
 * from the same stripped environment, and the caller's subcommand is appended last, after git's
 * own global options. Opening a folder also collects the repository's filter names, which later
 * reads with that tool then blank out. Error sorting matches English phrases, so it depends on
 * both builders setting LC_ALL to C.
 */
#include "core/changes/git_run.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/running/command.hpp"

#include <fmt/format.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

// POSIX leaves the declaration of this array to the program.
extern char** environ;

namespace wyvel::changes {
namespace {

using K = ChangesErrorKind;
using Clock = std::chrono::steady_clock;

// Variables the child must not inherit. Some, such as PATH, LC_ALL and GIT_TERMINAL_PROMPT, are
// here because the command builders add their own value, and an inherited one would leave two
// entries of the same name. GIT_OPTIONAL_LOCKS is set again only for reads, so a write runs with
// git's default.
constexpr std::string_view removed_vars[] = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE", "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_EXTERNAL_DIFF", "GIT_DIFF_OPTS", "GIT_EXEC_PATH",
    "GIT_ASKPASS", "SSH_ASKPASS", "GIT_SSH", "GIT_SSH_COMMAND", "GIT_PAGER", "PAGER", "GIT_TRACE", "GIT_TRACE2",
    "GIT_TRACE2_EVENT", "GIT_TRACE2_PERF", "GIT_LITERAL_PATHSPECS", "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS",
    "GIT_ICASE_PATHSPECS", "GIT_NO_LAZY_FETCH", "GIT_ALLOW_PROTOCOL", "SSH_AUTH_SOCK", "GIT_CEILING_DIRECTORIES",
    "PATH", "LC_ALL", "LANGUAGE", "GIT_OPTIONAL_LOCKS", "GIT_TERMINAL_PROMPT"};

// The numbered config pairs have no fixed set of names, so they are matched by prefix. They have
// to go together with GIT_CONFIG_COUNT, because the builders number their own pairs from 0.
bool removed(std::string_view name) {
    if (name.starts_with("GIT_CONFIG_KEY_") || name.starts_with("GIT_CONFIG_VALUE_")) return true;
    return std::find(std::begin(removed_vars), std::end(removed_vars), name) != std::end(removed_vars);
}

// The daemon's environment without the variables that would point git elsewhere.
std::vector<std::pair<std::string, std::string>> base_environment() {
    std::vector<std::pair<std::string, std::string>> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        // An entry without "=" has no name to check and is dropped. The split is at the first "=",
        // so a value may hold more of them.
        if (eq == std::string_view::npos || removed(entry.substr(0, eq))) continue;
        env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    // Git doesn't look for a repository in a ceiling directory when it climbs from a folder below
    // it. A site under the home folder is therefore not taken for part of a repository that is the
    // home folder itself.
    if (const char* home = std::getenv("HOME"); home && *home) env.emplace_back("GIT_CEILING_DIRECTORIES", home);
    return env;
}

std::string trim(std::string_view text) { return std::string(trim_unicode_space(text)); }

// Changes only A to Z and leaves other bytes as they are, whatever the locale.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Tells whether this git takes --no-lazy-fetch, by asking its version once and remembering the
// answer by program path for the life of the process. 2.43 gives false, 2.44 and 3.0 give true.
bool lazy_fetch_switch(const fs::path& program) {
    static std::mutex lock;
    static std::map<std::string, bool> known;
    {
        // The lock isn't held during the probe, so a slow git doesn't block lookups for other
        // programs. Two threads may probe the same program at once, and the later one just stores
        // its answer again.
        std::lock_guard guard(lock);
        if (auto found = known.find(program.string()); found != known.end()) return found->second;
    }
    platform::SpawnRequest probe;
    probe.program = program.string();
    probe.args = {"--version"};
    probe.env = {{"LC_ALL", "C"}};
    bool supported = false;
    if (auto ran = running::run_command_with_timeout(std::move(probe), 5s, 64 * 1024); ran && ran->status == 0) {
        if (auto version = parse_git_version(utf8_lossy(ran->stdout_bytes)))
            supported = version->first > 2 || (version->first == 2 && version->second >= 44);
    }
    std::lock_guard guard(lock);
    known[program.string()] = supported;
    return supported;
}

// Words a run that gave no exit status. Timeouts and oversized output get their own sentence, and
// other errors keep the runner's message. The shift by 20 turns bytes into MiB.
std::string runner_sentence(const Error& error, std::chrono::milliseconds limit) {
    if (error.code() == running::timed_out_code) return fmt::format("didn't finish within {} s", running::seconds_text(limit));
    if (error.code() == running::too_large_code)
        return fmt::format("its output passed {} MiB, more than Quenlo reads", git_read_cap >> 20);
    return error.message();
}

// Looks at each line after its leading spaces and tabs, and compares case as written.
bool line_starts(std::string_view text, std::string_view word) {
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line.substr(first).starts_with(word)) {
            // Git prints this closing line itself after a push that a hook stopped, so it doesn't
            // count as an error of git's own. Without the exception, classify_write_error would
            // miss a failed pre-push hook.
            if (!(word == "error:" && line.substr(first).starts_with("error: failed to push some refs"))) return true;
        }
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

} // namespace

// Options that go before the subcommand. They pin what a user's or repository's config could
// otherwise change in the output, such as the a/ and b/ prefixes, colours, path quoting and rename
// detection, so that parsers see one format.
std::vector<std::string> git_global_args() {
    static constexpr std::string_view settings[] = {
        "core.fsmonitor=false",      "core.quotePath=false",       "diff.external=",
        "diff.relative=false",       "diff.noprefix=false",        "diff.mnemonicPrefix=false",
        "diff.suppressBlankEmpty=false", "diff.srcPrefix=a/",      "diff.dstPrefix=b/",
        "diff.colorMoved=no",        "diff.wsErrorHighlight=none", "diff.submodule=short",
        "diff.interHunkContext=0",   "status.relativePaths=false", "status.renames=true",
        "color.ui=false",            "safe.bareRepository=explicit", "submodule.recurse=false"};
    std::vector<std::string> args = {"--no-optional-locks", "--no-pager"};
    for (auto s : settings) {
        args.emplace_back("-c");
        args.emplace_back(s);
    }
    return args;
}

// Reads the first two numbers, so "git version 2.43.0" gives 2 and 43. "git version 2" gives
// nothing, since a minor number is required.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_git_version(std::string_view text) {
    text = trim_unicode_space(text);
    constexpr std::string_view prefix = "git version ";
    if (!text.starts_with(prefix) || text.size() == prefix.size()) return std::nullopt;
    text.remove_prefix(prefix.size());
    // Takes the digits at the front of the text and moves past them. It fails when there are none
    // or when the number doesn't fit in 32 bits, so an overflow can't pass as a small version.
    auto number = [&](std::uint32_t& out) {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
        if (n == 0) return false;
        auto [end, ec] = std::from_chars(text.data(), text.data() + n, out);
        if (ec != std::errc{} || end != text.data() + n) return false;
        text.remove_prefix(n);
        return true;
    };
    std::uint32_t major = 0, minor = 0;
    if (!number(major) || text.empty()) return std::nullopt;
    text.remove_prefix(1);
    if (!number(minor)) return std::nullopt;
    return std::pair{major, minor};
}

// Keeps the entries that begin with "/", so "/usr/bin::bin:/bin" becomes "/usr/bin:/bin". An empty
// or relative entry would be looked up from the child's working directory, which is the site
// folder.
std::string absolute_path_entries(std::string_view path_value) {
    std::string out;
    while (true) {
        auto end = path_value.find(':');
        auto folder = path_value.substr(0, end);
        if (!folder.empty() && folder.front() == '/') {
            if (!out.empty()) out += ':';
            out += folder;
        }
        if (end == std::string_view::npos) return out;
        path_value.remove_prefix(end + 1);
    }
}

// The base of a reading command, with no subcommand yet: callers append theirs to args, which must
// stay behind the global options added here. It asks git to take no optional locks, to prompt for
// nothing and to fetch no missing objects.
platform::SpawnRequest git_command(const GitTool& tool, const fs::path& folder) {
    platform::SpawnRequest command;
    command.program = tool.program.string();
    command.cwd = folder.string();
    command.clear_env = true;
    command.new_session = true;
    command.env = base_environment();
    if (const char* path = std::getenv("PATH")) command.env.emplace_back("PATH", absolute_path_entries(path));
    command.env.insert(command.env.end(), {{"GIT_OPTIONAL_LOCKS", "0"},
                                           {"GIT_TERMINAL_PROMPT", "0"},
                                           {"GIT_PAGER", "cat"},
                                           {"LC_ALL", "C"},
                                           {"LANGUAGE", "C"},
                                           {"GIT_NO_LAZY_FETCH", "1"},
                                           {"GIT_ALLOW_PROTOCOL", ""}});
    // Added only after the version check, because a git that doesn't know a global option refuses
    // to run.
    if (lazy_fetch_switch(tool.program)) command.args.emplace_back("--no-lazy-fetch");
    // Overrides the filter commands named in the repository's config and makes them not required,
    // so that their absence isn't an error. Each name takes four numbered pairs: two names fill 0
    // to 7 and the count is 8. The pairs go through the environment because "-c key=value" would
    // split a filter name that holds "=".
    if (!tool.filters.empty()) {
        std::size_t n = 0;
        auto set = [&](std::string key, std::string value) {
            command.env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", n), std::move(key));
            command.env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", n), std::move(value));
            ++n;
        };
        for (const auto& name : tool.filters) {
            set("filter." + name + ".clean", "");
            set("filter." + name + ".smudge", "");
            set("filter." + name + ".process", "");
            set("filter." + name + ".required", "false");
        }
        // Written after the loop, since git reads exactly this many pairs and fails when one of
        // them is absent.
        command.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(n));
    }
    auto global = git_global_args();
    command.args.insert(command.args.end(), global.begin(), global.end());
    return command;
}

// Looks for the known causes first, in the whole text, and otherwise reports the first line that
// isn't blank without its "fatal: ". So "\nfatal: bad revision 'x'\n" becomes a git error that
// reads "bad revision 'x'".
ChangesError classify_git_error(std::string_view stderr_text) {
    const auto lower = lower_ascii(stderr_text);
    if (lower.find("dubious ownership") != std::string::npos || lower.find("unsafe repository") != std::string::npos)
        return ChangesError::of(K::untrusted);
    if (lower.find("from promisor remote") != std::string::npos || lower.find("lazy fetching disabled") != std::string::npos)
        return ChangesError::of(K::partial_clone);
    if (lower.find("not a git repository") != std::string::npos) return ChangesError::of(K::no_repo);
    std::size_t start = 0;
    while (start <= stderr_text.size()) {
        auto end = stderr_text.find('\n', start);
        auto line = stderr_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto trimmed = trim_unicode_space(line);
        if (!trimmed.empty()) {
            while (trimmed.starts_with("fatal: ")) trimmed.remove_prefix(7);
            return ChangesError::of(K::git, std::string(trimmed));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Reached when stderr is empty or holds only white space.
    return ChangesError::of(K::git, "it stopped without saying why");
}

// Returns stdout as raw bytes, because paths and file contents need not be UTF-8. Only stderr is
// converted, for its message. A nonzero status counts as an error, so callers for whom it carries
// meaning need the runner itself, as repo_head_state does.
ChangesResult<std::string> run_git(const GitTool& tool, const fs::path& folder, const std::vector<std::string>& args) {
    auto command = git_command(tool, folder);
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto ran = running::run_command_with_timeout(std::move(command), tool.limit, git_read_cap);
    if (!ran) return changes_fail(K::git, runner_sentence(ran.error(), tool.limit));
    if (ran->status != 0) return std::unexpected(classify_git_error(utf8_lossy(ran->stderr_bytes)));
    return std::move(ran->stdout_bytes);
}

// Like run_git, but output past `max` bytes is cut instead of failing the call.
ChangesResult<std::string> run_git_head(const GitTool& tool, const fs::path& folder, const std::vector<std::string>& args,
                                        std::size_t max) {
    auto command = git_command(tool, folder);
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto ran = running::run_command_keeping_head(std::move(command), tool.limit, max);
    if (!ran) return changes_fail(K::git, runner_sentence(ran.error(), tool.limit));
    // A head cut short says nothing of how git would have ended.
    if (!ran->stdout_cut && ran->status != 0) return std::unexpected(classify_git_error(utf8_lossy(ran->stderr_bytes)));
    return std::move(ran->stdout_bytes);
}

// Finds the repository around the folder and prepares the tool for later reads. In /srv/site/blog
// git prints "/srv/site\nblog/\n", which gives the top level "/srv/site" and the prefix "blog/".
// At the top level itself the prefix is empty.
ChangesResult<GitRepo> run_git_in_folder(const fs::path& git, const fs::path& folder, std::chrono::milliseconds limit) {
    GitRepo repo;
    repo.tool.program = git;
    repo.tool.limit = limit;
    auto opened = run_git(repo.tool, folder, {"rev-parse", "--show-toplevel", "--show-prefix"});
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::string_view text(*opened);
    auto first_end = text.find('\n');
    auto top = text.substr(0, first_end);
    if (top.ends_with('\r')) top.remove_suffix(1);
    // An empty first line means git named no working tree.
    if (top.empty()) return changes_fail(K::no_repo);
    repo.top_level = std::string(top);
    if (first_end != std::string_view::npos) {
        auto rest = text.substr(first_end + 1);
        auto prefix = rest.substr(0, rest.find('\n'));
        if (prefix.ends_with('\r')) prefix.remove_suffix(1);
        repo.prefix = std::string(prefix);
    }
    // Runs while the filter list is still empty; the names found here take effect in commands
    // built afterwards. --local limits the search to the repository's own config, and --includes
    // follows the files it includes.
    auto listed = run_git(repo.tool, folder, {"config", "--local", "--includes", "--null", "--get-regexp", "^filter\\."});
    // Git config exits with 1 when nothing matches, which run_git hands back as an error. A
    // repository without filters is normal, so that result leaves the list empty and doesn't fail
    // the call.
    if (listed) {
        std::string_view rest(*listed);
        while (!rest.empty()) {
            // With --null an entry is the key, a line feed, the value and a NUL, so a value with
            // line feeds of its own stays in one piece.
            auto end = rest.find('\0');
            auto entry = rest.substr(0, end);
            auto key = entry.substr(0, entry.find('\n'));
            if (key.starts_with("filter.")) {
                auto inner = key.substr(7);
                // Splits at the last dot because a filter's name may contain dots:
                // "filter.a.b.clean" gives "a.b". A key with no name between its dots is passed
                // over.
                auto dot = inner.rfind('.');
                if (dot != std::string_view::npos && dot > 0) repo.tool.filters.emplace_back(inner.substr(0, dot));
            }
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        // A filter usually has several keys, each of which added its name. Sorting first brings
        // the repeats together, as unique removes only neighbours.
        std::sort(repo.tool.filters.begin(), repo.tool.filters.end());
        repo.tool.filters.erase(std::unique(repo.tool.filters.begin(), repo.tool.filters.end()), repo.tool.filters.end());
    }
    return repo;
}

// Gives the commit id of HEAD, an empty optional when HEAD names no commit yet, or an error. It
// calls the runner directly because run_git would turn the exit status into an error and lose the
// difference between the last two.
ChangesResult<std::optional<std::string>> repo_head_state(const fs::path& git, const fs::path& folder) {
    auto tool = git_tool(git);
    auto command = git_command(tool, folder);
    command.args.insert(command.args.end(), {"rev-parse", "--verify", "-q", "HEAD"});
    auto ran = running::run_command_with_timeout(std::move(command), tool.limit, git_read_cap);
    if (!ran) return changes_fail(K::git, runner_sentence(ran.error(), tool.limit));
    if (ran->status == 0) {
        auto id = trim(utf8_lossy(ran->stdout_bytes));
        if (id.empty()) return std::optional<std::string>();
        return std::optional<std::string>(std::move(id));
    }
    auto err = utf8_lossy(ran->stderr_bytes);
    // With -q, rev-parse --verify exits with 1 and prints nothing when the name doesn't resolve.
    // Status 1 with a message, or another status, is a real failure.
    if (ran->status == 1 && trim_unicode_space(err).empty()) return std::optional<std::string>();
    return std::unexpected(classify_git_error(err));
}

// Accepts a path only if it is absolute and leads to a socket owned by the effective user. No path
// gives nothing silently, while a refused one is logged.
std::optional<std::string> ssh_agent_socket(const std::optional<std::string>& given) {
    if (!given) return std::nullopt;
    struct stat st {};
    if (!given->empty() && given->front() == '/' && ::stat(given->c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        st.st_uid == ::geteuid())
        return given;
    log::warn("wyvel_core::changes", "ignored an SSH agent socket that isn't this user's own");
    return std::nullopt;
}

// Sorts the stderr of a failed write, and the first match wins, so the order of the tests matters.
// `hooks_ran` says whether hooks were allowed in that run, not that one was started.
ChangesError classify_write_error(std::string_view stderr_text, bool hooks_ran) {
    const auto lower = lower_ascii(stderr_text);
    // Searches the lowered copy, so the phrases passed in must be in lower case.
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("terminal prompts disabled") || has("could not read username") || has("authentication failed") ||
        has("permission denied (publickey") || has("host key verification failed") ||
        has("could not read from remote repository"))
        return ChangesError::of(K::needs_sign_in);
    if (has("please tell me who you are") || has("unable to auto-detect email address"))
        return ChangesError::of(K::no_identity);
    // Both phrases are needed, since "index.lock" alone also appears in other failures, such as
    // one of permissions.
    if (has("index.lock") && has("file exists")) return ChangesError::of(K::locked);
    // A push can be rejected for other reasons as well, so the text must also say that the remote
    // is ahead.
    if (has("[rejected]") && (has("fetch first") || has("non-fast-forward"))) return ChangesError::of(K::behind);
    if (has("gpg failed to sign") || has("cannot run gpg")) return ChangesError::of(K::sign_failed);
    if (has("--mirror can't be combined with refspecs"))
        return ChangesError::of(K::failed, "this remote is set up as a mirror, and Quenlo pushes only the current "
                                           "branch. Push from a terminal.");
    // Must come before the general transport test below, which would match this message too.
    if (has("transport 'file' not allowed")) return ChangesError::of(K::local_remote);
    if (has("transport '") && has("' not allowed")) return ChangesError::of(K::needs_helper);
    // A hook can print whatever it likes, so it is recognised by what is absent: no line where git
    // names its own error and no rejected ref. "lint failed" followed by "error: failed to push
    // some refs" therefore counts as a hook failure.
    if (hooks_ran && !line_starts(stderr_text, "fatal:") && !line_starts(stderr_text, "error:") &&
        !has("[remote rejected]") && !has("[rejected]"))
        return ChangesError::of(K::hook_failed);
    auto error = classify_git_error(stderr_text);
    // Reads and writes report an unrecognised failure under different kinds. The more specific
    // kinds from classify_git_error pass through unchanged.
    if (error.kind == K::git) error.kind = K::failed;
    return error;
}

// The base of a writing command; callers append the subcommand. Unlike git_command it leaves
// filters on, lets git take its locks and takes PATH from the context, not from the daemon. When
// hooks are skipped, the file transport is also left out of the allowed list.
platform::SpawnRequest git_write_command(const WriteContext& context, const fs::path& folder,
                                         const std::vector<std::string>& blank_keys) {
    platform::SpawnRequest command;
    command.program = context.git.string();
    command.cwd = folder.string();
    command.clear_env = true;
    command.new_session = true;
    command.env = base_environment();
    command.env.insert(command.env.end(),
                       {{"GIT_TERMINAL_PROMPT", "0"},
                        {"GCM_INTERACTIVE", "never"},
                        {"GIT_PROTOCOL_FROM_USER", "0"},
                        {"GIT_ALLOW_PROTOCOL", context.skip_hooks ? "https:http:ssh:git" : "https:http:ssh:git:file"},
                        {"GIT_ASKPASS", ""},
                        {"SSH_ASKPASS_REQUIRE", "never"},
                        {"GIT_EDITOR", ":"},
                        {"GIT_PAGER", "cat"},
                        {"LC_ALL", "C"},
                        {"LANGUAGE", "C"},
                        {"PATH", absolute_path_entries(context.path_value)}});
    // base_environment drops the inherited socket, so git reaches an agent only when the context
    // names one.
    if (context.ssh_auth_sock) command.env.emplace_back("SSH_AUTH_SOCK", *context.ssh_auth_sock);
    if (!context.allow_lazy_fetch) command.env.emplace_back("GIT_NO_LAZY_FETCH", "1");
    // Overrides each listed config key with a blank value. The count and the pairs come from the
    // same list, so they can't disagree.
    if (!blank_keys.empty()) {
        command.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(blank_keys.size()));
        for (std::size_t n = 0; n < blank_keys.size(); ++n) {
            command.env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", n), blank_keys[n]);
            command.env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", n), "");
        }
    }
    command.args = {"--no-pager"};
    static constexpr std::string_view settings[] = {
        "core.fsmonitor=false",     "core.quotePath=false",        "color.ui=false",
        "diff.external=",           "safe.bareRepository=explicit", "submodule.recurse=false",
        "protocol.ext.allow=never", "core.askPass=",               "push.recurseSubmodules=no",
        "fetch.recurseSubmodules=false", "maintenance.auto=false", "gc.auto=0"};
    for (auto s : settings) {
        command.args.emplace_back("-c");
        command.args.emplace_back(s);
    }
    // Covers hooks found as files in a hooks folder. Hooks defined by config keys are handled
    // through `blank_keys`.
    if (context.skip_hooks) {
        command.args.emplace_back("-c");
        command.args.emplace_back("core.hooksPath=/dev/null");
    }
    return command;
}

// Keeps two copies of the output: one for parsing and error sorting, with the streams apart, and
// one for display, with both mixed in order of arrival.
void WriteOutputSink::line(bool is_stderr, std::string_view text) {
    constexpr std::size_t limit = (1u << 20) - 1;
    auto& kept = is_stderr ? err_ : out_;
    // A line that doesn't fit is left out whole, never cut, but a later, shorter one may still be
    // kept. A line of 1048575 bytes fits an empty buffer and one of 1048576 doesn't.
    if (kept.size() + text.size() <= limit) {
        kept.append(text);
        kept += '\n';
    }
    // Comes after the kept copy, so reaching the display limit doesn't stop the text for error
    // sorting from growing.
    if (capped_) return;
    while (text.ends_with('\r')) text.remove_suffix(1);
    // Progress output rewrites its line with carriage returns, and only the final state is shown:
    // "10%\r50%\r100%\r" becomes "100%".
    if (auto cr = text.rfind('\r'); cr != std::string_view::npos) text.remove_prefix(cr + 1);
    std::string piece(text);
    // The notice takes the place of the first line that doesn't fit and is also passed to the
    // listener. `capped_` makes it appear once.
    if (shown_.size() + piece.size() > limit) {
        capped_ = true;
        piece = "Output past 1 MB isn't shown.";
    }
    shown_ += piece;
    shown_ += '\n';
    if (on_line_) on_line_(piece);
}

namespace {

// How a run ended. When `exit` is empty, one of the two flags is set; `timed_out` also stands for
// a poll that failed.
struct RawRun {
    std::optional<platform::ChildExit> exit;
    WriteOutputSink sink;
    bool cancelled = false;
    bool timed_out = false;
};

// One stream's bytes cut into lines. A line keeps one byte more than the output sink holds, so
// a longer one still reaches the sink as too long, not cut to a shorter line that looks whole.
struct LineCutter {
    static constexpr std::size_t most = 1u << 20;
    // Lives on between reads, because a read may end in the middle of a line or of a UTF-8
    // character. Conversion therefore waits for the whole line.
    std::string pending;
    template <class F>
    void take(const char* data, std::size_t n, F&& emit) {
        for (std::size_t i = 0; i < n; ++i) {
            if (data[i] == '\n') {
                emit(utf8_lossy(pending));
                pending.clear();
            } else if (pending.size() < most) {
                // Bytes past the limit are dropped up to the next line feed, which bounds the
                // memory one endless line can take.
                pending.push_back(data[i]);
            }
        }
    }
    template <class F>
    void finish(F&& emit) {
        if (!pending.empty()) emit(utf8_lossy(pending));
        pending.clear();
    }
};

// Starts the command and drives it to its end on the calling thread, so the listener is called
// there too. Failing to start is an error; cancellation, timeout and a nonzero status come back in
// the RawRun for the caller to judge.
ChangesResult<RawRun> run_raw(const WriteContext& context, platform::SpawnRequest command, bool with_sink_lines) {
    RawRun run{.exit = std::nullopt, .sink = WriteOutputSink(with_sink_lines ? context.on_line : nullptr)};
    command.pipe_stdin = context.stdin_text.has_value();
    auto child = platform::spawn_child(command);
    if (!child) {
        if (child.error().code() == std::errc::no_such_file_or_directory) return changes_fail(K::no_git);
        return changes_fail(K::failed, "Git couldn't start: " + child.error().message());
    }
    std::thread writer;
    if (context.stdin_text) {
        // Input is written from its own thread, because git may fill its output pipes before it
        // has read everything, and then both sides would wait for each other. The thread owns the
        // descriptor, so its end closes the pipe and git sees the end of input.
        writer = std::thread([fd = std::move(child->in), text = *context.stdin_text]() mutable {
            std::size_t at = 0;
            while (at < text.size()) {
                auto n = ::write(fd.get(), text.data() + at, text.size() - at);
                if (n < 0 && errno == EINTR) continue;
                // Also ends the thread when git has closed its side early.
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
        });
    }
    // Lets a stop request interrupt poll at once. It must be declared before the callback, which
    // is then destroyed first and can't write to a closed descriptor. If the stop came earlier,
    // the callback runs right here.
    platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::stop_callback on_stop(context.stop, [fd = wake.get()] {
        std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    });
    LineCutter cut[2];
    platform::UniqueFd* streams[2] = {&child->out, &child->err};
    bool open[2] = {true, true};
    const auto deadline = Clock::now() + context.limit;
    std::optional<Clock::time_point> drain_until;
    auto kill = [&] { platform::kill_process_tree(child->pid); };
    while (open[0] || open[1] || !run.exit) {
        if (run.exit && drain_until && Clock::now() >= *drain_until) break;
        if (context.stop.stop_requested()) {
            if (!run.exit) {
                if (auto reaped = platform::try_reap(child->pidfd.get(), false); reaped && *reaped) run.exit = **reaped;
            }
            if (!run.exit) {
                kill();
                run.cancelled = true;
                break;
            }
        }
        // The limit applies only while git runs; what follows its exit has its own, shorter one.
        if (!run.exit && Clock::now() >= deadline) {
            kill();
            run.timed_out = true;
            break;
        }
        // Room for both streams, the process and the wake descriptor.
        pollfd fds[4];
        nfds_t count = 0;
        // Closed entries are left out, so the positions shift: with stdout closed, stderr is at 0,
        // the process at 1 and the wake descriptor at 2. -1 marks a stream that isn't polled this
        // time.
        int index[2] = {-1, -1};
        for (int s = 0; s < 2; ++s) {
            if (!open[s]) continue;
            index[s] = static_cast<int>(count);
            fds[count++] = {streams[s]->get(), POLLIN, 0};
        }
        int pid_index = -1;
        if (!run.exit) {
            pid_index = static_cast<int>(count);
            fds[count++] = {child->pidfd.get(), POLLIN, 0};
        }
        const auto wake_index = count;
        fds[count++] = {wake.get(), POLLIN, 0};
        auto until = run.exit ? *drain_until : deadline;
        auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // The upper bound of one second keeps a long limit within an int and makes the loop check
        // its conditions again regularly. A deadline already past gives 0, not a negative wait,
        // which poll takes as endless.
        int ready = ::poll(fds, count, static_cast<int>(std::clamp<long long>(wait_ms, 0, 1000)));
        // An interrupted poll carries on. The `revents` fields were set to 0 above, so the checks
        // below find nothing to do and the loop starts over.
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (fds[wake_index].revents & POLLIN)) {
            // Reading resets the counter; otherwise each later poll would return immediately.
            std::uint64_t drained = 0;
            (void)!::read(wake.get(), &drained, sizeof drained);
        }
        for (int s = 0; s < 2; ++s) {
            if (index[s] < 0 || !(fds[index[s]].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[16384];
            // One read per turn and stream, so a busy stdout can't keep stderr, the deadline or a
            // stop request waiting.
            auto n = ::read(streams[s]->get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            auto emit = [&](std::string line) { run.sink.line(s == 1, line); };
            if (n <= 0) {
                open[s] = false;
                // Passes on a last line that has no line feed.
                cut[s].finish(emit);
            } else {
                cut[s].take(buffer, static_cast<std::size_t>(n), emit);
            }
        }
        if (pid_index >= 0 && (fds[pid_index].revents & POLLIN)) {
            // Left a zombie until the end, so its pid and group can't be taken by another process.
            if (auto reaped = platform::try_reap(child->pidfd.get(), false); reaped && *reaped) {
                run.exit = **reaped;
                // A process that git left behind may hold the pipes open, so the end of both
                // streams might not come. Reading goes on for at most 2 s after the exit.
                drain_until = Clock::now() + 2s;
            }
        }
    }
    // Only a failed poll leads here. Git may still be running, so it is killed and the run is
    // reported like a timeout.
    if (!run.exit && !run.cancelled && !run.timed_out) {
        kill();
        run.timed_out = true;
    }
    // The kill was sent to the whole tree while git was still there; now it may go.
    for (int i = 0; i < 500; ++i) {
        // This call does collect the process. It tries up to 500 times, 10 ms apart, about 5 s, so
        // a process that won't die can't hold the caller forever.
        auto reaped = platform::try_reap(child->pidfd.get());
        if (!reaped || *reaped) break;
        std::this_thread::sleep_for(10ms);
    }
    child->out.reset();
    child->err.reset();
    // Destroying a thread that is still joinable ends the program, so no return may be added
    // between its start and this point.
    if (writer.joinable()) writer.join();
    return run;
}

} // namespace

// Runs one writing command. When hooks are skipped, it first lists the config keys that begin with
// "hook." and then blanks them in the real command, so git may run twice.
ChangesResult<WriteOutput> run_git_write(const WriteContext& context, const fs::path& folder,
                                         const std::vector<std::string>& args) {
    if (context.stop.stop_requested()) return changes_fail(K::cancelled);
    std::vector<std::string> keys;
    if (context.skip_hooks) {
        auto read = git_write_command(context, folder, {});
        read.args.insert(read.args.end(), {"config", "--includes", "--null", "--get-regexp", "^hook\\."});
        // The input belongs to the real command, so the listing runs without it. It also gets at
        // most 60 s and reports no lines to the listener.
        WriteContext quiet = context;
        quiet.stdin_text.reset();
        quiet.limit = std::min<std::chrono::milliseconds>(context.limit, 60s);
        auto ran = run_raw(quiet, std::move(read), false);
        if (!ran) return std::unexpected(std::move(ran.error()));
        if (ran->cancelled) return changes_fail(K::cancelled);
        if (ran->timed_out || !ran->exit) return changes_fail(K::failed, "Git didn't finish");
        // Uses the shell's convention for a process ended by a signal: signal 9 gives 137.
        const auto code = ran->exit->code.value_or(128 + ran->exit->signal);
        if (code == 0) {
            std::string_view rest(ran->sink.kept_stdout());
            // Lines were cut at "\n": entries are "key\nvalue\0", so keys open each NUL piece.
            std::string joined(rest);
            std::string_view all(joined);
            while (!all.empty()) {
                auto end = all.find('\0');
                auto entry = all.substr(0, end);
                while (entry.starts_with('\n')) entry.remove_prefix(1);
                // A key without a value has no line feed, and then the whole entry is the key. The
                // line feed the sink adds after the last NUL leaves an empty piece, which is
                // skipped.
                auto key = entry.substr(0, entry.find('\n'));
                if (!key.empty()) keys.emplace_back(key);
                if (end == std::string_view::npos) break;
                all.remove_prefix(end + 1);
            }
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        } else if (!(code == 1 && trim_unicode_space(ran->sink.kept_stderr()).empty())) {
            // Status 1 with nothing on stderr only means that no key matched, and the real command
            // goes ahead with an empty list. Anything else stops here, before the write, because
            // hooks could then not be ruled out.
            return std::unexpected(classify_write_error(ran->sink.kept_stderr(), false));
        }
    }
    auto command = git_write_command(context, folder, keys);
    command.args.insert(command.args.end(), args.begin(), args.end());
    auto ran = run_raw(context, std::move(command), true);
    if (!ran) return std::unexpected(std::move(ran.error()));
    if (ran->cancelled) return changes_fail(K::cancelled);
    if (ran->timed_out || !ran->exit) return changes_fail(K::failed, "Git didn't finish");
    const auto code = ran->exit->code.value_or(128 + ran->exit->signal);
    // After a run with hooks off, a failure can't be blamed on a hook, hence the negated flag.
    if (code != 0) return std::unexpected(classify_write_error(ran->sink.kept_stderr(), !context.skip_hooks));
    return WriteOutput{ran->sink.kept_stdout(), ran->sink.shown()};
}

} // namespace wyvel::changes
