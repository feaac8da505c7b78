// Routes of git changes; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_changes_routes(Router&) {}

} // namespace wyvel::api
