#pragma once
// GET /v1/state from the engine's side: the members the engine itself knows, then those each
// subsystem writes. daemon/ lists the subsystems' writers once.

#include "core/api/state.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace wyvel::engine {

struct Engine;

// Fills the members of the record that a subsystem owns, from the same settings copy as the rest.
using StateWriter = std::function<void(const Engine&, const config::Config&, api::WyvelState&)>;
using StateMembers = std::vector<StateWriter>;

// The client beside the daemon's own program when a file is there, else the shim in <data>/bin:
// what a user or a coding assistant runs to reach `wyvel`.
std::string cli_command_path(const std::filesystem::path& data_dir);

// Builds the record from one settings copy and the engine's live state, then runs each writer in
// order (their order is the order of the `core` items). Blocking: run it on the blocking pool.
api::WyvelState state_snapshot(const Engine& engine, const StateMembers& members);

} // namespace wyvel::engine
