#pragma once
// The scratchpads' routes: a site's scratchpads and driver, one scratchpad's edits, runs, latest
// run, history and dump explains, and running code once in a site.

namespace wyvel::api {
class Router;
}

namespace wyvel::scratchpads {

void add_routes(api::Router& router);

} // namespace wyvel::scratchpads
