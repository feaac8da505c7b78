#pragma once
// The meetings and voice routes of the API.

namespace wyvel::api {
class Router;
}

namespace wyvel::meetings {

void add_routes(api::Router& router);

} // namespace wyvel::meetings
