#pragma once
// GET /v1/state from the engine's side: the members the engine itself knows, then those each
// subsystem writes. daemon/ lists the subsystems' writers once.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wyvel::api {
struct WyvelState;
}

namespace wyvel::config {
struct Config;
}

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

// One build of the answer serves every call waiting for one: a call gets the text of the first
// build that began after it came in, so it never sees a record older than itself, and clients
// asking together after a state event cost about two builds in all rather than one each.
// Blocking: call it on the blocking pool.
class SharedBuilds {
public:
    // `build` runs when this call is the one to build; every call passes the same kind of build.
    std::string text(const std::function<std::string()>& build);

private:
    std::mutex lock_;
    std::condition_variable built_;
    std::uint64_t calls_ = 0;    // calls taken in
    std::uint64_t covered_ = 0;  // calls the latest finished build answers
    bool building_ = false;
    bool failed_ = false;        // the latest build threw
    std::string latest_;
};

} // namespace wyvel::engine
