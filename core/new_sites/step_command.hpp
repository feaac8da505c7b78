#pragma once
// The outside programs a new site's steps run (PHP with Laravel's installer, the database clients,
// artisan): started without a shell, under a time limit, ended with their process group when the
// job is dismissed. Long steps stream their lines into the job's log; short checks only collect.

#include "core/base/runtime.hpp"
#include "core/engine/engine_error.hpp"
#include "core/platform/child_process.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::new_sites {

struct JobControl;

// How many of a command's newest lines may explain its failure.
inline constexpr std::size_t failure_tail_lines = 20;

struct NewSiteCommand {
    std::shared_ptr<engine::Engine> engine;
    std::string name; // the job's key
    platform::SpawnRequest command;
    std::string label; // "Laravel's installer", "Creating the database", "Migrations"
    std::shared_ptr<JobControl> control;
    std::chrono::milliseconds limit{std::chrono::minutes(20)};
};

// Runs the command to its end with each output line (standard output and error alike, as they
// come) in the job's log. Other errors: "{label}: {system's text}" when it can't start, "no output"
// without its pipes, "{label} failed: {newest line}" for an exit other than 0, and a sentence naming
// the limit when it ran too long (its process group is ended then).
asio::awaitable<engine::EngineResult<void>> run_new_site_command(NewSiteCommand command);

// A short command run to its end with its output collected (each stream up to 1 MiB), under the
// same limit and stop rules. Fails only when it can't start or be waited for, with the system's
// text, or when it ran too long.
struct CollectedRun {
    std::uint32_t code = 0; // killed by a signal N: 128 + N
    std::string out;
    std::string err;
};
asio::awaitable<engine::EngineResult<CollectedRun>> run_collected_command(NewSiteCommand command);

// "20 minutes", "1 minute", "90 seconds".
std::string limit_text(std::chrono::milliseconds limit);

} // namespace wyvel::new_sites
