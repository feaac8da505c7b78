#pragma once
// POST /v1/sites/new and DELETE /v1/sites/new/{name}.

namespace wyvel::api {
class Router;
}

namespace wyvel::new_sites {

void add_routes(api::Router& router);

} // namespace wyvel::new_sites
