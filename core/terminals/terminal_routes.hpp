#pragma once
// The terminal routes under /v1/terminals and /v1/sites/{name}/terminals.

#include "core/api/router.hpp"

namespace wyvel::terminals {

void add_routes(api::Router& router);

} // namespace wyvel::terminals
