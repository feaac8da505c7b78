#pragma once
// What the three jobs share: the daemon's one git write lock held under a stop token, the Git
// context of a job's writes (its lines into the job's log), and saving the workspace entry.

#include "core/changes/git_run.hpp"
#include "core/changes/operations.hpp"
#include "core/config/site_links.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_error.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::workspaces {

// A request's refusal, of the engine or of Git.
inline std::unexpected<changes::Failure> refuse(engine::EngineError error) {
    return std::unexpected(changes::Failure(std::move(error)));
}
inline std::unexpected<changes::Failure> refuse(changes::ChangesError error) {
    return std::unexpected(changes::Failure(std::move(error)));
}
// The workspace error of that text (jobs.hpp) as a refusal.
std::unexpected<changes::Failure> ws_error(std::string text, std::uint16_t status = 400);

// The hooks a merge may run, and a push after it.
std::vector<std::string> merge_hook_names(bool push);

// Holds the git write lock; `held` is false when the stop came first.
class GitWriteHold {
public:
    GitWriteHold(engine::Engine& engine, std::stop_token stop);
    ~GitWriteHold();
    GitWriteHold(const GitWriteHold&) = delete;
    GitWriteHold& operator=(const GitWriteHold&) = delete;
    bool held() const { return held_; }

private:
    engine::Engine& engine_;
    bool held_ = false;
};

// A write's context for the job `job`: hooks as decided, the site's PATH, lines into the log.
changes::WriteContext job_write_context(engine::Engine& engine, const std::string& job, const std::string& site,
                                        const std::filesystem::path& git, bool hooks_off, std::stop_token stop,
                                        const std::optional<std::string>& ssh_auth_sock = std::nullopt);

// Saves the entry (replacing every entry of its name) and, when given, the site settings of the
// workspace's site, then refreshes the sites. A failed save changes nothing.
engine::EngineResult<void> save_workspace_entry(engine::Engine& engine, const config::Workspace& entry,
                                                const std::optional<config::SiteSettings>& settings = std::nullopt);
// Changes the first saved entry of that name; one edited away meanwhile is no error.
engine::EngineResult<void> change_workspace_entry(engine::Engine& engine, const std::string& name,
                                                  const std::function<void(config::Workspace&)>& change);
// Forgets the entry, its site settings and its pin.
engine::EngineResult<void> forget_workspace_entry(engine::Engine& engine, const std::string& name);

// The folder check against the current site table, less the workspace's own site.
std::expected<void, std::string> check_workspace_folder_now(engine::Engine& engine, const std::filesystem::path& git,
                                                            const config::Workspace& workspace);

// The first other site (not a service) whose .env has DB_DATABASE naming the database.
std::optional<std::string> other_site_naming(const engine::Engine& engine, const std::string& database,
                                             const std::string& workspace_name);
// Why the database isn't clearly the workspace's own to drop, as the end of a sentence.
std::expected<void, std::string> check_own_database(const std::string& workspace_name, const std::string& database,
                                                    bool created, const std::optional<std::string>& other);

// The workspace's site folder: its folder joined with its prefix.
std::filesystem::path workspace_site_folder(const config::Workspace& workspace);

// A step of a job whose work threw: the job ends as that step stopping.
struct PhaseStopped {
    std::string text;
};

// Whether a test build was told to throw in the step of that phrase.
bool told_to_throw_in(const engine::Engine& engine, std::string_view phrase);

// Runs one step's work; a throw in it becomes "Git failed: {phrase} stopped: {error}".
template <class Work>
auto in_phase(const engine::Engine& engine, std::string_view phrase, Work&& work) {
    try {
        if (told_to_throw_in(engine, phrase)) throw std::runtime_error("a test build was told to stop here");
        return work();
    } catch (const std::exception& e) {
        throw PhaseStopped{"Git failed: " + std::string(phrase) + " stopped: " + e.what()};
    }
}

} // namespace wyvel::workspaces
