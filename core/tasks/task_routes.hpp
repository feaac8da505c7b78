#pragma once
// The task board's and the notification list's routes.

namespace wyvel::api {
class Router;
}

namespace wyvel::tasks {

void add_routes(api::Router& router);

} // namespace wyvel::tasks
