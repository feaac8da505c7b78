#pragma once
// What set-up adds to the API: its routes and the record's `setupNeeded`.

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

namespace wyvel::ca {

void add_routes(api::Router& router);
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

} // namespace wyvel::ca
