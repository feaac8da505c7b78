// Routes of projects, sharing and import; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_project_routes(Router&) {}

} // namespace wyvel::api
