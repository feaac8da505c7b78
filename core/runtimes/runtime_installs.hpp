#pragma once
// Runtime installation requests: a runtime named by its display name and a line, checked against
// what is offered, installed one at a time per line, with its progress in the state record.

#include "core/base/keyed_lock.hpp"
#include "core/engine/engine_error.hpp"
#include "core/runtimes/builds_manifest.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

// The runtimes subsystem's part of the engine.
struct RuntimesState {
    RuntimesState();
    ~RuntimesState();

    // Fraction done per install label ("Node 20"); an entry lives only while its install runs.
    mutable std::mutex progress_lock;
    std::map<std::string, float, std::less<>> install_progress;
    // Labels whose program came with no published digest anywhere, with the address it came from.
    std::map<std::string, std::string, std::less<>> unverified;
    // One install per label: a second request waits for the first and then finds it installed.
    KeyedLock installs;
    BuildsManifestCache builds;
};

// Sets (or, without a fraction, removes) a label's progress and tells the clients.
void record_install_progress(engine::Engine& engine, const std::string& label, std::optional<float> fraction);

asio::awaitable<engine::EngineResult<void>> install_runtime(std::shared_ptr<engine::Engine> engine, std::string name,
                                                            std::string version);

// The runtimes member of the state record.
nlohmann::ordered_json runtime_versions_json(const engine::Engine& engine);

// Makes the engine's runtimes state.
void start_runtimes(engine::Engine& engine);

// POST /v1/runtimes/{name}/{version}/install
void add_routes(api::Router& router);
// The record's `runtimes`.
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

} // namespace wyvel::runtimes
