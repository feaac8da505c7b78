#pragma once
// The routes that trust a site's folder for what its project files run, and forget that trust.

namespace wyvel::api {
class Router;
}

namespace wyvel::site_processes {

void add_trust_routes(api::Router& router);

} // namespace wyvel::site_processes
