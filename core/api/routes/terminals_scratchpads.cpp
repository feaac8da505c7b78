// Routes of terminals and scratchpads; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_terminal_scratchpad_routes(Router&) {}

} // namespace wyvel::api
