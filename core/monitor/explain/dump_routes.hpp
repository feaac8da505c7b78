#pragma once
// The dump routes that reach past the monitor: explaining a captured query, and the switches for
// capturing dumps and for the Laravel provider's details.

#include "core/api/router.hpp"

namespace wyvel::monitor::explain {

void add_routes(api::Router& router);

} // namespace wyvel::monitor::explain
