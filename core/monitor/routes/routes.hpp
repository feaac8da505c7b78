#pragma once
// The monitor's API routes: traces, executions, canonical lines, groups, settings and clearing,
// and the proxy's recent requests.

#include "core/api/router.hpp"

namespace wyvel::monitor {

void add_routes(api::Router& router);

} // namespace wyvel::monitor
