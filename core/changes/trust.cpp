/*
 * Works out what in a Git repository could make git run commands, and whether the user has trusted
 * it. read_repo_facts asks git for its scoped configuration and hooks folder, reduces them to
 * sorted hook names and setting keys, hashes these into a digest, and compares that with the one
 * kept in the trust file. decide_hooks turns the resulting state into a decision, which
 * guard_write_trust and write_hook_decision hand to their callers, with a TrustAsk when the user
 * has to be asked. trust_repository reads the facts afresh and stores trust only if the digest it
 * was given still matches.
 */
#include "core/changes/trust.hpp"

#include "core/base/hash.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"
#include "core/config/trust_file.hpp"
#include "core/engine/engine_access.hpp"
#include "core/project/file/project_file.hpp"
#include "core/project/trust_digest.hpp"
#include "core/project/trust_state.hpp"
#include "core/running/git_remote.hpp"
#include "core/sites/site_registry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace wyvel::changes {
namespace {

using K = ChangesErrorKind;

// ASCII letters only, so the result doesn't depend on the process's locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A git key cut as git reads it: section and variable ignore case and are kept in lower case,
// while the subsection is case-sensitive and stays as written.
struct KeyParts {
    std::string section;
    std::optional<std::string> subsection;
    std::string variable;
};

// Cuts at the first and the last dot, because a subsection may hold dots itself:
// "branch.Fix.V2.Remote" gives "branch", "Fix.V2" and "remote". With one dot there is no
// subsection, and with none the whole key is the section.
KeyParts split_key(std::string_view key) {
    auto first = key.find('.');
    auto last = key.rfind('.');
    if (first == std::string_view::npos) return {lower(key), std::nullopt, ""};
    if (first == last) return {lower(key.substr(0, first)), std::nullopt, lower(key.substr(first + 1))};
    return {lower(key.substr(0, first)), std::string(key.substr(first + 1, last - first - 1)), lower(key.substr(last + 1))};
}

// Gives one spelling to keys git treats as equal, so "Core.Pager" and "core.pager" end up as the
// same entry in the digest.
std::string canonical_key(std::string_view key) {
    auto parts = split_key(key);
    if (parts.subsection) return parts.section + "." + *parts.subsection + "." + parts.variable;
    return parts.section + "." + parts.variable;
}

std::vector<std::string> remote_names(const std::vector<ConfigEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) {
        if (auto name = running::remote_name_of_url_key(e.key)) names.emplace_back(*name);
    }
    return names;
}

// The sort has to come first: std::unique drops only neighbouring duplicates.
void sort_unique(std::vector<std::string>& items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
}

struct ScopedConfig {
    std::vector<ConfigEntry> entries;
    fs::path common_dir;
    fs::path hooks_dir;
};

// Runs three git commands in the site's folder and stops at the first that fails. The entries keep
// their scope, which later tells the repository's settings from the user's.
ChangesResult<ScopedConfig> read_git_config_scoped(const GitTool& tool, const fs::path& folder) {
    auto common = run_git(tool, folder, {"rev-parse", "--git-common-dir"});
    if (!common) return std::unexpected(std::move(common.error()));
    auto common_text = std::string(trim_unicode_space(utf8_lossy(*common)));
    if (common_text.empty()) return changes_fail(K::no_repo);
    auto listed = run_git(tool, folder, {"config", "--list", "--includes", "--show-scope", "--null"});
    if (!listed) {
        // An older git rejects the option and names it in its message, so that text is what tells
        // an outdated git from another failure.
        if (listed.error().kind == K::git && listed.error().detail.find("show-scope") != std::string::npos)
            return changes_fail(K::failed, "Changes' Git actions need Git 2.26 or later. Update Git, then try again.");
        return std::unexpected(std::move(listed.error()));
    }
    // Where git looks for hooks, core.hooksPath included, so a hook that is a link counts too.
    auto hooks = run_git(tool, folder, {"rev-parse", "--git-path", "hooks"});
    if (!hooks) return std::unexpected(std::move(hooks.error()));
    ScopedConfig out;
    out.entries = git_config_entries(utf8_lossy(*listed));
    // Git may answer with a relative path such as ".git", which is taken from the folder it ran
    // in. An absolute answer replaces the folder, as fs::path's "/" does.
    out.common_dir = folder / common_text;
    out.hooks_dir = folder / std::string(trim_unicode_space(utf8_lossy(*hooks)));
    return out;
}

// Every entry of the hooks folder that git would run: a file, or a link to one; never a sample.
// `unreadable` is set when the folder is there but can't be listed: it may hold hooks all the same.
std::vector<std::string> hooks_in(const fs::path& folder, bool& unreadable) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (name.ends_with(".sample")) continue;
        // stat follows links, so a link to a regular file counts, and a dangling link or a
        // subfolder is passed over.
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(std::move(name));
    }
    // A hooks folder that is missing, or a path that isn't a folder, simply holds no hooks. Other
    // errors, such as denied permission, are reported, including one that breaks off the listing
    // midway.
    unreadable = ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
    sort_unique(names);
    return names;
}

// A core.hooksPath of the user's own settings that points outside the repository names the user's
// hooks, not the repository's: they need no trust of the repository.
bool hooks_are_the_users(const std::vector<ConfigEntry>& entries) {
    const auto is_hooks_path = [](const ConfigEntry& e) {
        // 14 is the length of "core.hookspath"; checking it first keeps the index below within
        // both strings.
        if (e.key.size() != 14) return false;
        for (std::size_t i = 0; i < 14; ++i)
            if (std::tolower(static_cast<unsigned char>(e.key[i])) != "core.hookspath"[i]) return false;
        return true;
    };
    const ConfigEntry* repo = nullptr;
    const ConfigEntry* user = nullptr;
    // Later entries overwrite earlier ones, so `user` ends as the last one listed, which is the
    // one git uses.
    for (const auto& e : entries) {
        if (!is_hooks_path(e)) continue;
        if (e.scope == "local" || e.scope == "worktree") repo = &e;
        else if (e.scope == "global" || e.scope == "system") user = &e;
    }
    // One core.hooksPath in the repository's own configuration is enough to make the hooks the
    // repository's, whatever the user has set.
    if (repo || !user) return false;
    // A relative value such as ".githooks" is resolved within the repository, so it doesn't count
    // as the user's own folder.
    const std::string_view value = user->value;
    return value.starts_with('/') || value.starts_with('~') || value.starts_with("%(prefix)/");
}

// Compares whole path parts after resolving links, so "/w/app2" is not inside "/w/app", as a plain
// text prefix would have it. A folder counts as inside itself.
bool inside(const fs::path& folder, const fs::path& top) {
    std::error_code ec;
    auto a = fs::weakly_canonical(folder, ec);
    auto b = fs::weakly_canonical(top, ec);
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue;
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

} // namespace

// Reads "scope NUL key newline value NUL" records. "local\0core.pager\nless\0" gives scope
// "local", key "core.pager" and value "less". Only the first newline divides, so a value may hold
// more of them; a key with no newline gets an empty value.
std::vector<ConfigEntry> git_config_entries(std::string_view text) {
    std::vector<ConfigEntry> entries;
    while (true) {
        auto scope_end = text.find('\0');
        if (scope_end == std::string_view::npos) break;
        auto scope = text.substr(0, scope_end);
        text.remove_prefix(scope_end + 1);
        auto seg_end = text.find('\0');
        auto segment = text.substr(0, seg_end);
        auto nl = segment.find('\n');
        ConfigEntry entry{std::string(scope), std::string(segment.substr(0, nl)),
                          nl == std::string_view::npos ? std::string() : std::string(segment.substr(nl + 1))};
        entries.push_back(std::move(entry));
        // A last record without its closing NUL is still kept, since substr took the rest of the
        // text.
        if (seg_end == std::string_view::npos) break;
        text.remove_prefix(seg_end + 1);
    }
    return entries;
}

// Judges a setting by its key and, for remote addresses, by its value too. `remotes` holds the
// names the configuration defines, so "branch.main.remote = origin" isn't risky when "origin" is
// among them: its own URL is judged separately.
bool is_risky_setting(std::string_view key, std::string_view value, const std::vector<std::string>& remotes) {
    auto p = split_key(key);
    const bool sub = p.subsection.has_value();
    // Compares with the variable split_key has put in lower case, so names in these lists must be
    // lower case: "hooksPath" would never match.
    auto one_of = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), p.variable) != names.end();
    };
    auto network = [](std::string_view address) { return running::is_network_git_remote(address); };
    auto known_remote = [&] { return std::find(remotes.begin(), remotes.end(), value) != remotes.end(); };
    // In these sections the section name alone decides, with or without a subsection and whatever
    // the value.
    static constexpr std::array<std::string_view, 7> whole = {"gpg", "url", "hook", "http", "filter", "protocol", "credential"};
    if (std::find(whole.begin(), whole.end(), p.section) != whole.end()) return true;
    if (p.section == "core" && !sub)
        return one_of({"pager", "editor", "askpass", "gitproxy", "worktree", "fsmonitor", "hookspath", "sshcommand",
                       "alternaterefscommand"});
    if (p.section == "diff" && sub) return one_of({"command", "textconv"});
    if (p.section == "merge" && sub) return one_of({"driver"});
    if (p.section == "push" && !sub) return one_of({"recursesubmodules"});
    if (p.section == "sequence" && !sub) return one_of({"editor"});
    if (p.section == "submodule") return sub ? one_of({"update"}) : one_of({"recurse"});
    if (p.section == "remote" && sub) {
        if (one_of({"vcs", "proxy", "uploadpack", "receivepack"})) return true;
        if (one_of({"url", "pushurl"})) return !network(value);
        return false;
    }
    if (p.section == "remote" && !sub && p.variable == "pushdefault") return !known_remote() && !network(value);
    if (p.section == "branch" && sub && one_of({"remote", "pushremote"})) return !known_remote() && !network(value);
    return false;
}

// Lists the repository's own risky settings; global and system entries are the user's and are left
// out. Remote names, though, are gathered from every scope, since a branch may point at a remote
// the user defined.
std::vector<std::string> repo_trust_settings(const std::vector<ConfigEntry>& entries, const fs::path& common_dir) {
    const auto remotes = remote_names(entries);
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if ((e.scope == "local" || e.scope == "worktree") && is_risky_setting(e.key, e.value, remotes))
            out.push_back(canonical_key(e.key));
    }
    // Git can also read remotes from files in these two folders, outside the configuration. Each
    // entry is listed by its path, so a file "origin" gives "remotes/origin".
    for (const char* legacy : {"remotes", "branches"}) {
        std::error_code ec;
        fs::directory_iterator it(common_dir / legacy, ec);
        if (ec) {
            // A missing folder adds nothing, but one that can't be opened is listed as "remotes/"
            // or "branches/", so it still counts as a setting to ask about.
            if (ec != std::errc::no_such_file_or_directory) out.push_back(std::string(legacy) + "/");
            continue;
        }
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec))
            out.push_back(std::string(legacy) + "/" + utf8_lossy(it->path().filename().string()));
        if (ec) out.push_back(std::string(legacy) + "/");
    }
    sort_unique(out);
    return out;
}

// Order and duplicates don't change the result, as both lists are sorted and thinned first. The
// digest is stored with the trust, so a change to this layout or its first line makes stored
// digests stop matching, and trusted repositories read as changed.
std::string trust_digest_of(std::vector<std::string> hooks, std::vector<std::string> settings) {
    sort_unique(hooks);
    sort_unique(settings);
    std::string bytes = "wyvel-changes-trust/1\n";
    for (const auto& h : hooks) {
        bytes += "hook";
        // The NUL bytes mark where each name ends: hooks "a" and "b" can't give the same bytes as
        // one hook "ab", nor a hook the same as a setting.
        bytes += '\0';
        bytes += h;
        bytes += '\0';
    }
    for (const auto& s : settings) {
        bytes += "setting";
        bytes += '\0';
        bytes += s;
        bytes += '\0';
    }
    auto sum = sha256(bytes);
    return to_hex(sum);
}

// A changed repository is treated like one with no record. Only a trusted one runs its hooks
// straight away, and even there a choice to skip them holds.
HookDecision decide_hooks(RepoTrust state, bool has_hooks, bool has_settings, HookChoiceKind choice) {
    if (state == RepoTrust::trusted)
        return choice == HookChoiceKind::skip ? HookDecision::run_without_hooks : HookDecision::run_with_hooks;
    if (!has_hooks && !has_settings) return HookDecision::nothing_to_guard;
    switch (choice) {
    case HookChoiceKind::trust_and_run: return HookDecision::trust_now;
    // Skipping hooks does nothing about risky settings, which git would still obey, so with
    // settings present the question is asked anyway.
    case HookChoiceKind::skip: return has_settings ? HookDecision::ask_trust : HookDecision::run_without_hooks;
    case HookChoiceKind::ask: return HookDecision::ask_trust;
    }
    return HookDecision::ask_trust;
}

// Gathers what the decisions rest on, writing nothing. `runnable` holds the hooks git would run
// whoever owns them, `hooks` only those that need trust: with the user's own hooks folder, `hooks`
// stays empty and `runnable` doesn't.
ChangesResult<RepoFacts> read_repo_facts(const engine::Engine& engine, const fs::path& git, const fs::path& site_folder) {
    auto repo = run_git_in_folder(git, site_folder);
    if (!repo) return std::unexpected(std::move(repo.error()));
    auto config = read_git_config_scoped(git_tool(git), site_folder);
    if (!config) return std::unexpected(std::move(config.error()));
    RepoFacts facts;
    facts.top_level = repo->top_level;
    bool unreadable = false;
    facts.runnable = hooks_in(config->hooks_dir, unreadable);
    const bool users_hooks = hooks_are_the_users(config->entries);
    if (!users_hooks) {
        facts.hooks = facts.runnable;
        facts.hooks_unreadable = unreadable;
    }
    facts.settings = repo_trust_settings(config->entries, config->common_dir);
    facts.digest = trust_digest_of(facts.hooks, facts.settings);
    // Trust given while the user's own hooks still counted as the repository's holds on.
    const auto earlier = users_hooks ? trust_digest_of(facts.runnable, facts.settings) : facts.digest;
    if (project::folder_trust_state(data_dir_of(engine), facts.top_level) == project::TrustState::trusted) {
        const auto store = config::read_trust_file(data_dir_of(engine));
        const auto canonical = config::canonical_folder(facts.top_level);
        // Folder trust alone isn't enough: the state starts as changed and rises to trusted only
        // if the folder's record carries a matching git digest. A record without one leaves it
        // changed.
        facts.state = RepoTrust::changed;
        for (const auto& record : store.folders) {
            if (canonical && record.path == canonical->string()) {
                if (record.git && (*record.git == facts.digest || *record.git == earlier)) facts.state = RepoTrust::trusted;
                break;
            }
        }
    } else {
        // The folder isn't trusted as it stands; a record under its path tells a repository that
        // was known before from one never seen.
        bool any = false;
        const auto store = config::read_trust_file(data_dir_of(engine));
        const auto key = config::trust_lookup_path(facts.top_level);
        for (const auto& record : store.folders) any = any || record.path == key;
        facts.state = any ? RepoTrust::changed : RepoTrust::no_record;
    }
    return facts;
}

// Collects what the question shows: the project's processes, services and environment, the hooks
// and the settings. It also carries the fingerprint and digest that name the exact state being
// asked about.
TrustAsk build_trust_ask(const RepoFacts& facts, const fs::path& site_folder) {
    TrustAsk ask;
    const auto project = project::read_project_files(facts.top_level, "test");
    ask.fingerprint = project::project_trust_digest(facts.top_level, project);
    ask.folder = facts.top_level.string();
    ask.digest = facts.digest;
    // Text that doesn't parse becomes null, which leaves the project's part of the question empty.
    // The view is const, so [] needs its key to exist: trust_view_json has to write "processes",
    // "services" and "env". Only "unreadable" has a fallback.
    const auto view = codec::parse_json(project::trust_view_json(project::project_trust_view(facts.top_level, project)))
                          .value_or(nullptr);
    if (view.is_object()) {
        ask.processes = nlohmann::json::array();
        // Turns the object keyed by id into a list, moving the id into each entry: {"web": {...}}
        // becomes [{..., "id": "web"}].
        for (const auto& [id, process] : view["processes"].items()) {
            auto entry = process;
            entry["id"] = id;
            ask.processes.push_back(std::move(entry));
        }
        for (const auto& [name, _] : view["services"].items()) ask.services.push_back(name);
        ask.env = view["env"];
        ask.unreadable = view.value("unreadable", false);
    }
    // The question names the hooks Quenlo's own Git actions would run; the digest covers every file there.
    static constexpr std::array<std::string_view, 11> action_hooks = {
        "pre-commit", "prepare-commit-msg", "commit-msg", "post-commit", "post-index-change", "reference-transaction",
        "pre-auto-gc", "pre-push", "post-checkout", "pre-merge-commit", "post-merge"};
    for (const auto& hook : facts.hooks)
        if (std::ranges::find(action_hooks, hook) != action_hooks.end()) ask.hooks.push_back(hook);
    ask.settings = facts.settings;
    ask.holds_site = inside(site_folder, facts.top_level);
    return ask;
}

// Passes false for has_hooks, so only settings can stop the write here. An untrusted repository
// with just a pre-commit hook passes; one with a local "filter.x.clean" gets needs_trust, with the
// question attached.
ChangesResult<void> guard_write_trust(const engine::Engine& engine, const fs::path& git, const fs::path& site_folder) {
    auto facts = read_repo_facts(engine, git, site_folder);
    if (!facts) return std::unexpected(std::move(facts.error()));
    if (decide_hooks(facts->state, false, !facts->settings.empty(), HookChoiceKind::ask) != HookDecision::ask_trust)
        return {};
    auto error = ChangesError::of(K::needs_trust);
    error.ask = std::make_shared<TrustAsk>(build_trust_ask(*facts, site_folder));
    return std::unexpected(std::move(error));
}

// `names` are the hooks this write could set off; others in the repository don't affect the
// decision. It only reports: on trust_now nothing has been stored yet.
ChangesResult<WriteDecision> write_hook_decision(const engine::Engine& engine, const fs::path& git,
                                                 const fs::path& site_folder, const std::vector<std::string>& names,
                                                 HookChoiceKind choice) {
    auto facts = read_repo_facts(engine, git, site_folder);
    if (!facts) return std::unexpected(std::move(facts.error()));
    WriteDecision out;
    for (const auto& hook : facts->hooks) {
        if (std::find(names.begin(), names.end(), hook) != names.end()) out.hooks.push_back(hook);
    }
    // Looks at `runnable`, so the user's own hooks count too: their pre-commit sets
    // hooks_would_run while out.hooks stays empty and asks for no trust.
    for (const auto& hook : facts->runnable)
        out.hooks_would_run = out.hooks_would_run || std::find(names.begin(), names.end(), hook) != names.end();
    out.decision = decide_hooks(facts->state, !out.hooks.empty(), !facts->settings.empty(), choice);
    if (out.decision == HookDecision::ask_trust) out.ask = build_trust_ask(*facts, site_folder);
    return out;
}

// Stores trust for the state the user was shown. The facts are read again, so a hook or risky
// setting added since then changes the digest and gives trust_changed instead of being trusted
// unseen.
ChangesResult<void> trust_repository(engine::Engine& engine, const fs::path& git, const fs::path& site_folder,
                                     const std::string& fingerprint, const std::string& digest) {
    auto facts = read_repo_facts(engine, git, site_folder);
    if (!facts) return std::unexpected(std::move(facts.error()));
    const auto folder = facts->top_level.string();
    // A core.worktree setting can put the top level somewhere that doesn't hold the site, and
    // trust must not land on such a folder.
    if (!inside(site_folder, facts->top_level)) return changes_fail(K::trust_elsewhere, folder);
    if (facts->digest != digest) return changes_fail(K::trust_changed, folder);
    std::expected<void, project::ProjectError> granted;
    {
        // The lock covers only the write to the trust store and is released before the sites are
        // refreshed.
        std::lock_guard lock(trust_lock_of(engine));
        granted =
            project::grant_folder_trust(data_dir_of(engine), facts->top_level, fingerprint, facts->digest);
    }
    sites::refresh_sites(engine);
    // The refresh above runs either way. A failed grant is then told apart: if the folder's
    // fingerprint no longer matches, the project changed since the question; otherwise the grant's
    // own error is passed on.
    if (!granted) {
        if (project::folder_fingerprint(facts->top_level) != fingerprint) return changes_fail(K::trust_changed, folder);
        return changes_fail(K::failed, "Quenlo couldn't trust " + folder + ": " + granted.error().text);
    }
    return {};
}

} // namespace wyvel::changes
