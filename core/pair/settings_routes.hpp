#pragma once
// The pair settings and the relay key routes.

namespace wyvel::api {
class Router;
}

namespace wyvel::pair {

void add_settings_routes(api::Router& router);

} // namespace wyvel::pair
