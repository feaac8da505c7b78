#pragma once
// The pair call's routes under /v1/pair.

namespace wyvel::api {
class Router;
}

namespace wyvel::pair {

void add_routes(api::Router& router);

} // namespace wyvel::pair
