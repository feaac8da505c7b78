#pragma once
// Repository trust: which of a repository's settings run programs or change where Git connects,
// which hooks it has, the digest that sums both up, and the decision each write takes from the
// folder trust store and the user's choice. Blocks.

#include "core/changes/git_run.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::changes {

struct ConfigEntry {
    std::string scope, key, value;
};

std::vector<ConfigEntry> git_config_entries(std::string_view text);
bool is_risky_setting(std::string_view key, std::string_view value, const std::vector<std::string>& remotes);
// Local and worktree settings that count, canonical keys, then the legacy remotes/ and branches/ entries.
std::vector<std::string> repo_trust_settings(const std::vector<ConfigEntry>& entries, const fs::path& common_dir);
// SHA-256 over the sorted hooks, then the sorted settings.
std::string trust_digest_of(std::vector<std::string> hooks, std::vector<std::string> settings);

enum class HookChoiceKind { ask, skip, trust_and_run };
struct HookChoice {
    HookChoiceKind kind = HookChoiceKind::ask;
    std::string fingerprint, digest;
};

enum class RepoTrust { trusted, no_record, changed };

enum class HookDecision { run_with_hooks, nothing_to_guard, run_without_hooks, trust_now, ask_trust };

HookDecision decide_hooks(RepoTrust state, bool has_hooks, bool has_settings, HookChoiceKind choice);

inline const std::vector<std::string> commit_hook_names = {"pre-commit",  "prepare-commit-msg",    "commit-msg",
                                                           "post-commit", "post-index-change",     "reference-transaction",
                                                           "pre-auto-gc"};
inline const std::vector<std::string> push_hook_names = {"pre-push", "reference-transaction"};

// What a repository's trust rests on, read afresh.
struct RepoFacts {
    fs::path top_level;   // the folder that is trusted
    std::vector<std::string> hooks;     // the repository's own hooks, links followed
    bool hooks_unreadable = false;      // its hooks folder is there but can't be listed
    std::vector<std::string> runnable;  // every hook git could run: the user's own too
    std::vector<std::string> settings;
    std::string digest;
    RepoTrust state = RepoTrust::no_record;
};

ChangesResult<RepoFacts> read_repo_facts(const engine::Engine& engine, const fs::path& git, const fs::path& site_folder);

TrustAsk build_trust_ask(const RepoFacts& facts, const fs::path& site_folder);

// Stage, unstage and discard: refused only in an untrusted repository with risky settings.
ChangesResult<void> guard_write_trust(const engine::Engine& engine, const fs::path& git, const fs::path& site_folder);

struct WriteDecision {
    HookDecision decision = HookDecision::nothing_to_guard;
    std::optional<TrustAsk> ask;      // ask_trust
    std::vector<std::string> hooks;   // of the action's names, present
    bool hooks_would_run = false;     // of the action's names, present where git looks, the user's own included
};

// Commit and push: what to do about hooks given the user's choice.
ChangesResult<WriteDecision> write_hook_decision(const engine::Engine& engine, const fs::path& git,
                                                 const fs::path& site_folder, const std::vector<std::string>& names,
                                                 HookChoiceKind choice);

// Trusts the repository as shown: refused when its hooks, settings or project files changed since.
ChangesResult<void> trust_repository(engine::Engine& engine, const fs::path& git, const fs::path& site_folder,
                                     const std::string& fingerprint, const std::string& digest);

} // namespace wyvel::changes
