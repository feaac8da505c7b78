#pragma once
// The routes that read a site's own log files.

namespace wyvel::api {
class Router;
}

namespace wyvel::logfiles {

void add_routes(api::Router& router);

} // namespace wyvel::logfiles
