#pragma once
// The overview's routes: a site's overview and its .env view.

#include "core/api/router.hpp"

namespace wyvel::overview {

void add_routes(api::Router& router);

} // namespace wyvel::overview
