#pragma once
// What sharing adds to the API: its settings, the connected domain and sharing a site.

#include "core/api/router.hpp"

namespace wyvel::sharing {

void add_routes(api::Router& router);

} // namespace wyvel::sharing
