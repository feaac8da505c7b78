#pragma once
// The engine operations behind the changes routes: reads under a job permit, and every write in
// the site's write frame (its stop signal joined, the daemon's one git write lock held). Each
// answers the JSON value its route sends. Blocks: routes run them on the blocking pool.

#include "core/changes/changes_error.hpp"
#include "core/changes/file_diff.hpp"
#include "core/changes/trust.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace wyvel::changes {

// A refusal: the engine's own (no such site) or a changes error.
using Failure = std::variant<engine::EngineError, ChangesError>;
using Answer = std::expected<nlohmann::json, Failure>;

std::optional<fs::path> git_program(engine::Engine& engine);

// `branch`: what the branch committed since it left its comparison base, not the uncommitted changes.
Answer site_changes_status(engine::Engine& engine, const std::string& name, bool branch);
Answer site_file_diff(engine::Engine& engine, const std::string& name, const std::string& path, DiffOptions options,
                      bool branch);
Answer site_patch_text(engine::Engine& engine, const std::string& name, bool branch);

struct Target {
    bool all = false;
    std::vector<std::string> paths;
};

// The writes below stop, as a cancel would stop them, once `client_gone` fires.
Answer stage_changes(engine::Engine& engine, const std::string& name, const Target& target, std::stop_token client_gone = {});
Answer unstage_changes(engine::Engine& engine, const std::string& name, const Target& target, std::stop_token client_gone = {});

struct CommitRequest {
    std::string message;
    HookChoice hooks;
    std::optional<std::string> ssh_auth_sock;
};
Answer commit_changes(engine::Engine& engine, const std::string& name, const CommitRequest& request,
                      std::stop_token client_gone = {});

struct PushRequest {
    bool set_upstream = false;
    HookChoice hooks;
    std::optional<std::string> ssh_auth_sock;
};
Answer push_changes(engine::Engine& engine, const std::string& name, const PushRequest& request,
                    std::stop_token client_gone = {});

// Puts a site that is in no repository under Git, with a first commit of every file when asked.
Answer init_repository(engine::Engine& engine, const std::string& name, bool first_commit,
                       std::stop_token client_gone = {});

// The branches a site's changes can be compared against, its default first, and the kept one.
Answer compare_bases(engine::Engine& engine, const std::string& name);
// Keeps (or, with none, forgets) the site's comparison base; it must be one of its branches.
Answer set_compare_base(engine::Engine& engine, const std::string& name, const std::optional<std::string>& base);

Answer trust_view(engine::Engine& engine, const std::string& name);
Answer trust_shown(engine::Engine& engine, const std::string& name, const std::string& fingerprint,
                   const std::string& digest, std::stop_token client_gone = {});

Answer discard_plan_for(engine::Engine& engine, const std::string& name, const std::vector<std::string>& paths);
// `confirmed` is the plan's entries as the client sent them back.
Answer discard_confirmed(engine::Engine& engine, const std::string& name, const nlohmann::json& confirmed,
                         std::stop_token client_gone = {});

Answer pull_request_status(engine::Engine& engine, const std::string& name, bool fresh);
// The pull request's diff as gh prints it, or one file's section of it; failures are refusals.
Answer pull_request_diff(engine::Engine& engine, const std::string& name, const std::optional<std::string>& file);

// While one lives, the git write run on this thread calls `kept` as soon as something it did
// stays (a part staged, a commit made, a file discarded, its work ended), so that a stop from then
// on is answered with what the write did, never as if nothing had run.
class WriteKeptWatch {
public:
    explicit WriteKeptWatch(std::function<void()> kept);
    ~WriteKeptWatch();
    WriteKeptWatch(const WriteKeptWatch&) = delete;
    WriteKeptWatch& operator=(const WriteKeptWatch&) = delete;

private:
    std::function<void()> kept_;
    const std::function<void()>* outer_;
};

// Stops every running or waiting write of the site.
void cancel_site_write(engine::Engine& engine, const std::string& name);
// What the site's next write stops on; a token already stopped is replaced first.
std::stop_token site_write_token(engine::Engine& engine, const std::string& name);

} // namespace wyvel::changes
