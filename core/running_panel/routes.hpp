#pragma once
// The routes of the running panel: the list, stopping one item, and stopping everything.

namespace wyvel::api {
class Router;
}

namespace wyvel::running_panel {

void add_routes(api::Router& router);

} // namespace wyvel::running_panel
