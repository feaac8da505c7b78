#pragma once
// The routes of a site's saved calls: the collection view, calls, folders and environments, sends
// and runs, history, cookies, captured values and tokens.

#include "core/api/router.hpp"

namespace wyvel::calls {

void add_routes(api::Router& router);

} // namespace wyvel::calls
