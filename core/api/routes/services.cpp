// Routes of services and runtimes; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_service_routes(Router&) {}

} // namespace wyvel::api
