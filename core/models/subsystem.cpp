#include "core/models/subsystem.hpp"

#include "core/engine/engine.hpp"
#include "core/models/endpoint.hpp"
#include "core/models/model_routes.hpp"
#include "core/models/models_of.hpp"
#include "core/models/models_state.hpp"

namespace wyvel::models {
namespace {

void make(engine::Engine& engine) { engine.models = make_state(); }

// The endpoint follows its setting from the start; the helper waits for the first chat.
asio::awaitable<Status> start(engine::SubsystemStart& start) {
    co_await start_model_endpoint(start.engine);
    co_return Status{};
}

} // namespace

engine::Subsystem subsystem() {
    return {
        .name = "models",
        .make_state = make,
        .add_routes = add_routes,
        .write_state = write_state,
        .start = start,
    };
}

} // namespace wyvel::models

namespace wyvel::engine {

std::shared_ptr<models::ModelsState>& models_of(Engine& engine) { return engine.models; }
const std::shared_ptr<models::ModelsState>& models_of(const Engine& engine) { return engine.models; }

} // namespace wyvel::engine
