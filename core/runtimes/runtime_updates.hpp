#pragma once
// Whether the installed runtime lines have newer releases: PHP (through the PHP runtime), Node,
// Go and Ruby, each from its publisher's listing. The check only reports; the last outcome is
// kept for the routes and the state record.

#include "core/engine/engine_error.hpp"
#include "core/runtimes/runtime_update.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::api {
class Router;
}

namespace wyvel::runtimes {

namespace asio = boost::asio;

// Runs the check, keeps its outcome and sends a state event. Never fails: what can't be checked
// becomes a sentence in `errors`.
asio::awaitable<RuntimeUpdates> check_runtime_updates(std::shared_ptr<engine::Engine> engine);

// Brings an installed line to its newest release: Go, Node and Ruby are installed afresh (the old
// folder comes back when that fails), PHP only when a newer or rebuilt build is listed.
asio::awaitable<engine::EngineResult<void>> update_runtime_line(std::shared_ptr<engine::Engine> engine,
                                                                std::string name, std::string version);

// The kept outcome of the last check.
RuntimeUpdates runtime_updates_snapshot(const engine::Engine& engine);

// The first check a while after start, then one a day, while the engine lives.
asio::awaitable<void> run_update_checks(std::weak_ptr<engine::Engine> engine);

// GET /v1/runtimes/updates (the kept outcome) and POST (a check now).
void add_update_routes(api::Router& router);

} // namespace wyvel::runtimes
