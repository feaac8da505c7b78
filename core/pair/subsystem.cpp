#include "core/pair/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/pair_start.hpp"
#include "core/pair/pair_state.hpp"
#include "core/pair/routes.hpp"

namespace wyvel::pair {
namespace {

asio::awaitable<Status> start(engine::SubsystemStart& start) {
    start_pair(start.engine);
    start.keep("pair", start.engine->pair->tasks);
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "pair",
        .after = {"proxy", "terminals"},
        .make_state = install_state,
        .add_routes = add_routes,
        .write_state = write_state,
        .start = start,
    };
}

} // namespace wyvel::pair

namespace wyvel::engine {

std::shared_ptr<pair::PairState>& pair_of(Engine& engine) { return engine.pair; }
const std::shared_ptr<pair::PairState>& pair_of(const Engine& engine) { return engine.pair; }

} // namespace wyvel::engine
