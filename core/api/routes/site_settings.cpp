// Routes of site settings; each arrives with its feature.
#include "core/api/routes.hpp"

namespace wyvel::api {

void add_site_settings_routes(Router&) {}

} // namespace wyvel::api
