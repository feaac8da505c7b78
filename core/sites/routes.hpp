#pragma once
// What sites add to the API: parking, linking and pinning.

#include "core/api/router.hpp"

namespace wyvel::api {
struct WyvelState;
}

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::sites {

void add_routes(api::Router& router);

} // namespace wyvel::sites
