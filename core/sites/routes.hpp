#pragma once
// What sites add to the API: their routes and the record's `sites`.

#include "core/api/router.hpp"
#include "core/api/state.hpp"

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sites {

void add_routes(api::Router& router);
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

} // namespace wyvel::sites
