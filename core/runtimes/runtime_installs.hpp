#pragma once
// Runtime installation requests: a runtime named by its display name and a line, checked against
// what is offered (the publishers' lines and this system's packaged ones), installed one at a
// time per line, with its progress in the state record.

#include "core/base/async/keyed_lock.hpp"
#include "core/base/task_group.hpp"
#include "core/engine/engine_error.hpp"
#include "core/platform/watched_tree.hpp"
#include "core/runtimes/builds_manifest.hpp"
#include "core/runtimes/installers/python.hpp"
#include "core/runtimes/runtime_update.hpp"
#include "core/runtimes/system_runtimes.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::api {
class Router;
struct WyvelState;
}
namespace wyvel::config {
struct Config;
}

namespace wyvel::runtimes {

inline constexpr std::string_view offered_node_lines[] = {"26", "24", "22", "20", "18"};
inline constexpr std::string_view offered_python_lines[] = {"3.14", "3.13", "3.12", "3.11", "3.10"};

// The runtimes subsystem's part of the engine.
struct RuntimesState {
    RuntimesState();
    ~RuntimesState();

    // Fraction done per install label ("Node 20"); an entry lives only while its install runs.
    mutable std::mutex progress_lock;
    std::map<std::string, float, std::less<>> install_progress;
    // Short texts of jobs that have no fraction to show ("Xdebug 8.3": "Downloading Xdebug").
    std::map<std::string, std::string, std::less<>> job_progress;
    // Labels whose program came with no published digest anywhere, with the address it came from.
    std::map<std::string, std::string, std::less<>> unverified;
    // One install per label: a second request waits for the first and then finds it installed.
    KeyedLock installs;
    // One update per line: a second waits, then updates the line the first left.
    KeyedLock line_updates;
    BuildsManifestCache builds;

    // uv's Pythons, replaced whole by each listing.
    mutable std::mutex pythons_lock;
    InstalledPythons installed_pythons;

    // The lines this system's packages offer, read once at start.
    SystemSource system;
    mutable std::mutex system_lock;
    std::vector<SystemLine> system_lines;

    // What the runtimes folder says of a line (whether it is there and its exact version) or, for
    // a kind, the line folders it holds; kept until anything in the folder changes, so the state
    // record doesn't look at every line's programs again. Made at the first look.
    struct FolderRead {
        bool found = false;
        std::optional<std::string> exact;
        std::vector<std::string> names;
    };
    std::once_flag folder_reads_made;
    std::unique_ptr<platform::KeptReads<FolderRead>> folder_reads;

    // Installs a PHP line; set by the PHP runtime, which builds on this module.
    std::function<asio::awaitable<Status>(std::string version)> install_php;
    // Every PHP line the PHP runtime offers, newest first: installed, or why it can't be here.
    struct PhpLine {
        std::string version;
        bool installed = false;
        std::optional<std::string> unavailable;
    };
    std::function<std::vector<PhpLine>()> php_versions;
    // The updates offered for installed PHP lines, or why they couldn't be read; set by the PHP runtime.
    std::function<asio::awaitable<std::expected<std::vector<RuntimeUpdate>, std::string>>()> php_updates;

    // Brings an installed PHP line to its offered build; true when one was installed. Set by the PHP runtime.
    std::function<asio::awaitable<downloads::InstallResult<bool>>(std::string version)> update_php;

    // The last update check's outcome, and when checks run.
    mutable std::mutex updates_lock;
    RuntimeUpdates updates;
    std::chrono::seconds first_update_check{180};
    std::chrono::seconds update_period{86400};

    // The start-up reads; shutdown stops them with the daemon's other groups, after asking the
    // programs they wait on (which the blocking pool can't abort) to end.
    TaskGroup tasks;
    std::stop_source stopping;
};

// Sets (or, without a fraction, removes) a label's progress and tells the clients.
void record_install_progress(engine::Engine& engine, const std::string& label, std::optional<float> fraction);

// An install that failed, with its sentence: status 500.
engine::EngineError install_failure(std::string text);

// Sets (or, without a text, removes) a job's progress text and tells the clients.
void set_job_progress(engine::Engine& engine, const std::string& key, std::optional<std::string> text);

asio::awaitable<engine::EngineResult<void>> install_runtime(std::shared_ptr<engine::Engine> engine, std::string name,
                                                            std::string version);

// The packaged line of that runtime, if the system offers it.
std::optional<SystemLine> system_line_of(const engine::Engine& engine, std::string_view name, std::string_view line);

// The runtimes member of the state record: every line a user can install, in a fixed order.
nlohmann::ordered_json runtime_versions_json(const engine::Engine& engine);

// Makes the engine's runtimes state.
void start_runtimes(engine::Engine& engine);

// Reads the system's packaged lines and uv's Pythons; the daemon runs it once after start, in `tasks`.
asio::awaitable<void> startup_runtime_refresh(std::shared_ptr<engine::Engine> engine);
// Ends the uv listing a start-up read or an install waits on, so shutdown needn't wait for it.
void stop_runtime_work(engine::Engine& engine);

// POST /v1/runtimes/{name}/{version}/install
void add_routes(api::Router& router);
// The record's `runtimes`.
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

} // namespace wyvel::runtimes
