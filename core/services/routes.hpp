#pragma once
// What services add to the API: their routes and the record's `services`.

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

namespace wyvel::services {

void add_routes(api::Router& router);
// The mail routes (mail_routes.cpp); add_routes adds them.
void add_mail_routes(api::Router& router);
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

} // namespace wyvel::services
