#pragma once
// Runs a parsed command against the daemon. Only the overviews print anything so far; the other
// commands say they aren't available yet.

#include "cli/entry.hpp"

#include <filesystem>

namespace wyvel::cli {

// Runs `cli` on an asynchronous runtime of its own on the calling thread; `endpoint` is the
// daemon's socket path.
Outcome run_command(const Cli& cli, const std::filesystem::path& endpoint);

} // namespace wyvel::cli
