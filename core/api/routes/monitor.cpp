// Routes of the request monitor, dumps and logs; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_monitor_routes(Router&) {}

} // namespace wyvel::api
