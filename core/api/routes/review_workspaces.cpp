// Routes of review comments and branch workspaces; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_review_workspace_routes(Router&) {}

} // namespace wyvel::api
