// Routes of pair calls; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_pair_routes(Router&) {}

} // namespace wyvel::api
