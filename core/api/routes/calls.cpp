// Routes of saved API calls; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_call_routes(Router&) {}

} // namespace wyvel::api
