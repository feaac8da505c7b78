#pragma once
// What the daemon knows of one subsystem. Each subsystem module exposes one descriptor,
// `wyvel::<module>::subsystem()` in its `subsystem.hpp`, and daemon/subsystems.cpp lists them once,
// one line each. A new subsystem writes its own `subsystem.cpp` and adds that line; nothing else
// in daemon/ or the engine changes.
//
// Every member but `name` may stay empty. The daemon runs them by stage, each stage in list order:
//   make_state  engine built, before the settings load; no I/O. Put the subsystem's state into the
//               engine here (`engine.foo = std::make_shared<FooState>()`); the same file defines
//               the `foo_of` pair of the module's `foo_of.hpp`, which the module's other files read.
//   store_steps what the main store's opening runs for the subsystem (its tables' migrations).
//   load        blocking, once the settings are read and the store is open.
//   add_routes  the subsystem's part of the one router.
//   write_state its members of GET /v1/state; writers run in list order (the record's `core`
//               items come out in that order).
//   start       before the API opens: those listed before `proxy` before the site proxy listens,
//               the rest once it does.
//   late_start  once the API answers (work that may take a while to be useful).
//   stop        at shutdown, before the task groups end: asks jobs to end. No waiting.
//   close       once every child process has ended: saves what is left, before the store closes.
// `after` names subsystems whose start this one's needs; the list must hold them earlier
// (misordered() checks it, the daemon refuses to start otherwise).

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"
#include "core/base/task_group.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::api {
class Router;
struct WyvelState;
} // namespace wyvel::api
namespace wyvel::config {
struct Config;
}
namespace wyvel::store {
struct StoreOpenOptions;
}

namespace wyvel::engine {

struct Engine;

struct SubsystemStart {
    std::shared_ptr<Engine> engine;
    asio::any_io_executor executor;  // the daemon's own
    asio::any_io_executor io;        // unstranded: for listeners that serve beside the daemon's task
    // A group the daemon keeps for this subsystem and stops with the others.
    TaskGroup* tasks = nullptr;
    // Hands over a group the subsystem keeps in its state, to be stopped at shutdown, last
    // started first, each within a time limit.
    std::function<void(std::string_view name, TaskGroup& group)> keep;
};

struct Subsystem {
    std::string_view name = {};
    std::vector<std::string_view> after = {};
    void (*make_state)(Engine&) = nullptr;
    void (*store_steps)(store::StoreOpenOptions&, const std::filesystem::path& data_dir) = nullptr;
    void (*load)(const std::shared_ptr<Engine>&) = nullptr;
    void (*add_routes)(api::Router&) = nullptr;
    void (*write_state)(const Engine&, const config::Config&, api::WyvelState&) = nullptr;
    asio::awaitable<Status> (*start)(SubsystemStart&) = nullptr;
    asio::awaitable<Status> (*late_start)(SubsystemStart&) = nullptr;
    void (*stop)(Engine&) = nullptr;
    asio::awaitable<void> (*close)(std::shared_ptr<Engine>) = nullptr;
};

// The first subsystem that names in `after` one not listed before it, as a sentence; none when
// the order holds.
std::optional<std::string> misordered(std::span<const Subsystem> list);

} // namespace wyvel::engine
