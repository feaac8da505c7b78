#pragma once
// The routes of a site's own processes.

namespace wyvel::api {
class Router;
}

namespace wyvel::site_processes {

void add_routes(api::Router& router);

} // namespace wyvel::site_processes
