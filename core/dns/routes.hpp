#pragma once
// What the DNS server adds to the API: its retry route and its item of the record's `core` list.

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

namespace wyvel::dns {

void add_routes(api::Router& router);
void write_state(const engine::Engine& engine, const config::Config& config, api::WyvelState& state);

} // namespace wyvel::dns
