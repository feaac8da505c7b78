#pragma once
// The review comment routes of a site's changes: list (bringing the comments up to date with the
// working tree first), add, keep, edit, resolve and delete.

namespace wyvel::api {
class Router;
}

namespace wyvel::reviews {

void add_routes(api::Router& router);

} // namespace wyvel::reviews
