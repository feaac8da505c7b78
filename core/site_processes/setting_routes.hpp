#pragma once
// The routes that change one of a site's own settings: its variables, Octane server, aliases,
// document root and IDE breakpoints.

namespace wyvel::api {
class Router;
}

namespace wyvel::site_processes {

void add_setting_routes(api::Router& router);

}  // namespace wyvel::site_processes
