#pragma once
// The daemon API's local-model routes (the endpoint switch and key, the catalogue, pulls, choices
// and deletes) and the subsystem's members of the state record.

#include "core/api/router.hpp"

namespace wyvel::api {
struct WyvelState;
}
namespace wyvel::config {
struct Config;
}
namespace wyvel::engine {
struct Engine;
}

namespace wyvel::models {

void add_routes(api::Router& router);
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

} // namespace wyvel::models
